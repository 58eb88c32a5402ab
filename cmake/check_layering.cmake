# Keeps the dependencies of the whole tree pointing one way.
# - src/NAME/: every include names a file of NAME itself, of a subsystem
#   listed in the DEPENDS of NAME's yot_subsystem() call in
#   src/CMakeLists.txt, or the public header; never one of tools/, tests/,
#   bench/ or fuzz/.
# - tools/, bench/, fuzz/, tests/: every file belongs to a folder of the
#   allow-list in CONTRIBUTING.md (between its "layering: begin" and
#   "layering: end" marks) and includes only its folder's own files, the
#   public header and what its row allows. A row's folder may name `*` for
#   any one folder (`tests/*/`): each folder it matches is then a folder of
#   its own, held to that row.
# An include is followed to the file the compiler finds: the including
# file's own folder first, then src/, tests/, tools/, include/ and
# tools/cli/ (the tool's folder, which its libraries export). Includes that
# name no file of the tree (system and generated headers) are not checked.
#   cmake -DSOURCE_DIR=<project> -P check_layering.cmake
cmake_policy(VERSION 3.20)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layering: pass -DSOURCE_DIR=<project folder>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# ---- the subsystems of src/ and what each depends on ------------------------
file(READ "${SOURCE_DIR}/src/CMakeLists.txt" lists)
# One yot_subsystem(...) call at a time; their arguments hold no parentheses.
string(REGEX MATCHALL "yot_subsystem\\([^)]*\\)" calls "${lists}")
if(NOT calls)
  message(FATAL_ERROR "check_layering: no yot_subsystem() call in src/CMakeLists.txt")
endif()
set(subsystems "")
foreach(call IN LISTS calls)
  string(REGEX REPLACE "^yot_subsystem\\(|\\)$" "" arguments "${call}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" words "${arguments}")
  list(REMOVE_ITEM words "")
  list(GET words 0 name)
  list(APPEND subsystems ${name})
  set(depends_${name} "")
  set(in_depends FALSE)
  foreach(word IN LISTS words)
    if(word STREQUAL "DEPENDS")
      set(in_depends TRUE)
    elseif(word STREQUAL "SOURCES")
      set(in_depends FALSE)
    elseif(in_depends)
      list(APPEND depends_${name} ${word})
    endif()
  endforeach()
endforeach()

# api/ is the exported library on top of them all (no yot_subsystem of its
# own): it may include every subsystem, and none includes it.
set(depends_api ${subsystems})
list(APPEND subsystems api)

# ---- the allow-list of the other folders, from CONTRIBUTING.md --------------
# Rows of a table: | `FOLDER/` | `PATH`, `PATH/`, ... |. A path ending in /
# allows a whole folder, any other path one file.
file(READ "${SOURCE_DIR}/CONTRIBUTING.md" contributing)
string(FIND "${contributing}" "<!-- layering: begin -->" begin)
string(FIND "${contributing}" "<!-- layering: end -->" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "check_layering: no allow-list between its marks in CONTRIBUTING.md")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${contributing}" ${begin} ${length} block)
string(REPLACE ";" "," block "${block}")
string(REPLACE "\n" ";" rows "${block}")
set(folders "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^\\|")
    continue()
  endif()
  if(NOT row MATCHES "^\\|[ \t]*`")
    continue()  # the table's head and its rule
  endif()
  string(REGEX MATCHALL "`[^`]+`" paths "${row}")
  string(REPLACE "`" "" paths "${paths}")
  list(POP_FRONT paths folder)
  if(NOT folder MATCHES "/$")
    message(FATAL_ERROR "check_layering: allow-list folder `${folder}` does not end in /")
  endif()
  # A folder's row is kept under a name without the `*`, which CMake's
  # variable references do not take.
  string(REPLACE "*" "<any>" key "${folder}")
  list(APPEND folders "${key}")
  set(allow_${key} ${paths})
endforeach()
if(NOT folders)
  message(FATAL_ERROR "check_layering: the allow-list in CONTRIBUTING.md has no row")
endif()

