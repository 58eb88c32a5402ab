# nlohmann-json (Debian's nlohmann-json3-dev, header-only) as the target
# yot_json. The cross build must not see the host's /usr/include, so it gets a
# folder with a link to the nlohmann headers alone.
if(TARGET yot_json)
  return()
endif()

find_path(YOT_JSON_HEADER_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH)
if(NOT YOT_JSON_HEADER_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/deps.sh)")
endif()

add_library(yot_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(yot_json_links "${CMAKE_BINARY_DIR}/json-include")
  file(MAKE_DIRECTORY "${yot_json_links}")
  file(CREATE_LINK "${YOT_JSON_HEADER_DIR}/nlohmann" "${yot_json_links}/nlohmann" SYMBOLIC)
  target_include_directories(yot_json SYSTEM INTERFACE "${yot_json_links}")
else()
  target_include_directories(yot_json SYSTEM INTERFACE "${YOT_JSON_HEADER_DIR}")
endif()
