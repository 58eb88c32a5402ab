// Rendering of exchange progress: plain functions from the devices' progress
// to text, so the display can be checked without a terminal or a device.
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

// The carriage return is needed because ESC[2K erases the whole line but leaves the cursor in its
// column.
constexpr const char* kClearLine = "\r\x1b[2K";
// Erases from the cursor to the end of the screen, which removes the leftover lines when a frame
// is shorter than the one before it.
constexpr const char* kClearBelow = "\x1b[J";
constexpr int kBarWidth = 20;
constexpr std::size_t kMinColumns = 40;
constexpr std::size_t kMinRows = 4;
// The bar is given up before the names get less room than this.
constexpr std::size_t kMinNameWidth = 12;
constexpr const char* kEllipsis = "...";
constexpr const char* kResultOk = "ok";
constexpr const char* kResultFailed = "FAILED";
// YOT_Task_GetReasonText's words for a finished exchange.
constexpr const char* kTaskReasonOk = "ok";

// The close code of a connection that this side's exchange ended.
constexpr int kClosedByExchange = 1223;
constexpr const char* kClosedByExchangeText = "the library ended the exchange";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kNoTraffic = "no traffic for ";
constexpr const char* kAgentRefused = "the agent refused the connect: ";
constexpr const char* kFileFailure = "the upload file was not saved: ";
constexpr const char* kClosedBeforeEnd = "the device closed the connection before the end";
constexpr const char* kEndNotReached = "the exchange did not reach its end";

// A value that needs more than 63 characters is cut by snprintf rather than written past the
// buffer.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Zero elapsed seconds gives 0.0, so a device that has just started causes no division by zero.
double Rate(const DeviceProgress& progress) {
  return progress.seconds > 0 ? progress.count / progress.seconds : 0.0;
}

// A total of 0 is ambiguous: not announced yet, or nothing to transfer. The received end settles
// it, so an empty exchange that has ended shows "0/0", not "0/?".
bool TotalKnown(const DeviceProgress& progress) {
  return progress.total > 0 || progress.endReceived;
}

// "12/1000" while the total is known, "12/?" for an upload still receiving.
std::string CountOfTotal(const DeviceProgress& progress) {
  return std::to_string(progress.count) + "/" +
         (TotalKnown(progress) ? std::to_string(progress.total) : std::string("?"));
}

// "line" for one, "lines" otherwise: of the total when it is known.
const char* LineUnit(const DeviceProgress& progress) {
  // The unit follows the number it stands behind: "1/1 line", "1/10 lines", "1/? line".
  return (TotalKnown(progress) ? progress.total : progress.count) == 1 ? "line" : "lines";
}

std::string Bar(const DeviceProgress& progress) {
  int filled = 0;
  if (progress.total > 0) {
    // Widened before the multiplication, as a 32-bit count above some 107 million times 20 would
    // overflow. The division rounds down: 3 of 8 gives 60 / 8 = 7 cells, and the bar is full only
    // once the count reaches the total.
    filled = static_cast<int>(static_cast<long long>(progress.count) * kBarWidth / progress.total);
  } else if (progress.endReceived) {
    // An exchange that ended with nothing to transfer shows a full bar rather than an empty one.
    filled = kBarWidth;
  }
  // A count beyond the total must not pass the bar's width: the size_t cast of kBarWidth - filled
  // below would turn a negative into a huge length.
  filled = std::clamp(filled, 0, kBarWidth);
  std::string bar;
  bar.reserve(kBarWidth + 2);
  bar += '[';
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  bar += ']';
  return bar;
}

// Widths are in bytes. Text already longer than the width comes back whole, so callers that need
// an exact width shorten it first.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// What follows the name on a live line: count, rate and state.
std::string LiveTail(const DeviceProgress& progress) {
  return " " + CountOfTotal(progress) + " " + Fixed(Rate(progress), 1) + " lines/s " +
         StateName(progress.state);
}

// The columns of the live lines, the same for every line of a frame: the
// bar only when the names keep some room beside it.
struct LiveLayout {
  std::size_t nameWidth = 0;
  bool bar = true;
};

