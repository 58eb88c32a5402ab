// yotsync download, upload and clear: one exchange per device, all devices at
// once on one agent with asynchronous connects. The tasks' callbacks come on
// the agent's worker threads and update a shared board under its lock; the
// main thread renders the board (live on a terminal, plain lines at most
// once a second otherwise), cuts connections that stay silent, and prints a
// summary when every task has closed or a stop request ended the command.
// An upload writes each device's records into a temporary file beside the
// target, which replaces the target only once that device's exchange ended.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "download_check.h"
#include "output_file.h"
#include "progress.h"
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
constexpr const char* kBadHost = "bad --host '";
constexpr const char* kNoFile = " needs a FILE";
constexpr const char* kAgentFailed = "the agent did not start: ";
constexpr const char* kTaskFailed = "cannot create the task for ";
constexpr const char* kCannotOpen = ": cannot be opened";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kNamedTwice = " is named twice in --host";
constexpr const char* kTimeoutTooLong = "--timeout ";
constexpr const char* kTimeoutLimit = ": at most 4294967 seconds";

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; the port 1..65535.
Target ParseHost(const std::string& text) {
  Target target;
  target.port = kDefaultDevicePort;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) throw ToolError(kBadHost + text + "'");
    target.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw ToolError(kBadHost + text + "'");
      port = rest.substr(1);
      if (port.empty()) throw ToolError(kBadHost + text + "'");
    }
  } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    if (text.find(':', colon + 1) != std::string::npos) {
      throw ToolError(kBadHost + text + "': write an IPv6 address as [ADDR]:PORT");
    }
    target.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) throw ToolError(kBadHost + text + "'");
  } else {
    target.host = text;
  }
  if (target.host.empty()) throw ToolError(kBadHost + text + "'");
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      throw ToolError(kBadHost + text + "'");
    }
    target.port = static_cast<std::uint16_t>(value);
  }
  return target;
}

// HOST:PORT as the summary shows it; an IPv6 address in brackets.
std::string DeviceName(const Target& target) {
  const bool ipv6 = target.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

// The shared progress of every device; the callbacks write it on the agent's
// threads, the main thread reads copies of it and decides the tool's cuts.
class ProgressBoard {
 public:
  explicit ProgressBoard(std::vector<DeviceProgress> devices)
      : devices_(std::move(devices)),
        connections_(devices_.size(), 0),
        lastMove_(devices_.size(), Clock::now()),
        start_(Clock::now()) {}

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
    if (state == YOT_TASK_CLOSED) Close(progress);
    lastMove_[index] = Clock::now();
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
    Close(progress);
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

  // A stop request: every device still running is noted as interrupted.
  void Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DeviceProgress& progress : devices_) {
      if (!progress.closed && progress.cut == ToolCut::kNone) progress.cut = ToolCut::kInterrupt;
    }
  }

  void FileFailed(std::size_t index, std::string why) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[index].fileFailure = std::move(why);
  }

  std::vector<DeviceProgress> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = Seconds();
    std::vector<DeviceProgress> copy = devices_;
    for (DeviceProgress& progress : copy) {
      if (!progress.closed) progress.seconds = now;
    }
    return copy;
  }

  bool AllClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DeviceProgress& progress : devices_) {
      if (!progress.closed) return false;
    }
    return true;
  }

 private:
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  void Close(DeviceProgress& progress) {
    progress.closed = true;
    progress.seconds = Seconds();
  }

  std::mutex mutex_;
  std::vector<DeviceProgress> devices_;
  std::vector<unsigned> connections_;        // 0 until connected
  std::vector<Clock::time_point> lastMove_;  // the last callback or the connect
  Clock::time_point start_;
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

// Shows the board until every task has closed or a stop is requested (then
// true); connections silent for longer than the time-out are cut.
bool ShowProgress(ProgressBoard& board, YOT_TcpPullAgent* agent, unsigned timeoutSeconds,
                  StopSignal& stop) {
  const bool terminal = IsTerminal(stdout);
  std::vector<DeviceProgress> printed;
  Clock::time_point lastPlain = Clock::now();
  std::size_t frameLines = 0;
  bool stopped = false;
  while (true) {
    const bool done = board.AllClosed() || stopped;
    const std::vector<DeviceProgress> devices = board.Snapshot();
    const Screen screen = terminal ? StdoutScreen() : Screen{};
    if (terminal && LiveFits(screen)) {
      const Frame frame = TerminalFrame(devices, frameLines, screen);
      frameLines = frame.lines;
      WriteOut(stdout, frame.text);
      std::fflush(stdout);
    } else if (Clock::now() - lastPlain >= kPlainInterval || done) {
      lastPlain = Clock::now();
      frameLines = 0;
      WriteOut(stdout, ChangedLines(devices, printed));
      std::fflush(stdout);
    }
    if (done) return stopped;
    if (timeoutSeconds > 0) {
      for (unsigned connection :
           board.CutSilent(std::chrono::seconds(timeoutSeconds), timeoutSeconds)) {
        YOT_Agent_Disconnect(agent, connection, 1);
      }
    }
    if (stop.Wait(kTick)) {
      board.Interrupt();
      stopped = true;
    }
  }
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

}  // namespace

