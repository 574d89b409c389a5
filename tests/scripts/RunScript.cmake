# Runs one script through gadry and compares its output (see CMakeLists.txt).
if(EXISTS ${INPUT})
  set(input ${INPUT})
else()
  set(input /dev/null)
endif()
execute_process(
  COMMAND ${GADRY} run ${SCRIPT}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE ${input}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT 60)
file(READ ${EXPECTED_OUT} want_out)
set(want_status 0)
if(EXISTS ${EXPECTED_ERR})
  file(READ ${EXPECTED_ERR} want_err)
  set(want_status 1)
else()
  set(want_err "")
endif()
set(failed FALSE)
if(NOT "${out}" STREQUAL "${want_out}")
  message("standard output differs.\n--- expected ---\n${want_out}\n--- actual ---\n${out}\n---")
  set(failed TRUE)
endif()
if(NOT "${err}" STREQUAL "${want_err}")
  message("standard error differs.\n--- expected ---\n${want_err}\n--- actual ---\n${err}\n---")
  set(failed TRUE)
endif()
if(NOT "${status}" STREQUAL "${want_status}")
  message("exit status ${status}, expected ${want_status}")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "script test failed: ${SCRIPT}")
endif()
