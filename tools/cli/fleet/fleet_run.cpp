// The run of one download, upload or clear over a list of devices: one
// exchange per device on one agent with asynchronous connects, at most
// `parallel` at once, and a failure that a retry can mend tried again after
// its delay as a new task. The tasks' callbacks come on the agent's worker
// threads and update a shared board under its lock; the running thread
// starts the devices the scheduler lets run, hands the board to the
// observer, cuts connections that stay silent and ends when every device is
// done or a stop request ended the run. An upload writes each device's
// records into a temporary file beside the target, which replaces the
// target only once that device's exchange finished; each attempt starts it
// again.
#include "fleet/fleet_run.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "codes/codes.h"
#include "fleet/download_check.h"
#include "fleet/open_files.h"
#include "fleet/scheduler.h"
#include "handles.h"
#include "io/output_file.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 100ms;
constexpr const char* kAgentFailed = "the agent did not start: ";
constexpr const char* kTaskFailed = "cannot create the task for ";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kLimitOf = "the open-file limit of ";
constexpr const char* kHoldsTheRunTo = " holds the run to ";
constexpr const char* kExchangesAtOnce = " exchanges at once";
constexpr const char* kLeavesNoRoom = " leaves no room for an exchange";

// The descriptors an open exchange holds: its connection, and the file of a
// download or upload task (a download counts its lines on one more for a
// moment at its start, one task at a time: the tool's own reserve has it).
std::size_t DescriptorsPerExchange(ExchangeKind kind) {
#if defined(_WIN32)
  return kind == ExchangeKind::kClear ? 0 : 1;  // streams only: sockets do not count
#else
  return kind == ExchangeKind::kClear ? 1 : 2;
#endif
}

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

  void OnCall(std::size_t index, int state, YOTTask& task) {
    // The library's words and its retry answer, once, from the task at its
    // close.
    std::string reason;
    bool canRetry = false;
    if (state == YOT_TASK_CLOSED) {
      reason.resize(static_cast<std::size_t>(YOT_Task_GetReasonText(&task, nullptr, 0)) + 1);
      reason.resize(static_cast<std::size_t>(
          YOT_Task_GetReasonText(&task, reason.data(), static_cast<int>(reason.size()))));
      canRetry = YOT_Task_CanRetry(&task) != 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= devices_.size()) return;
    DeviceProgress& progress = devices_[index];
    progress.state = state;
    if (state != YOT_TASK_CLOSED && !progress.closed) progress.reached = state;
    progress.count = task.count;
    progress.total = task.total;
    progress.error = task.error;
    progress.closeError = task.closeError;
    if (state == YOT_TASK_CLOSED) {
      progress.taskReason = std::move(reason);
      progress.taskCanRetry = canRetry;
    }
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

  // The devices, with their connections, whose callbacks have been quiet
  // for `limit`: a line may still be arriving byte by byte.
  std::vector<std::pair<std::size_t, unsigned>> Quiet(Clock::duration limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<std::size_t, unsigned>> quiet;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const DeviceProgress& progress = devices_[i];
      if (progress.closed || progress.endReceived || progress.cut != ToolCut::kNone ||
          connections_[i] == 0 || now - lastMove_[i] < limit) {
        continue;
      }
      quiet.emplace_back(i, connections_[i]);
    }
    return quiet;
  }

  // The tool cut the device's connection after `seconds` of silence.
  void SilenceCut(std::size_t index, unsigned seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceProgress& progress = devices_[index];
    if (progress.cut != ToolCut::kNone) return;
    progress.cut = ToolCut::kSilence;
    progress.silenceSeconds = seconds;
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

// The task callback has no context argument: each task's user value holds
// the slot of its run's board (several runs may share the process, as in
// the console) and its device's index.
constexpr unsigned kSlotBits = 8;
constexpr unsigned kIndexBits = 32 - kSlotBits;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::size_t kMaxDevices = std::size_t{1} << kIndexBits;
constexpr const char* kTooManyRuns = "too many runs at once";
constexpr const char* kTooManyDevices = "too many devices for one run";

std::array<std::atomic<ProgressBoard*>, kSlots>& Boards() {
  static std::array<std::atomic<ProgressBoard*>, kSlots> boards{};
  return boards;
}

void YOT_CALL OnTaskCall(unsigned int, int state, YOTTask* task, const char*, int) {
  const unsigned slot = task->userValue >> kIndexBits;
  const unsigned index = task->userValue & ((1U << kIndexBits) - 1);
  if (ProgressBoard* board = Boards()[slot].load()) board->OnCall(index, state, *task);
}

// A board in a free slot for the time of one run.
class BoardInstall {
 public:
  explicit BoardInstall(ProgressBoard& board) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      ProgressBoard* none = nullptr;
      if (Boards()[i].compare_exchange_strong(none, &board)) {
        slot_ = static_cast<unsigned>(i);
        return;
      }
    }
    throw ToolError(kTooManyRuns);
  }
  ~BoardInstall() { Boards()[slot_].store(nullptr); }
  BoardInstall(const BoardInstall&) = delete;
  BoardInstall& operator=(const BoardInstall&) = delete;

  unsigned UserValue(std::size_t index) const {
    return (slot_ << kIndexBits) | static_cast<unsigned>(index);
  }

 private:
  unsigned slot_ = 0;
};

