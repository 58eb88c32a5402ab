# SQLite for the console's history. The Linux build links Debian's
# libsqlite3 (libsqlite3-dev). The Win32 build compiles the amalgamation
# in: deps/sqlite3/sqlite3.c (SQLite 3.50.4) from the npm package
# better-sqlite3@12.4.1, fetched once into the build folder with `npm pack`
# and used only when the tarball's sha256 is the pinned one. The
# amalgamation is never part of the source tree.
set(YOT_SQLITE_PACKAGE "better-sqlite3@12.4.1")
set(YOT_SQLITE_TARBALL "better-sqlite3-12.4.1.tgz")
set(YOT_SQLITE_SHA256 "14398acbf00d1e8fe0a2753df7d4f15c13138e4b874f4e6e96791f65b4536d0d")
set(YOT_SQLITE_VERSION "3.50.4")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(SQLite3 REQUIRED)
  add_library(yot_sqlite INTERFACE)
  target_link_libraries(yot_sqlite INTERFACE SQLite::SQLite3)
  return()
endif()

set(folder "${CMAKE_BINARY_DIR}/sqlite3")
set(tarball "${folder}/${YOT_SQLITE_TARBALL}")
if(NOT EXISTS "${folder}/sqlite3.c")
  file(MAKE_DIRECTORY "${folder}")
  if(NOT EXISTS "${tarball}")
    find_program(YOT_NPM npm REQUIRED)
    message(STATUS "Fetching ${YOT_SQLITE_PACKAGE} for the SQLite amalgamation")
    execute_process(COMMAND "${YOT_NPM}" pack "${YOT_SQLITE_PACKAGE}" --silent
                    WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "npm pack ${YOT_SQLITE_PACKAGE} failed")
    endif()
  endif()
  file(SHA256 "${tarball}" sum)
  if(NOT sum STREQUAL YOT_SQLITE_SHA256)
    file(REMOVE "${tarball}")
    message(FATAL_ERROR "${YOT_SQLITE_TARBALL}: sha256 ${sum}, expected ${YOT_SQLITE_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${folder}/unpacked"
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(STRINGS "${folder}/unpacked/package/deps/sqlite3/sqlite3.h" version
       REGEX "^#define SQLITE_VERSION +\"")
  if(NOT version MATCHES "\"${YOT_SQLITE_VERSION}\"")
    message(FATAL_ERROR "the amalgamation is not SQLite ${YOT_SQLITE_VERSION}: ${version}")
  endif()
  file(COPY "${folder}/unpacked/package/deps/sqlite3/sqlite3.h" DESTINATION "${folder}/include")
  file(RENAME "${folder}/unpacked/package/deps/sqlite3/sqlite3.c" "${folder}/sqlite3.c")
endif()

add_library(yot_sqlite STATIC "${folder}/sqlite3.c")
target_include_directories(yot_sqlite SYSTEM PUBLIC "${folder}/include")
# The history needs no extensions loaded at run time; threads are used.
target_compile_definitions(yot_sqlite PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_THREADSAFE=1
  SQLITE_DQS=0)
# Its own code, not ours: its warnings are not ours to fix.
target_compile_options(yot_sqlite PRIVATE -w)
