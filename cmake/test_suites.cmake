# Run after a test program is built (cmake -P): lists its GoogleTest suites
# into OUT, which the program's CTest include file reads (kestrel.cmake,
# _kestrel_test_suites).
#
#   -D PROGRAM=<the test program>  -D OUT=<list file to write>
#
# OUT sets `suites` (the suites' names, in the program's order) and `tests`
# (how many tests they hold, disabled ones left out, as GoogleTest runs them).
cmake_minimum_required(VERSION 3.25)
if(NOT PROGRAM OR NOT OUT)
  message(FATAL_ERROR "test_suites.cmake: PROGRAM and OUT are needed")
endif()

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE rc
  TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${errors}${listing}")
endif()

# A suite line starts at the margin and ends with a dot ("Suite." or, for a
# typed suite, "Suite/0.  # TypeParam = int"); its tests follow, indented.
set(suites "")
set(tests 0)
set(suite "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    endif()
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
      endif()
      math(EXPR tests "${tests} + 1")
    endif()
  endif()
endforeach()

set(text "set(suites \"${suites}\")\nset(tests ${tests})\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
