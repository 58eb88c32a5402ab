// The run of one download, upload or clear over a list of devices for every
// front end of the tool (the command line, the console), on the library's
// fleet (YOTFleet): the checks before contact, the scheduler, retries, the
// silence cut, complete-or-absent upload files, the words of each outcome
// and the result document are the library's. The front end passes its
// options, watches progress through an observer, asks for a stop through a
// FleetStop and gets the devices' outcome and the result document back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "runs/progress.h"
#include "runs/retry_policy.h"
#include "runs/targets.h"

namespace yot::cli {

enum class ExchangeKind { kDownload, kUpload, kClear };

// The name of the command: "download", "upload" or "clear".
const char* CommandName(ExchangeKind kind);

struct FleetOptions {
  ExchangeKind kind = ExchangeKind::kDownload;
  int category = 1;                  // 1..21
  std::vector<DeviceEntry> devices;  // in their order; checked for duplicates by the run
  std::string file;                  // download: the data file; upload: the file or its pattern
  // download: where the data file's bytes are read when not from `file` (a
  // copy of a stream such as standard input); empty: `file` itself
  std::string dataPath;
  // upload: every device's file is STEM.LABEL.EXT (devices from a hosts
  // file); otherwise only when there are several devices
  bool fileByDevice = false;
  unsigned silenceTimeoutSeconds = 30;  // 0: never cut a silent connection
  bool keepPartial = false;             // upload: an unfinished file is kept as FILE.partial
  bool strict = false;                  // download: lines the download leaves out refuse the file
  bool replace = false;                 // download: each device cleared first
  std::size_t parallel = 0;             // exchanges open at once; 0: all
  RetryPolicy retry;
  // Only check: every input read and checked, each device resolved and
  // connected to and the connection closed without a command; nothing is
  // sent and no file written.
  bool checkOnly = false;
};

// What a front end shows of a run. Called on the thread that runs it.
class FleetObserver {
 public:
  virtual ~FleetObserver() = default;
  // Every device's progress, about ten times a second; `last` once, when
  // every device is done or a stop ended the run.
  virtual void Progress(const std::vector<DeviceProgress>& devices, bool last) = 0;
  // A note about the run as a whole (a limit that holds it back), each once.
  virtual void Notice(const std::string& text) = 0;
  // What the check of a download's data file told before any device was
  // contacted (the lines it leaves out, or why it refuses the file): the
  // lines of DownloadCheck::told, once, when there is anything to tell. The
  // command line prints them on stderr; the console keeps them with the run.
  virtual void DataFileCheck(const std::string& told) = 0;
};

// How a front end asks a run to stop. Wait is called on the running thread.
class FleetStop {
 public:
  virtual ~FleetStop() = default;
  // Waits up to `timeout` for a stop request; true once one has come.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // The temporary files the run has not committed yet, for a front end that
  // can end the process at once (a second Ctrl-C); replaces the last list.
  virtual void RemoveOnQuit(const std::vector<std::string>& paths) { (void)paths; }
};

// A stop request any thread can make (the console's stop button).
class FleetStopFlag : public FleetStop {
 public:
  void Request();
  bool Requested();
  bool Wait(std::chrono::milliseconds timeout) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

struct FleetOutcome {
  // The download data file was refused before any device was contacted
  // (the check told the observer why); nothing else is set.
  bool refused = false;
  bool interrupted = false;
  std::vector<DeviceEntry> devices;
  std::vector<DeviceProgress> progress;  // per device, as in `devices`
  std::vector<std::string> files;        // upload: each device's target; else empty
  // The result document (JSON text) and the run's exit code (kExitOk,
  // kExitFailed, kExitInterrupted); the front end writes it where it goes.
  std::string document;
  int exitCode = 0;
};

// The run. Throws ToolError for a fault of the run's own before any device
// is contacted (a device named twice, a data file that cannot be read, a
// setting out of the library's range, the agent that did not start).
FleetOutcome RunFleet(const FleetOptions& options, FleetObserver& observer, FleetStop& stop);

// True when an upload into `target` writes to the tool's standard output
// ("-", /dev/stdout): then stdout carries data and nothing else.
bool WritesStandardOutput(const std::string& target);

// The time in UTC as "2026-12-25T10:53:16.123Z", as the result document
// writes its times (the console's history keeps its own in this form).
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// The files an upload of `options` writes, one a device, as the library
// names them.
std::vector<std::string> UploadFilesOf(const FleetOptions& options);

}  // namespace yot::cli
