// The run of a fleet: one exchange per device on one agent with
// asynchronous connects, at most `parallel` at once, and a failure that a
// retry can mend tried again after its delay as a new task. The agent's
// handlers update the board after each event of a connection; the running
// thread starts the devices the scheduler lets run, cuts connections that
// stay silent and ends when every device is done or a stop request ended
// the run. An upload writes each device's records into a temporary file
// beside the target, which replaces the target only once that device's
// exchange finished; each attempt starts it again.
#include "fleet/fleet_run.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "codes/codes.h"
#include "engine/tcp_agent.h"
#include "fleet/download_check.h"
#include "fleet/fleet_error.h"
#include "fleet/open_files.h"
#include "fleet/scheduler.h"
#include "fleet/upload_file.h"
#include "platform/file_system.h"
#include "platform/socket_options.h"
#include "sync/exchange.h"
#include "sync/pull_agent.h"
#include "sync/task.h"
#include "yotsync.h"

namespace yot::fleet {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 100ms;
// A connect the engine refused while at its cap is tried again this soon.
constexpr auto kCapRetry = 20ms;
constexpr const char* kAgentFailed = "the agent did not start: ";
constexpr const char* kTaskFailed = "cannot create the task for ";
constexpr const char* kLimitOf = "the open-file limit of ";
constexpr const char* kHoldsTheRunTo = " holds the run to ";
constexpr const char* kExchangesAtOnce = " exchanges at once";
constexpr const char* kLeavesNoRoom = " leaves no room for an exchange";
constexpr const char* kNotResolved = "could not resolve ";
constexpr const char* kStandardInput = "-";
constexpr const char* kStandardInputName = "standard input";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;
constexpr std::uint32_t kMillisecondsPerSecond = 1000;

// The descriptors an open exchange holds: its connection, and the file of a
// download or upload task (a download counts its lines on one more for a
// moment at its start, one task at a time: the spare descriptors have it).
std::size_t DescriptorsPerExchange(Command command) {
  const bool file = command == Command::kDownload || command == Command::kUpload;
#if defined(_WIN32)
  return file ? 1 : 0;  // streams only: sockets do not count
#else
  return file ? 2 : 1;
#endif
}

// The agent of a run: the library's agent, whose every connection event
// also updates the run's board with what its task reported.
class FleetAgent : public sync::PullAgent {
 public:
  explicit FleetAgent(ProgressBoard& board) : board_(board) {}
  ~FleetAgent() override {
    Stop();
    Wait();
  }
  FleetAgent(const FleetAgent&) = delete;
  FleetAgent& operator=(const FleetAgent&) = delete;

 protected:
  engine::HandleResult OnBegin(Link& link) override {
    sync::Task* task = TaskIn(link);
    const engine::HandleResult result = PullAgent::OnBegin(link);
    if (task != nullptr) board_.Update(task->userValue, *task, false);
    return result;
  }
  engine::HandleResult OnReceive(Link& link, const std::uint8_t* data, int length) override {
    sync::Task* task = TaskIn(link);
    const engine::HandleResult result = PullAgent::OnReceive(link, data, length);
    if (task != nullptr) board_.Update(task->userValue, *task, false);
    return result;
  }
  engine::HandleResult OnSend(Link& link, const std::uint8_t* data, int length) override {
    sync::Task* task = TaskIn(link);
    const engine::HandleResult result = PullAgent::OnSend(link, data, length);
    if (task != nullptr) board_.Update(task->userValue, *task, false);
    return result;
  }
  // The close is the task's last event: the board takes it as closed, after
  // which the running thread may release the task.
  engine::HandleResult OnClose(Link& link, int errorCode) override {
    sync::Task* task = TaskIn(link);
    const engine::HandleResult result = PullAgent::OnClose(link, errorCode);
    if (task != nullptr) board_.Update(task->userValue, *task, true);
    return result;
  }

 private:
  static sync::Task* TaskIn(Link& link) { return static_cast<sync::Task*>(link.Context()); }
  ProgressBoard& board_;
};

// A check's connection: its device, and whether the connect succeeded.
struct CheckContext : engine::ConnectionContext {
  std::size_t index = 0;
  bool reached = false;
  std::string host;
};

// The engine of a check: each connection closed in order at once, no byte
// sent; its close tells the board how far it got.
class CheckAgent : public engine::TcpAgent {
 public:
  explicit CheckAgent(ProgressBoard& board) : board_(board) {}
  ~CheckAgent() override {
    Stop();
    Wait();
  }
  CheckAgent(const CheckAgent&) = delete;
  CheckAgent& operator=(const CheckAgent&) = delete;

