// yotsync download, upload and clear: one exchange per device on one agent
// with asynchronous connects, at most --parallel at once, and a failure that
// a retry can mend tried again after its delay as a new task. The tasks'
// callbacks come on the agent's worker threads and update a shared board
// under its lock; the main thread starts the devices the scheduler lets
// run, renders the board (live on a terminal, plain lines at most once a
// second otherwise), cuts connections that stay silent, and prints a
// summary (and writes the result document) when every device is done or a
// stop request ended the command. An upload writes each device's records
// into a temporary file beside the target, which replaces the target only
// once that device's exchange finished; each attempt starts it again.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "device_list.h"
#include "download_check.h"
#include "exchange_scheduler.h"
#include "input_file.h"
#include "output_file.h"
#include "progress.h"
#include "result_document.h"
#include "retry_policy.h"
#include "same_file.h"
#include "stop_signal.h"
#include "tool_support.h"
#include "yotsync.h"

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

constexpr auto kTick = 100ms;
constexpr auto kPlainInterval = 1s;
constexpr const char* kNoFile = " needs a FILE";
constexpr const char* kAgentFailed = "the agent did not start: ";
constexpr const char* kTaskFailed = "cannot create the task for ";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kOneStream = ": a stream takes the records of one device; name a FILE for ";
constexpr const char* kDevices = " devices";
constexpr const char* kCannotRead = ": cannot be read: ";

// The shared progress of every device; the callbacks write it on the agent's
// threads, the main thread reads copies of it, decides the tool's cuts and
// starts each attempt. A device's time runs from its first attempt's start.
class ProgressBoard {
 public:
  explicit ProgressBoard(std::vector<DeviceProgress> devices)
      : devices_(std::move(devices)),
        connections_(devices_.size(), 0),
        lastMove_(devices_.size(), Clock::now()),
        started_(devices_.size(), Clock::time_point::min()),
        settled_(devices_.size(), true) {}

  void OnCall(std::size_t index, int state, const YOTTask& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= devices_.size()) return;
    DeviceProgress& progress = devices_[index];
    progress.state = state;
    if (state != YOT_TASK_CLOSED && !progress.closed) progress.reached = state;
    progress.count = task.count;
    progress.total = task.total;
    progress.error = task.error;
    progress.closeError = task.closeError;
    if (state == YOT_TASK_END_RECEIVED && !progress.closed) progress.endReceived = true;
    if (state == YOT_TASK_CLOSED) Close(index);
    lastMove_[index] = Clock::now();
  }

  // A new attempt of a device with a new task: what the last attempt
  // reported is forgotten, its attempts and time go on.
  void BeginAttempt(std::size_t index, int total) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceProgress& progress = devices_[index];
    DeviceProgress fresh;
    fresh.device = std::move(progress.device);
    fresh.attempts = progress.attempts + 1;
    fresh.total = total;  // a download's lines, known before it starts
    progress = std::move(fresh);
    connections_[index] = 0;
    lastMove_[index] = Clock::now();
    if (started_[index] == Clock::time_point::min()) started_[index] = lastMove_[index];
    settled_[index] = false;
  }

  // The connection of a device, once the agent has opened it.
  void Connected(std::size_t index, unsigned connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[index] = connection;
    lastMove_[index] = Clock::now();
  }

  // A connect the agent refused without a close callback.
  void Refused(std::size_t index, int agentError, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceProgress& progress = devices_[index];
    if (progress.closed) return;
    progress.connectRefused = std::to_string(agentError) + " " + (text ? text : "");
    progress.state = YOT_TASK_CLOSED;
    Close(index);
  }

  // The connections of devices on which nothing moved for `limit`, noted as
  // cut for silence; the caller disconnects them.
  std::vector<unsigned> CutSilent(Clock::duration limit, unsigned seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    std::vector<unsigned> silent;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      DeviceProgress& progress = devices_[i];
      if (progress.closed || progress.endReceived || progress.cut != ToolCut::kNone ||
          connections_[i] == 0 || now - lastMove_[i] < limit) {
        continue;
      }
      progress.cut = ToolCut::kSilence;
      progress.silenceSeconds = seconds;
      silent.push_back(connections_[i]);
    }
    return silent;
  }

  // A stop request: every device still running is noted as interrupted, and
  // so is every device that never started (it stays at 0 attempts).
  void Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      DeviceProgress& progress = devices_[i];
      if (!progress.closed && progress.cut == ToolCut::kNone) progress.cut = ToolCut::kInterrupt;
      if (progress.attempts == 0) progress.closed = true;
    }
  }

  // The devices whose attempt closed since the last call, each once.
  std::vector<std::size_t> TakeClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::size_t> closed;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].closed && !settled_[i]) {
        settled_[i] = true;
        closed.push_back(i);
      }
    }
    return closed;
  }

  void FileFailed(std::size_t index, std::string why) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[index].fileFailure = std::move(why);
  }

  DeviceProgress Device(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_[index];
  }

  std::vector<DeviceProgress> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DeviceProgress> copy = devices_;
    for (std::size_t i = 0; i < copy.size(); ++i) {
      if (!copy[i].closed) copy[i].seconds = SecondsOf(i);
    }
    return copy;
  }

 private:
  double SecondsOf(std::size_t index) const {
    if (started_[index] == Clock::time_point::min()) return 0;
    return std::chrono::duration<double>(Clock::now() - started_[index]).count();
  }
  void Close(std::size_t index) {
    devices_[index].closed = true;
    devices_[index].seconds = SecondsOf(index);
  }

  std::mutex mutex_;
  std::vector<DeviceProgress> devices_;
  std::vector<unsigned> connections_;        // 0 until connected
  std::vector<Clock::time_point> lastMove_;  // the last callback or the connect
  std::vector<Clock::time_point> started_;   // the first attempt's start; min() before
  std::vector<bool> settled_;                // the close of the last attempt was taken
};

