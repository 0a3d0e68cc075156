cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)
# Makes the Windows installer: installs the build into a fresh folder, lists its files for
# the installer and its uninstaller (which removes exactly these, and folders only once empty),
# and runs makensis. Run by the `installer` target:
#   cmake -DBUILD=dir -DSTAGE=dir -DNSI=zentravo.nsi -DMAKENSIS=makensis -DSTRIP=strip
#         -DOUTPUT=setup.exe -P ...
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} --component board
                        --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# The compiler's runtime libraries come with their symbols (libstdc++ is 24 MB so, 2 MB without).
file(GLOB _runtime ${STAGE}/lib*.dll)
if(_runtime)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${_runtime} COMMAND_ERROR_IS_FATAL ANY)
endif()

file(GLOB_RECURSE _files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT _files)
set(_install "")
set(_remove "")
set(_folders "")
foreach(_file IN LISTS _files)
  string(REPLACE "/" "\\" _win "${_file}")
  get_filename_component(_dir "${_file}" DIRECTORY)
  string(REPLACE "/" "\\" _windir "${_dir}")
  string(APPEND _install "  SetOutPath \"$INSTDIR\\${_windir}\"\n  File \"${STAGE}/${_file}\"\n")
  string(APPEND _remove "  Delete \"$INSTDIR\\${_win}\"\n")
  if(_dir AND NOT _dir IN_LIST _folders)
    list(APPEND _folders "${_dir}")
  endif()
endforeach()
# Deepest folders first, so each is empty when its turn comes.
list(SORT _folders ORDER DESCENDING)
foreach(_dir IN LISTS _folders)
  string(REPLACE "/" "\\" _windir "${_dir}")
  string(APPEND _remove "  RMDir \"$INSTDIR\\${_windir}\"\n")
endforeach()
file(WRITE ${BUILD}/installed_files.nsh "${_install}")
file(WRITE ${BUILD}/removed_files.nsh "${_remove}")

# The size Windows shows in its list of programs, in KiB.
set(_bytes 0)
foreach(_file IN LISTS _files)
  file(SIZE ${STAGE}/${_file} _size)
  math(EXPR _bytes "${_bytes} + ${_size}")
endforeach()
math(EXPR _kib "(${_bytes} + 1023) / 1024")

execute_process(COMMAND ${MAKENSIS} -V2 -DOUTPUT=${OUTPUT} -DFILES=${BUILD}/installed_files.nsh
                        -DREMOVED=${BUILD}/removed_files.nsh -DSIZE_KIB=${_kib} ${NSI}
                COMMAND_ERROR_IS_FATAL ANY)
