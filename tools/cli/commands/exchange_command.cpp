// yotsync download, upload and clear on the command line: the options into
// a fleet run (fleet_run.h), its progress rendered on stdout (live on a
// terminal, plain lines at most once a second otherwise), Ctrl-C as its stop
// request, and at the end a summary (or, with --quiet, the failures on
// stderr) and the result document of --json.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/path_text.h"
#include "io/same_file.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "runs/fleet_run.h"
#include "runs/progress.h"
#include "runs/targets.h"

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
constexpr const char* kOneStream = ": a stream takes the records of one device; name a FILE for ";
constexpr const char* kDevices = " devices";
constexpr const char* kInputTwice =
    "standard input (-) is named twice: it holds one hosts list or one data file";
constexpr const char* kCannotRead = ": cannot be read: ";

// The size of the terminal `stream` writes to; 0 x 0 when unknown.
Screen StreamScreen(std::FILE* stream) {
  Screen screen;
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(console, &info)) {
    screen.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    screen.rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
  }
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0) {
    screen.columns = size.ws_col;
    screen.rows = size.ws_row;
  }
#endif
  return screen;
}

// The plain progress lines of the devices whose state or count changed.
std::string ChangedLines(const std::vector<DeviceProgress>& devices,
                         std::vector<DeviceProgress>& printed, bool counted) {
  std::string lines;
  printed.resize(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceProgress& now = devices[i];
    const DeviceProgress& before = printed[i];
    if (before.device.empty() || now.state != before.state || now.count != before.count) {
      lines += PlainLine(now, counted);
    }
  }
  printed = devices;
  return lines;
}

// The board on `stream` (stdout, or stderr when stdout carries data): live
// frames on a terminal that fits them, otherwise the plain lines of the
// devices that changed, at most once a second. Disabled (--quiet) it shows
// nothing.
class ProgressDisplay : public FleetObserver {
 public:
  // `counted`: the run counts lines (download, upload; not clear or --check).
  ProgressDisplay(bool enabled, std::FILE* stream, bool counted)
      : enabled_(enabled),
        counted_(counted),
        stream_(stream),
        terminal_(enabled && IsTerminal(stream)),
        lastPlain_(Clock::now()) {}

  bool Enabled() const { return enabled_; }
  // The columns a line may take: a terminal's less its last; 0 elsewhere.
  std::size_t Width() const {
    const Screen screen = terminal_ ? StreamScreen(stream_) : Screen{};
    return screen.columns > 1 ? screen.columns - 1 : 0;
  }

  void Notice(const std::string& text) override {
    WriteOut(stderr, std::string(kToolName) + ": " + text + "\n");
  }

  // Also with --quiet: what keeps a line from the devices is never hidden.
  void DataFileCheck(const std::string& told) override { WriteOut(stderr, told); }

  // `last`: the final frame or lines, before the summary.
  void Progress(const std::vector<DeviceProgress>& devices, bool last) override {
    if (!enabled_) return;
    const Screen screen = terminal_ ? StreamScreen(stream_) : Screen{};
    if (terminal_ && LiveFits(screen)) {
      // The summary that follows the last frame takes its place (and that
      // of a ^C the terminal echoed below it).
      const Frame frame = last ? Frame{ClearedFrame(frameLines_), 0}
                               : TerminalFrame(devices, frameLines_, screen, counted_);
      frameLines_ = frame.lines;
      WriteOut(stream_, frame.text);
      std::fflush(stream_);
    } else if (Clock::now() - lastPlain_ >= kPlainInterval || last) {
      lastPlain_ = Clock::now();
      frameLines_ = 0;
      WriteOut(stream_, ChangedLines(devices, printed_, counted_));
      std::fflush(stream_);
    }
  }

 private:
  bool enabled_;
  bool counted_;
  std::FILE* stream_;
  bool terminal_;
  std::vector<DeviceProgress> printed_;
  Clock::time_point lastPlain_;
  std::size_t frameLines_ = 0;
};

