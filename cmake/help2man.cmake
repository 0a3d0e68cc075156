# Writes the service's manual page from its --help with help2man (cmake -P, called by
# install.cmake with HELP2MAN, PROGRAM, VERSION, INCLUDE and OUTPUT).
#
# --help prints the processor count of the machine it runs on as the default of --threads; a
# page written on the build machine would state the builder's count to every user, so the
# page says what the default is instead of what it was there.
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
            --include=${INCLUDE} --output=${OUTPUT}.tmp ${PROGRAM}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(READ ${OUTPUT}.tmp page)
string(REGEX REPLACE "default [0-9]+, the processor count" "default: the processor count" page
       "${page}")
file(WRITE ${OUTPUT} "${page}")
file(REMOVE ${OUTPUT}.tmp)