# ---- following an include ---------------------------------------------------
# The project-relative path of the file `include` of a file in folder `dir`
# names, or "" when it names none of the tree's files.
function(yot_resolve include dir out)
  set(found "")
  foreach(root IN ITEMS "${dir}" "${SOURCE_DIR}/src" "${SOURCE_DIR}/tests" "${SOURCE_DIR}/tools"
                        "${SOURCE_DIR}/include" "${SOURCE_DIR}/tools/cli")
    if(EXISTS "${root}/${include}" AND NOT IS_DIRECTORY "${root}/${include}")
      get_filename_component(path "${root}/${include}" ABSOLUTE)
      file(RELATIVE_PATH found "${SOURCE_DIR}" "${path}")
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The includes of a file, each as `INCLUDE=>RESOLVED` for those that name a
# file of the tree.
function(yot_includes path out)
  get_filename_component(dir "${path}" DIRECTORY)
  file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  set(result "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" include "${line}")
    yot_resolve("${include}" "${dir}" resolved)
    if(resolved)
      list(APPEND result "${include}=>${resolved}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)

# ---- src/ -------------------------------------------------------------------
foreach(name IN LISTS subsystems)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${name}/*.h" "${SOURCE_DIR}/src/${name}/*.cpp")
  foreach(path IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
    yot_includes("${path}" includes)
    foreach(entry IN LISTS includes)
      string(REGEX REPLACE "=>.*$" "" include "${entry}")
      string(REGEX REPLACE "^.*=>" "" target "${entry}")
      if(target MATCHES "^include/")
        continue()
      endif()
      if(NOT target MATCHES "^src/([^/]+)/")
        list(APPEND faults "${shown}: includes ${target}, but the library includes only src/ and include/")
        continue()
      endif()
      set(other "${CMAKE_MATCH_1}")
      if(NOT other STREQUAL name AND NOT other IN_LIST depends_${name})
        list(APPEND faults "${shown}: includes ${other}/, which ${name} does not name in DEPENDS")
      endif()
    endforeach()
  endforeach()
endforeach()
# A file of src/ outside every subsystem's folder is no part of the library.
file(GLOB_RECURSE all_src RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(shown IN LISTS all_src)
  string(REGEX REPLACE "^src/([^/]+)/.*$" "\\1" owner "${shown}")
  if(shown STREQUAL owner OR NOT owner IN_LIST subsystems)
    list(APPEND faults "${shown}: in no subsystem's folder of src/")
  endif()
endforeach()

# ---- tools/, bench/, fuzz/, tests/ -----------------------------------------
# The row of a file: the longest allow-list folder that holds it, in `row`;
# in `own`, that folder with a `*` replaced by the one folder it matched.
function(yot_row_of shown row own)
  set(best "")
  set(best_own "")
  set(best_length 0)
  foreach(key IN LISTS folders)
    string(REGEX REPLACE "([.+?^$()])" "\\\\\\1" pattern "${key}")
    string(REPLACE "<any>" "[^/]+" pattern "${pattern}")
    if(shown MATCHES "^(${pattern})")
      set(head "${CMAKE_MATCH_1}")
      string(LENGTH "${head}" head_length)
      if(head_length GREATER best_length)
        set(best "${key}")
        set(best_own "${head}")
        set(best_length ${head_length})
      endif()
    endif()
  endforeach()
  set(${row} "${best}" PARENT_SCOPE)
  set(${own} "${best_own}" PARENT_SCOPE)
endfunction()

function(yot_allowed target row own out)
  set(allowed FALSE)
  foreach(entry IN ITEMS "${own}" include/ ${allow_${row}})
    if(entry MATCHES "/$")
      string(LENGTH "${entry}" entry_length)
      string(SUBSTRING "${target}" 0 ${entry_length} head)
      if(head STREQUAL entry)
        set(allowed TRUE)
      endif()
    elseif(target STREQUAL entry)
      set(allowed TRUE)
    endif()
  endforeach()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

foreach(area IN ITEMS tools bench fuzz tests)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${area}/*.h" "${SOURCE_DIR}/${area}/*.cpp"
       "${SOURCE_DIR}/${area}/*.c")
  foreach(path IN LISTS files)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
    if(shown MATCHES "^fuzz/corpus/")
      continue()  # fuzzer inputs, not sources
    endif()
    math(EXPR checked "${checked} + 1")
    yot_row_of("${shown}" row folder)
    if(NOT row)
      list(APPEND faults "${shown}: its folder has no row in the allow-list of CONTRIBUTING.md")
      continue()
    endif()
    yot_includes("${path}" includes)
    foreach(entry IN LISTS includes)
      string(REGEX REPLACE "=>.*$" "" include "${entry}")
      string(REGEX REPLACE "^.*=>" "" target "${entry}")
      yot_allowed("${target}" "${row}" "${folder}" allowed)
      if(NOT allowed)
        list(APPEND faults "${shown}: includes ${target}, which the allow-list of ${folder} does not name")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the one-way layering:\n  ${text}")
endif()
list(LENGTH subsystems count)
message(STATUS "layering: ${count} subsystems and ${checked} files, every include allowed")
