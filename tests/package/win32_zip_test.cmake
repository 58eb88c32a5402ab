# Unpacks the Windows zip and builds the C consumer against what it holds:
# with MinGW against lib/libYOTSYNC.dll.a, and the MSVC way (clang for the
# MSVC target, lld-link, no C runtime) against lib/YOTSYNC.lib; both run
# under Wine with the zip's YOTSYNC.dll, as does the zip's yotsync.exe.
#   cmake -DZIP=... -DWORK_DIR=... -DSOURCE_DIR=... -DMINGW_CC=... -DWINE_RUN=... -P win32_zip_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run("${CMAKE_COMMAND}" -E chdir "${WORK_DIR}" "${CMAKE_COMMAND}" -E tar xf "${ZIP}")
file(GLOB root LIST_DIRECTORIES true "${WORK_DIR}/yotsync-*-win32")
file(GLOB_RECURSE members RELATIVE "${root}" "${root}/*")
list(SORT members)
set(expected CHANGELOG.md README.txt bin/YOTSYNC.dll bin/yotsync.exe docs/console-api.md
             docs/host-languages.md docs/yotsync.txt include/yotsync.h lib/YOTSYNC.lib lib/libYOTSYNC.dll.a)
if(NOT members STREQUAL expected)
  message(FATAL_ERROR "zip holds: ${members}\nexpected: ${expected}")
endif()

# The manual as text: plain characters, this version, every command.
file(READ "${root}/docs/yotsync.txt" manual)
foreach(text "yotsync ${VERSION}" "yotsync download" "yotsync device" "RESULT DOCUMENT")
  string(FIND "${manual}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/yotsync.txt lacks '${text}'")
  endif()
endforeach()
string(ASCII 8 backspace)
string(ASCII 27 escape)
foreach(byte "${backspace}" "${escape}")
  string(FIND "${manual}" "${byte}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "docs/yotsync.txt holds overstrike or escape sequences")
  endif()
endforeach()

# The .txt files with CR LF line ends, as Windows readers expect: no LF
# alone, no CR alone. Read as hex, byte by byte (a text read drops CRs).
foreach(text README.txt docs/yotsync.txt)
  file(READ "${root}/${text}" hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  string(FIND "${bytes}" " 0d 0a" crlf)
  string(REPLACE " 0d 0a" "" rest "${bytes}")
  string(FIND "${rest}" " 0a" lone)
  string(FIND "${rest}" " 0d" stray)
  if(NOT lone EQUAL -1 OR NOT stray EQUAL -1 OR crlf EQUAL -1)
    message(FATAL_ERROR "${text} is not all CR LF line ends")
  endif()
endforeach()

# MinGW against the .dll.a
set(mingw "${WORK_DIR}/mingw")
file(MAKE_DIRECTORY "${mingw}")
run("${MINGW_CC}" -std=c99 -Wall -Werror "-I${root}/include" "${SOURCE_DIR}/consumer_checks.c"
    "${SOURCE_DIR}/consumer_main.c" "${root}/lib/libYOTSYNC.dll.a" -o "${mingw}/consumer.exe")
file(COPY "${root}/bin/YOTSYNC.dll" DESTINATION "${mingw}")
run("${WINE_RUN}" "${mingw}/consumer.exe")

# MSVC style against YOTSYNC.lib; kernel32's import library for ExitProcess
# comes from llvm-dlltool.
set(msvc "${WORK_DIR}/msvc")
file(MAKE_DIRECTORY "${msvc}")
file(WRITE "${msvc}/kernel32.def" "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n")
run(llvm-dlltool -k -m i386 -d "${msvc}/kernel32.def" -l "${msvc}/kernel32.lib")
foreach(source consumer_checks consumer_msvc_entry)
  run(clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -O1 -Wall -Werror
      "-I${root}/include" -c "${SOURCE_DIR}/${source}.c" -o "${msvc}/${source}.obj")
endforeach()
run(lld-link /nologo /entry:ConsumerEntry /subsystem:console /nodefaultlib
    "/out:${msvc}/consumer.exe" "${msvc}/consumer_checks.obj" "${msvc}/consumer_msvc_entry.obj"
    "${root}/lib/YOTSYNC.lib" "${msvc}/kernel32.lib")
file(COPY "${root}/bin/YOTSYNC.dll" DESTINATION "${msvc}")
run("${WINE_RUN}" "${msvc}/consumer.exe")

# The tool from the zip, beside the zip's DLL.
run("${WINE_RUN}" "${root}/bin/yotsync.exe" --version)
if(NOT run_output MATCHES "^${VERSION}")
  message(FATAL_ERROR "yotsync.exe --version printed: ${run_output}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
