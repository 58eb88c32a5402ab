# Installs the Linux build into a fresh prefix and builds the C consumer
# against it twice: as a CMake project through find_package(yotsync), and
# with the compiler flags of pkg-config; both programs must pass their checks.
# With PROJECT_DIR (and CXX) it first configures and builds that project
# with YOT_LIBRARY_ONLY=ON and installs that build: the library and its
# package files without the tool, the tests or GoogleTest.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCC=... -P linux_consumer_test.cmake
#   cmake -DPROJECT_DIR=... -DCXX=... -DWORK_DIR=... -DSOURCE_DIR=... -DCC=... -P linux_consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(tool_files bin/yotsync share/man/man1/yotsync.1 share/bash-completion/completions/yotsync)
if(PROJECT_DIR)
  set(BUILD_DIR "${WORK_DIR}/library-build")
  run("${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${BUILD_DIR}" -G Ninja -DYOT_LIBRARY_ONLY=ON
      -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}")
  run("${CMAKE_COMMAND}" --build "${BUILD_DIR}" --parallel 4)
  file(READ "${BUILD_DIR}/build.ninja" rules)
  foreach(absent yotsync_cli yot_device gtest engine_test fuzz_)
    string(FIND "${rules}" "${absent}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the library-only build builds ${absent}")
    endif()
  endforeach()
  set(installed_files "")
  set(absent_files ${tool_files})
else()
  set(installed_files ${tool_files})
  set(absent_files "")
endif()
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file include/yotsync.h lib/libyotsync.so lib/libyotsync.so.0 lib/pkgconfig/yotsync.pc
             lib/cmake/yotsync/yotsyncConfig.cmake ${installed_files})
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file IN LISTS absent_files)
  if(EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "installed without the tool: ${file}")
  endif()
endforeach()
run(readelf -d "${prefix}/lib/libyotsync.so")
if(NOT run_output MATCHES "SONAME[^\n]*libyotsync\\.so\\.0\\]")
  message(FATAL_ERROR "no SONAME libyotsync.so.0:\n${run_output}")
endif()

# find_package
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/consumer" -B "${WORK_DIR}/cmake-build" -G Ninja
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${CC}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer")

# pkg-config
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                        pkg-config --cflags --libs yotsync
                OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know yotsync")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${CC}" "${SOURCE_DIR}/consumer_checks.c" "${SOURCE_DIR}/consumer_main.c" ${flags}
    -o "${WORK_DIR}/pkg-consumer")
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK_DIR}/pkg-consumer")

# The installed tool finds the installed library by itself.
if(NOT PROJECT_DIR)
  run("${prefix}/bin/yotsync" --version)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