// The task callback has no context argument: the board of the running
// command is found here, and each task's user value is its device's index.
std::atomic<ProgressBoard*>& RunningBoard() {
  static std::atomic<ProgressBoard*> board{nullptr};
  return board;
}

void YOT_CALL OnTaskCall(unsigned int, int state, YOTTask* task, const char*, int) {
  if (ProgressBoard* board = RunningBoard().load()) board->OnCall(task->userValue, state, *task);
}

class BoardInstall {
 public:
  explicit BoardInstall(ProgressBoard& board) { RunningBoard().store(&board); }
  ~BoardInstall() { RunningBoard().store(nullptr); }
  BoardInstall(const BoardInstall&) = delete;
  BoardInstall& operator=(const BoardInstall&) = delete;
};

struct AgentDeleter {
  void operator()(YOT_TcpPullAgent* agent) const { Destroy_YOT_TcpAgent(agent); }
};
struct TaskDeleter {
  void operator()(YOTTask* task) const { Destroy_YOTTask(task); }
};

int CommandCode(ExchangeKind kind, int category) {
  switch (kind) {
    case ExchangeKind::kDownload:
      return category;
    case ExchangeKind::kUpload:
      return eUPL_NIL + category;
    case ExchangeKind::kClear:
      return eCLR_NIL + category;
  }
  return 0;
}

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

// The board on `stream` (stdout, or stderr when stdout carries data): live
// frames on a terminal that fits them, otherwise the plain lines of the
// devices that changed, at most once a second. Disabled (--quiet) it shows
// nothing.
class ProgressDisplay {
 public:
  ProgressDisplay(bool enabled, std::FILE* stream)
      : enabled_(enabled),
        stream_(stream),
        terminal_(enabled && IsTerminal(stream)),
        lastPlain_(Clock::now()) {}

  bool Enabled() const { return enabled_; }

