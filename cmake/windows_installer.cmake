cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)
# Makes the Windows installer: installs the build into a fresh folder, signs the program there
# when a certificate is given, lists its files for the installer and its uninstaller (which
# removes exactly these, and folders only once empty), and runs makensis, which signs the
# uninstaller and the installer too. Run by the `installer` target, and by the tests for a
# second version:
#   cmake -DBUILD=dir -DSTAGE=dir -DNSI=zentravo.nsi -DMAKENSIS=makensis -DSTRIP=strip
#         -DOUTPUT=setup.exe [-DWORK=dir] [-DVERSION=x.y.z]
#         [-DOSSLSIGNCODE=osslsigncode -DSIGN_CERT=cert -DSIGN_KEY=key [-DSIGN_PASSWORD_FILE=f]
#          [-DSIGN_TIMESTAMP_URL=url] [-DKEEP_UNINSTALLER=file]] -P ...
# WORK (default BUILD) takes the generated lists; VERSION replaces the project's version in
# the installer; KEEP_UNINSTALLER receives a copy of the signed uninstaller.
if(NOT WORK)
  set(WORK ${BUILD})
endif()
file(MAKE_DIRECTORY ${WORK})
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} --component board
                        --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# The compiler's runtime libraries come with their symbols (libstdc++ is 24 MB so, 2 MB without).
file(GLOB _runtime ${STAGE}/lib*.dll)
if(_runtime)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${_runtime} COMMAND_ERROR_IS_FATAL ANY)
endif()

set(_makensis_signing "")
if(SIGN_CERT)
  # One command signs a file in place: the program here, the uninstaller and the installer
  # from makensis (!uninstfinalize, !finalize), which name the file and what it is.
  foreach(value IN ITEMS ${OSSLSIGNCODE} ${SIGN_CERT} ${SIGN_KEY} ${SIGN_PASSWORD_FILE}
                         ${SIGN_TIMESTAMP_URL} ${KEEP_UNINSTALLER})
    if(value MATCHES "'")
      message(FATAL_ERROR "signing: no quote (') may be in '${value}'")
    endif()
  endforeach()
  set(_options "-certs '${SIGN_CERT}' -key '${SIGN_KEY}'")
  if(SIGN_PASSWORD_FILE)
    string(APPEND _options " -readpass '${SIGN_PASSWORD_FILE}'")
  endif()
  if(SIGN_TIMESTAMP_URL)
    string(APPEND _options " -ts '${SIGN_TIMESTAMP_URL}'")
  endif()
  set(_keep "")
  if(KEEP_UNINSTALLER)
    set(_keep "if [ \"$2\" = uninstaller ]; then cp \"$1\" '${KEEP_UNINSTALLER}'; fi\n")
  endif()
  file(WRITE ${WORK}/sign.sh
       "#!/bin/sh\n"
       "# Signs the file $1 in place (written by cmake/windows_installer.cmake).\n"
       "set -e\n"
       "'${OSSLSIGNCODE}' sign ${_options} -h sha256 -n Zentravo -in \"$1\" -out \"$1.signed\" >/dev/null\n"
       "mv \"$1.signed\" \"$1\"\n"
       "${_keep}")
  file(CHMOD ${WORK}/sign.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${WORK}/sign.sh ${STAGE}/zentravo.exe program
                  COMMAND_ERROR_IS_FATAL ANY)
  set(_makensis_signing -DSIGN=${WORK}/sign.sh)
endif()

file(GLOB_RECURSE _files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT _files)
set(_install "")
set(_remove "")
set(_left "")
set(_remove_folders "")
set(_folders "")
foreach(_file IN LISTS _files)
  string(REPLACE "/" "\\" _win "${_file}")
  get_filename_component(_dir "${_file}" DIRECTORY)
  string(REPLACE "/" "\\" _windir "${_dir}")
  string(APPEND _install "  SetOutPath \"$INSTDIR\\${_windir}\"\n  File \"${STAGE}/${_file}\"\n")
  string(APPEND _remove "  Delete \"$INSTDIR\\${_win}\"\n")
  string(APPEND _left "  \${If} \${FileExists} \"$INSTDIR\\${_win}\"\n"
                      "    StrCpy $0 \"$0$\\r$\\n$INSTDIR\\${_win}\"\n  \${EndIf}\n")
  if(_dir AND NOT _dir IN_LIST _folders)
    list(APPEND _folders "${_dir}")
  endif()
endforeach()
# Deepest folders first, so each is empty when its turn comes.
list(SORT _folders ORDER DESCENDING)
foreach(_dir IN LISTS _folders)
  string(REPLACE "/" "\\" _windir "${_dir}")
  string(APPEND _remove_folders "  RMDir \"$INSTDIR\\${_windir}\"\n")
endforeach()
file(WRITE ${WORK}/installed_files.nsh "${_install}")
file(WRITE ${WORK}/removed_files.nsh "${_remove}")
file(WRITE ${WORK}/left_files.nsh "${_left}")
file(WRITE ${WORK}/removed_folders.nsh "${_remove_folders}")

# The size Windows shows in its list of programs, in KiB.
set(_bytes 0)
foreach(_file IN LISTS _files)
  file(SIZE ${STAGE}/${_file} _size)
  math(EXPR _bytes "${_bytes} + ${_size}")
endforeach()
math(EXPR _kib "(${_bytes} + 1023) / 1024")

set(_version "")
if(VERSION)
  set(_version -DVERSION=${VERSION})
endif()
execute_process(COMMAND ${MAKENSIS} -V2 -DOUTPUT=${OUTPUT} -DFILES=${WORK}/installed_files.nsh
                        -DREMOVED=${WORK}/removed_files.nsh -DLEFT=${WORK}/left_files.nsh
                        -DFOLDERS=${WORK}/removed_folders.nsh
                        -DLICENSE=${STAGE}/licenses/README.txt -DSIZE_KIB=${_kib}
                        ${_version} ${_makensis_signing} ${NSI}
                COMMAND_ERROR_IS_FATAL ANY)
