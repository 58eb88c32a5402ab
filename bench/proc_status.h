// Figures of the running process from /proc/self/status, for the
// benchmarks' memory and thread counters (Linux only).
#pragma once

#include <fstream>
#include <string>

namespace yot::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM) or as a count (Threads);
// -1 when the field is missing.
inline long StatusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == std::string(name) + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

}  // namespace yot::bench
