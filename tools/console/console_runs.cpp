// A run of the console on the command line's engine of fleet runs
// (RunFleet), its progress kept per device for the event streams, its
// result document and every device's outcome put into the history.
#include "console_runs.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "file_check.h"
#include "io/tool_support.h"
#include "runs/fleet_run.h"
#include "runs/progress.h"
#include "runs/retry_policy.h"
#include "yotsync.h"

namespace yot::console {

// What one run shares between the thread that runs it, the requests that
// stop it and the event streams that follow it.
struct ConsoleRunState {
  std::int64_t id = 0;
  RunRequest request;
  std::vector<cli::DeviceEntry> devices;
  std::filesystem::path target;  // the data file or the upload target
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeviceState> states;  // per device, as in `devices`
  std::uint64_t version = 0;
  std::string notices;   // what the run said about itself as a whole
  std::string warnings;  // what the check of a download's data file told
  cli::FleetStopFlag stop;
  bool ended = false;
  std::string outcome = "running";
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::thread thread;
};

struct ConsoleRuns::Run : ConsoleRunState {};

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kBadCommand = "command: download, upload or clear";
constexpr const char* kNeedsFile = "a download or an upload needs a file";
constexpr const char* kNoDevices = "the device list is empty: add devices first";
constexpr const char* kUnknownDevice = "no such device in the list: ";
constexpr const char* kBusy = "another run is going on";
constexpr const char* kStopping = "the console is stopping";
constexpr const char* kRefusedByCheck = "the data file was refused before any device was contacted";
constexpr const char* kNoMemory = "out of memory";
// The outcomes of a run, as the history keeps them.
constexpr const char* kDone = "done";
constexpr const char* kFailedRun = "failed";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kRefused = "refused";
constexpr const char* kError = "error";
// A device's state as the page shows it, beside the task states' names.
constexpr const char* kWaiting = "waiting";
constexpr const char* kFinished = "finished";
constexpr const char* kFailed = "failed";
constexpr const char* kUploadKind = "upload";

}  // namespace

ConsoleRuns::ConsoleRuns(Workspace& workspace, History& history)
    : workspace_(workspace), history_(history) {}

ConsoleRuns::~ConsoleRuns() { StopAll(); }

std::int64_t ConsoleRuns::Start(const RunRequest& request) {
  if (request.command != "download" && request.command != "upload" && request.command != "clear") {
    throw RequestError{400, kBadCommand};
  }
  try {
    cli::CategoryOfTag(request.category);
  } catch (const cli::ToolError& e) {
    throw RequestError{400, e.what()};
  }
  // The run's settings by the library's own ranges, as the command line
  // has them (retries 0..100, a retry delay of 0..3600 s).
  {
    std::unique_ptr<YOTFleet, void (*)(YOTFleet*)> check(
        Create_YOTFleet(), [](YOTFleet* fleet) { Destroy_YOTFleet(fleet); });
    if (!check) throw std::bad_alloc();
    const auto require = [&](int option, double value) {
      if (!YOT_Fleet_SetOption(check.get(), option, value)) {
        throw RequestError{400, YOT_Fleet_GetLastError(check.get())};
      }
    };
    require(YOT_FLEET_PARALLEL, static_cast<double>(request.parallel));
    require(YOT_FLEET_RETRIES, request.retries);
    if (request.retryDelay) require(YOT_FLEET_RETRY_DELAY, *request.retryDelay);
  }
  auto run = std::make_shared<Run>();
  run->request = request;
  if (request.command != "clear") {
    if (request.file.empty()) throw RequestError{400, kNeedsFile};
    run->target = workspace_.FilePath(request.file, request.command == "download");
  }
  std::vector<cli::DeviceEntry> all;
  try {
    all = workspace_.Devices();
  } catch (const cli::ToolError& e) {
    throw RequestError{422, e.what()};
  }
  if (request.devices.empty()) {
    run->devices = all;
  } else {
    for (const std::string& wanted : request.devices) {
      const auto found = std::find_if(all.begin(), all.end(), [&](const cli::DeviceEntry& d) {
        return cli::Label(d) == wanted || cli::AddressText(d) == wanted;
      });
      if (found == all.end()) throw RequestError{404, kUnknownDevice + wanted};
      run->devices.push_back(*found);
    }
  }
  if (run->devices.empty()) throw RequestError{422, kNoDevices};
  for (const cli::DeviceEntry& device : run->devices) {
    DeviceState state;
    state.device = cli::Label(device);
    run->states.push_back(state);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) throw RequestError{503, kStopping};
  for (const auto& [id, other] : runs_) {
    std::lock_guard<std::mutex> otherLock(other->mutex);
    if (!other->ended) throw RequestError{409, kBusy};
  }
  RunRecord record;
  record.command = request.command;
  record.category = request.category;
  record.file = request.file;
  record.started = cli::UtcTimeText(std::chrono::system_clock::now());
  json requestJson = {{"command", request.command},
                      {"category", request.category},
                      {"file", request.file},
                      {"parallel", request.parallel},
                      {"retries", request.retries}};
  json names = json::array();
  for (const DeviceState& state : run->states) names.push_back(state.device);
  requestJson["devices"] = names;
  record.request = requestJson.dump();
  run->id = history_.BeginRun(record);
  runs_[run->id] = run;
  run->thread = std::thread([this, run] { Execute(*run); });
  return run->id;
}

