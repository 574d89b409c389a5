file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunAndCompare.cmake)
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The installed programs run without a library path: the runner with a
# script that calls the installed sample library, and the sample host.
run_and_compare(COMMAND ${prefix}/bin/gadry run ${SCRIPT_DIR}/host/dll_sum.gdr
  WORKDIR ${WORK_DIR} STATUS 0 OUT_MATCH "Sum : 5" NAME "installed gadry with dlldemo")
run_and_compare(COMMAND ${prefix}/bin/hostdemo
  WORKDIR ${WORK_DIR} STATUS 0 OUT_MATCH "doSomething" NAME "installed hostdemo")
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
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
      ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${bdir} -DCMAKE_PREFIX_PATH=${prefix} ${flag})
  run_checked(${CMAKE_COMMAND} --build ${bdir})
  run_and_compare(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${bdir}/consumer
    STATUS 0 OUT "consumer linked\n42\nanswer = 42\n" NAME "consumer (${mode})")
endforeach()

# The example host of the embedding guide builds on its own against the
# installed package and prints what it prints in the tree.
set(hdir ${WORK_DIR}/example-host)
run_checked(${CMAKE_COMMAND} -S ${EXAMPLE_HOST_DIR} -B ${hdir} -DCMAKE_PREFIX_PATH=${prefix})
run_checked(${CMAKE_COMMAND} --build ${hdir})
run_and_compare(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${hdir}/example_host ${EXAMPLE_HOST_DIR}
  WORKDIR ${hdir}/run STATUS 0 OUT_FILE ${EXAMPLE_HOST_DIR}/example_host.out
  NAME "example host against the installed package")
