// Rendering of exchange progress: plain functions from the devices' progress
// to text, so the display can be checked without a terminal or a device.
#include "runs/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

#include "io/screen_text.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kClearLine = "\r\x1b[2K";
constexpr const char* kClearBelow = "\x1b[J";
constexpr int kBarWidth = 20;
constexpr std::size_t kMinColumns = 40;
constexpr std::size_t kMinRows = 4;
constexpr std::size_t kMinNameWidth = 12;
constexpr const char* kEllipsis = "...";
constexpr const char* kResultOk = "ok";
constexpr const char* kResultFailed = "FAILED";

constexpr std::size_t kRecapNames = 10;
constexpr const char* kAndMore = " and ";
constexpr const char* kMore = " more";

constexpr const char* kFailedNames = "; failed: ";
constexpr const char* kReceived = " received";
// The reason of a summary row too wide for the terminal, on lines of its own.
constexpr const char* kReasonIndent = "  ";
constexpr const char* kReasonLabel = "reason: ";

// Widths are screen columns (io/screen_text.h): a Chinese character takes
// two, a combining mark none; no cut splits a character.
std::size_t Columns(const std::string& text) { return ColumnsOf(text); }

// The first `columns` columns of `text`, whole characters.
std::string First(const std::string& text, std::size_t columns) {
  return std::string(FirstColumns(text, columns));
}

// The last `columns` columns of `text`, whole characters.
std::string Last(const std::string& text, std::size_t columns) {
  return std::string(LastColumns(text, columns));
}

// `text` in at most `width` columns, its end replaced by "..." when longer.
std::string ShortenEnd(const std::string& text, std::size_t width) {
  if (Columns(text) <= width) return text;
  const std::size_t dots = std::strlen(kEllipsis);
  if (width <= dots) return First(text, width);
  return First(text, width - dots) + kEllipsis;
}

// `text` (longer than `width`) in `width` columns showing its bytes [from,
// to) where they fit: cut in the middle when the middle is not that part,
// else a window around it with "..." where text was left out.
std::string ShortenAround(const std::string& text, std::size_t from, std::size_t to,
                          std::size_t width) {
  const std::size_t dots = std::strlen(kEllipsis);
  const std::size_t keep = width > dots ? width - dots : 0;
  const std::size_t tail = (keep + 1) / 2;
  const std::size_t total = Columns(text);
  const std::size_t columnFrom = Columns(text.substr(0, from));
  const std::size_t columnTo = Columns(text.substr(0, to));
  if (width <= 2 * dots || columnTo <= keep - tail || columnFrom + tail >= total) {
    return ShortenMiddle(text, width);
  }
  const std::size_t window = width - 2 * dots;
  const std::size_t part = columnTo - columnFrom;
  std::size_t start =
      part >= window ? columnFrom : columnFrom - std::min(columnFrom, (window - part) / 2);
  start = std::min(start, total - window);
  if (start == 0) return First(text, width - dots) + kEllipsis;
  if (start + window >= total) return kEllipsis + Last(text, width - dots);
  return kEllipsis + std::string(FirstColumns(AfterColumns(text, start), window)) + kEllipsis;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double Rate(const DeviceProgress& progress) {
  return progress.seconds > 0 ? progress.count / progress.seconds : 0.0;
}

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
  return (TotalKnown(progress) ? progress.total : progress.count) == 1 ? "line" : "lines";
}

std::string Pad(std::string text, std::size_t width) { return PadColumns(std::move(text), width); }

std::string Bar(const DeviceProgress& progress) {
  if (!TotalKnown(progress)) {
    // An upload's total comes with its end: the count instead of a bar.
    return "[" + Pad(ShortenEnd(std::to_string(progress.count) + kReceived, kBarWidth), kBarWidth) +
           "]";
  }
  int filled = 0;
  if (progress.total > 0) {
    filled = static_cast<int>(static_cast<long long>(progress.count) * kBarWidth / progress.total);
  } else if (progress.endReceived) {
    filled = kBarWidth;
  }
  filled = std::clamp(filled, 0, kBarWidth);
  std::string bar;
  bar.reserve(kBarWidth + 2);
  bar += '[';
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  bar += ']';
  return bar;
}

