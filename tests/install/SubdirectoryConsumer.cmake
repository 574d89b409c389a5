# Configures the consumer project that adds the source tree with
# add_subdirectory, builds the consumer (and so the engine library) and runs
# it.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunAndCompare.cmake)
run_checked(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR} -DGADRY_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Release)
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer --parallel 4)
run_and_compare(COMMAND ${WORK_DIR}/consumer
  STATUS 0 OUT "consumer linked\n42\nanswer = 42\n" NAME "consumer (add_subdirectory)")