// The stop request of the command line: SIGINT, SIGTERM, Ctrl-C. A second
// request removes the command line's own temporary files (a stream's copy,
// the result files) besides the run's.
class SignalStop : public FleetStop {
 public:
  SignalStop(StopSignal& signal, std::vector<std::string> own)
      : signal_(signal), own_(std::move(own)) {
    signal_.RemoveOnQuit(own_);
  }
  bool Wait(std::chrono::milliseconds timeout) override { return signal_.Wait(timeout); }
  void RemoveOnQuit(const std::vector<std::string>& paths) override {
    std::vector<std::string> all = own_;
    all.insert(all.end(), paths.begin(), paths.end());
    signal_.RemoveOnQuit(all);
  }

 private:
  StopSignal& signal_;
  std::vector<std::string> own_;
};

// A download's data file that is a stream (standard input, a pipe, a
// FIFO): read whole into a scratch file first, so that it is checked
// before any device is contacted and every device reads the same bytes.
// Removed when the run ends (and by a second stop request, which ends a
// read that waits for input that does not come).
class DataFileCopy {
 public:
  DataFileCopy(const std::string& path, StopSignal& stop) {
    if (path != "-") {
      std::error_code ec;
      // Read where it is, unless the library's narrow paths cannot name it.
      if ((std::filesystem::is_regular_file(FileSystemPathOf(path), ec) || ec) &&
          HasLibraryPath(path)) {
        return;
      }
    }
    const InputFile input(path);
    path_ = NewScratchFile();
    stop.RemoveOnQuit({path_});
    std::FILE* out = OpenFileUtf8(path_, "wb");
    if (out == nullptr) Fail(CannotWriteMessage(path_, SystemErrorMessage(errno)));
    std::string block(64 * 1024, '\0');
    bool failed = false;
    for (;;) {
      const std::size_t got = std::fread(block.data(), 1, block.size(), input.Get());
      if (got > 0 && std::fwrite(block.data(), 1, got, out) != got) failed = true;
      if (got < block.size() || failed) break;
    }
    const int writeError = errno;
    if (std::ferror(input.Get())) {
      std::fclose(out);
      Fail(input.Name() + kCannotRead + SystemErrorMessage(errno));
    }
    if (std::fclose(out) != 0 || failed) {
      Fail(CannotWriteMessage(path_, SystemErrorMessage(failed ? writeError : errno)));
    }
    StopIfRequested();
  }
  ~DataFileCopy() {
    if (!path_.empty()) std::filesystem::remove(path_, ignored_);
  }
  DataFileCopy(const DataFileCopy&) = delete;
  DataFileCopy& operator=(const DataFileCopy&) = delete;

  // The copy's path; empty when the data file is read where it is.
  const std::string& Path() const { return path_; }

 private:
  [[noreturn]] void Fail(const std::string& message) {
    std::filesystem::remove(path_, ignored_);
    path_.clear();
    throw ToolError(message);
  }
  std::string path_;
  std::error_code ignored_;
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

// The fleet run's options from the command line's arguments; refuses a
// download or upload without a FILE and a stream for several devices'
// records.
FleetOptions OptionsOf(const ExchangeArguments& arguments) {
  FleetOptions options;
  options.kind = arguments.kind;
  options.category = CategoryOfTag(arguments.category);
  if (arguments.kind != ExchangeKind::kClear && arguments.file.empty()) {
    throw ToolError(std::string(CommandName(arguments.kind)) + kNoFile);
  }
  // Standard input holds one list or one data file, not two.
  const auto readsInput =
      std::count(arguments.hostsFiles.begin(), arguments.hostsFiles.end(), "-") +
      (arguments.kind == ExchangeKind::kDownload && arguments.file == "-");
  if (readsInput > 1) throw ToolError(kInputTwice);
  options.devices = CollectDevices(arguments.hosts, arguments.hostsFiles);
  options.file = arguments.file;
  // Devices from a hosts file each write their own file, however many.
  options.fileByDevice = options.devices.size() > 1 || !arguments.hostsFiles.empty();
  options.silenceTimeoutSeconds = arguments.silenceTimeoutSeconds;
  options.keepPartial = arguments.keepPartial;
  options.strict = arguments.strict;
  options.replace = arguments.replace;
  options.parallel = arguments.parallel;
  options.retry = arguments.retry;
  options.checkOnly = arguments.check;
  if (arguments.kind == ExchangeKind::kUpload && options.fileByDevice &&
      IsStreamTarget(arguments.file)) {
    throw ToolError(arguments.file + kOneStream + std::to_string(options.devices.size()) +
                    kDevices);
  }
  return options;
}

// Every file the run reads or writes, compared as files, before any is
// written and any device contacted.
void RefuseSameRunFiles(const ExchangeArguments& arguments, const FleetOptions& options) {
  std::vector<NamedFile> named;
  for (const std::string& hosts : arguments.hostsFiles) named.push_back({"--hosts", hosts});
  if (arguments.kind == ExchangeKind::kDownload) {
    named.push_back({"the data file", arguments.file});
  }
  if (!arguments.jsonPath.empty()) named.push_back({"--json", arguments.jsonPath, true});
  if (!arguments.failedHostsPath.empty()) {
    named.push_back({"--failed-hosts", arguments.failedHostsPath, true});
  }
  if (arguments.kind == ExchangeKind::kUpload) {
    for (const std::string& file : UploadFilesOf(options)) {
      named.push_back({"the upload file", file, true});
    }
  }
  RefuseSameFiles(named);
}

// The result files of --json and --failed-hosts, made before any device is
// contacted so that a folder they cannot be written in is found first; the
// temporary files they write into are added to `temporary`.
struct ResultFiles {
  std::unique_ptr<OutputFile> json;
  std::unique_ptr<OutputFile> failedHosts;