namespace {

// The run's progress, as RunFleet reports it about ten times a second,
// copied into the states the event streams read.
class RunObserver : public cli::FleetObserver {
 public:
  explicit RunObserver(ConsoleRunState& run) : run_(run) {}

  void Progress(const std::vector<cli::DeviceProgress>& devices, bool) override {
    std::lock_guard<std::mutex> lock(run_.mutex);
    for (std::size_t i = 0; i < devices.size() && i < run_.states.size(); ++i) {
      const cli::DeviceProgress& progress = devices[i];
      DeviceState& state = run_.states[i];
      std::string name = progress.attempts == 0 ? kWaiting : cli::StateName(progress.state);
      std::optional<bool> ok;
      std::string reason;
      if (progress.closed) {
        ok = cli::Finished(progress);
        reason = cli::Reason(progress);
        name = *ok ? kFinished : kFailed;
      }
      if (state.count == progress.count && state.total == progress.total && state.state == name &&
          state.ok == ok && state.reason == reason) {
        continue;
      }
      state.count = progress.count;
      state.total = progress.total;
      state.state = name;
      state.ok = ok;
      state.reason = reason;
      state.version = ++run_.version;
    }
    run_.changed.notify_all();
  }

  void Notice(const std::string& text) override {
    std::lock_guard<std::mutex> lock(run_.mutex);
    run_.notices += text + "\n";
  }

  // Kept with the run, for its record and its page, not told on the
  // console's own terminal.
  void DataFileCheck(const std::string& told) override {
    std::lock_guard<std::mutex> lock(run_.mutex);
    run_.warnings += told;
  }

 private:
  ConsoleRunState& run_;
};

// The refusals of a download's data file, each with its line, in the
// library's words; empty when the file may be sent.
std::string DataFileRefusals(const fs::path& file, int category, const std::string& shownName) {
  const FileCheckResult check = CheckDataFile(file, category);
  if (!check.refused) return "";
  std::string refusals;
  for (const FileCheckIssue& issue : check.issues) {
    refusals += shownName + (issue.line > 0 ? ":" + std::to_string(issue.line) : "") + ": " +
                issue.message + "\n";
  }
  return refusals;
}

}  // namespace

