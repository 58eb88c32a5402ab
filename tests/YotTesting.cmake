# What the tests share lives in tests/support/, included from the one root
# tests/ as "support/NAME.h"; the helpers with sources of their own
# (${YOT_TEST_SUPPORT}/NAME.cpp) are built into each test that uses them.
set(YOT_TEST_SUPPORT "${PROJECT_SOURCE_DIR}/tests/support")

# yot_add_test(NAME SOURCES ... LIBS ... [TIMEOUT seconds]): one test program,
# registered with ctest as one test. On the Win32 build ctest runs it under
# Wine (through the cross-compiling emulator) in the build's own prefix, which
# a setup test creates first and a cleanup test shuts down at the end.
if(WIN32)
  add_test(NAME wine_prefix_boot COMMAND "${PROJECT_SOURCE_DIR}/cmake/wine-run.sh" --boot)
  add_test(NAME wine_prefix_stop COMMAND "${PROJECT_SOURCE_DIR}/cmake/wine-run.sh" --stop)
  set_tests_properties(wine_prefix_boot PROPERTIES FIXTURES_SETUP wine
    ENVIRONMENT "YOT_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine
    ENVIRONMENT "YOT_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()

# Marks a registered test as one that runs a Windows program under Wine.
function(yot_test_properties test timeout)
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
  if(WIN32)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine
      ENVIRONMENT "YOT_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  endif()
endfunction()

function(yot_add_test name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  yot_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  yot_test_properties(${name} ${arg_TIMEOUT})
endfunction()