  ResultFiles(const ExchangeArguments& arguments, std::vector<std::string>& temporary)
      : json(Make(arguments.jsonPath, temporary)),
        failedHosts(Make(arguments.failedHostsPath, temporary)) {}

  // The result document, and the devices to run again in a hosts file
  // (empty when none failed).
  void Write(const FleetOutcome& outcome) {
    if (json) {
      json->Write(outcome.document);
      json->Commit();
    }
    if (failedHosts) {
      std::vector<DeviceEntry> failed;
      for (std::size_t i = 0; i < outcome.devices.size(); ++i) {
        if (!Finished(outcome.progress[i])) failed.push_back(outcome.devices[i]);
      }
      failedHosts->Write(HostsText(failed));
      failedHosts->Commit();
    }
  }

 private:
  static std::unique_ptr<OutputFile> Make(const std::string& path,
                                          std::vector<std::string>& temporary) {
    std::unique_ptr<OutputFile> output;
    if (path.empty()) return output;
    output = std::make_unique<OutputFile>(path);
    if (output->IsTemporary()) temporary.push_back(output->WritePath());
    return output;
  }
};

}  // namespace

int RunExchange(const ExchangeArguments& arguments) {
  FleetOptions options = OptionsOf(arguments);
  RefuseSameRunFiles(arguments, options);

  StopSignal signal;
  std::vector<std::string> temporary;
  std::unique_ptr<DataFileCopy> dataCopy;
  if (arguments.kind == ExchangeKind::kDownload) {
    dataCopy = std::make_unique<DataFileCopy>(arguments.file, signal);
    options.dataPath = dataCopy->Path();
    if (!options.dataPath.empty()) temporary.push_back(options.dataPath);
  }
  ResultFiles results(arguments, temporary);
  // Standard output that carries data (the records, the result document)
  // takes nothing else: progress and summary go to stderr.
  const bool dataOnStdout =
      (results.json && results.json->IsStandardOutput()) ||
      (arguments.kind == ExchangeKind::kUpload && WritesStandardOutput(arguments.file));
  std::FILE* messages = dataOnStdout ? stderr : stdout;

  SignalStop stop(signal, temporary);
  const bool counted = arguments.kind != ExchangeKind::kClear && !arguments.check;
  ProgressDisplay display(!arguments.quiet, messages, counted);
  const FleetOutcome outcome = RunFleet(options, display, stop);
  if (outcome.refused) return kExitRefused;

  if (display.Enabled()) {
    WriteOut(messages, SummaryTable(outcome.progress, display.Width(), counted) +
                           RecapLine(outcome.progress));
    std::fflush(messages);
  } else {
    ReportFailures(outcome.devices, outcome.progress);
  }
  results.Write(outcome);
  return outcome.exitCode;
}

}  // namespace yot::cli
