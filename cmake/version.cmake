# Writes the service's version source (cmake -P, called at every build with SOURCE_DIR,
# VERSION, INPUT and OUTPUT): the project's version, and the commit when the sources are a
# git checkout of their own. Without git, or in a copy of the sources (a package build, a
# release tarball, even one unpacked inside another checkout), the commit is left empty, so
# the same sources always build the same program. OUTPUT is only rewritten when it changes.
set(ZENTRAVO_VERSION "${VERSION}")
set(ZENTRAVO_COMMIT "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
      RESULT_VARIABLE status OUTPUT_VARIABLE toplevel ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${SOURCE_DIR}" source_dir)
  if(status EQUAL 0 AND EXISTS "${toplevel}")
    file(REAL_PATH "${toplevel}" toplevel)
  endif()
  if(status EQUAL 0 AND toplevel STREQUAL source_dir)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
        RESULT_VARIABLE status OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      set(ZENTRAVO_COMMIT "${commit}")
      # Tracked files changed since that commit: the program is not quite what it names.
      execute_process(
          COMMAND ${GIT_EXECUTABLE} --no-optional-locks -C ${SOURCE_DIR} status --porcelain
                  --untracked-files=no
          RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_QUIET)
      if(status EQUAL 0 AND NOT changes STREQUAL "")
        string(APPEND ZENTRAVO_COMMIT "-dirty")
      endif()
    endif()
  endif()
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
