// The request to stop a foreground command: SIGINT or SIGTERM on POSIX
// systems, Ctrl-C, Ctrl-Break or closing the console on Windows.
#pragma once

#include <chrono>

namespace yot::cli {

class StopSignal {
 public:
  // Takes over the signals. Construct it before any other thread starts, so
  // that the signals reach this object and no other thread (POSIX).
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Waits up to `timeout` for a stop request; true once one has come.
  bool Wait(std::chrono::milliseconds timeout);
};

}  // namespace yot::cli
