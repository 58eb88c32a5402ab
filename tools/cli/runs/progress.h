// Progress of the exchanges of one yotsync download, upload or clear: what
// each device's task has reported so far, and its rendering as plain lines,
// as one frame of the live terminal display and as the closing summary with
// the reason of every failure in words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace yot::cli {

// One device's progress as the library's fleet reports it (YOT_Fleet_
// GetDeviceValue, YOT_Fleet_GetDeviceText): what the display shows.
struct DeviceProgress {
  std::string device;        // its label: name, or HOST:PORT ([ADDR]:PORT)
  int state = 0;             // the task's last reported state (0..6)
  int reached = 0;           // the last state reported before the close
  int count = 0;             // lines sent (download) or records received (upload)
  int total = 0;             // lines of the data file; upload and clear: set at the end
  int error = 0;             // the task's error
  int closeError = 0;        // the engine's error at close (a system socket error, 1223, 0)
  bool endReceived = false;  // the end line arrived (the total is known)
  bool closed = false;       // the device is done, or waits for a retry
  bool finished = false;     // its exchange finished and its file is in place
  double seconds = 0;        // since its first attempt's start; frozen at the close
  unsigned attempts = 0;     // exchanges begun with the device (retries included)
  std::string reason;        // the library's words for why it did not finish
};

// True when the device finished its exchange (the library's verdict).
bool Finished(const DeviceProgress& progress);

// Why the exchange did not finish, in the library's words; empty when it
// finished.
std::string Reason(const DeviceProgress& progress);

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
