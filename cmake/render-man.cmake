# Renders the tool's manual page as plain text for the Windows zip, where no
# man reader is at hand: no bold, underline or overstrike, no hyphenation,
# CR LF line ends.
#   cmake -DGROFF=... -DPAGE=yotsync.1 -DOUTPUT=yotsync.txt -P render-man.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${GROFF}" -man -Tascii -ww -P-c -P-b -P-u -P-o "${PAGE}"
  OUTPUT_FILE "${OUTPUT}" ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "groff failed on ${PAGE} (${rc}):\n${warnings}")
endif()
# CR LF line ends, as Windows readers of a .txt expect.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DINPUT=${OUTPUT}" "-DOUTPUT=${OUTPUT}"
  -P "${CMAKE_CURRENT_LIST_DIR}/crlf-text.cmake" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "could not give ${OUTPUT} CR LF line ends")
endif()