// What follows the name on a live line: count, rate and state; the state
// alone for a run that counts nothing.
std::string LiveTail(const DeviceProgress& progress, bool counted) {
  if (!counted) return " " + StateName(progress.state);
  return " " + CountOfTotal(progress) + " " + Fixed(Rate(progress), 1) + " lines/s " +
         StateName(progress.state);
}

// The columns of the live lines, the same for every line of a frame: the
// bar only when the names keep some room beside it.
struct LiveLayout {
  std::size_t nameWidth = 0;
  bool bar = true;
};

LiveLayout LayoutFor(const std::vector<DeviceProgress>& devices,
                     const std::vector<std::size_t>& shown, std::size_t width, bool counted) {
  std::size_t longestName = 0;
  std::size_t longestTail = 0;
  for (std::size_t i : shown) {
    longestName = std::max(longestName, Columns(devices[i].device));
    longestTail = std::max(longestTail, LiveTail(devices[i], counted).size());
  }
  LiveLayout layout;
  const std::size_t barWidth = kBarWidth + 3;  // " [" ... "]"
  if (!counted || longestTail + barWidth + kMinNameWidth > width) layout.bar = false;
  const std::size_t rest = longestTail + (layout.bar ? barWidth : 0);
  const std::size_t room = width > rest ? width - rest : 0;
  layout.nameWidth = std::min(longestName, std::max(room, kMinNameWidth));
  return layout;
}

// A device's live line in `width` columns at most, its name already shortened.
std::string LiveLine(const DeviceProgress& progress, const std::string& name,
                     const LiveLayout& layout, std::size_t width, bool counted) {
  std::string line = Pad(name, layout.nameWidth);
  if (layout.bar) line += " " + Bar(progress);
  line += LiveTail(progress, counted);
  return First(line, width);
}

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
  // The failed devices by name, as many as the line holds.
  std::vector<const std::string*> failedNames;
  for (const DeviceProgress& progress : devices) {
    if (progress.closed && !Finished(progress)) failedNames.push_back(&progress.device);
  }
  const std::size_t dots = std::strlen(kEllipsis);
  std::string names;
  for (std::size_t k = 0; k < failedNames.size(); ++k) {
    const std::string name = (k == 0 ? kFailedNames : ", ") + *failedNames[k];
    const std::size_t more = k + 1 < failedNames.size() ? dots : 0;
    if (Columns(line) + Columns(names) + Columns(name) + more > width) {
      if (k > 0) names += kEllipsis;
      break;
    }
    names += name;
  }
  line += names;
  return ShortenEnd(line, width);
}

}  // namespace

bool Finished(const DeviceProgress& progress) { return progress.finished; }

std::string Reason(const DeviceProgress& progress) { return progress.reason; }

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

std::string PlainLine(const DeviceProgress& progress, bool counted) {
  if (!counted) return progress.device + " " + StateName(progress.state) + "\n";
  return progress.device + " " + CountOfTotal(progress) + " " + LineUnit(progress) + " " +
         Fixed(Rate(progress), 1) + " lines/s " + StateName(progress.state) + "\n";
}

bool LiveFits(Screen screen) { return screen.columns >= kMinColumns && screen.rows >= kMinRows; }

std::string ShortenMiddle(const std::string& text, std::size_t width) {
  if (Columns(text) <= width) return text;
  const std::size_t dots = std::strlen(kEllipsis);
  if (width <= dots) return First(text, width);
  const std::size_t keep = width - dots;
  const std::size_t tail = (keep + 1) / 2;  // the end, with the port, gets the odd column
  const std::string end = Last(text, tail);
  return First(text, keep - Columns(end)) + kEllipsis + end;
}

