# Standalone Asio (Debian's libasio-dev, header-only) as the target yot_asio.
# The cross build must not see the host's /usr/include, so it gets a folder of
# symlinks to the Asio headers alone.
if(TARGET yot_asio)
  return()
endif()

find_path(YOT_ASIO_HEADER_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT YOT_ASIO_HEADER_DIR)
  message(FATAL_ERROR "asio.hpp not found: install libasio-dev (scripts/deps.sh)")
endif()

add_library(yot_asio INTERFACE)
target_compile_definitions(yot_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(CMAKE_CROSSCOMPILING)
  set(yot_asio_links "${CMAKE_BINARY_DIR}/asio-include")
  file(MAKE_DIRECTORY "${yot_asio_links}")
  file(CREATE_LINK "${YOT_ASIO_HEADER_DIR}/asio" "${yot_asio_links}/asio" SYMBOLIC)
  file(CREATE_LINK "${YOT_ASIO_HEADER_DIR}/asio.hpp" "${yot_asio_links}/asio.hpp" SYMBOLIC)
  target_include_directories(yot_asio SYSTEM INTERFACE "${yot_asio_links}")
else()
  target_include_directories(yot_asio SYSTEM INTERFACE "${YOT_ASIO_HEADER_DIR}")
endif()
if(YOT_SANITIZE STREQUAL "thread")
  # ThreadSanitizer does not model the bare fences of Asio's fenced blocks;
  # the handler hand-over they guard is ordered by the scheduler's mutex.
  target_compile_definitions(yot_asio INTERFACE ASIO_DISABLE_FENCED_BLOCK)
endif()
if(WIN32)
  # Windows 7 is the oldest system Asio's Windows backend is built for here.
  target_compile_definitions(yot_asio INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
  target_link_libraries(yot_asio INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(yot_asio INTERFACE Threads::Threads)
endif()
