// What each device of a fleet run has reported so far, and the fleet's words
// for it: whether it finished, why not (the fleet's own cuts first, then the
// library's words for the closed task), the texts of its error and close
// code and the short names of the task states.
#pragma once

#include <string>

namespace yot::fleet {

// Why the fleet itself ended a device's exchange.
enum class Cut {
  kNone,
  kSilence,    // nothing moved on the connection for the silence time-out
  kInterrupt,  // a stop request ended the run
};

// The step of a download that replaces what a device holds: its clear,
// then the download itself.
enum class Step {
  kNone,      // a plain exchange
  kClear,     // the clear before the download
  kDownload,  // the download after a finished clear
};

struct DeviceProgress {
  std::string device;          // its label: the name, or HOST:PORT ([ADDR]:PORT)
  int state = 0;               // the task's last reported state (0..6)
  int reached = 0;             // the last state reported before the close
  int count = 0;               // lines sent (download) or records received (upload)
  int total = 0;               // lines of the data file; upload and clear: set at the end
  int error = 0;               // the task's error
  int closeError = 0;          // the engine's error at close (a system socket error, 1223, 0)
  bool resolveFailed = false;  // the address did not resolve
  bool endReceived = false;    // state 5 was reported
  bool closed = false;         // state 6 was reported, or the connect was refused
  bool retryWait = false;      // closed, and waiting for its next attempt
  double seconds = 0;          // since the first attempt's start; frozen at the close
  Cut cut = Cut::kNone;
  unsigned silenceSeconds = 0;  // the time-out of a kSilence cut
  std::string connectRefused;   // the agent's text when it refused to connect
  std::string fileFailure;      // why a received upload could not be put in place
  std::string taskReason;       // the library's words for the closed task
  bool taskCanRetry = false;    // the library's retry answer for the closed task
  unsigned attempts = 0;        // exchanges begun with the device (retries included)
  Step step = Step::kNone;
};

// True when the device's last exchange finished: the end arrived before the
// close, the task reported no error, and an upload's file is in place.
bool ExchangeFinished(const DeviceProgress& progress);
// True when the device finished what the run asked of it: its exchange, or
// for a replacing download the download after its clear.
bool Finished(const DeviceProgress& progress);

// Why the exchange did not finish, in words; empty when it finished. The
// fleet's own cuts (a stop request, silence) come first, since they cause
// whatever the task reports after them; then the library's words.
std::string Reason(const DeviceProgress& progress);
// A task error's meaning ("a line did not belong to the exchange").
std::string TaskErrorText(int error);
// The text of a close code: the system's message, the library's own end
// (1223), or for an address that did not resolve that it did not.
std::string CloseCodeText(int closeError, bool resolveFailed = false);

// The short name of a task state ("sent", "streaming", ...).
std::string StateName(int state);

// The device's state in the header's YOT_DEVICE_STATE_MAP.
int DeviceState(const DeviceProgress& progress);

}  // namespace yot::fleet