 protected:
  engine::HandleResult OnBegin(engine::EventConnection& link) override {
    if (auto* context = static_cast<CheckContext*>(link.Context())) context->reached = true;
    link.Disconnect(false);
    return engine::HandleResult::kOk;
  }
  engine::HandleResult OnClose(engine::EventConnection& link, int errorCode) override {
    auto* context = static_cast<CheckContext*>(link.Context());
    if (context == nullptr) return engine::HandleResult::kOk;
    const bool resolveFailed = link.ResolveFailed();
    std::string reason;
    if (!context->reached) {
      reason = resolveFailed
                   ? kNotResolved + context->host
                   : "close " + std::to_string(errorCode) + ": " + CloseCodeText(errorCode, false);
    }
    board_.Checked(context->index, context->reached, context->reached ? 0 : errorCode,
                   resolveFailed, reason);
    return engine::HandleResult::kOk;
  }

 private:
  ProgressBoard& board_;
};

// How an attempt ended, in the terms of the retry policy.
AttemptOutcome OutcomeOf(const DeviceProgress& progress) {
  AttemptOutcome outcome;
  outcome.finished = ExchangeFinished(progress);
  outcome.error = progress.error;
  outcome.taskCanRetry = progress.taskCanRetry;
  outcome.silenceCut = progress.cut == Cut::kSilence;
  outcome.interrupted = progress.cut == Cut::kInterrupt;
  outcome.connectRefused = !progress.connectRefused.empty();
  return outcome;
}

// The silent devices' connections cut, each marked as the fleet's own cut
// before its disconnect, so that its close is never taken for the device's.
void CutSilent(engine::TcpAgent& agent, ProgressBoard& board, unsigned seconds) {
  for (const auto& [index, connection] : board.Quiet(std::chrono::seconds(seconds))) {
    if (board.SilenceCut(index, seconds)) agent.Disconnect(connection, true);
  }
}

// The result document's content of a run that contacted its devices.
RunResult ResultOf(const RunSettings& settings, const RunEnd& end,
                   const std::vector<DeviceProgress>& progress,
                   std::chrono::system_clock::time_point started) {
  RunResult run;
  run.command =
      CommandName(settings.command == Command::kCheck ? Command::kDownload : settings.command);
  run.category = std::string(CategoryTag(settings.category));
  run.file = settings.fileName.empty() ? settings.file : settings.fileName;
  if (settings.command == Command::kClear || settings.command == Command::kCheck) run.file.clear();
  run.started = started;
  run.ended = std::chrono::system_clock::now();
  run.interrupted = end.interrupted;
  run.check = settings.checkOnly || settings.command == Command::kCheck;
  run.exitCode = kExitOk;
  for (std::size_t i = 0; i < settings.devices.size(); ++i) {
    const DeviceProgress& device = progress[i];
    DeviceResult result;
    result.name = settings.devices[i].name;
    result.address = AddressText(settings.devices[i]);
    if (i < end.files.size()) result.file = end.files[i];
    result.ok = Finished(device);
    if (!result.ok) run.exitCode = kExitFailed;
    result.state = device.reached;
    result.count = device.count;
    result.total = device.total;
    result.error = device.error;
    if (device.error != YOT_TASK_ERROR_NONE) result.errorName = TaskErrorText(device.error);
    result.closeCode = device.closeError;
    if (device.closeError != 0 || device.resolveFailed) {
      result.closeText = CloseCodeText(device.closeError, device.resolveFailed);
    }
    result.reason = Reason(device);
    result.attempts = device.attempts;
    result.seconds = device.seconds;
    run.devices.push_back(std::move(result));
  }
  if (end.interrupted) run.exitCode = kExitInterrupted;
  return run;
}

// Each device connected to (at most `parallel` at once) and the connection
// closed at once without a command.
void CheckDevices(const RunSettings& settings, const std::function<std::size_t()>& parallelOf,
                  ProgressBoard& board, StopFlag& stop, const RunReport& report,
                  bool& interrupted) {
  const std::vector<DeviceEntry>& entries = settings.devices;
  std::vector<std::unique_ptr<CheckContext>> contexts(entries.size());
  {
    CheckAgent agent(board);
    agent.SetConnectTimeout(settings.connectTimeoutSeconds * kMillisecondsPerSecond);
    if (!agent.Start(nullptr, true)) {
      throw FleetError(std::string(kAgentFailed) + agent.GetLastErrorDesc());
    }
    ExchangeScheduler scheduler(entries.size(), parallelOf());
    while (true) {
      const Clock::time_point now = Clock::now();
      for (std::size_t i : board.TakeClosed()) scheduler.Ended(i);
      if (!interrupted) {
        for (std::size_t i : scheduler.Start(now)) {
          contexts[i] = std::make_unique<CheckContext>();
          contexts[i]->index = i;
          contexts[i]->host = entries[i].host;
          board.BeginAttempt(i, 0);
          engine::ConnectionId id = 0;
          if (agent.Connect(entries[i].host.c_str(), entries[i].port, &id, contexts[i].get())) {
            board.Connected(i, id);
          } else {
            board.Refused(i, std::to_string(static_cast<int>(agent.GetLastError())) + " " +
                                 agent.GetLastErrorDesc());
          }
        }
      }
      const bool done = scheduler.Done() || (interrupted && agent.GetConnectionCount() == 0);
      if (report.tick) report.tick();
      if (done) break;
      if (stop.Wait(kTick) && !interrupted) {
        board.Interrupt();
        scheduler.Cancel();
        interrupted = true;
        agent.Stop();
      }
    }
  }
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::kDownload:
      return "download";
    case Command::kUpload:
      return "upload";
    case Command::kClear:
      return "clear";
    case Command::kCheck:
      return "check";
  }
  return "";
}

