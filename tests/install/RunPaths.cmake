# Checks the run paths of the engine, the programs and the sample library in
# the build tree: every entry is relative to the object ($ORIGIN...), and none
# is empty (the loader would take an empty entry as the working directory).
# The runner needs its run path even when it carries the engine itself:
# libraries that scripts import are looked for on it.
# Usage: cmake -DREADELF=... -DFILES="a;b;c" -P RunPaths.cmake
if(NOT READELF)
  message("readelf not found: skipped")
  return()
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${file}")
  endif()
  string(REGEX MATCH "(RUNPATH|RPATH)[^[]*\\[([^]]*)\\]" found "${dynamic}")
  if(NOT found)
    message(FATAL_ERROR "${file}: no run path")
  endif()
  set(path "${CMAKE_MATCH_2}")
  string(REPLACE ":" ";" entries "${path}")
  string(REGEX MATCH "(^:)|(::)|(:$)" empty "${path}")
  if(path STREQUAL "" OR empty)
    message(FATAL_ERROR "${file}: run path '${path}' has an empty entry")
  endif()
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^\\$ORIGIN")
      message(FATAL_ERROR "${file}: run path entry '${entry}' is not relative to the object")
    endif()
  endforeach()
  message("${file}: ${path}")
endforeach()
