# The environment of every test program the cross build runs under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR): a Wine prefix of the tests' own in the build tree, the Qt and
# MinGW runtime libraries found through WINEPATH (the installed board has them beside itself),
# and no menu entries on this machine's desktop, no .NET or web-page runtimes offered to install.
find_package(Qt6 REQUIRED COMPONENTS Core)
set(_wine_prefix ${PROJECT_BINARY_DIR}/wine-tests)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_dlls ${_libstdcxx} DIRECTORY)
get_filename_component(_pthread_dlls ${_winpthread} DIRECTORY)
# Wine reads the folders as Windows paths: Z: is the root of this machine. ";" escaped for
# the ENVIRONMENT list.
set(_winepath "Z:${QT6_INSTALL_PREFIX}/bin\\;Z:${_gcc_dlls}\\;Z:${_pthread_dlls}")
set(ZENTRAVO_WINE_ENV
    "WINEPREFIX=${_wine_prefix}" "WINEDEBUG=-all" "WINEPATH=${_winepath}"
    "WINEDLLOVERRIDES=winemenubuilder.exe=d\\;mscoree=\\;mshtml=")