void StopFlag::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

void StopFlag::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = false;
}

bool StopFlag::Requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool StopFlag::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

void ProgressBoard::Reset(const std::vector<std::string>& labels) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.assign(labels.size(), DeviceProgress{});
  for (std::size_t i = 0; i < labels.size(); ++i) devices_[i].device = labels[i];
  connections_.assign(labels.size(), 0);
  lastMove_.assign(labels.size(), Clock::now());
  started_.assign(labels.size(), Clock::time_point::min());
  settled_.assign(labels.size(), true);
}

void ProgressBoard::Update(std::size_t index, const sync::Task& task, bool closing) {
  // The library's words and its retry answer, once, from the task at its
  // close.
  std::string reason;
  bool canRetry = false;
  const int state = sync::StateOf(task);
  // A task that could not start ends in its begin, without a close event.
  closing = closing || state == YOT_TASK_CLOSED;
  if (closing) {
    reason = sync::ReasonText(task);
    canRetry = sync::CanRetry(task);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= devices_.size()) return;
  DeviceProgress& progress = devices_[index];
  lastMove_[index] = Clock::now();
  if (progress.closed) return;
  progress.state = state;
  if (state != YOT_TASK_CLOSED) progress.reached = state;
  progress.count = task.count;
  progress.total = task.total;
  progress.error = task.error;
  progress.closeError = task.closeError;
  if (task.endReceived) progress.endReceived = true;
  if (!closing) return;
  progress.resolveFailed = task.resolveFailed;
  progress.taskReason = std::move(reason);
  progress.taskCanRetry = canRetry;
  // A line the engine refused because the fleet itself was closing the
  // connection (a stop, a silence cut) is the cut's doing, not the task's.
  if (progress.cut != Cut::kNone && progress.error == YOT_TASK_ERROR_SEND_REFUSED) {
    progress.error = YOT_TASK_ERROR_NONE;
  }
  Close(index);
}

void ProgressBoard::BeginAttempt(std::size_t index, int total) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceProgress& progress = devices_[index];
  DeviceProgress fresh;
  fresh.device = std::move(progress.device);
  fresh.attempts = progress.attempts + 1;
  fresh.total = total;  // a download's lines, known before it starts
  fresh.step = progress.step;
  progress = std::move(fresh);
  connections_[index] = 0;
  lastMove_[index] = Clock::now();
  if (started_[index] == Clock::time_point::min()) started_[index] = lastMove_[index];
  settled_[index] = false;
}