void ConsoleRuns::Execute(Run& run) {
  RunRecord record;
  record.id = run.id;
  try {
    cli::FleetOptions options;
    options.kind = run.request.command == "download" ? cli::ExchangeKind::kDownload
                   : run.request.command == "upload" ? cli::ExchangeKind::kUpload
                                                     : cli::ExchangeKind::kClear;
    options.category = cli::CategoryOfTag(run.request.category);
    options.devices = run.devices;
    options.file = run.target.string();
    if (options.kind == cli::ExchangeKind::kDownload) {
      // The check's messages name the file as the workspace does.
      options.file = run.request.file;
      options.dataPath = run.target.string();
    }
    // One device writes the file itself; several each their STEM.NAME.EXT.
    options.fileByDevice = run.devices.size() > 1;
    options.parallel = run.request.parallel;
    options.retry.retries = run.request.retries;
    if (run.request.retryDelay) options.retry.delaySeconds = *run.request.retryDelay;
    std::string refusals;
    if (options.kind == cli::ExchangeKind::kDownload) {
      refusals = DataFileRefusals(run.target, options.category, run.request.file);
    }
    if (!refusals.empty()) {
      record.outcome = kRefused;
      record.message = refusals;
    } else {
      RunObserver observer(run);
      const cli::FleetOutcome outcome = cli::RunFleet(options, observer, run.stop);
      if (outcome.refused) {
        record.outcome = kRefused;
        record.message = kRefusedByCheck;
      } else {
        record.document = outcome.document;
        record.outcome = outcome.interrupted                ? kInterrupted
                         : outcome.exitCode == cli::kExitOk ? kDone
                                                            : kFailedRun;
        for (std::size_t i = 0; i < outcome.devices.size(); ++i) {
          const cli::DeviceProgress& progress = outcome.progress[i];
          DeviceOutcome device;
          device.device = cli::Label(outcome.devices[i]);
          device.address = cli::AddressText(outcome.devices[i]);
          device.ok = cli::Finished(progress);
          device.reason = cli::Reason(progress);
          device.count = progress.count;
          device.total = progress.total;
          device.attempts = progress.attempts;
          record.devices.push_back(std::move(device));
          std::error_code ec;
          if (i < outcome.files.size() && fs::exists(outcome.files[i], ec)) {
            history_.SetFileCategory(fs::path(outcome.files[i]).filename().string(),
                                     run.request.category, kUploadKind);
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    record.outcome = kError;
    record.message = kNoMemory;
  } catch (const std::exception& e) {
    record.outcome = kError;
    record.message = e.what();
  }
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.notices.empty()) record.message += run.notices;
    record.warnings = run.warnings;
  }
  record.ended = cli::UtcTimeText(std::chrono::system_clock::now());
  history_.EndRun(record);
  std::lock_guard<std::mutex> lock(run.mutex);
  for (std::size_t i = 0; i < record.devices.size() && i < run.states.size(); ++i) {
    const DeviceOutcome& outcome = record.devices[i];
    DeviceState& state = run.states[i];
    state.ok = outcome.ok;
    state.reason = outcome.reason;
    state.count = outcome.count;
    state.total = outcome.total;
    state.state = outcome.ok ? kFinished : kFailed;
    state.version = ++run.version;
  }
  run.outcome = record.outcome;
  run.ended = true;
  ++run.version;
  run.changed.notify_all();
}

bool ConsoleRuns::Stop(std::int64_t id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return false;
    run = found->second;
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  if (run->ended) return false;
  run->stop.Request();
  return true;
}

void ConsoleRuns::StopAll() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& [id, run] : runs_) runs.push_back(run);
  }
  for (const auto& run : runs) Stop(run->id);
  for (const auto& run : runs) {
    if (run->thread.joinable()) run->thread.join();
  }
}

std::optional<RunProgress> ConsoleRuns::Changes(std::int64_t id, std::vector<std::uint64_t>& seen,
                                                int timeoutMs, Clock::time_point quietUntil) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return std::nullopt;
    run = found->second;
  }
  std::unique_lock<std::mutex> lock(run->mutex);
  seen.resize(run->states.size(), 0);
  const auto anyNew = [&] {
    if (run->ended) return true;
    for (std::size_t i = 0; i < run->states.size(); ++i) {
      if (run->states[i].version > seen[i]) return true;
    }
    return false;
  };
  // The end is told at once; progress at most once per quiet interval.
  run->changed.wait_until(lock, quietUntil, [&] { return run->ended; });
  run->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), anyNew);
  RunProgress progress;
  progress.ended = run->ended;
  progress.outcome = run->outcome;
  progress.seconds = std::chrono::duration<double>(Clock::now() - run->started).count();
  progress.devices = run->states.size();
  progress.version = run->version;
  for (std::size_t i = 0; i < run->states.size(); ++i) {
    const DeviceState& state = run->states[i];
    progress.lines += state.count;
    if (state.version > seen[i]) {
      progress.changed.emplace_back(i, state);
      seen[i] = state.version;
    }
  }
  return progress;
}

std::optional<std::string> ConsoleRuns::Live(std::int64_t id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return std::nullopt;
    run = found->second;
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  if (run->ended) return std::nullopt;
  json devices = json::array();
  for (const DeviceState& state : run->states) {
    devices.push_back({{"name", state.device},
                       {"state", state.state},
                       {"count", state.count},
                       {"total", state.total}});
  }
  return json{{"id", id},
              {"outcome", "running"},
              {"command", run->request.command},
              {"category", run->request.category},
              {"file", run->request.file},
              {"warnings", WarningLines(run->warnings)},
              {"devices", devices}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace yot::console
