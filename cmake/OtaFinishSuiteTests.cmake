# ota_finish_add_suite_tests(<target> [ALONE <Suite.Test>...] [LABELS <label>...]
#                            [PROPERTIES <name> <value>...])
#
# Registers one CTest entry per test suite of a GoogleTest program, named
# "<Suite>.*", which runs the suite's tests in one process: a suite's
# SetUpTestSuite (a device booted, surveyed and built with its pins) then
# runs once, not once per test. The suites are listed from the program after
# each build (--gtest_list_tests), so a test or suite added to the program
# is registered without naming it here.
#
# ALONE names tests that change what their suite shares, or that one tree
# leaves out: each runs in a process of its own as the entry "<Suite>.<Test>",
# and its suite's entry runs without it. A name that the program does not
# list fails the build, so that a renamed test cannot slip back into its
# suite's process unnoticed.
set(_ota_finish_suite_tests_script "${CMAKE_CURRENT_LIST_DIR}/OtaFinishSuiteTestsDiscover.cmake")

function(ota_finish_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALONE;LABELS;PROPERTIES")
  # Lists cross the command line with "|" between their items.
  foreach(list ALONE LABELS PROPERTIES)
    string(REPLACE ";" "|" ${list} "${arg_${list}}")
  endforeach()
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      "-DTEST_PROGRAM=$<TARGET_FILE:${target}>"
      "-DTEST_EMULATOR=${emulator}"
      "-DTEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      "-DCTEST_FILE=${ctest_file}"
      "-DALONE=${ALONE}"
      "-DLABELS=${LABELS}"
      "-DPROPERTIES=${PROPERTIES}"
      -P "${_ota_finish_suite_tests_script}"
    COMMENT "Listing the test suites of ${target}"
    VERBATIM)
  # Until the first build lists the suites, the entry says so.
  if(NOT EXISTS "${ctest_file}")
    file(WRITE "${ctest_file}"
      "add_test(${target}_NOT_BUILT \"${CMAKE_COMMAND}\" -E false)\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${ctest_file}")
endfunction()
