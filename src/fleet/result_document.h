// The result of one fleet run for scripts (the tool's --json FILE): one
// JSON document with the command, the category, the file, the start and end
// times and per device how its exchange ended. The field names are part of
// the interface (the README lists them); add fields, never rename.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace yot::fleet {

struct DeviceResult {
  std::string name;     // from a hosts file; empty: null in the document
  std::string address;  // HOST:PORT, an IPv6 address as [ADDR]:PORT
  std::string file;     // upload: the file it writes; empty (null) otherwise
  bool ok = false;      // the exchange finished
  int state = 0;        // the state reached before the close
  int count = 0;
  int total = 0;
  int error = 0;          // the task's error
  std::string errorName;  // its meaning; empty (null) for error 0
  int closeCode = 0;
  std::string closeText;  // the system's message; empty (null) for code 0
  std::string reason;     // why it did not finish; empty (null) when ok
  unsigned attempts = 0;  // 0: never started (the run was interrupted first)
  double seconds = 0;     // from its first attempt's start to its last close
};

struct RunResult {
  std::string command;   // download, upload or clear
  std::string category;  // the tag
  std::string file;      // as given; empty (null) for clear
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  bool interrupted = false;  // a stop request ended the run
  bool check = false;        // --check: devices connected to, nothing sent
  int exitCode = 0;
  std::vector<DeviceResult> devices;
};

// The document as text, ending in a line feed. Texts are written as UTF-8;
// a text that is not UTF-8 (a name from a hosts file saved as GBK, a Windows
// system message in code page 936) is read as GBK, and bytes that are no GBK
// either are written as \xHH.
std::string ResultDocument(const RunResult& result);

// The time in UTC as "2026-12-25T10:53:16.123Z".
std::string UtcTimeText(std::chrono::system_clock::time_point time);

}  // namespace yot::fleet