void ProgressBoard::TakeBackAttempt(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceProgress& progress = devices_[index];
  if (progress.attempts > 0) --progress.attempts;
  if (progress.attempts == 0) started_[index] = Clock::time_point::min();
  progress.closed = false;
  progress.retryWait = true;
  settled_[index] = true;
}

void ProgressBoard::Connected(std::size_t index, unsigned connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_[index] = connection;
  lastMove_[index] = Clock::now();
}

void ProgressBoard::Refused(std::size_t index, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceProgress& progress = devices_[index];
  if (progress.closed) return;
  progress.connectRefused = text;
  progress.state = YOT_TASK_CLOSED;
  Close(index);
}

std::vector<std::pair<std::size_t, unsigned>> ProgressBoard::Quiet(Clock::duration limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<std::size_t, unsigned>> quiet;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const DeviceProgress& progress = devices_[i];
    if (progress.closed || progress.endReceived || progress.cut != Cut::kNone ||
        connections_[i] == 0 || now - lastMove_[i] < limit) {
      continue;
    }
    quiet.emplace_back(i, connections_[i]);
  }
  return quiet;
}

bool ProgressBoard::SilenceCut(std::size_t index, unsigned seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceProgress& progress = devices_[index];
  if (progress.closed || progress.endReceived || progress.cut != Cut::kNone) return false;
  progress.cut = Cut::kSilence;
  progress.silenceSeconds = seconds;
  return true;
}

void ProgressBoard::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    DeviceProgress& progress = devices_[i];
    if (progress.retryWait || progress.attempts == 0) {
      progress.retryWait = false;
      progress.closed = true;
      progress.cut = Cut::kInterrupt;
    } else if (!progress.closed && progress.cut != Cut::kSilence) {
      progress.cut = Cut::kInterrupt;
    } else if (!progress.closed) {
      progress.cut = Cut::kInterrupt;  // a silence cut still closing is a stopped device too
    }
  }
}

std::vector<std::size_t> ProgressBoard::TakeClosed() {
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

void ProgressBoard::SetStep(std::size_t index, Step step) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[index].step = step;
}

void ProgressBoard::RetryWait(std::size_t index, bool waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[index].retryWait = waiting;
}

void ProgressBoard::FileFailed(std::size_t index, std::string why) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[index].fileFailure = std::move(why);
}

void ProgressBoard::Checked(std::size_t index, bool reached, int closeError, bool resolveFailed,
                            const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= devices_.size()) return;
  DeviceProgress& progress = devices_[index];
  if (progress.closed) return;
  progress.closeError = closeError;
  progress.resolveFailed = resolveFailed;
  progress.state = YOT_TASK_CLOSED;
  progress.endReceived = reached;
  progress.taskReason = reason;
  Close(index);
}

DeviceProgress ProgressBoard::Device(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceProgress copy = devices_[index];
  if (!copy.closed) copy.seconds = SecondsOf(index);
  return copy;
}

std::vector<DeviceProgress> ProgressBoard::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceProgress> copy = devices_;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (!copy[i].closed) copy[i].seconds = SecondsOf(i);
  }
  return copy;
}

std::size_t ProgressBoard::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

double ProgressBoard::SecondsOf(std::size_t index) const {
  if (started_[index] == Clock::time_point::min()) return 0;
  return std::chrono::duration<double>(Clock::now() - started_[index]).count();
}

void ProgressBoard::Close(std::size_t index) {
  devices_[index].closed = true;
  devices_[index].seconds = SecondsOf(index);
}

