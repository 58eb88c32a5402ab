# Copies a text file with CR LF line ends, for the Windows zip: Notepad and
# the other Windows readers of a .txt expect them.
#   cmake -DINPUT=... -DOUTPUT=... -P crlf-text.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" text)
string(ASCII 13 cr)
string(REPLACE "${cr}\n" "\n" text "${text}")
string(REPLACE "\n" "${cr}\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
