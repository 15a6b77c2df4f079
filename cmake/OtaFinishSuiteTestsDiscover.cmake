# Run after each build of a test program (ota_finish_add_suite_tests): lists
# its suites and writes CTEST_FILE, one add_test per suite and per test that
# runs alone. TEST_EMULATOR, ALONE, LABELS and PROPERTIES are lists with
# "|" between their items.
cmake_minimum_required(VERSION 3.18)
foreach(list TEST_EMULATOR ALONE LABELS PROPERTIES)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
execute_process(
  COMMAND ${TEST_EMULATOR} "${TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# "Suite." on a line of its own (a comment may follow after two spaces),
# then "  Test" lines (likewise).
set(suites "")
set(tests "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)$")
    list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_PROGRAM} lists no test suite")
endif()

foreach(name IN LISTS ALONE)
  if(NOT name IN_LIST tests)
    message(FATAL_ERROR "${TEST_PROGRAM} has no test ${name} to run alone")
  endif()
endforeach()

function(bracket out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(emulator "")
foreach(part IN LISTS TEST_EMULATOR)
  bracket(quoted "${part}")
  string(APPEND emulator " ${quoted}")
endforeach()
set(properties "")
if(LABELS)
  string(APPEND properties " LABELS [==[${LABELS}]==]")
endif()
foreach(part IN LISTS PROPERTIES)
  bracket(quoted "${part}")
  string(APPEND properties " ${quoted}")
endforeach()

set(script "# Written by OtaFinishSuiteTestsDiscover.cmake from ${TEST_PROGRAM}\n")
macro(add_entry name filter)
  bracket(quoted_name "${name}")
  bracket(quoted_program "${TEST_PROGRAM}")
  bracket(quoted_filter "--gtest_filter=${filter}")
  string(APPEND script
    "add_test(${quoted_name}${emulator} ${quoted_program} ${quoted_filter})\n"
    "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY "
    "[==[${TEST_WORKING_DIR}]==]${properties})\n")
endmacro()
foreach(suite IN LISTS suites)
  set(excluded "")
  foreach(name IN LISTS ALONE)
    if(name MATCHES "^(.*)\\.[^.]+$" AND CMAKE_MATCH_1 STREQUAL suite)
      list(APPEND excluded "${name}")
    endif()
  endforeach()
  set(filter "${suite}.*")
  if(excluded)
    list(JOIN excluded ":" negative)
    string(APPEND filter "-${negative}")
  endif()
  add_entry("${suite}.*" "${filter}")
endforeach()
foreach(name IN LISTS ALONE)
  add_entry("${name}" "${name}")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