int CommandCode(ExchangeKind kind, int category) {
  switch (kind) {
    case ExchangeKind::kDownload:
      return DownloadCommandOf(category);
    case ExchangeKind::kUpload:
      return UploadCommandOf(category);
    case ExchangeKind::kClear:
      return ClearCommandOf(category);
  }
  return 0;
}

// Cuts the connections on which no byte moved for the silence time-out. The
// callbacks come per line; the agent counts bytes, so of the devices whose
// callbacks are quiet it cuts those that are silent in bytes too (a device
// sending a byte every 10 ms is not silent), and those it cut are noted.
void CutSilent(YOT_TcpPullAgent* agent, ProgressBoard& board, const FleetOptions& options) {
  const unsigned seconds = options.silenceTimeoutSeconds;
  std::vector<std::pair<std::size_t, unsigned>> quiet = board.Quiet(std::chrono::seconds(seconds));
  if (quiet.empty()) return;
  std::erase_if(
      quiet, [&](const auto& device) { return YOT_Agent_IsConnected(agent, device.second) != 1; });
  constexpr unsigned kMillisecondsPerSecond = 1000;
  YOT_Agent_DisconnectSilenceConnections(agent, seconds * kMillisecondsPerSecond, 1);
  for (const auto& [index, connection] : quiet) {
    if (YOT_Agent_IsConnected(agent, connection) != 1) board.SilenceCut(index, seconds);
  }
}

// --check: how long a connect may take, as the agent's own connect time-out.
constexpr auto kCheckConnectTimeout = 10s;
constexpr const char* kNotResolved = "could not resolve ";

// One device's check: resolve, connect, close.
struct DeviceCheck {
  explicit DeviceCheck(asio::io_context& io) : resolver(io), socket(io), timer(io) {}
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  bool timedOut = false;
};

// Each device resolved and connected to (at most `parallel` at once), the
// connection closed at once without a command. A device's progress: closed,
// with the end "received" when it was reached, else the reason as the
// library words it for a real run.
void CheckDevices(const std::vector<DeviceEntry>& entries, std::size_t parallel,
                  std::vector<DeviceProgress>& devices, FleetObserver& observer, FleetStop& stop,
                  bool& interrupted) {
  asio::io_context io;
  std::vector<std::unique_ptr<DeviceCheck>> checks(entries.size());
  std::vector<Clock::time_point> started(entries.size());
  std::size_t next = 0;
  std::size_t open = 0;
  const auto finish = [&](std::size_t i, const std::string& reason, int closeError = 0) {
    DeviceProgress& progress = devices[i];
    progress.closeError = closeError;
    progress.closed = true;
    progress.state = YOT_TASK_CLOSED;
    progress.endReceived = reason.empty();
    progress.taskReason = reason;
    progress.seconds = std::chrono::duration<double>(Clock::now() - started[i]).count();
    asio::error_code ignored;
    checks[i]->timer.cancel();
    checks[i]->socket.close(ignored);
    --open;
  };
  const auto start = [&](std::size_t i) {
    ++open;
    started[i] = Clock::now();
    devices[i].attempts = 1;
    checks[i] = std::make_unique<DeviceCheck>(io);
    DeviceCheck& check = *checks[i];
    check.timer.expires_after(kCheckConnectTimeout);
    check.timer.async_wait([&, i](const asio::error_code& ec) {
      if (ec || devices[i].closed) return;
      checks[i]->timedOut = true;
      checks[i]->resolver.cancel();
      asio::error_code ignored;
      checks[i]->socket.cancel(ignored);
    });
    check.resolver.async_resolve(
        entries[i].host, std::to_string(entries[i].port),
        [&, i](const asio::error_code& ec, const asio::ip::tcp::resolver::results_type& results) {
          if (ec || results.empty()) {
            finish(i, kNotResolved + entries[i].host);
            return;
          }
          asio::async_connect(
              checks[i]->socket, results, [&, i](const asio::error_code& connectEc, const auto&) {
                if (!connectEc) {
                  finish(i, "");
                } else {
                  const int code = checks[i]->timedOut
                                       ? asio::error_code(asio::error::timed_out).value()
                                       : connectEc.value();
                  finish(i, "close " + std::to_string(code) + ": " + CloseCodeText(code), code);
                }
              });
        });
  };
  while (true) {
    while (!interrupted && open < parallel && next < entries.size()) start(next++);
    const bool done = open == 0 && (next == entries.size() || interrupted);
    observer.Progress(devices, done);
    if (done) break;
    io.run_for(kTick);
    if (io.stopped()) io.restart();
    if (!interrupted && stop.Wait(0ms)) {
      interrupted = true;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i >= next) devices[i].closed = true;  // never started
        if (!devices[i].closed) devices[i].cut = ToolCut::kInterrupt;
      }
      for (std::size_t i = 0; i < next; ++i) {
        if (checks[i] && !devices[i].closed) {
          checks[i]->resolver.cancel();
          asio::error_code ignored;
          checks[i]->socket.cancel(ignored);
        }
      }
    }
  }
}

