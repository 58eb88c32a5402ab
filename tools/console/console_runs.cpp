// A run of the console on the command line's engine of fleet runs
// (RunFleet), its progress kept per device for the event streams, its
// result document and every device's outcome put into the history.
#include "console_runs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include "console_server.h"
#include "file_check.h"
#include "io/output_file.h"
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
  // The upload files a device of the run wrote whole: their names, and the
  // journal each name goes to as its device finishes (a console killed
  // during the run finds them there at its next start).
  std::vector<std::string> uploadTargets;  // per device, as in `devices`
  std::vector<bool> journaled;
  std::filesystem::path journal;
  // The result while the history cannot take it, and why; written again
  // until it can.
  std::optional<RunRecord> unrecorded;
  std::string historyProblem;
  bool giveUp = false;  // the console stops: one last try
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
constexpr const char* kNoneChosen =
    "devices: name at least one device, or \"all\" for every device of the list";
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
constexpr const char* kRetrying = "retrying (";
constexpr const char* kHistoryCannotBegin = "the history cannot be written, no run was started: ";
constexpr const char* kHistoryCannotEnd = "the history cannot be written: ";
constexpr const char* kHistoryRetried =
    "; the result is kept here and written again every 5 seconds";
constexpr const char* kRecovered = "the console ended during run ";
constexpr const char* kRecoveredKept = " finished upload files kept, ";
constexpr const char* kRecoveredRemoved = " unfinished ones removed";
constexpr const char* kHistoryLost = "the history never took the result of run ";
constexpr auto kHistoryRetryInterval = std::chrono::seconds(5);
// The finished runs kept in memory besides the one going on.
constexpr std::size_t kRunsInMemory = 8;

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
    // The library names the setting ("retry delay: 0 to 3600 ..."); the
    // refusal names the request's field ("retry_delay: 0 to 3600 ...").
    const auto require = [&](int option, const char* settingName, const char* field, double value) {
      if (!YOT_Fleet_SetOption(check.get(), option, value)) {
        std::string message = YOT_Fleet_GetLastError(check.get());
        const std::string prefix = std::string(settingName) + ": ";
        if (message.rfind(prefix, 0) == 0) message = field + (": " + message.substr(prefix.size()));
        throw RequestError{400, message};
      }
    };
    require(YOT_FLEET_PARALLEL, "parallel", "parallel", static_cast<double>(request.parallel));
    require(YOT_FLEET_RETRIES, "retries", "retries", request.retries);
    if (request.retryDelay) {
      require(YOT_FLEET_RETRY_DELAY, "retry delay", "retry_delay", *request.retryDelay);
    }
  }
  if (!request.allDevices && request.devices.empty()) throw RequestError{400, kNoneChosen};
  auto run = std::make_shared<Run>();
  run->request = request;
  if (request.command != "clear") {
    if (request.file.empty()) throw RequestError{400, kNeedsFile};
    run->target = request.command == "download" ? workspace_.ReadPath(request.file)
                                                : workspace_.WritePath(request.file);
  }
  std::vector<cli::DeviceEntry> all;
  try {
    all = workspace_.Devices();
  } catch (const cli::ToolError& e) {
    throw RequestError{422, e.what()};
  }
  if (request.allDevices) {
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
  if (request.command == "upload") {
    // Each device's file (STEM.NAME.EXT with several) is a plain file of the
    // workspace and none of the console's own, before any device is contacted.
    // The library names them, as the run will write them.
    cli::FleetOptions naming;
    naming.kind = cli::ExchangeKind::kUpload;
    naming.devices = run->devices;
    naming.file = request.file;
    naming.fileByDevice = run->devices.size() > 1;
    try {
      run->uploadTargets = cli::UploadFilesOf(naming);
    } catch (const cli::ToolError& e) {
      throw RequestError{400, e.what()};
    }
    for (const std::string& target : run->uploadTargets) workspace_.WritePath(target);
    run->journaled.assign(run->uploadTargets.size(), false);
  }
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
  try {
    run->id = history_.BeginRun(record);
  } catch (const std::exception& e) {
    throw RequestError{503, kHistoryCannotBegin + std::string(e.what())};
  }
  if (request.command == "upload") StartJournal(*run);
  ForgetOldRuns();
  runs_[run->id] = run;
  run->thread = std::thread([this, run] { Execute(*run); });
  return run->id;
}

