file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "command failed (${status}): ${ARGN}\n${out}")
  endif()
endmacro()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The installed programs run without a library path: the runner with a
# script that calls the installed sample library, and the sample host.
execute_process(COMMAND ${prefix}/bin/gadry run ${SCRIPT_DIR}/host/dll_sum.gdr
  WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE /dev/null
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "Sum : 5")
  message(FATAL_ERROR "installed gadry with dlldemo failed: status ${status}\n${out}${err}")
endif()
execute_process(COMMAND ${prefix}/bin/hostdemo
  WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE /dev/null
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "doSomething")
  message(FATAL_ERROR "installed hostdemo failed: status ${status}\n${out}${err}")
endif()
foreach(doc language.md embedding.md)
  if(NOT EXISTS ${prefix}/share/doc/gadryScript/${doc})
    message(FATAL_ERROR "${doc} is not installed")
  endif()
endforeach()
foreach(mode find_package pkgconfig)
  if(mode STREQUAL pkgconfig)
    set(flag -DUSE_PKGCONFIG=ON)
  else()
    set(flag -DUSE_PKGCONFIG=OFF)
  endif()
  set(bdir ${WORK_DIR}/consumer-${mode})
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
      ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${bdir} -DCMAKE_PREFIX_PATH=${prefix} ${flag})
  run(${CMAKE_COMMAND} --build ${bdir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${bdir}/consumer
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "consumer linked\n42\nanswer = 42\n")
    message(FATAL_ERROR "consumer (${mode}) failed: status ${status}\n${out}${err}")
  endif()
endforeach()

# The example host of the embedding guide builds on its own against the
# installed package and prints what it prints in the tree.
set(hdir ${WORK_DIR}/example-host)
run(${CMAKE_COMMAND} -S ${EXAMPLE_HOST_DIR} -B ${hdir} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${hdir})
file(MAKE_DIRECTORY ${hdir}/run)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${hdir}/example_host ${EXAMPLE_HOST_DIR}
  WORKING_DIRECTORY ${hdir}/run INPUT_FILE /dev/null
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXAMPLE_HOST_DIR}/example_host.out want)
if(NOT status EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "example host against the installed package: status ${status}\n${out}${err}")
endif()
