// yotsync download, upload and clear: one exchange per device, all devices at
// once on one agent with asynchronous connects. The tasks' callbacks come on
// the agent's worker threads and update a shared board under its lock; the
// main thread renders the board (live on a terminal, plain lines at most
// once a second otherwise) and prints a summary when every task has closed.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "tool_support.h"
#include "yotsync.h"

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

// The shared progress of every device; the callbacks write it on the agent's
// threads, the main thread reads copies of it.
class ProgressBoard {
 public:
  explicit ProgressBoard(std::vector<DeviceProgress> devices)
      : devices_(std::move(devices)), start_(Clock::now()) {}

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
  }

  // A connect the agent refused without a close callback.
  void Refused(std::size_t index, int agentError) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceProgress& progress = devices_[index];
    if (progress.closed) return;
    progress.closeError = agentError;
    progress.state = YOT_TASK_CLOSED;
    Close(progress);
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
  double Seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }
  void Close(DeviceProgress& progress) {
    progress.closed = true;
    progress.seconds = Seconds();
  }

  std::mutex mutex_;
  std::vector<DeviceProgress> devices_;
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

// Shows the board until every task has closed; connections silent for
// longer than the time-out are cut.
void ShowProgress(ProgressBoard& board, YOT_TcpPullAgent* agent, unsigned timeoutMs) {
  const bool terminal = IsTerminal(stdout);
  std::vector<DeviceProgress> printed;
  Clock::time_point lastPlain = Clock::now();
  bool framed = false;
  while (true) {
    const bool done = board.AllClosed();
    const std::vector<DeviceProgress> devices = board.Snapshot();
    if (terminal) {
      WriteOut(stdout, TerminalFrame(devices, framed));
      framed = true;
      std::fflush(stdout);
    } else if (Clock::now() - lastPlain >= kPlainInterval || done) {
      lastPlain = Clock::now();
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
      WriteOut(stdout, lines);
      std::fflush(stdout);
    }
    if (done) return;
    if (timeoutMs > 0) YOT_Agent_DisconnectSilenceConnections(agent, timeoutMs, 1);
    std::this_thread::sleep_for(kTick);
  }
}

}  // namespace

std::string UploadFileFor(const std::string& file, const std::string& host, std::uint16_t port,
                          bool severalHosts) {
  if (!severalHosts) return file;
  std::string suffix = host + "_" + std::to_string(port);
  for (char& c : suffix) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                       (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return file + "." + suffix;
}

int RunExchange(const ExchangeArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const char* name = arguments.kind == ExchangeKind::kDownload ? "download"
                     : arguments.kind == ExchangeKind::kUpload ? "upload"
                                                               : "clear";
  if (arguments.kind != ExchangeKind::kClear && arguments.file.empty()) {
    throw ToolError(std::string(name) + kNoFile);
  }
  if (arguments.kind == ExchangeKind::kDownload) RequireFile(arguments.file);

  std::vector<Target> targets;
  std::vector<DeviceProgress> devices;
  for (const std::string& text : arguments.hosts) {
    targets.push_back(ParseHost(text));
    DeviceProgress progress;
    progress.device = targets.back().host + ":" + std::to_string(targets.back().port);
    // Two exchanges with one device would clash on it (and, for an upload,
    // on the file).
    for (const DeviceProgress& other : devices) {
      if (other.device == progress.device) throw ToolError(progress.device + kNamedTwice);
    }
    devices.push_back(progress);
  }
  const bool several = targets.size() > 1;
  const int code = CommandCode(arguments.kind, category);

  std::vector<std::unique_ptr<YOTTask, TaskDeleter>> tasks;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string file =
        arguments.kind == ExchangeKind::kUpload
            ? UploadFileFor(arguments.file, targets[i].host, targets[i].port, several)
            : arguments.file;
    tasks.emplace_back(Create_YOTTask(code, file.c_str(), targets[i].host.c_str(),
                                      targets[i].port, static_cast<unsigned>(i), OnTaskCall,
                                      false));
    if (!tasks.back()) throw ToolError(kTaskFailed + devices[i].device);
    if (tasks.back()->error == YOT_TASK_ERROR_FILE_NOT_OPEN) throw ToolError(file + kCannotOpen);
    devices[i].total = tasks.back()->total;  // a download's lines, known before it starts
  }

  ProgressBoard board(devices);
  const BoardInstall install(board);
  {
    // The agent goes before the tasks: destroying it delivers every
    // remaining close callback, after which no task is touched again.
    std::unique_ptr<YOT_TcpPullAgent, AgentDeleter> agent(Create_YOT_TcpAgent());
    if (!agent || !YOT_Agent_Start(agent.get(), nullptr, 1)) {
      throw ToolError(std::string(kAgentFailed) +
                      (agent ? YOT_Agent_GetLastErrorDesc(agent.get()) : kNoMemory));
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (!YOT_Agent_Connect(agent.get(), nullptr, tasks[i].get())) {
        board.Refused(i, YOT_Agent_GetLastError(agent.get()));
      }
    }
    ShowProgress(board, agent.get(), arguments.silenceTimeoutSeconds * 1000u);
  }

  const std::vector<DeviceProgress> result = board.Snapshot();
  WriteOut(stdout, SummaryTable(result));
  std::fflush(stdout);
  for (const DeviceProgress& progress : result) {
    if (!Finished(progress)) return kExitFailed;
  }
  return kExitOk;
}

}  // namespace yot::cli
