// The history database: the migrations from each older schema, and plain
// prepared statements for the runs, their devices and the files' categories.
#include "history.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace yot::console {
namespace {

// How long a write waits for another program holding the database: short,
// since the requests reading the history wait behind it; a run's end that
// could not be written is written again later.
constexpr int kBusyMilliseconds = 500;
// The constructor stores this text as the message of each run it finds still marked running.
constexpr const char* kInterruptedByEnd = "the console ended while the run was going on";

// Each step takes the schema from version N to N + 1; they run in order
// inside one transaction, so a database is either migrated or left as it was.
constexpr const char* kMigrations[] = {
    // 0 -> 1: the runs and their devices.
    "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL,"
    " category TEXT NOT NULL, file TEXT, started TEXT NOT NULL, ended TEXT,"
    " outcome TEXT NOT NULL, document TEXT);"
    "CREATE TABLE outcomes (run_id INTEGER NOT NULL REFERENCES runs(id), device TEXT NOT NULL,"
    " address TEXT NOT NULL, ok INTEGER NOT NULL, reason TEXT);",
    // 1 -> 2: the request and the refusal message of a run, the counts of
    // each device, the categories of the workspace's files.
    "ALTER TABLE runs ADD COLUMN request TEXT;"
    "ALTER TABLE runs ADD COLUMN message TEXT;"
    "ALTER TABLE outcomes ADD COLUMN count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE outcomes ADD COLUMN total INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE outcomes ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX outcomes_device ON outcomes(device);"
    "CREATE TABLE files (name TEXT PRIMARY KEY, category TEXT NOT NULL, kind TEXT NOT NULL);",
    // 2 -> 3: what the check of a download's data file told, kept with its run.
    "ALTER TABLE runs ADD COLUMN warnings TEXT;",
    // 3 -> 4: a run's outcomes found by the run, and the runs by outcome.
    "CREATE INDEX outcomes_run ON outcomes(run_id);"
    "CREATE INDEX runs_outcome ON runs(outcome);",
};
// Ties the list to the version number: a step added without raising kHistorySchemaVersion, or the
// reverse, does not compile. With the four steps above the version has to be 4.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kHistorySchemaVersion);

// Owns one prepared statement for the length of a scope. Parameters are numbered from 1 and result
// columns from 0, as SQLite counts them. A failed prepare or step throws with the connection's
// message, so callers inside a transaction reach their rollback through the exception.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When the prepare fails SQLite leaves statement_ null, so nothing leaks although the
    // destructor does not run for a constructor that throws.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("history: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound and
    // be gone before Step. The length is passed, so the text need not end in a zero.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // True while a row is at hand.
  bool Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("history: ") + sqlite3_errmsg(db_));
  }
  std::string Text(int column) {
    // The text is fetched before its byte count, the order SQLite asks for, since fetching may
    // convert the value and change its length. NULL becomes an empty string, so callers cannot
    // tell the two apart.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  // NULL reads as 0; Migrate relies on that for a new database.
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// ReadRun takes these columns by position, so a column added or moved here has to change there
// too, and the indexes 11 and 12 that Runs reads after them shift with it.
constexpr const char* kRunColumns =
    "SELECT id, command, category, file, started, ended, outcome, request, document, message, "
    "warnings";

RunRecord ReadRun(Statement& row) {
  RunRecord run;
  run.id = row.Int(0);
  run.command = row.Text(1);
  run.category = row.Text(2);
  run.file = row.Text(3);
  run.started = row.Text(4);
  run.ended = row.Text(5);
  run.outcome = row.Text(6);
  run.request = row.Text(7);
  run.document = row.Text(8);
  run.message = row.Text(9);
  run.warnings = row.Text(10);
  return run;
}

}  // namespace

// Splits at each newline. A final newline adds no empty last line, but an empty line in the middle
// is kept: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> WarningLines(const std::string& warnings) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < warnings.size()) {
    // Without a further newline find returns npos, which min turns into the end of the text; start
    // then passes the end and the loop stops.
    const std::size_t end = std::min(warnings.find('\n', start), warnings.size());
    lines.push_back(warnings.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

History::History(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it has to be closed. The
    // message belongs to that connection, so it is copied first.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("history " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  try {
    // Readers never wait for the writer, and a run's end is one append.
    Execute("PRAGMA journal_mode=WAL");
    Migrate();
    // No run can be going on in this object yet, so a row still marked running was left by an
    // earlier session. Marking it here also makes it count as finished when EndRun drops old runs.
    Statement mark(db_,
                   "UPDATE runs SET outcome = 'interrupted', message = ?1 "
                   "WHERE outcome = 'running'");
    mark.Bind(1, std::string(kInterruptedByEnd)).Step();
  } catch (const std::exception& e) {
    // Read before the close, after which the connection can no longer be asked. The low byte is
    // the primary result code, without the detail of an extended one.
    const int code = sqlite3_errcode(db_) & 0xFF;
    // A constructor that throws gets no destructor call, so the connection is closed here. The
    // statement above is already finalized by the unwinding; an open one would make sqlite3_close
    // refuse.
    sqlite3_close(db_);
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
      throw HistoryDamaged("history " + path + ": " + e.what());
    }
    throw;
  }
}

