# Runs a program and compares its standard output, standard error and exit
# status with what is expected. Used in two ways:
#
# As a script, the command after `--`:
#   cmake -DEXPECTED_OUT=f [-DEXPECTED_ERR=f] [-DINPUT=f] [-DWORKDIR=d]
#         [-DFRESH_WORKDIR=ON] [-DNAME=text]
#         -P RunAndCompare.cmake -- PROGRAM [ARGS...]
#
# Included, through the functions below:
#   run_and_compare(COMMAND prog args... [expectations] [run options])
#   check_run(label out err status [expectations])
#   run_checked(prog args...)     status 0 or a fatal error with the output
#
# Run options:
#   WORKDIR d       the working folder (default: the current one)
#   FRESH_WORKDIR   remove and make WORKDIR before the run
#   INPUT f         standard input from f when it exists, else /dev/null
#   NAME text       names the case in the failure message
#   OUTPUT_VARIABLE v   receives the standard output
# Expectations (what is not given is not checked):
#   OUT text | NO_OUT | OUT_FILE f | OUT_MATCH regex   standard output
#   ERR text | NO_ERR | ERR_MATCH regex                standard error
#   (an empty text is written NO_OUT / NO_ERR: an empty keyword value
#   counts as not given)
#   STATUS n                                  exit status
#   EXPECTED_ERR f  when f exists, standard error must equal it and the
#                   status must be 1; otherwise standard error must be empty
#                   and the status 0.
cmake_policy(VERSION 3.20)

# Compares out, err and status with the expectations parsed under prefix P
# in the caller (P_OUT, P_NO_OUT, ...); all differences are told, then the
# case fails.
function(_compare_run P label out err status)
  if(DEFINED ${P}_EXPECTED_ERR)
    if(EXISTS "${${P}_EXPECTED_ERR}")
      file(READ "${${P}_EXPECTED_ERR}" want_err)
      set(want_status 1)
    else()
      set(want_err "")
      set(want_status 0)
    endif()
  elseif(${P}_NO_ERR)
    set(want_err "")
  elseif(DEFINED ${P}_ERR)
    set(want_err "${${P}_ERR}")
  endif()
  if(DEFINED ${P}_STATUS)
    set(want_status "${${P}_STATUS}")
  endif()
  if(DEFINED ${P}_OUT_FILE)
    file(READ "${${P}_OUT_FILE}" want_out)
  elseif(${P}_NO_OUT)
    set(want_out "")
  elseif(DEFINED ${P}_OUT)
    set(want_out "${${P}_OUT}")
  endif()
  set(failed FALSE)
  foreach(stream out err)
    if(stream STREQUAL "out")
      set(what "standard output")
      set(key OUT)
    else()
      set(what "standard error")
      set(key ERR)
    endif()
    if(DEFINED want_${stream} AND NOT "${${stream}}" STREQUAL "${want_${stream}}")
      message("${what} differs.\n--- expected ---\n${want_${stream}}\n--- actual ---\n${${stream}}\n---")
      set(failed TRUE)
    endif()
    if(DEFINED ${P}_${key}_MATCH AND NOT "${${stream}}" MATCHES "${${P}_${key}_MATCH}")
      message("${what} does not match ${${P}_${key}_MATCH}:\n${${stream}}\n---")
      set(failed TRUE)
    endif()
  endforeach()
  if(DEFINED want_status AND NOT "${status}" STREQUAL "${want_status}")
    message("exit status ${status}, expected ${want_status}\nstdout: ${out}\nstderr: ${err}")
    set(failed TRUE)
  endif()
  if(failed)
    message(FATAL_ERROR "failed: ${label}")
  endif()
endfunction()

set(_run_expectation_flags NO_OUT NO_ERR)
set(_run_expectation_values OUT OUT_FILE OUT_MATCH ERR ERR_MATCH STATUS EXPECTED_ERR)

function(check_run label out err status)
  cmake_parse_arguments(PARSE_ARGV 4 C "${_run_expectation_flags}" "${_run_expectation_values}" "")
  _compare_run(C "${label}" "${out}" "${err}" "${status}")
endfunction()

function(run_and_compare)
  cmake_parse_arguments(PARSE_ARGV 0 R "FRESH_WORKDIR;${_run_expectation_flags}"
    "WORKDIR;INPUT;NAME;OUTPUT_VARIABLE;${_run_expectation_values}" "COMMAND")
  set(dir_option)
  if(DEFINED R_WORKDIR)
    if(R_FRESH_WORKDIR)
      file(REMOVE_RECURSE "${R_WORKDIR}")
    endif()
    file(MAKE_DIRECTORY "${R_WORKDIR}")
    set(dir_option WORKING_DIRECTORY "${R_WORKDIR}")
  endif()
  set(input /dev/null)
  if(DEFINED R_INPUT AND EXISTS "${R_INPUT}")
    set(input "${R_INPUT}")
  endif()
  execute_process(COMMAND ${R_COMMAND}
    ${dir_option}
    INPUT_FILE ${input}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status
    TIMEOUT 60)
  if(DEFINED R_NAME)
    set(label "${R_NAME}")
  else()
    string(REPLACE ";" " " label "${R_COMMAND}")
  endif()
  _compare_run(R "${label}" "${out}" "${err}" "${status}")
  if(DEFINED R_OUTPUT_VARIABLE)
    set(${R_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  endif()
endfunction()

macro(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE run_status OUTPUT_VARIABLE run_out ERROR_VARIABLE run_out)
  if(NOT run_status EQUAL 0)
    message(FATAL_ERROR "command failed (${run_status}): ${ARGN}\n${run_out}")
  endif()
endmacro()

# Script mode: the command follows `--`.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(command)
  set(seen FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(seen)
      string(REPLACE ";" "\\;" arg "${CMAKE_ARGV${i}}")
      list(APPEND command "${arg}")
    elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
      set(seen TRUE)
    endif()
  endforeach()
  if(NOT command)
    message(FATAL_ERROR "RunAndCompare.cmake: no command after --")
  endif()
  set(options)
  foreach(key WORKDIR INPUT NAME EXPECTED_OUT EXPECTED_ERR)
    if(DEFINED ${key})
      if(key STREQUAL "EXPECTED_OUT")
        list(APPEND options OUT_FILE "${EXPECTED_OUT}")
      else()
        list(APPEND options ${key} "${${key}}")
      endif()
    endif()
  endforeach()
  if(FRESH_WORKDIR)
    list(APPEND options FRESH_WORKDIR)
  endif()
  if(NOT DEFINED EXPECTED_ERR)
    # Without an error file the program must stay silent on standard error
    # and succeed.
    list(APPEND options NO_ERR STATUS 0)
  endif()
  run_and_compare(COMMAND ${command} ${options})
endif()
