// Rendering of exchange progress: plain functions from the devices' progress
// to text, so the display can be checked without a terminal or a device.
#include "runs/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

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

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes [start, start + length) of `text`, narrowed to whole UTF-8
// characters so that no cut leaves half a character on the terminal.
std::string Slice(const std::string& text, std::size_t start, std::size_t length) {
  std::size_t end = std::min(text.size(), start + length);
  while (start < end && Continues(text[start])) ++start;
  while (end > start && end < text.size() && Continues(text[end])) --end;
  return text.substr(start, end - start);
}

// `text` in at most `width` bytes, its end replaced by "..." when longer.
std::string ShortenEnd(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  const std::size_t dots = std::strlen(kEllipsis);
  if (width <= dots) return Slice(text, 0, width);
  return Slice(text, 0, width - dots) + kEllipsis;
}

// `text` (longer than `width`) in `width` bytes showing [from, to) where it
// fits: cut in the middle when the middle is not that part, else a window
// around it with "..." where text was left out.
std::string ShortenAround(const std::string& text, std::size_t from, std::size_t to,
                          std::size_t width) {
  const std::size_t dots = std::strlen(kEllipsis);
  const std::size_t keep = width > dots ? width - dots : 0;
  const std::size_t tail = (keep + 1) / 2;
  if (width <= 2 * dots || to <= keep - tail || from >= text.size() - tail) {
    return ShortenMiddle(text, width);
  }
  const std::size_t window = width - 2 * dots;
  const std::size_t part = to - from;
  std::size_t start = part >= window ? from : from - std::min(from, (window - part) / 2);
  start = std::min(start, text.size() - window);
  if (start == 0) return Slice(text, 0, width - dots) + kEllipsis;
  if (start + window >= text.size()) {
    return kEllipsis + Slice(text, text.size() - (width - dots), width - dots);
  }
  return kEllipsis + Slice(text, start, window) + kEllipsis;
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

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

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
  const std::size_t room = width > rest ? width - rest : 0;
  layout.nameWidth = std::min(longestName, std::max(room, kMinNameWidth));
  return layout;
}

// A device's live line in `width` bytes at most, its name already shortened.
std::string LiveLine(const DeviceProgress& progress, const std::string& name,
                     const LiveLayout& layout, std::size_t width) {
  std::string line = Pad(name, layout.nameWidth);
  if (layout.bar) line += " " + Bar(progress);
  line += LiveTail(progress);
  if (line.size() > width) line.resize(width);
  return line;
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
    if (line.size() + names.size() + name.size() + more > width) {
      if (k > 0) names += kEllipsis;
      break;
    }
    names += name;
  }
  line += names;
  if (line.size() > width) line = ShortenEnd(line, width);
  return line;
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

std::string PlainLine(const DeviceProgress& progress) {
  return progress.device + " " + CountOfTotal(progress) + " " + LineUnit(progress) + " " +
         Fixed(Rate(progress), 1) + " lines/s " + StateName(progress.state) + "\n";
}

bool LiveFits(Screen screen) { return screen.columns >= kMinColumns && screen.rows >= kMinRows; }

std::string ShortenMiddle(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  const std::size_t dots = std::strlen(kEllipsis);
  if (width <= dots) return Slice(text, 0, width);
  const std::size_t keep = width - dots;
  const std::size_t tail = (keep + 1) / 2;  // the end, with the port, gets the odd byte
  return Slice(text, 0, keep - tail) + kEllipsis + Slice(text, text.size() - tail, tail);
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
    if (name.size() <= width || seen[shortened[i]] < 2) continue;
    const std::size_t from = std::min(shared[i], name.size() - 1);
    const std::size_t to =
        std::max(from + 1, name.size() - std::min(sharedEnd[i], name.size() - from - 1));
    shortened[i] = ShortenAround(name, from, to, width);
  }
  return shortened;
}

Frame TerminalFrame(const std::vector<DeviceProgress>& devices, std::size_t previousLines,
                    Screen screen) {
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
  const LiveLayout layout = LayoutFor(devices, shown, width);
  std::vector<std::string> names;
  names.reserve(shown.size());
  for (std::size_t i : shown) names.push_back(devices[i].device);
  names = ShortenNames(names, layout.nameWidth);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    lines.push_back(LiveLine(devices[shown[k]], names[k], layout, width));
  }

  Frame frame;
  if (previousLines > 0) frame.text += "\x1b[" + std::to_string(previousLines) + "A";
  for (const std::string& line : lines) frame.text += kClearLine + line + "\n";
  frame.text += kClearBelow;
  frame.lines = lines.size();
  return frame;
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

std::string SummaryTable(const std::vector<DeviceProgress>& devices, std::size_t width) {
  const std::vector<std::string> header = {"device", "result", "reached",  "count", "total",
                                           "error",  "close",  "attempts", "time",  "reason"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const DeviceProgress& progress : devices) {
    rows.push_back({progress.device, Finished(progress) ? kResultOk : kResultFailed,
                    StateName(progress.reached), std::to_string(progress.count),
                    std::to_string(progress.total), std::to_string(progress.error),
                    std::to_string(progress.closeError), std::to_string(progress.attempts),
                    Fixed(progress.seconds, 2) + "s", Reason(progress)});
  }
  const auto columnWidths = [&] {
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    return widths;
  };
  std::vector<std::size_t> widths = columnWidths();
  std::size_t total = 0;
  for (std::size_t i = 0; i < widths.size(); ++i)
    total += widths[i] + (i + 1 < widths.size() ? 2 : 0);
  if (width > 0 && total > width && widths[0] > kMinNameWidth) {
    // Too wide for the terminal: the names give up what they can (each
    // still told from the others), then the reasons are cut at the edge.
    const std::size_t over = total - width;
    const std::size_t nameWidth = std::max(kMinNameWidth, widths[0] > over ? widths[0] - over : 0);
    std::vector<std::string> names;
    for (std::size_t r = 1; r < rows.size(); ++r) names.push_back(rows[r][0]);
    names = ShortenNames(names, nameWidth);
    for (std::size_t r = 1; r < rows.size(); ++r) rows[r][0] = names[r - 1];
    widths = columnWidths();
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (width > 0) line = ShortenEnd(line, width);
    table += line + "\n";
  }
  return table;
}

}  // namespace yot::cli
