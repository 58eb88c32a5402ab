cmake_minimum_required(VERSION 3.25)
# Builds the C quick start of README.md exactly as it stands there: the block
# between the quickstart markers is written to a file and compiled and linked
# against the library.
# and, with CXX given, compiled as C++ as well.
#   cmake -DREADME=README.md -DOUT=dir -DCC=cc [-DCXX=c++] -DINCLUDE=dir -DLIBRARY=lib -P quickstart_check.cmake
file(READ "${README}" readme)
string(FIND "${readme}" "<!-- quickstart:c -->" begin)
string(FIND "${readme}" "<!-- /quickstart:c -->" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "README.md has no C quick start between its markers")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} block)
string(REGEX REPLACE "^<!-- quickstart:c -->\n```c\n" "" block "${block}")
string(REGEX REPLACE "```\n$" "" block "${block}")
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/quickstart.c" "${block}")
execute_process(
  COMMAND "${CC}" -std=c99 -Wall -Wextra -Werror -I "${INCLUDE}" "${OUT}/quickstart.c"
          "${LIBRARY}" -o "${OUT}/quickstart"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the quick start does not build:\n${out}")
endif()
if(CXX)
  execute_process(
    COMMAND "${CXX}" -x c++ -std=c++17 -Wall -Wextra -Werror -I "${INCLUDE}" "${OUT}/quickstart.c"
            -x none "${LIBRARY}" -o "${OUT}/quickstart-cxx"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the quick start does not build as C++:\n${out}")
  endif()
endif()
message(STATUS "the quick start builds")