std::vector<std::string> ShortenNames(const std::vector<std::string>& names, std::size_t width) {
  // Each name's longest start and end it shares with another name, found
  // between neighbours in sorted order (of the names, of the names read
  // backwards).
  const std::size_t n = names.size();
  std::vector<std::size_t> shared(n, 0);
  std::vector<std::size_t> sharedEnd(n, 0);
  std::vector<std::string> reversed(n);
  for (std::size_t i = 0; i < n; ++i) reversed[i].assign(names[i].rbegin(), names[i].rend());
  const auto spread = [n](const std::vector<std::string>& texts, std::vector<std::size_t>& out) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    for (std::size_t k = 1; k < n; ++k) {
      const std::string& a = texts[order[k - 1]];
      const std::string& b = texts[order[k]];
      const std::size_t common = static_cast<std::size_t>(
          std::mismatch(a.begin(),
                        a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                        b.begin())
              .first -
          a.begin());
      out[order[k - 1]] = std::max(out[order[k - 1]], common);
      out[order[k]] = std::max(out[order[k]], common);
    }
  };
  spread(names, shared);
  spread(reversed, sharedEnd);
  // Cut in the middle, unless that makes a name look like another: then
  // around the part that tells it apart.
  std::vector<std::string> shortened(n);
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    shortened[i] = ShortenMiddle(names[i], width);
    ++seen[shortened[i]];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = names[i];
    if (Columns(name) <= width || seen[shortened[i]] < 2) continue;
    const std::size_t from = std::min(shared[i], name.size() - 1);
    const std::size_t to =
        std::max(from + 1, name.size() - std::min(sharedEnd[i], name.size() - from - 1));
    shortened[i] = ShortenAround(name, from, to, width);
  }
  return shortened;
}

Frame TerminalFrame(const std::vector<DeviceProgress>& devices, std::size_t previousLines,
                    Screen screen, bool counted) {
  // The last column stays free: a line that fills it wraps on some terminals.
  const std::size_t width = screen.columns > 0 ? screen.columns - 1 : 0;
  // The cursor rests on the line below the frame, so the frame has a row less.
  const std::size_t rows = screen.rows > 0 ? screen.rows - 1 : 0;
  std::vector<std::size_t> shown(devices.size());
  std::iota(shown.begin(), shown.end(), std::size_t{0});
  std::vector<std::string> lines;
  if (devices.size() > rows) {
    lines.push_back(SummaryLine(devices, width));
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&](std::size_t i) { return devices[i].closed; }),
                shown.end());
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
      return Rate(devices[a]) > Rate(devices[b]);
    });
    if (shown.size() > rows - 1) shown.resize(rows - 1);
  }
  const LiveLayout layout = LayoutFor(devices, shown, width, counted);
  std::vector<std::string> names;
  names.reserve(shown.size());
  for (std::size_t i : shown) names.push_back(devices[i].device);
  names = ShortenNames(names, layout.nameWidth);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    lines.push_back(LiveLine(devices[shown[k]], names[k], layout, width, counted));
  }

  Frame frame;
  if (previousLines > 0) frame.text += "\x1b[" + std::to_string(previousLines) + "A";
  for (const std::string& line : lines) frame.text += kClearLine + line + "\n";
  frame.text += kClearBelow;
  frame.lines = lines.size();
  return frame;
}

std::string ClearedFrame(std::size_t previousLines) {
  if (previousLines == 0) return std::string("\r") + kClearBelow;
  return "\x1b[" + std::to_string(previousLines) + "A\r" + kClearBelow;
}

std::string RecapLine(const std::vector<DeviceProgress>& devices) {
  std::size_t ok = 0;
  std::vector<const std::string*> failed;
  for (const DeviceProgress& progress : devices) {
    if (Finished(progress)) {
      ++ok;
    } else {
      failed.push_back(&progress.device);
    }
  }
  std::string line = std::to_string(ok) + " ok, " + std::to_string(failed.size()) + " failed";
  for (std::size_t i = 0; i < failed.size() && i < kRecapNames; ++i) {
    line += (i == 0 ? ": " : ", ") + *failed[i];
  }
  if (failed.size() > kRecapNames) {
    line += kAndMore + std::to_string(failed.size() - kRecapNames) + kMore;
  }
  return line + "\n";
}

