# cpp-httplib for the console, compiled in from its single header (see
# scripts/fetch-httplib.sh: Debian's source package of libcpp-httplib-dev's
# 0.11.x series, the newest revision apt's signed index offers, its patches
# applied), fetched once into the build folder. Without TLS and compression: the console
# serves plain HTTP on loopback or behind a token.
set(folder "${CMAKE_BINARY_DIR}/httplib")
if(NOT EXISTS "${folder}/httplib.h")
  message(STATUS "Fetching cpp-httplib's single header (Debian source package)")
  execute_process(COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/fetch-httplib.sh" "${folder}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/fetch-httplib.sh failed: cpp-httplib is needed for yotsync serve")
  endif()
endif()
add_library(yot_httplib INTERFACE)
target_include_directories(yot_httplib SYSTEM INTERFACE "${folder}")
# poll() rather than select(): a run's exchanges take many descriptors, and a
# connection whose descriptor is past select()'s FD_SETSIZE (1024) would be
# answered 500 or dropped unread.
target_compile_definitions(yot_httplib INTERFACE CPPHTTPLIB_USE_POLL)
if(WIN32)
  target_link_libraries(yot_httplib INTERFACE ws2_32)
  # The socket calls of Windows Vista and later (inet_pton, poll).
  target_compile_definitions(yot_httplib INTERFACE _WIN32_WINNT=0x0600)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(yot_httplib INTERFACE Threads::Threads)
endif()