namespace {

// The longest upload file name: what a file system takes in one name (255
// bytes on Linux file systems, 255 UTF-16 units on Windows, never fewer than
// the UTF-8 bytes) less the temporary file's additions (".NAME.XXXXXX.tmp"),
// which also covers the kept partial result's ".partial".
constexpr std::size_t kLongestFileName = 255 - 12;

// The longest start of UTF-8 `text` of at most `bytes` bytes that ends on a
// whole character.
std::string WholeCharactersWithin(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string UploadFileFor(const std::string& file, const std::string& deviceLabel, bool byDevice) {
  if (!byDevice) return file;
  // Split by hand: the device's name is UTF-8 on every system.
  const std::size_t nameAt = NameStart(file);
  const std::string name = file.substr(nameAt);
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0 && name != "..";
  const std::string stem = name.empty() ? file : name.substr(0, hasExtension ? dot : name.size());
  const std::string extension = hasExtension ? name.substr(dot) : "";
  // A long device name is cut (whole characters, the extension kept) to fit
  // the file system; the device keeps its whole name everywhere else.
  const std::size_t fixed = stem.size() + 1 + extension.size();
  const std::string label =
      WholeCharactersWithin(deviceLabel, fixed < kLongestFileName ? kLongestFileName - fixed : 0);
  if (name.empty()) return file + "." + label;
  return file.substr(0, nameAt) + stem + "." + label + extension;
}

RunEnd RunFleet(const RunSettings& settings, ProgressBoard& board, StopFlag& stop,
                const RunReport& report) {
  const auto runStarted = std::chrono::system_clock::now();
  RunEnd end;
  const std::vector<DeviceEntry>& entries = settings.devices;
  {
    std::vector<std::string> labels;
    for (const DeviceEntry& entry : entries) labels.push_back(Label(entry));
    board.Reset(labels);
  }
  const std::string shownName = settings.fileName.empty() ? settings.file : settings.fileName;
  if (settings.command == Command::kDownload) {
    const DownloadCheck check =
        CheckDownloadFile(platform::SystemPathOf(settings.file), settings.category, settings.strict,
                          shownName == kStandardInput ? kStandardInputName : shownName);
    if (!check.told.empty() && report.check) report.check(check.told);
    if (!check.mayBeSent) {
      end.refused = true;
      return end;
    }
  }
  RaiseOpenFileLimit();
  // As many exchanges at once as asked, within the engine's connections and
  // what the open-file limit leaves room for beside what the process holds
  // once the agent has started (its own descriptors included): the rest
  // wait their turn.
  const auto parallelOf = [&]() -> std::size_t {
    const std::size_t asked = settings.parallel == 0 ? entries.size() : settings.parallel;
    std::size_t parallel = std::min<std::size_t>(asked, engine::kMaxConnectionCount);
    const std::size_t limit = OpenFileLimit();
    const std::size_t fit =
        ExchangesThatFit(limit, HeldDescriptors(), DescriptorsPerExchange(settings.command));
    if (fit == 0) throw FleetError(kLimitOf + std::to_string(limit) + kLeavesNoRoom);
    if (fit < parallel && fit < entries.size()) {
      parallel = fit;
      if (report.notice) {
        report.notice(kLimitOf + std::to_string(limit) + kHoldsTheRunTo + std::to_string(fit) +
                      kExchangesAtOnce);
      }
    }
    return parallel;
  };
  bool interrupted = false;
  if (settings.checkOnly || settings.command == Command::kCheck) {
    CheckDevices(settings, parallelOf, board, stop, report, interrupted);
    end.interrupted = interrupted;
    end.result = ResultOf(settings, end, board.Snapshot(), runStarted);
    return end;
  }
  const bool upload = settings.command == Command::kUpload;
  const int code = settings.command == Command::kDownload ? DownloadCommandOf(settings.category)
                   : upload                               ? UploadCommandOf(settings.category)
                                                          : ClearCommandOf(settings.category);

  std::vector<std::unique_ptr<UploadFile>> uploads;
  if (upload) {
    for (const DeviceEntry& entry : entries) {
      uploads.push_back(std::make_unique<UploadFile>(
          UploadFileFor(settings.file, FileLabel(entry), settings.fileByDevice),
          settings.keepPartial));
      end.files.push_back(uploads.back()->Target());
    }
    if (report.temporaries) {
      std::vector<std::string> temporary;
      for (const auto& file : uploads) {
        if (file->IsTemporary()) temporary.push_back(file->WritePath());
      }
      report.temporaries(temporary);
    }
  }

  // One task per attempt; a device's last one is released once it closed.
  struct TaskRelease {
    void operator()(sync::Task* task) const noexcept { sync::DestroyTask(task); }
  };
  std::vector<std::unique_ptr<sync::Task, TaskRelease>> tasks(entries.size());
  Jitter jitter;
  {
    // The agent goes before the tasks: destroying it delivers every
    // remaining close, after which no task is touched again.
    FleetAgent agent(board);
    agent.SetConnectTimeout(settings.connectTimeoutSeconds * kMillisecondsPerSecond);
    if (!agent.Start(nullptr, true)) {
      throw FleetError(std::string(kAgentFailed) + agent.GetLastErrorDesc());
    }
    ExchangeScheduler scheduler(entries.size(), parallelOf());
    // A replacing download clears each device first.
    const bool replace = settings.replace && settings.command == Command::kDownload;
    if (replace) {
      for (std::size_t i = 0; i < entries.size(); ++i) board.SetStep(i, Step::kClear);
    }
    std::vector<bool> clearing(entries.size(), replace);
    // The attempts a device had made before its current step: each step has
    // its own retries.
    std::vector<unsigned> before(entries.size(), 0);
    // Each attempt a new task; an upload's task empties the device's file
    // (the one before it has closed it), so every attempt starts it again.
    const auto startAttempt = [&](std::size_t i) {
      // The task opens its file through the system's narrow calls.
      const std::string file =
          platform::SystemPathOf(upload ? uploads[i]->WritePath() : settings.file);
      const int taskCode = clearing[i] ? ClearCommandOf(settings.category) : code;
      tasks[i].reset(sync::CreateTask(taskCode, file.c_str(), entries[i].host.c_str(),
                                      entries[i].port, static_cast<unsigned>(i), nullptr, false));
      if (!tasks[i]) throw FleetError(kTaskFailed + AddressText(entries[i]));
      board.BeginAttempt(i, tasks[i]->total);
      engine::ConnectionId connection = 0;
      if (agent.ConnectTask(tasks[i].get(), &connection)) {
        board.Connected(i, connection);
        return;
      }
      tasks[i].reset();
      // The engine's table was full for a moment (connections still
      // closing): the device waits its turn, no attempt counted.
      if (agent.GetLastError() == engine::EngineError::kConnectServer &&
          agent.GetConnectionCount() + 1 >= engine::kMaxConnectionCount) {
        board.TakeBackAttempt(i);
        scheduler.Ended(i, Clock::now() + kCapRetry);
        return;
      }
      board.Refused(i, std::to_string(static_cast<int>(agent.GetLastError())) + " " +
                           agent.GetLastErrorDesc());
    };
    while (true) {
      // The attempts that closed first, so that their places (and retries
      // due at once) are taken in the same round.
      const Clock::time_point now = Clock::now();
      for (std::size_t i : board.TakeClosed()) {
        const DeviceProgress progress = board.Device(i);
        // Its close has come: the library no longer touches its task.
        tasks[i].reset();
        // A replacing download's clear finished: the download follows at
        // once, in the device's place.
        if (clearing[i] && !interrupted && ExchangeFinished(progress)) {
          clearing[i] = false;
          before[i] = progress.attempts;
          board.SetStep(i, Step::kDownload);
          startAttempt(i);
          continue;
        }
        std::optional<Clock::time_point> retryAt;
        const unsigned attempts = progress.attempts - before[i];
        if (!interrupted && attempts <= settings.retry.retries &&
            RetryCanFix(OutcomeOf(progress))) {
          retryAt = now + RetryDelay(settings.retry, attempts + 1, jitter.Next());
          board.RetryWait(i, true);
        }
        scheduler.Ended(i, retryAt);
      }
      if (!interrupted) {
        for (std::size_t i : scheduler.Start(now)) startAttempt(i);
      }
      const bool done = scheduler.Done() || (interrupted && scheduler.Open() == 0);
      if (report.tick) report.tick();
      if (done) break;
      if (settings.silenceTimeoutSeconds > 0) {
        CutSilent(agent, board, settings.silenceTimeoutSeconds);
      }
      if (stop.Wait(kTick) && !interrupted) {
        board.Interrupt();
        scheduler.Cancel();
        interrupted = true;
        agent.Stop();
      }
    }
  }
  tasks.clear();  // closes the upload files before they are moved
  // The finished uploads replace their targets; the others are given up.
  const std::vector<DeviceProgress> result = board.Snapshot();
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    try {
      if (Finished(result[i])) {
        uploads[i]->Commit();
      } else {
        uploads[i]->Abandon();
        if (!uploads[i]->Told().empty() && report.notice) report.notice(uploads[i]->Told());
      }
    } catch (const FleetError& e) {
      board.FileFailed(i, e.what());
    }
  }
  end.interrupted = interrupted;
  end.result = ResultOf(settings, end, board.Snapshot(), runStarted);
  return end;
}

}  // namespace yot::fleet
