// The runs of the console: each download, upload or clear runs on the
// command line's own engine of fleet runs (RunFleet, fleet_run.h), so that
// the device-list rules, the scheduler, retries, complete-or-absent files,
// the check before contact, the reasons and the result document are the
// command line's. Its progress is kept per device for the event streams;
// its result document goes into the history with every device's outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history.h"
#include "workspace.h"

namespace yot::console {

struct RunRequest {
  std::string command;               // download, upload or clear
  std::string category;              // tag
  std::string file;                  // a workspace file name; empty for clear
  bool allDevices = false;           // every device of the list
  std::vector<std::string> devices;  // otherwise these, by name (or address)
  std::size_t parallel = 0;
  unsigned retries = 0;
  std::optional<double> retryDelay;
};

// One device's progress as the event stream sends it.
struct DeviceState {
  std::string device;  // its label: name or address
  std::string state = "waiting";
  int count = 0;
  int total = 0;
  std::optional<bool> ok;  // known at the end
  std::string reason;
  std::uint64_t version = 1;  // raised by every change
};

// What an event stream reads of a run since its last look.
struct RunProgress {
  bool ended = false;
  std::string outcome;
  double seconds = 0;
  long long lines = 0;                                       // the sum of every device's count
  std::vector<std::pair<std::size_t, DeviceState>> changed;  // index, state
  std::size_t devices = 0;
  std::uint64_t version = 0;
};

// The journal of an upload run in the scratch folder (run-ID.journal): its
// category, every device's upload file, and each one finished; removed once
// the run is recorded.
constexpr const char* kJournalExtension = ".journal";
constexpr const char* kCategoryLine = "category ";
constexpr const char* kTargetLine = "target ";
constexpr const char* kFinishedLine = "finished ";
// A build's scratch folder in the scratch folder: build-N.
constexpr const char* kBuildFolderPrefix = "build-";

// At the start: the upload files of runs a killed console left behind
// (their temporary files, named in each run's journal): a device's file it
// finished is kept under its name and recorded as an upload, the others are
// removed; the scratch folders of builds it left are removed. Returns what
// it did, one line a run, for the terminal.
std::string RecoverUploads(Workspace& workspace, History& history);

class ConsoleRuns {
 public:
  ConsoleRuns(Workspace& workspace, History& history);
  ~ConsoleRuns();  // interrupts and waits for every run

  // Starts a run; throws RequestError (400 for a bad request, 404 for an
  // unknown device or file, 409 while another run is going on).
  std::int64_t Start(const RunRequest& request);
  // Asks a running run to stop as Ctrl-C would; false when it is not running.
  bool Stop(std::int64_t id);
  // Stops every run and waits until each is recorded.
  void StopAll();

  // Waits until `quietUntil` unless the run ends first, then until it has
  // changed after `seen` (versions per device) or `timeoutMs` passed;
  // returns what changed. nullopt for a run that is not in memory (it ended
  // before this console started: see the history).
  std::optional<RunProgress> Changes(std::int64_t id, std::vector<std::uint64_t>& seen,
                                     int timeoutMs,
                                     std::chrono::steady_clock::time_point quietUntil = {});
  // A running run's state as JSON text; nullopt when it is not running.
  std::optional<std::string> Live(std::int64_t id);
  // A finished run's result the history has not taken yet, and why;
  // nullopt when there is none.
  std::optional<RunRecord> Unrecorded(std::int64_t id, std::string& problem);

 private:
  struct Run;
  void Execute(Run& run);
  void StartJournal(Run& run);
  void ForgetOldRuns();

  Workspace& workspace_;
  History& history_;
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<Run>> runs_;
  bool stopping_ = false;
};

}  // namespace yot::console