// How an attempt ended, in the terms of the retry policy.
AttemptOutcome OutcomeOf(const DeviceProgress& progress) {
  AttemptOutcome outcome;
  outcome.finished = Finished(progress);
  outcome.error = progress.error;
  outcome.taskCanRetry = progress.taskCanRetry;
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

// The result document's content of a run that contacted its devices.
RunResult ResultOf(const FleetOptions& options, const FleetOutcome& outcome,
                   std::chrono::system_clock::time_point started) {
  RunResult run;
  run.command = CommandName(options.kind);
  run.category = std::string(TagOfCategory(options.category));
  run.file = options.file;
  run.started = started;
  run.ended = std::chrono::system_clock::now();
  run.interrupted = outcome.interrupted;
  run.exitCode = kExitOk;
  for (std::size_t i = 0; i < outcome.devices.size(); ++i) {
    const DeviceProgress& progress = outcome.progress[i];
    DeviceResult device;
    device.name = outcome.devices[i].name;
    device.address = AddressText(outcome.devices[i]);
    if (i < outcome.files.size()) device.file = outcome.files[i];
    device.ok = Finished(progress);
    if (!device.ok) run.exitCode = kExitFailed;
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
  if (outcome.interrupted) run.exitCode = kExitInterrupted;
  return run;
}

}  // namespace

const char* CommandName(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::kDownload:
      return "download";
    case ExchangeKind::kUpload:
      return "upload";
    case ExchangeKind::kClear:
      return "clear";
  }
  return "";
}

void FleetStopFlag::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool FleetStopFlag::Requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool FleetStopFlag::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

bool WritesStandardOutput(const std::string& target) {
  return IsStreamTarget(target) && OutputFile(target).IsStandardOutput();
}

std::string UploadFileFor(const std::string& file, const std::string& deviceLabel, bool byDevice) {
  if (!byDevice) return file;
  const std::filesystem::path path(file);
  const std::filesystem::path name = path.filename();
  if (name.empty()) return file + "." + deviceLabel;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  return (path.parent_path() / (stem + "." + deviceLabel + extension)).string();
}

