# Compiles SCRIPT into the program file PROGRAM with gadry, runs the program
# file and compares its output with the script test's expectations (see
# CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunAndCompare.cmake)
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
file(MAKE_DIRECTORY ${program_dir})
file(REMOVE ${PROGRAM})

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
  if(NOT EXISTS ${EXPECTED_ERR})
    message(FATAL_ERROR "gadry compile failed (${compile_status}):\n${compile_err}")
  endif()
  file(READ ${EXPECTED_ERR} want_err)
  if("${want_err}" STREQUAL "")
    check_run("gadry compile ${SCRIPT}" "${compile_out}" "${compile_err}" "${compile_status}" NO_ERR)
  else()
    check_run("gadry compile ${SCRIPT}" "${compile_out}" "${compile_err}" "${compile_status}" ERR "${want_err}")
  endif()
  return()
endif()

run_and_compare(COMMAND ${GADRY} run ${PROGRAM}
  WORKDIR ${WORKDIR}
  INPUT ${INPUT}
  OUT_FILE ${EXPECTED_OUT}
  EXPECTED_ERR ${EXPECTED_ERR}
  NAME "program file test: ${SCRIPT}")