  // `last`: the final frame or lines, before the summary.
  void Show(const std::vector<DeviceProgress>& devices, bool last) {
    if (!enabled_) return;
    const Screen screen = terminal_ ? StreamScreen(stream_) : Screen{};
    if (terminal_ && LiveFits(screen)) {
      const Frame frame = TerminalFrame(devices, frameLines_, screen);
      frameLines_ = frame.lines;
      WriteOut(stream_, frame.text);
      std::fflush(stream_);
    } else if (Clock::now() - lastPlain_ >= kPlainInterval || last) {
      lastPlain_ = Clock::now();
      frameLines_ = 0;
      WriteOut(stream_, ChangedLines(devices, printed_));
      std::fflush(stream_);
    }
  }

 private:
  bool enabled_;
  std::FILE* stream_;
  bool terminal_;
  std::vector<DeviceProgress> printed_;
  Clock::time_point lastPlain_;
  std::size_t frameLines_ = 0;
};

// How an attempt ended, in the terms of the retry policy.
AttemptOutcome OutcomeOf(const DeviceProgress& progress) {
  AttemptOutcome outcome;
  outcome.finished = Finished(progress);
  outcome.error = progress.error;
  outcome.closeError = progress.closeError;
  outcome.silenceCut = progress.cut == ToolCut::kSilence;
  outcome.interrupted = progress.cut == ToolCut::kInterrupt;
  outcome.connectRefused = !progress.connectRefused.empty();
  return outcome;
}

// Where an upload puts one device's records: the task writes the output's
// temporary file (or, for a device such as /dev/null, the target itself),
// which replaces the target once that device finished its exchange.
struct UploadFile {
  std::unique_ptr<OutputFile> output;
  std::string written;  // the path the task writes
  bool Temporary() const { return written != output->Target(); }
};

UploadFile PrepareUpload(const std::string& target, bool keepPartial) {
  UploadFile file;
  file.output = std::make_unique<OutputFile>(target, keepPartial);
  file.written = file.output->HandOver();
  return file;
}

// After the exchanges (the tasks' files closed): the finished uploads
// replace their targets, the others are given up, the temporary file
// removed or kept as FILE.partial.
void SettleUploads(std::vector<UploadFile>& files, ProgressBoard& board) {
  const std::vector<DeviceProgress> result = board.Snapshot();
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      if (Finished(result[i])) files[i].output->Commit();
    } catch (const ToolError& e) {
      board.FileFailed(i, e.what());
    }
    files[i].output.reset();
  }
}

// The result document of the run, written complete or not at all.
void WriteResultDocument(const ExchangeArguments& arguments, const std::string& command,
                         int category, const std::vector<DeviceEntry>& entries,
                         const std::vector<DeviceProgress>& result,
                         const std::vector<std::string>& uploadTargets,
                         std::chrono::system_clock::time_point started, bool interrupted,
                         int exitCode, OutputFile& output) {
  RunResult run;
  run.command = command;
  run.category = std::string(TagOfCategory(category));
  run.file = arguments.file;
  run.started = started;
  run.ended = std::chrono::system_clock::now();
  run.interrupted = interrupted;
  run.exitCode = exitCode;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DeviceProgress& progress = result[i];
    DeviceResult device;
    device.name = entries[i].name;
    device.address = AddressText(entries[i]);
    if (i < uploadTargets.size()) device.file = uploadTargets[i];
    device.ok = Finished(progress);
    device.state = progress.reached;
    device.count = progress.count;
    device.total = progress.total;
    device.error = progress.error;
    if (progress.error != YOT_TASK_ERROR_NONE) device.errorName = TaskErrorText(progress.error);
    device.closeCode = progress.closeError;
    if (progress.closeError != 0) device.closeText = CloseCodeText(progress.closeError);
    device.reason = Reason(progress);
    device.attempts = progress.attempts;
    device.seconds = progress.seconds;
    run.devices.push_back(std::move(device));
  }
  output.Write(ResultDocument(run));
  output.Commit();
}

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
      if (std::filesystem::is_regular_file(path, ec) || ec) return;  // read where it is
    }
    const InputFile input(path);
    path_ = NewScratchFile();
    stop.RemoveOnQuit({path_});
    std::FILE* out = std::fopen(path_.c_str(), "wb");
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

}  // namespace