namespace {

// A line of the run's journal: the upload file a device finished, so that
// a console killed before the run's end keeps it at its next start.
void JournalFinished(const fs::path& journal, const std::string& target) {
  if (journal.empty()) return;
  std::FILE* file = std::fopen(journal.string().c_str(), "ab");
  if (file == nullptr) return;
  const std::string line = kFinishedLine + target + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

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
      // A retry is told as one, not as a failure: "retrying (attempt 2 of 3)".
      if (!progress.closed && progress.attempts > 1) {
        const std::string attempt = "attempt " + std::to_string(progress.attempts) + " of " +
                                    std::to_string(run_.request.retries + 1);
        name = progress.count == 0 ? kRetrying + attempt + ")" : name + " (" + attempt + ")";
      }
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
      if (ok && *ok && i < run_.journaled.size() && !run_.journaled[i]) {
        run_.journaled[i] = true;
        JournalFinished(run_.journal, run_.uploadTargets[i]);
      }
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
  std::vector<std::string> uploaded;  // the upload files written whole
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
            uploaded.push_back(fs::path(outcome.files[i]).filename().string());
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
  // The history may not take it now (another program holds it, the disk is
  // full or read-only): the result stays here, is shown with why, and is
  // written again until it is.
  const auto write = [&]() -> std::string {
    try {
      history_.EndRun(record);
      for (const std::string& name : uploaded) {
        history_.SetFileCategory(name, run.request.category, kUploadKind);
      }
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  std::string problem = write();
  std::unique_lock<std::mutex> lock(run.mutex);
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
  while (!problem.empty()) {
    run.unrecorded = record;
    run.historyProblem = kHistoryCannotEnd + problem + kHistoryRetried;
    run.changed.notify_all();
    const bool last = run.changed.wait_for(lock, kHistoryRetryInterval, [&] { return run.giveUp; });
    lock.unlock();
    problem = write();
    lock.lock();
    if (last && !problem.empty()) {
      cli::WriteOut(stderr,
                    std::string(kHistoryLost) + std::to_string(run.id) + ": " + problem + "\n");
      break;
    }
  }
  if (problem.empty()) {
    run.unrecorded.reset();
    run.historyProblem.clear();
    // Recorded: the journal of its finished uploads is no longer needed.
    std::error_code ec;
    if (!run.journal.empty()) fs::remove(run.journal, ec);
  }
  run.changed.notify_all();
}

void ConsoleRuns::StartJournal(Run& run) {
  run.journal = workspace_.Scratch() / ("run-" + std::to_string(run.id) + kJournalExtension);
  std::string text = kCategoryLine + run.request.category + "\n";
  for (const std::string& target : run.uploadTargets) text += kTargetLine + target + "\n";
  try {
    cli::WriteFileBytes(run.journal.string(), text);
  } catch (const cli::ToolError&) {
    run.journal.clear();  // the run goes on; a kill loses its leftovers' names
  }
}

void ConsoleRuns::ForgetOldRuns() {
  // Called with mutex_ held: the finished and recorded runs beyond the
  // newest few leave memory (the history keeps them).
  std::size_t kept = 0;
  for (auto it = runs_.rbegin(); it != runs_.rend();) {
    Run& run = *it->second;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      done = run.ended && !run.unrecorded;
    }
    if (!done || ++kept <= kRunsInMemory) {
      ++it;
      continue;
    }
    if (run.thread.joinable()) run.thread.join();
    it = std::make_reverse_iterator(runs_.erase(std::next(it).base()));
  }
}

std::optional<RunRecord> ConsoleRuns::Unrecorded(std::int64_t id, std::string& problem) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = runs_.find(id);
    if (found == runs_.end()) return std::nullopt;
    run = found->second;
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  problem = run->historyProblem;
  return run->unrecorded;
}

namespace {

// The tool's temporary files of `target` in `folder`: ".TARGET.XXXXXX.tmp",
// newest first.
std::vector<fs::path> TemporaryFiles(const fs::path& folder, const std::string& target) {
  const std::string prefix = "." + target + ".";
  const std::string suffix = ".tmp";
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
      found.emplace_back(entry.last_write_time(ec), entry.path());
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [time, path] : found) paths.push_back(std::move(path));
  return paths;
}

}  // namespace

