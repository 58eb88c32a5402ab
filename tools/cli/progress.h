// Progress of the exchanges of one yotsync download, upload or clear: what
// each device's task has reported so far, and its rendering as plain lines,
// as one frame of the live terminal display and as the closing summary.
#pragma once

#include <string>
#include <vector>

namespace yot::cli {

struct DeviceProgress {
  std::string device;       // HOST:PORT as the user named it
  int state = 0;            // the task's last reported state (0..6)
  int reached = 0;          // the last state reported before the close
  int count = 0;            // lines sent (download) or records received (upload)
  int total = 0;            // lines of the data file; upload and clear: set at the end
  int error = 0;            // the task's error
  int closeError = 0;       // the engine's error at close, or the agent's on a refused connect
  bool endReceived = false;  // state 5 was reported
  bool closed = false;       // state 6 was reported, or the connect was refused
  double seconds = 0;        // since the start; frozen at the close
};

// True when the device finished its exchange: the end arrived before the
// close, and the task reported no error.
bool Finished(const DeviceProgress& progress);

// The name of a task state ("sent", "streaming", ...).
std::string StateName(int state);

// One plain progress line (newline included), for output that is no terminal.
std::string PlainLine(const DeviceProgress& progress);

// One frame of the terminal display: a line per device. `redraw` moves the
// cursor back over the previous frame of as many lines first.
std::string TerminalFrame(const std::vector<DeviceProgress>& devices, bool redraw);

// The table printed at the end: per device its result, the state it reached
// before the close, count, total, error, close code and time.
std::string SummaryTable(const std::vector<DeviceProgress>& devices);

}  // namespace yot::cli
