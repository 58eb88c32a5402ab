// A run as a child process of the tool's own command, its progress lines
// turned into per-device states, its result document into the history.
#include "console_runs.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "child_process.h"
#include "result_document.h"
#include "retry_policy.h"
#include "tool_support.h"

namespace yot::console {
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
constexpr const char* kTooManyRetries = "retries: at most ";
constexpr const char* kStoppedBeforeStart = "stopped before any device was contacted";
// The command line's own word for a device its stop request ended.
constexpr const char* kInterruptedReason = "interrupted";
constexpr const char* kNoDocument = "the run ended without a result: ";

// The command line's plain progress line of one device:
// "LABEL COUNT/TOTAL lines RATE lines/s STATE".
const std::regex& ProgressLine() {
  static const std::regex line(R"(^(\S+) (\d+)/(\d+|\?) lines? [0-9.]+ lines/s (.+)$)");
  return line;
}

}  // namespace

struct ConsoleRuns::Run {
  std::int64_t id = 0;
  RunRequest request;
  std::vector<cli::DeviceEntry> devices;
  fs::path target;  // the data file or the upload target
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeviceState> states;
  std::map<std::string, std::size_t> byLabel;
  std::uint64_t version = 0;
  std::unique_ptr<ChildProcess> child;
  bool stopRequested = false;
  bool ended = false;
  std::string outcome = "running";
  Clock::time_point started = Clock::now();
  std::thread thread;
};

ConsoleRuns::ConsoleRuns(Workspace& workspace, History& history, std::string program)
    : workspace_(workspace), history_(history), program_(std::move(program)) {}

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
  if (request.retries > cli::kMaxRetries) {
    throw RequestError{400, kTooManyRetries + std::to_string(cli::kMaxRetries)};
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
    run->byLabel[state.device] = run->states.size();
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

void ConsoleRuns::Execute(Run& run) {
  const std::string stem = (workspace_.Scratch() / ("run-" + std::to_string(run.id))).string();
  const std::string hostsPath = stem + ".hosts";
  const std::string jsonPath = stem + ".json";
  RunRecord record;
  record.id = run.id;
  try {
    cli::WriteFileBytes(hostsPath, HostsText(run.devices));
    std::error_code ec;
    fs::remove(jsonPath, ec);
    std::vector<std::string> arguments = {run.request.command,
                                          "--category",
                                          run.request.category,
                                          "--hosts",
                                          hostsPath,
                                          "--parallel",
                                          std::to_string(run.request.parallel),
                                          "--retries",
                                          std::to_string(run.request.retries),
                                          "--json",
                                          jsonPath};
    if (run.request.retryDelay) {
      arguments.push_back("--retry-delay");
      arguments.push_back(std::to_string(*run.request.retryDelay));
    }
    if (!run.target.empty()) arguments.push_back(run.target.string());
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      run.child = std::make_unique<ChildProcess>(program_, arguments);
      if (run.stopRequested) run.child->Interrupt();
    }
    const int exitCode = run.child->Finish([&run](const std::string& line) {
      std::smatch match;
      if (!std::regex_match(line, match, ProgressLine())) return;
      std::lock_guard<std::mutex> lock(run.mutex);
      const auto found = run.byLabel.find(match[1].str());
      if (found == run.byLabel.end()) return;
      DeviceState& state = run.states[found->second];
      state.count = std::stoi(match[2].str());
      if (match[3].str() != "?") state.total = std::stoi(match[3].str());
      state.state = match[4].str();
      state.version = ++run.version;
      run.changed.notify_all();
    });
    std::string document;
    if (fs::exists(jsonPath, ec)) document = cli::ReadFileBytes(jsonPath);
    record.ended = cli::UtcTimeText(std::chrono::system_clock::now());
    bool stopRequested = false;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      stopRequested = run.stopRequested;
    }
    if (document.empty() && stopRequested) {
      // Stopped before the command took over Ctrl-C: no device was
      // contacted yet (the command checks its file and its devices first).
      record.outcome = "interrupted";
      record.message = kStoppedBeforeStart;
      for (const cli::DeviceEntry& device : run.devices) {
        DeviceOutcome outcome;
        outcome.device = cli::Label(device);
        outcome.address = cli::AddressText(device);
        outcome.reason = kInterruptedReason;
        record.devices.push_back(outcome);
      }
    } else if (document.empty()) {
      record.outcome = "refused";
      record.message = run.child->ErrorText();
      if (record.message.empty()) record.message = kNoDocument + std::to_string(exitCode);
    } else {
      const json parsed = json::parse(document);
      record.document = document;
      record.outcome = parsed.value("interrupted", false) ? "interrupted"
                       : exitCode == cli::kExitOk         ? "done"
                                                          : "failed";
      record.message = run.child->ErrorText();
      for (const json& device : parsed.at("devices")) {
        DeviceOutcome outcome;
        const std::string address = device.value("address", "");
        outcome.device = device["name"].is_string() ? device["name"].get<std::string>() : address;
        outcome.address = address;
        outcome.ok = device.value("result", "") == "ok";
        outcome.reason = device["reason"].is_string() ? device["reason"].get<std::string>() : "";
        outcome.count = device.value("count", 0);
        outcome.total = device.value("total", 0);
        outcome.attempts = device.value("attempts", 0u);
        if (device["file"].is_string()) {
          const std::string name = fs::path(device["file"].get<std::string>()).filename().string();
          history_.SetFileCategory(name, run.request.category, "upload");
        }
        record.devices.push_back(outcome);
      }
    }
  } catch (const std::exception& e) {
    record.ended = cli::UtcTimeText(std::chrono::system_clock::now());
    record.outcome = "error";
    record.message = e.what();
  }
  history_.EndRun(record);
  std::lock_guard<std::mutex> lock(run.mutex);
  for (const DeviceOutcome& outcome : record.devices) {
    const auto found = run.byLabel.find(outcome.device);
    if (found == run.byLabel.end()) continue;
    DeviceState& state = run.states[found->second];
    state.ok = outcome.ok;
    state.reason = outcome.reason;
    state.count = outcome.count;
    state.total = outcome.total;
    state.state = outcome.ok ? "finished" : "failed";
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
  run->stopRequested = true;
  if (run->child) run->child->Interrupt();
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
                                                int timeoutMs) {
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
              {"devices", devices}}
      .dump();
}

}  // namespace yot::console