FleetOutcome RunFleet(const FleetOptions& options, FleetObserver& observer, FleetStop& stop) {
  const auto runStarted = std::chrono::system_clock::now();
  FleetOutcome outcome;
  // Two exchanges with one device would clash on it (and, for an upload,
  // on the file): a device named twice is refused.
  RefuseDuplicates(options.devices);
  if (options.devices.size() >= kMaxDevices) throw ToolError(kTooManyDevices);
  const std::string& dataFile = options.dataPath.empty() ? options.file : options.dataPath;
  if (options.kind == ExchangeKind::kDownload &&
      !CheckDownloadFile(dataFile, options.category, options.strict,
                         options.file == "-" ? kStandardInputName : options.file)) {
    outcome.refused = true;
    return outcome;
  }
  outcome.devices = options.devices;
  const std::vector<DeviceEntry>& entries = outcome.devices;

  std::vector<DeviceProgress> devices(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) devices[i].device = Label(entries[i]);
  if (options.checkOnly) {
    // A connection and nothing else per device.
    const std::size_t parallel =
        std::min(options.parallel == 0 ? entries.size() : options.parallel,
                 std::max<std::size_t>(1, ExchangesThatFit(OpenFileLimit(), HeldDescriptors(), 1)));
    CheckDevices(entries, parallel, devices, observer, stop, outcome.interrupted);
    outcome.progress = devices;
    outcome.result = ResultOf(options, outcome, runStarted);
    outcome.result.check = true;
    return outcome;
  }
  const bool upload = options.kind == ExchangeKind::kUpload;
  const int code = CommandCode(options.kind, options.category);

  std::vector<UploadFile> uploads;
  std::vector<std::string> temporary;
  if (upload) {
    for (const DeviceEntry& entry : entries) {
      uploads.push_back(
          PrepareUpload(UploadFileFor(options.file, FileLabel(entry), options.fileByDevice),
                        options.keepPartial));
      outcome.files.push_back(uploads.back().output->Target());
      if (uploads.back().Temporary()) temporary.push_back(uploads.back().written);
    }
    stop.RemoveOnQuit(temporary);
  }

  // One task per attempt; a device's last one is released once it closed.
  std::vector<TaskPtr> tasks(entries.size());
  ProgressBoard board(devices);
  Jitter jitter;
  bool interrupted = false;
  {
    const BoardInstall install(board);
    // The agent goes before the tasks: destroying it delivers every
    // remaining close callback, after which no task is touched again.
    AgentPtr agent(Create_YOT_TcpAgent());
    if (!agent || !YOT_Agent_Start(agent.get(), nullptr, 1)) {
      throw ToolError(std::string(kAgentFailed) +
                      (agent ? YOT_Agent_GetLastErrorDesc(agent.get()) : kNoMemory));
    }
    // As many exchanges at once as the open-file limit leaves room for,
    // beside what the process holds already (the agent's own included).
    std::size_t parallel = options.parallel == 0 ? entries.size() : options.parallel;
    const std::size_t limit = OpenFileLimit();
    const std::size_t fit =
        ExchangesThatFit(limit, HeldDescriptors(), DescriptorsPerExchange(options.kind));
    if (fit == 0) throw ToolError(kLimitOf + std::to_string(limit) + kLeavesNoRoom);
    if (fit < parallel && fit < entries.size()) {
      parallel = fit;
      observer.Notice(kLimitOf + std::to_string(limit) + kHoldsTheRunTo + std::to_string(fit) +
                      kExchangesAtOnce);
    }
    ExchangeScheduler scheduler(entries.size(), parallel);
    // Each attempt a new task; an upload's task empties the device's file
    // (the one before it has closed it), so every attempt starts it again.
    const auto startAttempt = [&](std::size_t i) {
      const std::string& file = upload ? uploads[i].written : dataFile;
      tasks[i].reset(Create_YOTTask(code, file.c_str(), entries[i].host.c_str(), entries[i].port,
                                    install.UserValue(i), OnTaskCall, false));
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
        if (!interrupted && progress.attempts <= options.retry.retries &&
            RetryCanFix(OutcomeOf(progress))) {
          retryAt = now + RetryDelay(options.retry, progress.attempts + 1, jitter.Next());
        }
        scheduler.Ended(i, retryAt);
      }
      if (!interrupted) {
        for (std::size_t i : scheduler.Start(now)) startAttempt(i);
      }
      const bool done = scheduler.Done() || interrupted;
      observer.Progress(board.Snapshot(), done);
      if (done) break;
      if (options.silenceTimeoutSeconds > 0) CutSilent(agent.get(), board, options);
      if (stop.Wait(kTick)) {
        board.Interrupt();
        scheduler.Cancel();
        interrupted = true;
      }
    }
  }
  tasks.clear();  // closes the upload files before they are moved
  SettleUploads(uploads, board);

  outcome.interrupted = interrupted;
  outcome.progress = board.Snapshot();
  outcome.result = ResultOf(options, outcome, runStarted);
  return outcome;
}

}  // namespace yot::cli
