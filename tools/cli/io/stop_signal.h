// The request to stop a foreground command: SIGINT or SIGTERM on POSIX
// systems, Ctrl-C, Ctrl-Break or closing the console on Windows.
//
// The first request is only noted: the command sees it through Wait or
// StopRequested, ends its work cleanly (an exchange lets every task take its
// last callback and prints its summary), removes what it had not finished
// and exits with kExitInterrupted. A second request ends the tool at once
// with the same exit code, after removing the files named by RemoveOnQuit.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace yot::cli {

// The exit code of a command ended by a stop request (as a shell reports a
// process ended by SIGINT).
constexpr int kExitInterrupted = 130;

class StopSignal {
 public:
  // Takes over the signals (the console's control events on Windows) for
  // the whole process, whichever thread they reach. One at a time.
  StopSignal();
  ~StopSignal();  // gives them back; a later StopSignal starts with no request
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Waits up to `timeout` for a stop request; true once one has come.
  bool Wait(std::chrono::milliseconds timeout);

  // The files a second request removes before it ends the tool (temporary
  // files the command has not committed yet). Replaces the previous list.
  void RemoveOnQuit(const std::vector<std::string>& paths);
};

// True once a stop was requested while a StopSignal exists: one atomic read,
// cheap enough for a command to poll per row or record (build, parse).
bool StopRequested();

// Thrown by a command that saw a stop request in the middle of its work:
// its outputs are given up as the exception unwinds, and main reports the
// interrupt and exits with kExitInterrupted.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Throws Interrupted once a stop was requested.
inline void StopIfRequested() {
  if (StopRequested()) throw Interrupted();
}

}  // namespace yot::cli