History::~History() { sqlite3_close(db_); }

// Runs SQL that returns no rows and may hold several statements, as the migrations do; Statement
// would compile only the first. It takes no lock itself: EndRun calls it with mutex_ held, and
// locking again would deadlock.
void History::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("history: " + message);
  }
}

void History::Migrate() {
  // Takes the write lock before the version is read, so two programs opening the same database
  // cannot both see the old version and run the same step.
  Execute("BEGIN IMMEDIATE");
  try {
    Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = 0;
    {
      // max() over an empty table still gives one row, holding NULL, so a new database reads as
      // version 0 and gets every step. The inner block finalizes this read before the schema
      // changes.
      Statement read(db_, "SELECT max(version) FROM schema_version");
      if (read.Step()) version = static_cast<int>(read.Int(0));
    }
    if (version > kHistorySchemaVersion) {
      throw std::runtime_error("history: the database is of a newer console (schema " +
                               std::to_string(version) + ")");
    }
    // The index is the version a step starts from: a database at 2 runs kMigrations[2] and
    // kMigrations[3] and ends at 4.
    for (int step = version; step < kHistorySchemaVersion; ++step) Execute(kMigrations[step]);
    if (version != kHistorySchemaVersion) {
      // Deleting first keeps the table at a single row.
      Execute("DELETE FROM schema_version");
      Statement write(db_, "INSERT INTO schema_version (version) VALUES (?1)");
      write.Bind(1, std::int64_t{kHistorySchemaVersion}).Step();
    }
    Execute("COMMIT");
  } catch (...) {
    // Called directly and not through Execute, so a rollback that fails cannot throw and hide the
    // first error.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int History::SchemaVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(db_, "SELECT max(version) FROM schema_version");
  return read.Step() ? static_cast<int>(read.Int(0)) : 0;
}

// Stores the run as running, whatever run.outcome holds, and returns the new id, which EndRun and
// NoteRun need to find the row.
std::int64_t History::BeginRun(const RunRecord& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement insert(db_,
                   "INSERT INTO runs (command, category, file, started, outcome, request) "
                   "VALUES (?1, ?2, ?3, ?4, 'running', ?5)");
  insert.Bind(1, run.command)
      .Bind(2, run.category)
      .Bind(3, run.file)
      .Bind(4, run.started)
      .Bind(5, run.request)
      .Step();
  // The last row id belongs to the connection, and EndRun's inserts change it too, so it is read
  // while the lock is still held.
  return sqlite3_last_insert_rowid(db_);
}

// Writes the end of a run, its devices and the removal of old runs in one transaction, so a
// failure leaves the row as it was, still running, and the call can be repeated.
void History::EndRun(const RunRecord& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  Execute("BEGIN IMMEDIATE");
  try {
    Statement update(db_,
                     "UPDATE runs SET ended = ?2, outcome = ?3, document = ?4, message = ?5, "
                     "warnings = ?6 WHERE id = ?1");
    update.Bind(1, run.id)
        .Bind(2, run.ended)
        .Bind(3, run.outcome)
        .Bind(4, run.document)
        .Bind(5, run.message)
        .Bind(6, run.warnings)
        .Step();
    // Written again after a failure: the devices once.
    Statement clear(db_, "DELETE FROM outcomes WHERE run_id = ?1");
    clear.Bind(1, run.id).Step();
    for (const DeviceOutcome& device : run.devices) {
      Statement insert(db_,
                       "INSERT INTO outcomes (run_id, device, address, ok, reason, count, total,"
                       " attempts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      insert.Bind(1, run.id)
          .Bind(2, device.device)
          .Bind(3, device.address)
          .Bind(4, std::int64_t{device.ok})
          .Bind(5, device.reason)
          .Bind(6, std::int64_t{device.count})
          .Bind(7, std::int64_t{device.total})
          .Bind(8, std::int64_t{device.attempts})
          .Step();
    }
    // The oldest finished runs beyond those kept go, with their devices.
    Statement oldest(db_,
                     "SELECT id FROM runs WHERE outcome != 'running' ORDER BY id DESC "
                     "LIMIT 1 OFFSET ?1");
    // Skips the newest finished runs that are kept and lands on the first one too many. If 3 were
    // kept and runs 1 to 5 were finished, the row would be 2, and runs 1 and 2 would go. With no
    // such row nothing is deleted.
    oldest.Bind(1, kHistoryRunsKept);
    if (oldest.Step()) {
      const std::int64_t last = oldest.Int(0);
      Statement devices(db_, "DELETE FROM outcomes WHERE run_id <= ?1");
      devices.Bind(1, last).Step();
      // A long run that is still going may have a lower id than the finished ones; the outcome
      // test keeps its row for its own EndRun.
      Statement runs(db_, "DELETE FROM runs WHERE id <= ?1 AND outcome != 'running'");
      runs.Bind(1, last).Step();
    }
    Execute("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Appends one line to the run's message. coalesce is needed because BeginRun leaves the message
// NULL, and NULL joined to text stays NULL. EndRun later replaces the whole message with its own.
void History::NoteRun(std::int64_t id, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_,
                   "UPDATE runs SET message = coalesce(message, '') || ?2 || char(10) "
                   "WHERE id = ?1");
  update.Bind(1, id).Bind(2, line).Step();
}

std::optional<RunRecord> History::Run(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(db_, (std::string(kRunColumns) + " FROM runs WHERE id = ?1").c_str());
  read.Bind(1, id);
  if (!read.Step()) return std::nullopt;
  RunRecord run = ReadRun(read);
  // Row order is the order EndRun inserted them in, so the devices come back as they stood in the
  // record.
  Statement devices(db_,
                    "SELECT device, address, ok, reason, count, total, attempts FROM outcomes "
                    "WHERE run_id = ?1 ORDER BY rowid");
  devices.Bind(1, id);
  while (devices.Step()) {
    DeviceOutcome device;
    device.device = devices.Text(0);
    device.address = devices.Text(1);
    device.ok = devices.Int(2) != 0;
    device.reason = devices.Text(3);
    device.count = static_cast<int>(devices.Int(4));
    device.total = static_cast<int>(devices.Int(5));
    device.attempts = static_cast<unsigned>(devices.Int(6));
    run.devices.push_back(std::move(device));
  }
  return run;
}

// Lists runs newest first with device counts only; the devices vector stays empty, and Run reads
// it for a single run.
std::vector<RunRecord> History::Runs(const std::string& device, const std::string& outcome,
                                     std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One query: each run with its counts, found through the index by run.
  Statement read(db_, (std::string(kRunColumns) +
                       ", (SELECT count(*) FROM outcomes o WHERE o.run_id = runs.id),"
                       " (SELECT count(*) FROM outcomes o WHERE o.run_id = runs.id AND o.ok)"
                       " FROM runs"
                       " WHERE (?1 = '' OR id IN (SELECT run_id FROM outcomes WHERE device = ?1))"
                       " AND (?2 = '' OR outcome = ?2) ORDER BY id DESC LIMIT ?3")
                          .c_str());
  // Each numbered parameter is bound once, though the query uses ?1 and ?2 twice.
  read.Bind(1, device).Bind(2, outcome).Bind(3, static_cast<std::int64_t>(limit));
  std::vector<RunRecord> runs;
  while (read.Step()) {
    RunRecord run = ReadRun(read);
    run.deviceCount = read.Int(11);
    run.okCount = read.Int(12);
    runs.push_back(std::move(run));
  }
  return runs;
}

void History::SetFileCategory(const std::string& name, const std::string& category,
                              const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The name is the primary key, so setting a file again overwrites its category and kind instead
  // of failing or adding a second row.
  Statement write(db_,
                  "INSERT INTO files (name, category, kind) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(name) DO UPDATE SET category = ?2, kind = ?3");
  write.Bind(1, name).Bind(2, category).Bind(3, kind).Step();
}

std::optional<History::FileInfo> History::File(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement read(db_, "SELECT category, kind FROM files WHERE name = ?1");
  read.Bind(1, name);
  // A name that was never set gives nullopt, which differs from a stored row with empty texts.
  if (!read.Step()) return std::nullopt;
  return FileInfo{read.Text(0), read.Text(1)};
}

}  // namespace yot::console
