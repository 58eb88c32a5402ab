# Helpers shared by the library's subsystems and the tests.

# The project's own warning level; third-party code (googletest) keeps its own.
# With YOT_WERROR every warning is an error.
# GCC 12 at -O3 reports impossible overlaps inside std::string's own appends
# (-Wrestrict), so that check is left to the other compilers.
function(yot_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${YOT_WERROR}>:-Werror>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# One static library per subsystem of src/: yot_subsystem(NAME SOURCES ... DEPENDS ...).
# DEPENDS names the subsystems it builds on, which keeps the dependencies
# pointing one way.
function(yot_subsystem name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(yot_${name} STATIC ${arg_SOURCES})
  target_include_directories(yot_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
  foreach(dep IN LISTS arg_DEPENDS)
    target_link_libraries(yot_${name} PUBLIC yot_${dep})
  endforeach()
  yot_warnings(yot_${name})
endfunction()
