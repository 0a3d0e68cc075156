# The Windows board's installation: what `cmake --install` puts in the installer's folder (the
# program, the Qt and MinGW runtime libraries and plugins it loads, the fonts it draws with), and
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
# their own free licence, installed beside them): Windows has none of them, and the board
# loads them from its fonts folder (src/board/bundled_fonts.h).
set(ZENTRAVO_DEJAVU_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "DejaVu TrueType fonts")
foreach(face DejaVuSansCondensed-Bold DejaVuSansCondensed DejaVuSans)
  install(FILES ${ZENTRAVO_DEJAVU_DIR}/${face}.ttf DESTINATION fonts COMPONENT board)
endforeach()
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION fonts
        RENAME LICENSE-DejaVu.txt COMPONENT board)

find_program(MAKENSIS makensis REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zentravo.nsi.in ${PROJECT_BINARY_DIR}/zentravo.nsi
               @ONLY)
add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/stage
            -DNSI=${PROJECT_BINARY_DIR}/zentravo.nsi -DMAKENSIS=${MAKENSIS} -DSTRIP=${CMAKE_STRIP}
            -DOUTPUT=${ZENTRAVO_INSTALLER}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer.cmake
    DEPENDS zentravo
    COMMENT "Writing ${ZENTRAVO_INSTALLER}"
    VERBATIM)
