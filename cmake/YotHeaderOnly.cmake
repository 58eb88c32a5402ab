# Header-only libraries from Debian packages as INTERFACE targets. The cross
# build must not see the host's /usr/include, so it gets a folder with a link
# to the library's own header folder alone.
function(yot_header_only target header package)
  string(MAKE_C_IDENTIFIER "${target}_HEADER_DIR" dir_var)
  find_path(${dir_var} "${header}" PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT ${dir_var})
    message(FATAL_ERROR "${header} not found: install ${package} (scripts/deps.sh)")
  endif()
  add_library(${target} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    get_filename_component(folder "${header}" DIRECTORY)
    set(links "${CMAKE_BINARY_DIR}/${target}-include")
    file(MAKE_DIRECTORY "${links}")
    file(CREATE_LINK "${${dir_var}}/${folder}" "${links}/${folder}" SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE "${links}")
  else()
    target_include_directories(${target} SYSTEM INTERFACE "${${dir_var}}")
  endif()
endfunction()

# nlohmann-json for the JSON the library's fleet and the tool write
# (nlohmann-json3-dev; the tests read it back with it).
if(NOT TARGET yot_json)
  yot_header_only(yot_json nlohmann/json.hpp nlohmann-json3-dev)
endif()