std::string UploadFileFor(const std::string& file, const std::string& host, std::uint16_t port,
                          bool severalHosts) {
  if (!severalHosts) return file;
  std::string suffix = host + "_" + std::to_string(port);
  for (char& c : suffix) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  const std::filesystem::path path(file);
  const std::filesystem::path name = path.filename();
  if (name.empty()) return file + "." + suffix;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  return (path.parent_path() / (stem + "." + suffix + extension)).string();
}

int RunExchange(const ExchangeArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const char* name = arguments.kind == ExchangeKind::kDownload ? "download"
                     : arguments.kind == ExchangeKind::kUpload ? "upload"
                                                               : "clear";
  if (arguments.kind != ExchangeKind::kClear && arguments.file.empty()) {
    throw ToolError(std::string(name) + kNoFile);
  }
  if (arguments.silenceTimeoutSeconds > kMaxSilenceTimeoutSeconds) {
    throw ToolError(kTimeoutTooLong + std::to_string(arguments.silenceTimeoutSeconds) +
                    kTimeoutLimit);
  }
  if (arguments.kind == ExchangeKind::kDownload &&
      !CheckDownloadFile(arguments.file, category, arguments.strict)) {
    return kExitRefused;
  }

  std::vector<Target> targets;
  std::vector<DeviceProgress> devices;
  for (const std::string& text : arguments.hosts) {
    targets.push_back(ParseHost(text));
    DeviceProgress progress;
    progress.device = DeviceName(targets.back());
    // Two exchanges with one device would clash on it (and, for an upload,
    // on the file).
    for (const DeviceProgress& other : devices) {
      if (other.device == progress.device) throw ToolError(progress.device + kNamedTwice);
    }
    devices.push_back(progress);
  }
  const bool several = targets.size() > 1;
  const int code = CommandCode(arguments.kind, category);

  StopSignal stop;
  std::vector<UploadFile> uploads;
  std::vector<std::string> temporary;
  std::vector<std::unique_ptr<YOTTask, TaskDeleter>> tasks;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::string file = arguments.file;
    if (arguments.kind == ExchangeKind::kUpload) {
      uploads.push_back(
          PrepareUpload(UploadFileFor(arguments.file, targets[i].host, targets[i].port, several),
                        arguments.keepPartial));
      file = uploads.back().written;
      if (uploads.back().Temporary()) temporary.push_back(file);
    }
    tasks.emplace_back(Create_YOTTask(code, file.c_str(), targets[i].host.c_str(), targets[i].port,
                                      static_cast<unsigned>(i), OnTaskCall, false));
    if (!tasks.back()) throw ToolError(kTaskFailed + devices[i].device);
    if (tasks.back()->error == YOT_TASK_ERROR_FILE_NOT_OPEN) throw ToolError(file + kCannotOpen);
    devices[i].total = tasks.back()->total;  // a download's lines, known before it starts
  }
  stop.RemoveOnQuit(temporary);

  ProgressBoard board(devices);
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
    for (std::size_t i = 0; i < tasks.size() && !StopRequested(); ++i) {
      unsigned connection = 0;
      if (YOT_Agent_Connect(agent.get(), &connection, tasks[i].get())) {
        board.Connected(i, connection);
      } else {
        board.Refused(i, YOT_Agent_GetLastError(agent.get()),
                      YOT_Agent_GetLastErrorDesc(agent.get()));
      }
    }
    interrupted = ShowProgress(board, agent.get(), arguments.silenceTimeoutSeconds, stop);
  }
  tasks.clear();  // closes the upload files before they are moved
  SettleUploads(uploads, board);

  const std::vector<DeviceProgress> result = board.Snapshot();
  WriteOut(stdout, SummaryTable(result));
  std::fflush(stdout);
  if (interrupted) return kExitInterrupted;
  for (const DeviceProgress& progress : result) {
    if (!Finished(progress)) return kExitFailed;
  }
  return kExitOk;
}

}  // namespace yot::cli
