# Runs the example host in a fresh working folder with standard input from
# /dev/null; its standard output must equal EXPECTED_OUT, its standard error
# must stay empty and it must exit with status 0.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(
  COMMAND ${PROGRAM} ${FOLDER}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT 60)
file(READ ${EXPECTED_OUT} want_out)
set(failed FALSE)
if(NOT "${out}" STREQUAL "${want_out}")
  message("standard output differs.\n--- expected ---\n${want_out}\n--- actual ---\n${out}\n---")
  set(failed TRUE)
endif()
if(NOT "${err}" STREQUAL "")
  message("unexpected standard error:\n${err}")
  set(failed TRUE)
endif()
if(NOT "${status}" STREQUAL "0")
  message("exit status ${status}, expected 0")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "example host failed")
endif()
