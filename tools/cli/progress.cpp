// Rendering of exchange progress: plain functions from the devices' progress
// to text, so the display can be checked without a terminal or a device.
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kClearLine = "\r\x1b[2K";
constexpr int kBarWidth = 20;
constexpr const char* kResultOk = "ok";
constexpr const char* kResultFailed = "FAILED";

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double Rate(const DeviceProgress& progress) {
  return progress.seconds > 0 ? progress.count / progress.seconds : 0.0;
}

// "12/1000" while the total is known, "12/?" for an upload still receiving.
std::string CountOfTotal(const DeviceProgress& progress) {
  const bool totalKnown = progress.total > 0 || progress.endReceived;
  return std::to_string(progress.count) + "/" +
         (totalKnown ? std::to_string(progress.total) : std::string("?"));
}

std::string Bar(const DeviceProgress& progress) {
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

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

bool Finished(const DeviceProgress& progress) {
  return progress.endReceived && progress.error == YOT_TASK_ERROR_NONE;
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
  return progress.device + " " + CountOfTotal(progress) + " lines " +
         Fixed(Rate(progress), 1) + " lines/s " + StateName(progress.state) + "\n";
}

std::string TerminalFrame(const std::vector<DeviceProgress>& devices, bool redraw) {
  std::size_t width = 0;
  for (const DeviceProgress& progress : devices) width = std::max(width, progress.device.size());
  std::string frame;
  if (redraw && !devices.empty()) frame += "\x1b[" + std::to_string(devices.size()) + "A";
  for (const DeviceProgress& progress : devices) {
    frame += kClearLine + Pad(progress.device, width) + " " + Bar(progress) + " " +
             CountOfTotal(progress) + " " + Fixed(Rate(progress), 1) + " lines/s " +
             StateName(progress.state) + "\n";
  }
  return frame;
}

std::string SummaryTable(const std::vector<DeviceProgress>& devices) {
  const std::vector<std::string> header = {"device", "result", "reached", "count",
                                           "total",  "error",  "close", "time"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const DeviceProgress& progress : devices) {
    rows.push_back({progress.device, Finished(progress) ? kResultOk : kResultFailed,
                    StateName(progress.reached), std::to_string(progress.count),
                    std::to_string(progress.total), std::to_string(progress.error),
                    std::to_string(progress.closeError), Fixed(progress.seconds, 2) + "s"});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    }
    table += line + "\n";
  }
  return table;
}

}  // namespace yot::cli
