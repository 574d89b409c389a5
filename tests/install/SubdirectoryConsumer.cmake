# Configures the consumer project that adds the source tree with
# add_subdirectory, builds the consumer (and so the engine library) and runs
# it.
file(REMOVE_RECURSE ${WORK_DIR})
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "command failed (${status}): ${ARGN}\n${out}")
  endif()
endmacro()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR} -DGADRY_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer --parallel 4)
execute_process(COMMAND ${WORK_DIR}/consumer
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "consumer linked\n42\nanswer = 42\n")
  message(FATAL_ERROR "consumer (add_subdirectory) failed: status ${status}\n${out}${err}")
endif()