// Worked example with width 79 and a longest tail of 40: 40 + 23 + 12 = 75 fits, so the bar stays,
// and names get up to 79 - 63 = 16 bytes. At width 60 the bar goes and names get up to 20.
LiveLayout LayoutFor(const std::vector<DeviceProgress>& devices,
                     const std::vector<std::size_t>& shown, std::size_t width) {
  std::size_t longestName = 0;
  std::size_t longestTail = 0;
  for (std::size_t i : shown) {
    longestName = std::max(longestName, devices[i].device.size());
    longestTail = std::max(longestTail, LiveTail(devices[i]).size());
  }
  LiveLayout layout;
  const std::size_t barWidth = kBarWidth + 3;  // " [" ... "]"
  if (longestTail + barWidth + kMinNameWidth > width) layout.bar = false;
  const std::size_t rest = longestTail + (layout.bar ? barWidth : 0);
  // The sizes are unsigned, so a tail wider than the screen must give 0 here instead of wrapping
  // round.
  const std::size_t room = width > rest ? width - rest : 0;
  // No wider than the longest name needs. The minimum can exceed the room on a narrow screen;
  // LiveLine then cuts the line's end.
  layout.nameWidth = std::min(longestName, std::max(room, kMinNameWidth));
  return layout;
}

// A device's live line in `width` bytes at most.
std::string LiveLine(const DeviceProgress& progress, const LiveLayout& layout, std::size_t width) {
  // Shortening and then padding makes the name exactly nameWidth bytes, so the bars and counts
  // start in the same column on every line.
  std::string line = Pad(ShortenMiddle(progress.device, layout.nameWidth), layout.nameWidth);
  if (layout.bar) line += " " + Bar(progress);
  line += LiveTail(progress);
  if (line.size() > width) line.resize(width);
  return line;
}