std::string RecoverUploads(Workspace& workspace, History& history) {
  std::string told;
  std::error_code ec;
  // The scratch folders of builds a killed console left: nothing to keep.
  for (const fs::directory_entry& entry : fs::directory_iterator(workspace.Scratch(), ec)) {
    if (entry.path().filename().string().rfind(kBuildFolderPrefix, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(workspace.Scratch(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("run-", 0) != 0 || entry.path().extension() != kJournalExtension) continue;
    std::int64_t id = 0;
    try {
      id = std::stoll(name.substr(4));
    } catch (const std::exception&) {
      continue;
    }
    std::string category;
    std::vector<std::string> targets;
    std::set<std::string> finished;
    std::string text;
    try {
      text = cli::ReadFileBytes(entry.path().string());
    } catch (const cli::ToolError&) {
      continue;
    }
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const auto value = [&](const char* key) {
        return line.rfind(key, 0) == 0 ? std::optional<std::string>(line.substr(std::strlen(key)))
                                       : std::nullopt;
      };
      if (auto v = value(kCategoryLine)) category = *v;
      if (auto v = value(kTargetLine)) targets.push_back(*v);
      if (auto v = value(kFinishedLine)) finished.insert(*v);
    }
    std::size_t kept = 0;
    std::size_t removed = 0;
    for (const std::string& target : targets) {
      std::vector<fs::path> temporary = TemporaryFiles(workspace.Folder(), target);
      if (temporary.empty()) continue;
      bool keep = finished.count(target) > 0;
      if (keep) {
        try {
          const fs::path path = workspace.WritePath(target);
          fs::rename(temporary.front(), path, ec);
          keep = !ec;
        } catch (const RequestError&) {
          keep = false;  // the name became a link or one of the console's own
        }
      }
      if (keep) {
        ++kept;
        temporary.erase(temporary.begin());
        try {
          history.SetFileCategory(target, category, kUploadKind);
        } catch (const std::exception&) {
          // Kept under its name; its category is given with ?category=.
        }
      }
      for (const fs::path& path : temporary) {
        if (fs::remove(path, ec)) ++removed;
      }
    }
    const std::string line = kRecovered + std::to_string(id) + ": " + std::to_string(kept) +
                             kRecoveredKept + std::to_string(removed) + kRecoveredRemoved;
    try {
      history.NoteRun(id, line);
    } catch (const std::exception&) {
      // Told on the terminal below all the same.
    }
    told += line + "\n";
    fs::remove(entry.path(), ec);
  }
  return told;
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
  for (const auto& run : runs) {
    Stop(run->id);
    std::lock_guard<std::mutex> lock(run->mutex);
    run->giveUp = true;
    run->changed.notify_all();
  }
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
    json device = {{"name", state.device},
                   {"state", state.state},
                   {"count", state.count},
                   {"total", state.total}};
    // Known once the device's exchange closed, as the event stream tells it.
    if (state.ok) {
      device["ok"] = *state.ok;
      device["reason"] = state.reason;
    }
    devices.push_back(std::move(device));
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
