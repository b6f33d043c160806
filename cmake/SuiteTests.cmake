# Run by CTest before the tests (a directory's TEST_INCLUDE_FILES): lists the cases of a GoogleTest
# program and adds one test per suite, which runs that suite's cases in one process. Starting a
# test process (and the database engine in it) costs more than most cases; the cases of a suite
# share their set-up code and never rely on a process of their own.
#
# Set by the including file: SUITE_TESTS_PROGRAM, the test program; SUITE_TESTS_EMULATOR, what
# runs it (empty, or the cross build's emulator); SUITE_TESTS_ALL_SKIPPED, the program's status
# when every case it ran was skipped.
#
# A suite with more cases is given a greater COST, so that CTest starts the long suites first and
# the short ones fill the gaps. A suite whose cases were all skipped is reported as skipped.

execute_process(COMMAND ${SUITE_TESTS_EMULATOR} "${SUITE_TESTS_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result TIMEOUT 120)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${SUITE_TESTS_PROGRAM} failed (${_result}):\n${_errors}")
endif()

string(REPLACE "\r" "" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites)
foreach(_line IN LISTS _lines)
  # "Suite." (or "Suite.  # TypeParam = ...") opens a suite; "  Case" is one of its cases.
  if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_cases_${_suite} 0)
  elseif(_line MATCHES "^  [A-Za-z_]" AND DEFINED _suite)
    math(EXPR _cases_${_suite} "${_cases_${_suite}} + 1")
  endif()
endforeach()

foreach(_suite IN LISTS _suites)
  add_test("${_suite}" ${SUITE_TESTS_EMULATOR} "${SUITE_TESTS_PROGRAM}" "--gtest_filter=${_suite}.*")
  set_tests_properties("${_suite}" PROPERTIES COST "${_cases_${_suite}}"
    SKIP_RETURN_CODE "${SUITE_TESTS_ALL_SKIPPED}")
endforeach()