// Each device falls in one group: not closed is running, closed and Finished is done, the rest
// failed. A device whose end has arrived still counts as running until it closes, and only running
// devices add to the rate.
std::string SummaryLine(const std::vector<DeviceProgress>& devices, std::size_t width) {
  std::size_t running = 0;
  std::size_t done = 0;
  double rate = 0;
  for (const DeviceProgress& progress : devices) {
    if (!progress.closed) {
      ++running;
      rate += Rate(progress);
    } else if (Finished(progress)) {
      ++done;
    }
  }
  const std::size_t failed = devices.size() - running - done;
  std::string line = std::to_string(devices.size()) + " devices: " + std::to_string(running) +
                     " running, " + std::to_string(done) + " done, " + std::to_string(failed) +
                     " failed, " + Fixed(rate, 1) + " lines/s";
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace

// The close code plays no part: an exchange that received its end without a task error or file
// failure is a success however its connection closed.
bool Finished(const DeviceProgress& progress) {
  return progress.endReceived && progress.error == YOT_TASK_ERROR_NONE &&
         progress.fileFailure.empty();
}

// The header's text of a task error; no error, or one the header does not
// list, by its number.
std::string TaskErrorText(int error) {
  if (error != YOT_TASK_ERROR_NONE) {
    switch (error) {
// The header's map expands to one case per listed error, so an error added there gets its text
// without a change here.
#define YOT_CLI_TASK_ERROR_TEXT_(name, value, text) \
  case name:                                        \
    return text;
      YOT_TASK_ERROR_MAP(YOT_CLI_TASK_ERROR_TEXT_)
#undef YOT_CLI_TASK_ERROR_TEXT_
      default:
        break;
    }
  }
  return "task error " + std::to_string(error);
}

std::string CloseCodeText(int closeError) {
  if (closeError == kClosedByExchange) return kClosedByExchangeText;
  return SystemErrorMessage(closeError);
}

// The first match wins, from the most specific cause to the most general. An interrupted exchange
// that also carries a task error reads "interrupted", not the error that came with it.
std::string Reason(const DeviceProgress& progress) {
  if (Finished(progress)) return "";
  if (!progress.fileFailure.empty()) return kFileFailure + progress.fileFailure;
  switch (progress.cut) {
    case ToolCut::kInterrupt:
      return kInterrupted;
    case ToolCut::kSilence:
      return kNoTraffic + std::to_string(progress.silenceSeconds) + " s";
    case ToolCut::kNone:
      break;
  }
  if (!progress.connectRefused.empty()) return kAgentRefused + progress.connectRefused;
  // A reason of "ok" is passed over, since this point is reached only by exchanges that are not
  // Finished.
  if (!progress.taskReason.empty() && progress.taskReason != kTaskReasonOk) {
    return progress.taskReason;
  }
  if (progress.error != YOT_TASK_ERROR_NONE) {
    return "error " + std::to_string(progress.error) + ": " + TaskErrorText(progress.error);
  }
  if (progress.closeError != 0) {
    return "close " + std::to_string(progress.closeError) + ": " +
           CloseCodeText(progress.closeError);
  }
  return progress.closed ? kClosedBeforeEnd : kEndNotReached;
}

// The tool's own short words for the task states, as its tables and
// result documents show them.
std::string StateName(int state) {
  switch (state) {
    case YOT_TASK_CREATED:
      return "created";
    case YOT_TASK_COMMAND_SENT:
      return "sent";
    case YOT_TASK_STREAMING:
      return "streaming";
    case YOT_TASK_RECEIVING:
      return "receiving";
    case YOT_TASK_END_SENT:
      return "end sent";
    case YOT_TASK_END_RECEIVED:
      return "finished";
    case YOT_TASK_CLOSED:
      return "closed";
    default:
      return "state " + std::to_string(state);
  }
}

std::string PlainLine(const DeviceProgress& progress) {
  return progress.device + " " + CountOfTotal(progress) + " " + LineUnit(progress) + " " +
         Fixed(Rate(progress), 1) + " lines/s " + StateName(progress.state) + "\n";
}

bool LiveFits(Screen screen) { return screen.columns >= kMinColumns && screen.rows >= kMinRows; }

// The result is exactly `width` bytes once anything is cut. For 20 bytes in 12: 3 dots leave 9,
// the tail gets 5 and the head 4. A width of 3 or less has no room for text beside the dots, so
// the plain beginning is returned.
std::string ShortenMiddle(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  const std::size_t dots = std::strlen(kEllipsis);
  if (width <= dots) return text.substr(0, width);
  const std::size_t keep = width - dots;
  const std::size_t tail = (keep + 1) / 2;  // the end, with the port, gets the odd byte
  return text.substr(0, keep - tail) + kEllipsis + text.substr(text.size() - tail);
}

// Builds the text that redraws the display in place: cursor up over the previous frame, each line
// cleared and rewritten, the rest erased. `previousLines` must be the `lines` of the frame last
// written, or the cursor lands on the wrong row.
Frame TerminalFrame(const std::vector<DeviceProgress>& devices, std::size_t previousLines,
                    Screen screen) {
  // The last column stays free: a line that fills it wraps on some terminals.
  const std::size_t width = screen.columns > 0 ? screen.columns - 1 : 0;
  // The cursor rests on the line below the frame, so the frame has a row less.
  const std::size_t rows = screen.rows > 0 ? screen.rows - 1 : 0;
  std::vector<std::size_t> shown(devices.size());
  std::iota(shown.begin(), shown.end(), std::size_t{0});
  std::vector<std::string> lines;
  // On 24 rows, 23 devices get a line each, closed ones included. With 24 devices the summary
  // takes the first line and at most 22 running devices follow.
  if (devices.size() > rows) {
    lines.push_back(SummaryLine(devices, width));
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&](std::size_t i) { return devices[i].closed; }),
                shown.end());
    // Fastest first, so the cut below drops the slowest. The stable sort keeps devices of equal
    // rate in their given order, so they do not swap places between frames.
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
      return Rate(devices[a]) > Rate(devices[b]);
    });
    if (shown.size() > rows - 1) shown.resize(rows - 1);
  }
  // Laid out after the selection, so devices left out do not widen the columns.
  const LiveLayout layout = LayoutFor(devices, shown, width);
  for (std::size_t i : shown) lines.push_back(LiveLine(devices[i], layout, width));

  Frame frame;
  // Skipped for the first frame: terminals take a count of 0 as 1 and would move up over a line
  // that is not the display's.
  if (previousLines > 0) frame.text += "\x1b[" + std::to_string(previousLines) + "A";
  for (const std::string& line : lines) frame.text += kClearLine + line + "\n";
  frame.text += kClearBelow;
  frame.lines = lines.size();
  return frame;
}

std::string SummaryTable(const std::vector<DeviceProgress>& devices) {
  const std::vector<std::string> header = {"device", "result", "reached",  "count", "total",
                                           "error",  "close",  "attempts", "time",  "reason"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const DeviceProgress& progress : devices) {
    // The cells must follow the header's order and number, as the widths are indexed by column.
    // The state shown is `reached`, not the current `state` of the live lines.
    rows.push_back({progress.device, Finished(progress) ? kResultOk : kResultFailed,
                    StateName(progress.reached), std::to_string(progress.count),
                    std::to_string(progress.total), std::to_string(progress.error),
                    std::to_string(progress.closeError), std::to_string(progress.attempts),
                    Fixed(progress.seconds, 2) + "s", Reason(progress)});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Two spaces part the columns. The last cell is not padded, but an empty reason leaves the
      // time column's padding at the end, which the loop below strips.
      line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return table;
}

}  // namespace yot::cli
