# The Windows board's installation: what `cmake --install` puts in the installer's folder (the
# program, the Qt and MinGW runtime libraries and plugins it loads, the fonts it draws with,
# the notices of them all), and
# the `installer` target that packs that folder with NSIS into zentravo-<version>-setup.exe.
# Included from the top level of a cross build (scripts/windows), which names ZENTRAVO_INSTALLER.

if(NOT TARGET zentravo)
  return()
endif()

install(TARGETS zentravo RUNTIME DESTINATION . COMPONENT board)

# Qt: the modules the board links and the plugins Qt loads from beside the program: the
# Windows platform, the Windows style, and Schannel for https service addresses.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)
foreach(module Core Gui Widgets Network)
  install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION . COMPONENT board)
endforeach()
set(_qt_plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll)
  get_filename_component(_folder ${plugin} DIRECTORY)
  install(FILES ${_qt_plugins}/${plugin} DESTINATION ${_folder} COMPONENT board)
endforeach()

# The compiler's runtime libraries, where the compiler itself finds them.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  install(FILES ${_path} DESTINATION . COMPONENT board)
endforeach()

# The faces the window draws with (Debian's fonts-dejavu-core and fonts-dejavu-extra, under
# their own free licence, in the licenses folder): Windows has none of them, and the board
# loads them from its fonts folder (src/board/bundled_fonts.h).
set(ZENTRAVO_DEJAVU_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "DejaVu TrueType fonts")
foreach(face DejaVuSansCondensed-Bold DejaVuSansCondensed DejaVuSans)
  install(FILES ${ZENTRAVO_DEJAVU_DIR}/${face}.ttf DESTINATION fonts COMPONENT board)
endforeach()

# The notices of everything the installer puts beside the program, in a `licenses` folder:
# Qt's licences (LGPL 3 on GPL 3) and where its source is, the GCC runtime's exception,
# MinGW-w64's (winpthreads), DejaVu's; each from the Debian package that carries it, with
# Windows line ends. README.txt says which is whose and is the installer's licence page.
set(ZENTRAVO_QT_SOURCE_PACKAGE "qt6-base 6.4.2+dfsg-10" CACHE STRING
    "The Debian source package the Windows Qt was built from, named in its notice")
set(ZENTRAVO_QT_REBUILD_SCRIPT "" CACHE FILEPATH
    "The script that built the Windows Qt (rebuild-qt-mingw), shipped with its notice")
set(_notices ${PROJECT_BINARY_DIR}/licenses)
file(MAKE_DIRECTORY ${_notices})
function(zentravo_notice source name)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: its Debian package carries a notice the "
                        "Windows installer ships (scripts/deps installs it)")
  endif()
  file(READ "${source}" _text)
  if(ARGC GREATER 2)
    # Only the part from ARGV2 up to the end of the first ARGV3 after it.
    string(FIND "${_text}" "${ARGV2}" _from)
    if(_from LESS 0)
      message(FATAL_ERROR "${source} no longer holds '${ARGV2}'")
    endif()
    string(SUBSTRING "${_text}" ${_from} -1 _text)
    string(FIND "${_text}" "${ARGV3}" _to)
    if(_to LESS 0)
      message(FATAL_ERROR "${source} no longer holds '${ARGV3}' after '${ARGV2}'")
    endif()
    string(LENGTH "${ARGV3}" _end)
    math(EXPR _length "${_to} + ${_end}")
    string(SUBSTRING "${_text}" 0 ${_length} _text)
    string(APPEND _text "\n")
  endif()
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE ${_notices}/${name}.tmp "${_text}")
  file(COPY_FILE ${_notices}/${name}.tmp ${_notices}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${_notices}/${name}.tmp)
  install(FILES ${_notices}/${name} DESTINATION licenses COMPONENT board)
endfunction()
zentravo_notice(/usr/share/common-licenses/LGPL-3 LGPL-3.txt)
zentravo_notice(/usr/share/common-licenses/GPL-3 GPL-3.txt)
zentravo_notice(/usr/share/doc/gcc-mingw-w64-base/copyright GCC-RUNTIME-LIBRARY-EXCEPTION.txt
                "GCC RUNTIME LIBRARY EXCEPTION" "the license of GCC.")
zentravo_notice(/usr/share/doc/mingw-w64-common/copyright MinGW-w64-and-winpthreads.txt)
zentravo_notice(/usr/share/doc/libqt6core6/copyright Qt.txt)
zentravo_notice(/usr/share/doc/fonts-dejavu-core/copyright DejaVu.txt)
if(ZENTRAVO_QT_REBUILD_SCRIPT)
  set(ZENTRAVO_QT_REBUILD_NOTE "rebuild-qt-mingw, the script in this folder")
  install(FILES ${ZENTRAVO_QT_REBUILD_SCRIPT} DESTINATION licenses RENAME rebuild-qt-mingw
          COMPONENT board)
else()
  message(WARNING "ZENTRAVO_QT_REBUILD_SCRIPT is not set: the Qt notice cannot ship the script "
                  "that built Qt (scripts/windows sets it from shared/toolchains)")
  set(ZENTRAVO_QT_REBUILD_NOTE "the Zentravo project's shared/toolchains/rebuild-qt-mingw")
endif()
string(REPLACE " " "=" ZENTRAVO_QT_SOURCE_PACKAGE_APT "${ZENTRAVO_QT_SOURCE_PACKAGE}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_notices.txt.in ${_notices}/README.txt.lf
               @ONLY)
zentravo_notice(${_notices}/README.txt.lf README.txt)

# Signing: the program, the uninstaller and the installer, with osslsigncode, when a
# certificate and its key are named (scripts/windows takes them from the environment).
set(ZENTRAVO_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER); empty: unsigned")
set(ZENTRAVO_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM or DER)")
set(ZENTRAVO_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file holding the key's password, if any")
set(ZENTRAVO_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 time stamp server, if any")
set(_sign "")
if(ZENTRAVO_SIGN_CERT OR ZENTRAVO_SIGN_KEY)
  foreach(file ZENTRAVO_SIGN_CERT ZENTRAVO_SIGN_KEY)
    if(NOT EXISTS "${${file}}")
      message(FATAL_ERROR "${file} names no file: '${${file}}' (both or neither are set)")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(_sign -DOSSLSIGNCODE=${OSSLSIGNCODE} -DSIGN_CERT=${ZENTRAVO_SIGN_CERT}
            -DSIGN_KEY=${ZENTRAVO_SIGN_KEY} -DSIGN_PASSWORD_FILE=${ZENTRAVO_SIGN_PASSWORD_FILE}
            -DSIGN_TIMESTAMP_URL=${ZENTRAVO_SIGN_TIMESTAMP_URL})
endif()

find_program(MAKENSIS makensis REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zentravo.nsi.in ${PROJECT_BINARY_DIR}/zentravo.nsi
               @ONLY)
add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/stage
            -DNSI=${PROJECT_BINARY_DIR}/zentravo.nsi -DMAKENSIS=${MAKENSIS} -DSTRIP=${CMAKE_STRIP}
            -DOUTPUT=${ZENTRAVO_INSTALLER} ${_sign}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer.cmake
    DEPENDS zentravo
    COMMENT "Writing ${ZENTRAVO_INSTALLER}"
    VERBATIM)
