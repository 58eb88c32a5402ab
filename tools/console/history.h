// The console's history in SQLite: every run with its request, its end and
// its result document, and every device's outcome, kept across restarts.
// The database carries its schema version; one from an older version is
// migrated step by step in one transaction, never dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace yot::console {

// The schema this program writes; older databases are brought up to it.
constexpr int kHistorySchemaVersion = 4;
// The finished runs the history keeps; older ones go, with their devices.
constexpr std::int64_t kHistoryRunsKept = 20000;

struct DeviceOutcome {
  std::string device;  // its name, or its address when it has none
  std::string address;
  bool ok = false;
  std::string reason;  // in words; empty when ok
  int count = 0;
  int total = 0;
  unsigned attempts = 0;
};

struct RunRecord {
  std::int64_t id = 0;
  std::string command;  // download, upload or clear
  std::string category;
  std::string file;
  std::string started;   // UTC, as the result document writes times
  std::string ended;     // empty while it runs
  std::string outcome;   // running, done, failed, refused, interrupted, error
  std::string request;   // the request as JSON
  std::string document;  // the result document; empty when there is none
  std::string message;   // why a run was refused or could not run
  // What the check of a download's data file told (lines it leaves out),
  // one a line as the command line prints them; empty when it told nothing.
  std::string warnings;
  std::vector<DeviceOutcome> devices;
  // The list's counts (Runs); the devices themselves come with Run.
  std::int64_t deviceCount = 0;
  std::int64_t okCount = 0;
};

// The history cannot be read as a database (not one, or damaged).
struct HistoryDamaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A run's warnings as their lines, without line ends, for its JSON.
std::vector<std::string> WarningLines(const std::string& warnings);

class History {
 public:
  // Opens or creates the database at `path` and migrates it; a run that was
  // still "running" when the last console ended is marked "interrupted".
  // Throws std::runtime_error with SQLite's message on failure.
  explicit History(const std::string& path);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  std::int64_t BeginRun(const RunRecord& run);
  // Its id, ended, outcome, document, message, warnings, devices.
  void EndRun(const RunRecord& run);
  std::optional<RunRecord> Run(std::int64_t id);
  // Adds a line to a run's message.
  void NoteRun(std::int64_t id, const std::string& line);
  // Newest first, with the counts of devices and of those that finished,
  // without the devices; with `device` only the runs that device took part in.
  std::vector<RunRecord> Runs(const std::string& device, const std::string& outcome,
                              std::size_t limit);

  // The category a file of the workspace was built or uploaded as.
  void SetFileCategory(const std::string& name, const std::string& category,
                       const std::string& kind);
  struct FileInfo {
    std::string category;
    std::string kind;  // data or upload
  };
  std::optional<FileInfo> File(const std::string& name);

  int SchemaVersion();

 private:
  void Execute(const char* sql);
  void Migrate();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace yot::console
