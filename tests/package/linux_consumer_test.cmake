# Installs the Linux build into a fresh prefix and builds the C consumer
# against it twice: as a CMake project through find_package(yotsync), and
# with the compiler flags of pkg-config; both programs must pass their checks.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCC=... -P linux_consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file include/yotsync.h lib/libyotsync.so lib/libyotsync.so.0 lib/pkgconfig/yotsync.pc
             lib/cmake/yotsync/yotsyncConfig.cmake bin/yotsync share/man/man1/yotsync.1
             share/bash-completion/completions/yotsync)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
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
run("${prefix}/bin/yotsync" --version)

file(REMOVE_RECURSE "${WORK_DIR}")