std::string UploadFileFor(const std::string& file, const std::string& deviceLabel,
                          bool severalDevices) {
  if (!severalDevices) return file;
  const std::filesystem::path path(file);
  const std::filesystem::path name = path.filename();
  if (name.empty()) return file + "." + deviceLabel;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  return (path.parent_path() / (stem + "." + deviceLabel + extension)).string();
}

int RunExchange(const ExchangeArguments& arguments) {
  const auto runStarted = std::chrono::system_clock::now();
  const int category = CategoryOfTag(arguments.category);
  const char* name = arguments.kind == ExchangeKind::kDownload ? "download"
                     : arguments.kind == ExchangeKind::kUpload ? "upload"
                                                               : "clear";
  if (arguments.kind != ExchangeKind::kClear && arguments.file.empty()) {
    throw ToolError(std::string(name) + kNoFile);
  }
  // Two exchanges with one device would clash on it (and, for an upload,
  // on the file): the list refuses a device named twice.
  const std::vector<DeviceEntry> entries = CollectDevices(arguments.hosts, arguments.hostsFiles);
  const bool several = entries.size() > 1;
  const bool upload = arguments.kind == ExchangeKind::kUpload;
  if (upload && several && IsStreamTarget(arguments.file)) {
    throw ToolError(arguments.file + kOneStream + std::to_string(entries.size()) + kDevices);
  }
  // Every file the run reads or writes, compared as files, before any is
  // written and any device contacted.
  std::vector<NamedFile> named;
  for (const std::string& hosts : arguments.hostsFiles) named.push_back({"--hosts", hosts});
  if (arguments.kind == ExchangeKind::kDownload) {
    named.push_back({"the data file", arguments.file});
  }
  if (!arguments.jsonPath.empty()) named.push_back({"--json", arguments.jsonPath, true});
  std::vector<std::string> uploadTargets;
  if (upload) {
    for (const DeviceEntry& entry : entries) {
      uploadTargets.push_back(UploadFileFor(arguments.file, FileLabel(entry), several));
      named.push_back({"the upload file", uploadTargets.back(), true});
    }
  }
  RefuseSameFiles(named);

  StopSignal stop;
  std::unique_ptr<DataFileCopy> dataCopy;
  std::string dataFile = arguments.file;
  if (arguments.kind == ExchangeKind::kDownload) {
    dataCopy = std::make_unique<DataFileCopy>(arguments.file, stop);
    if (!dataCopy->Path().empty()) dataFile = dataCopy->Path();
    const std::string shown = arguments.file == "-" ? kStandardInputName : arguments.file;
    if (!CheckDownloadFile(dataFile, category, arguments.strict, shown)) return kExitRefused;
  }

  std::vector<DeviceProgress> devices(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) devices[i].device = Label(entries[i]);
  const int code = CommandCode(arguments.kind, category);

  std::vector<UploadFile> uploads;
  std::vector<std::string> temporary;
  if (dataCopy && !dataCopy->Path().empty()) temporary.push_back(dataCopy->Path());
  // The result document's file is made now, so that a folder it cannot be
  // written in is found before any device is contacted.
  std::unique_ptr<OutputFile> jsonOutput;
  if (!arguments.jsonPath.empty()) {
    jsonOutput = std::make_unique<OutputFile>(arguments.jsonPath);
    if (jsonOutput->IsTemporary()) temporary.push_back(jsonOutput->WritePath());
  }
  if (upload) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      uploads.push_back(PrepareUpload(uploadTargets[i], arguments.keepPartial));
      uploadTargets[i] = uploads.back().output->Target();
      if (uploads.back().Temporary()) temporary.push_back(uploads.back().written);
    }
  }
  stop.RemoveOnQuit(temporary);
  // Standard output that carries data (the records, the result document)
  // takes nothing else: progress and summary go to stderr.
  const bool dataOnStdout = (jsonOutput && jsonOutput->IsStandardOutput()) ||
                            (upload && uploads.front().output->IsStandardOutput());
  std::FILE* messages = dataOnStdout ? stderr : stdout;

  // One task per attempt; a device's last one is released once it closed.
  std::vector<std::unique_ptr<YOTTask, TaskDeleter>> tasks(entries.size());
  ProgressBoard board(devices);
  ProgressDisplay display(!arguments.quiet, messages);
  ExchangeScheduler scheduler(entries.size(), arguments.parallel);
  Jitter jitter;
  bool interrupted = false;
  {
    const BoardInstall install(board);
    // The agent goes before the tasks: destroying it delivers every
    // remaining close callback, after which no task is touched again.
    std::unique_ptr<YOT_TcpPullAgent, AgentDeleter> agent(Create_YOT_TcpAgent());
    if (!agent || !YOT_Agent_Start(agent.get(), nullptr, 1)) {
      throw ToolError(std::string(kAgentFailed) +
                      (agent ? YOT_Agent_GetLastErrorDesc(agent.get()) : kNoMemory));
    }
    // Each attempt a new task; an upload's task empties the device's file
    // (the one before it has closed it), so every attempt starts it again.
    const auto startAttempt = [&](std::size_t i) {
      const std::string& file = upload ? uploads[i].written : dataFile;
      tasks[i].reset(Create_YOTTask(code, file.c_str(), entries[i].host.c_str(), entries[i].port,
                                    static_cast<unsigned>(i), OnTaskCall, false));
      if (!tasks[i]) throw ToolError(kTaskFailed + AddressText(entries[i]));
      board.BeginAttempt(i, tasks[i]->total);
      unsigned connection = 0;
      if (YOT_Agent_Connect(agent.get(), &connection, tasks[i].get())) {
        board.Connected(i, connection);
      } else {
        board.Refused(i, YOT_Agent_GetLastError(agent.get()),
                      YOT_Agent_GetLastErrorDesc(agent.get()));
      }
    };
    while (true) {
      // The attempts that closed first, so that their places (and retries
      // due at once) are taken in the same round.
      const Clock::time_point now = Clock::now();
      for (std::size_t i : board.TakeClosed()) {
        const DeviceProgress progress = board.Device(i);
        // Its state-6 callback has come: the library no longer touches it.
        tasks[i].reset();
        std::optional<Clock::time_point> retryAt;
        if (!interrupted && progress.attempts <= arguments.retry.retries &&
            RetryCanFix(OutcomeOf(progress))) {
          retryAt = now + RetryDelay(arguments.retry, progress.attempts + 1, jitter.Next());
        }
        scheduler.Ended(i, retryAt);
      }
      if (!interrupted) {
        for (std::size_t i : scheduler.Start(now)) startAttempt(i);
      }
      const bool done = scheduler.Done() || interrupted;
      display.Show(board.Snapshot(), done);
      if (done) break;
      if (arguments.silenceTimeoutSeconds > 0) {
        for (unsigned connection :
             board.CutSilent(std::chrono::seconds(arguments.silenceTimeoutSeconds),
                             arguments.silenceTimeoutSeconds)) {
          YOT_Agent_Disconnect(agent.get(), connection, 1);
        }
      }
      if (stop.Wait(kTick)) {
        board.Interrupt();
        scheduler.Cancel();
        interrupted = true;
      }
    }
  }
  tasks.clear();  // closes the upload files before they are moved
  SettleUploads(uploads, board);

  const std::vector<DeviceProgress> result = board.Snapshot();
  int exitCode = kExitOk;
  for (const DeviceProgress& progress : result) {
    if (!Finished(progress)) exitCode = kExitFailed;
  }
  if (interrupted) exitCode = kExitInterrupted;
  if (display.Enabled()) {
    WriteOut(messages, SummaryTable(result));
    std::fflush(messages);
  } else {
    ReportFailures(entries, result);
  }
  if (jsonOutput) {
    WriteResultDocument(arguments, name, category, entries, result, uploadTargets, runStarted,
                        interrupted, exitCode, *jsonOutput);
  }
  return exitCode;
}

}  // namespace yot::cli