namespace {

// `text` as lines of at most `width` columns, broken between words (a word
// longer than a line is cut), each after `indent`.
std::string Wrapped(const std::string& text, const std::string& indent, std::size_t width) {
  const std::size_t room = width > Columns(indent) + 1 ? width - Columns(indent) : 1;
  std::string lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && Columns(line) + 1 + Columns(word) > room) {
      lines += indent + line + "\n";
      line.clear();
    }
    while (Columns(word) > room) {
      const std::string piece = First(word, room);
      if (!line.empty()) {
        lines += indent + line + "\n";
        line.clear();
      }
      lines += indent + piece + "\n";
      word = word.substr(piece.empty() ? word.size() : piece.size());
    }
    if (word.empty()) continue;
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines += indent + line + "\n";
  return lines;
}

}  // namespace

std::string SummaryTable(const std::vector<DeviceProgress>& devices, std::size_t width,
                         bool counted) {
  std::vector<std::string> header = {"device", "result", "reached",  "count", "total",
                                     "error",  "close",  "attempts", "time",  "reason"};
  if (!counted) header.erase(header.begin() + 3, header.begin() + 5);
  std::vector<std::vector<std::string>> rows = {header};
  for (const DeviceProgress& progress : devices) {
    std::vector<std::string> row = {progress.device, Finished(progress) ? kResultOk : kResultFailed,
                                    StateName(progress.reached)};
    if (counted) {
      row.push_back(std::to_string(progress.count));
      row.push_back(std::to_string(progress.total));
    }
    for (std::string cell :
         {std::to_string(progress.error), std::to_string(progress.closeError),
          std::to_string(progress.attempts), Fixed(progress.seconds, 2) + "s", Reason(progress)}) {
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  const std::size_t reason = header.size() - 1;
  const auto columnWidths = [&] {
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
    }
    return widths;
  };
  // The columns a line takes up to the reason, gaps included.
  std::size_t gap = 2;
  const auto before = [&](const std::vector<std::size_t>& widths) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < reason; ++i) total += widths[i] + gap;
    return total;
  };
  const auto shortenNames = [&](std::size_t nameWidth) {
    std::vector<std::string> names;
    for (std::size_t r = 1; r < rows.size(); ++r) names.push_back(rows[r][0]);
    names = ShortenNames(names, nameWidth);
    for (std::size_t r = 1; r < rows.size(); ++r) rows[r][0] = names[r - 1];
  };
  std::vector<std::size_t> widths = columnWidths();
  // Too wide for the terminal: each reason goes on lines of its own below
  // its row, whole; then the columns close up to one space; only then do
  // the names give up what the line still lacks (each still told from the
  // others, never below kMinNameWidth).
  bool reasonsBelow = false;
  if (width > 0 && before(widths) + widths[reason] > width) {
    reasonsBelow = true;
    const auto fixed = [&] { return before(widths) - gap; };  // no gap after the last column
    if (fixed() > width) gap = 1;
    if (fixed() > width && widths[0] > kMinNameWidth) {
      const std::size_t cut = fixed() - width;
      shortenNames(std::max(kMinNameWidth, widths[0] > cut ? widths[0] - cut : 0));
      widths = columnWidths();
    }
  }
  std::string table;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::size_t cells = reasonsBelow ? reason : row.size();
    std::string line;
    for (std::size_t i = 0; i < cells; ++i) {
      line += i + 1 < cells ? Pad(row[i], widths[i] + gap) : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (width > 0) line = ShortenEnd(line, width);
    table += line + "\n";
    if (reasonsBelow && r > 0 && !row[reason].empty()) {
      table += Wrapped(kReasonLabel + row[reason], kReasonIndent, width);
    }
  }
  return table;
}

}  // namespace yot::cli
