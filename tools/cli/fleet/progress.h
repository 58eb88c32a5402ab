// Progress of the exchanges of one yotsync download, upload or clear: what
// each device's task has reported so far, and its rendering as plain lines,
// as one frame of the live terminal display and as the closing summary with
// the reason of every failure in words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace yot::cli {

// Why the tool itself ended a device's exchange.
enum class ToolCut {
  kNone,
  kSilence,    // nothing moved on the connection for the silence time-out
  kInterrupt,  // a stop request (Ctrl-C, SIGINT, SIGTERM) ended the command
};

struct DeviceProgress {
  std::string device;        // HOST:PORT, an IPv6 address as [ADDR]:PORT
  int state = 0;             // the task's last reported state (0..6)
  int reached = 0;           // the last state reported before the close
  int count = 0;             // lines sent (download) or records received (upload)
  int total = 0;             // lines of the data file; upload and clear: set at the end
  int error = 0;             // the task's error
  int closeError = 0;        // the engine's error at close (a system socket error, 1223, 0)
  bool endReceived = false;  // state 5 was reported
  bool closed = false;       // state 6 was reported, or the connect was refused
  double seconds = 0;        // since the start; frozen at the close
  ToolCut cut = ToolCut::kNone;
  unsigned silenceSeconds = 0;  // the time-out of a kSilence cut
  std::string connectRefused;   // the agent's text when it refused to connect
  std::string fileFailure;      // why a received upload could not be put in place
  std::string taskReason;       // the library's words for the closed task (YOT_Task_GetReasonText)
  bool taskCanRetry = false;  // the library's retry answer for the closed task (YOT_Task_CanRetry)
  unsigned attempts = 0;      // exchanges begun with the device (retries included)
};

// True when the device finished its exchange: the end arrived before the
// close, the task reported no error, and an upload's file is in place.
bool Finished(const DeviceProgress& progress);

// Why the exchange did not finish, in words; empty when it finished. The
// tool's own cuts (a stop request, silence) come first, since they cause
// whatever the task reports after them; then the library's words.
std::string Reason(const DeviceProgress& progress);
// A task error's meaning ("a line did not belong to the exchange").
std::string TaskErrorText(int error);
// The system's message for a close code (strerror, FormatMessage on Windows).
std::string CloseCodeText(int closeError);

// The name of a task state ("sent", "streaming", ...).
std::string StateName(int state);

// One plain progress line (newline included), for output that is no terminal.
// A run that counts nothing (clear, --check: `counted` false) shows the
// state alone, never "0/0 lines".
std::string PlainLine(const DeviceProgress& progress, bool counted = true);

// A terminal's size in character cells.
struct Screen {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
// True when the live display fits: otherwise plain lines are printed.
bool LiveFits(Screen screen);

struct Frame {
  std::string text;
  std::size_t lines = 0;  // lines written, for the next frame's redraw
};
// One frame of the terminal display. It first moves the cursor back over
// the `previousLines` of the frame before, and no line reaches the last
// column, so nothing wraps. A line per device while they fit on the screen
// (long host names shortened in the middle); with more devices than rows
// the counts of running, done and failed devices, the total rate and the
// busiest devices still running. Widths are screen columns: a Chinese
// character takes two, a combining mark none. Without `counted` (clear,
// --check) a line shows no bar and no count, only the state.
Frame TerminalFrame(const std::vector<DeviceProgress>& devices, std::size_t previousLines,
                    Screen screen, bool counted = true);

// The text that erases the frame of `previousLines` lines (and whatever the
// terminal echoed below it, as ^C), leaving the cursor where it began: the
// summary that ends a run takes its place.
std::string ClearedFrame(std::size_t previousLines);

// `text` in at most `width` screen columns: the middle replaced by "..."
// when longer. Cuts fall between characters.
std::string ShortenMiddle(const std::string& text, std::size_t width);

// Each name in at most `width` columns, names that are longer keeping the part
// that tells them from the others (store-north-scale-1 and store-south-
// scale-1 never both read "stor...ale-1").
std::vector<std::string> ShortenNames(const std::vector<std::string>& names, std::size_t width);

// The line that ends every run: "998 ok, 2 failed: dead-1, dead-2" (at most
// ten names, then how many more), newline included.
std::string RecapLine(const std::vector<DeviceProgress>& devices);

// The table printed at the end: per device its result, the state it reached
// before the close, count, total, error, close code, attempts, time and the
// reason why it did not finish. With a `width` (a terminal's columns) no
// line is longer: long names are shortened (still distinct) when that lets
// every reason fit; otherwise each reason is written whole on lines of its
// own below its row ("  reason: ..."), and the names are cut only as far as
// the other columns need. 0 leaves every line whole. Without `counted`
// (clear, --check) there are no count and total columns.
std::string SummaryTable(const std::vector<DeviceProgress>& devices, std::size_t width = 0,
                         bool counted = true);

}  // namespace yot::cli
