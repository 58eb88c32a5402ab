# The layering check against small trees written here, one case each: a
# clean tree passes, and each kind of include against the layering fails
# with its file named. Run by ctest:
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P layering_cases.cmake
cmake_policy(VERSION 3.20)
if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "layering_cases: pass -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder>")
endif()

# The tree every case starts from: two subsystems (records on codes), the
# public header, a tool allowed codes/codes.h and the simulator, a simulator
# allowed nothing of src/, and each folder of tests allowed all of src/ and
# tools/ and, of tests/, only tests/support/.
function(write_base root)
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/src/CMakeLists.txt"
       "yot_subsystem(codes SOURCES codes/codes.cpp)\n"
       "yot_subsystem(records SOURCES records/pack.cpp DEPENDS codes)\n")
  file(WRITE "${root}/src/codes/codes.h" "#pragma once\n")
  file(WRITE "${root}/src/codes/codes.cpp" "#include \"codes/codes.h\"\n#include <string>\n")
  file(WRITE "${root}/src/records/pack.h" "#pragma once\n#include \"codes/codes.h\"\n")
  file(WRITE "${root}/src/records/pack.cpp" "#include \"records/pack.h\"\n#include \"yotsync.h\"\n")
  file(WRITE "${root}/include/yotsync.h" "#pragma once\n")
  file(WRITE "${root}/tools/cli/tool_support.h" "#pragma once\n")
  file(WRITE "${root}/tools/cli/main.cpp"
       "#include \"codes/codes.h\"\n#include \"device/simulator.h\"\n"
       "#include \"tool_support.h\"\n#include \"yotsync.h\"\n#include \"generated.h\"\n")
  file(WRITE "${root}/tools/device/simulator.h" "#pragma once\n#include \"yotsync.h\"\n")
  file(WRITE "${root}/tests/support/temp_folder.h" "#pragma once\n#include \"yotsync.h\"\n")
  file(WRITE "${root}/tests/records/pack_helpers.h" "#pragma once\n#include \"records/pack.h\"\n")
  file(WRITE "${root}/tests/records/pack_test.cpp"
       "#include \"records/pack.h\"\n#include \"device/simulator.h\"\n"
       "#include \"support/temp_folder.h\"\n#include \"pack_helpers.h\"\n")
  file(WRITE "${root}/CONTRIBUTING.md"
       "# Contributing\n\n<!-- layering: begin -->\n"
       "| folder | may include |\n|---|---|\n"
       "| `tools/cli/` | `src/codes/codes.h`, `tools/device/` |\n"
       "| `tools/device/` | |\n"
       "| `tests/*/` | `src/`, `tools/`, `tests/support/` |\n"
       "<!-- layering: end -->\n")
endfunction()

# name | file added to the base tree | what it includes | the fault named, "-" to pass
set(cases
  "clean tree|-|-|-"
  "tool includes an internal outside its list|tools/cli/build.cpp|records/pack.h|tools/cli/build.cpp: includes src/records/pack.h, which the allow-list of tools/cli/ does not name"
  "simulator includes an internal|tools/device/store.cpp|codes/codes.h|tools/device/store.cpp: includes src/codes/codes.h, which the allow-list of tools/device/ does not name"
  "library includes the tool by its folder|src/codes/names.cpp|cli/tool_support.h|src/codes/names.cpp: includes tools/cli/tool_support.h, but the library includes only src/ and include/"
  "library includes the tool by a relative path|src/records/out.cpp|../../tools/cli/tool_support.h|src/records/out.cpp: includes tools/cli/tool_support.h, but the library includes only src/ and include/"
  "library includes a test|src/codes/check.h|records/pack_test.cpp|src/codes/check.h: includes tests/records/pack_test.cpp, but the library includes only src/ and include/"
  "subsystem includes one it does not depend on|src/codes/more.cpp|records/pack.h|src/codes/more.cpp: includes records/, which codes does not name in DEPENDS"
  "file in a folder without a row|bench/pack_bench.cpp|yotsync.h|bench/pack_bench.cpp: its folder has no row in the allow-list of CONTRIBUTING.md"
  "test includes its own folder's file by the tests' root|tests/records/data_test.cpp|records/pack_helpers.h|-"
  "test includes another test folder's file|tests/sync/agent_test.cpp|records/pack_helpers.h|tests/sync/agent_test.cpp: includes tests/records/pack_helpers.h, which the allow-list of tests/sync/ does not name"
  "test support includes a test folder's file|tests/support/started_agent.h|records/pack_helpers.h|tests/support/started_agent.h: includes tests/records/pack_helpers.h, which the allow-list of tests/support/ does not name")

set(failures "")
set(index 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 added)
  list(GET fields 2 include)
  list(GET fields 3 fault)
  math(EXPR index "${index} + 1")
  set(root "${WORK_DIR}/case${index}")
  write_base("${root}")
  if(NOT added STREQUAL "-")
    file(WRITE "${root}/${added}" "#include \"${include}\"\n")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${root} -P "${SOURCE_DIR}/cmake/check_layering.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake folds the lines of an error message: compare with spaces folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(fault STREQUAL "-")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: refused a clean tree: ${said}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: passed, expected: ${fault}")
  else()
    string(FIND "${said}" "${fault}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: failed without naming '${fault}': ${said}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The layering check misjudged:\n  ${text}")
endif()
