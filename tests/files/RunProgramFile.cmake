# Compiles SCRIPT into the program file PROGRAM with gadry, runs the program
# file and compares its output with the script test's expectations (see
# CMakeLists.txt).
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
file(MAKE_DIRECTORY ${program_dir})
file(REMOVE ${PROGRAM})
if(EXISTS ${INPUT})
  set(input ${INPUT})
else()
  set(input /dev/null)
endif()
set(want_status 0)
set(want_err "")
if(EXISTS ${EXPECTED_ERR})
  file(READ ${EXPECTED_ERR} want_err)
  set(want_status 1)
endif()
file(READ ${EXPECTED_OUT} want_out)

execute_process(
  COMMAND ${GADRY} compile ${SCRIPT} -o ${PROGRAM}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE compile_out
  ERROR_VARIABLE compile_err
  RESULT_VARIABLE compile_status
  TIMEOUT 60)
if(NOT "${compile_status}" STREQUAL "0")
  # Only an expected error may stop the compilation, and then exactly so.
  if(NOT "${want_status}" STREQUAL "1" OR NOT "${compile_err}" STREQUAL "${want_err}")
    message(FATAL_ERROR "gadry compile failed (${compile_status}):\n${compile_err}")
  endif()
  return()
endif()

execute_process(
  COMMAND ${GADRY} run ${PROGRAM}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE ${input}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT 60)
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
  message(FATAL_ERROR "program file test failed: ${SCRIPT}")
endif()
