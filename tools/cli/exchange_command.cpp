// yotsync download, upload and clear on the command line: the options into
// a fleet run (fleet_run.h), its progress rendered on stdout (live on a
// terminal, plain lines at most once a second otherwise), Ctrl-C as its stop
// request, and at the end a summary (or, with --quiet, the failures on
// stderr) and the result document of --json.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "device_list.h"
#include "fleet_run.h"
#include "output_file.h"
#include "progress.h"
#include "result_document.h"
#include "stop_signal.h"
#include "tool_support.h"

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace yot::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPlainInterval = 1s;
constexpr const char* kNoFile = " needs a FILE";
constexpr const char* kTimeoutTooLong = "--timeout ";
constexpr const char* kTimeoutLimit = ": at most 4294967 seconds";

// The size of the terminal stdout writes to; 0 x 0 when unknown.
Screen StdoutScreen() {
  Screen screen;
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (GetConsoleScreenBufferInfo(console, &info)) {
    screen.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    screen.rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
  }
#else
  winsize size{};
  if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0) {
    screen.columns = size.ws_col;
    screen.rows = size.ws_row;
  }
#endif
  return screen;
}

// The plain progress lines of the devices whose state or count changed.
std::string ChangedLines(const std::vector<DeviceProgress>& devices,
                         std::vector<DeviceProgress>& printed) {
  std::string lines;
  printed.resize(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceProgress& now = devices[i];
    const DeviceProgress& before = printed[i];
    if (before.device.empty() || now.state != before.state || now.count != before.count) {
      lines += PlainLine(now);
    }
  }
  printed = devices;
  return lines;
}

// The board on stdout: live frames on a terminal that fits them, otherwise
// the plain lines of the devices that changed, at most once a second.
// Disabled (--quiet, or the result document on stdout) it shows nothing.
class ProgressDisplay : public FleetObserver {
 public:
  explicit ProgressDisplay(bool enabled)
      : enabled_(enabled), terminal_(enabled && IsTerminal(stdout)), lastPlain_(Clock::now()) {}

  bool Enabled() const { return enabled_; }
  // The columns a line may take: a terminal's less its last; 0 elsewhere.
  std::size_t Width() const {
    const Screen screen = terminal_ ? StdoutScreen() : Screen{};
    return screen.columns > 1 ? screen.columns - 1 : 0;
  }

  void Notice(const std::string& text) override {
    WriteOut(stderr, std::string(kToolName) + ": " + text + "\n");
  }

  // `last`: the final frame or lines, before the summary.
  void Progress(const std::vector<DeviceProgress>& devices, bool last) override {
    if (!enabled_) return;
    const Screen screen = terminal_ ? StdoutScreen() : Screen{};
    if (terminal_ && LiveFits(screen)) {
      const Frame frame = TerminalFrame(devices, frameLines_, screen);
      frameLines_ = frame.lines;
      WriteOut(stdout, frame.text);
      std::fflush(stdout);
    } else if (Clock::now() - lastPlain_ >= kPlainInterval || last) {
      lastPlain_ = Clock::now();
      frameLines_ = 0;
      WriteOut(stdout, ChangedLines(devices, printed_));
      std::fflush(stdout);
    }
  }

 private:
  bool enabled_;
  bool terminal_;
  std::vector<DeviceProgress> printed_;
  Clock::time_point lastPlain_;
  std::size_t frameLines_ = 0;
};

// The stop request of the command line: SIGINT, SIGTERM, Ctrl-C.
class SignalStop : public FleetStop {
 public:
  explicit SignalStop(StopSignal& signal) : signal_(signal) {}
  bool Wait(std::chrono::milliseconds timeout) override { return signal_.Wait(timeout); }
  void RemoveOnQuit(const std::vector<std::string>& paths) override { signal_.RemoveOnQuit(paths); }

 private:
  StopSignal& signal_;
};

// With --quiet a device that did not finish is an error: one line on stderr.
void ReportFailures(const std::vector<DeviceEntry>& entries,
                    const std::vector<DeviceProgress>& result) {
  std::string lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (Finished(result[i])) continue;
    const std::string where = entries[i].name.empty()
                                  ? AddressText(entries[i])
                                  : entries[i].name + " (" + AddressText(entries[i]) + ")";
    lines += std::string(kToolName) + ": " + where + ": " + Reason(result[i]) + "\n";
  }
  WriteOut(stderr, lines);
}

}  // namespace

int RunExchange(const ExchangeArguments& arguments) {
  FleetOptions options;
  options.kind = arguments.kind;
  options.category = CategoryOfTag(arguments.category);
  const char* name = CommandName(arguments.kind);
  if (arguments.kind != ExchangeKind::kClear && arguments.file.empty()) {
    throw ToolError(std::string(name) + kNoFile);
  }
  if (arguments.silenceTimeoutSeconds > kMaxSilenceTimeoutSeconds) {
    throw ToolError(kTimeoutTooLong + std::to_string(arguments.silenceTimeoutSeconds) +
                    kTimeoutLimit);
  }
  options.devices = CollectDevices(arguments.hosts, arguments.hostsFiles);
  options.file = arguments.file;
  // Devices from a hosts file each write their own file, however many.
  options.fileByDevice = options.devices.size() > 1 || !arguments.hostsFiles.empty();
  options.silenceTimeoutSeconds = arguments.silenceTimeoutSeconds;
  options.keepPartial = arguments.keepPartial;
  options.strict = arguments.strict;
  options.parallel = arguments.parallel;
  options.retry = arguments.retry;
  options.checkOnly = arguments.check;

  StopSignal signal;
  SignalStop stop(signal);
  ProgressDisplay display(!arguments.quiet && arguments.jsonPath != "-");
  FleetOutcome outcome = RunFleet(options, display, stop);
  if (outcome.refused) return kExitRefused;

  if (display.Enabled()) {
    WriteOut(stdout, SummaryTable(outcome.progress, display.Width()) + RecapLine(outcome.progress));
    std::fflush(stdout);
  } else {
    ReportFailures(outcome.devices, outcome.progress);
    // The result document on stdout: the recap goes beside it.
    if (!arguments.quiet) WriteOut(stderr, RecapLine(outcome.progress));
  }
  if (!arguments.jsonPath.empty()) {
    OutputFile output(arguments.jsonPath);
    output.Write(ResultDocument(outcome.result));
    output.Commit();
  }
  // The devices to run again, in a hosts file (empty when none failed).
  if (!arguments.failedHostsPath.empty()) {
    std::vector<DeviceEntry> failed;
    for (std::size_t i = 0; i < outcome.devices.size(); ++i) {
      if (!Finished(outcome.progress[i])) failed.push_back(outcome.devices[i]);
    }
    WriteFileBytes(arguments.failedHostsPath, HostsText(failed));
  }
  return outcome.result.exitCode;
}

}  // namespace yot::cli
