// The run of one download, upload, clear or check over a list of devices:
// the check of a download's data file before any device is contacted, one
// exchange per device on one agent with at most `parallel` open at once
// (within the engine's connection cap and the open-file limit), retries,
// the silence cut, each upload file complete or absent, a stop that ends
// the run as an interrupt, and the result document. The progress of every
// device is kept on a board that other threads read while the run goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/device_progress.h"
#include "fleet/result_document.h"
#include "fleet/retry_policy.h"
#include "fleet/targets.h"

namespace yot::sync {
struct Task;
}  // namespace yot::sync

namespace yot::fleet {

enum class Command { kDownload, kUpload, kClear, kCheck };

// The name of the command: "download", "upload", "clear" or "check".
const char* CommandName(Command command);

struct RunSettings {
  Command command = Command::kDownload;
  int category = 1;                     // 1..21
  std::vector<DeviceEntry> devices;     // in their order, checked for duplicates
  std::string file;                     // download: the data file; upload: the target
  std::string fileName;                 // how messages and the document name it; empty: `file`
  bool fileByDevice = false;            // upload: STEM.LABEL.EXT even for one device
  unsigned silenceTimeoutSeconds = 30;  // 0: never cut a silent connection
  unsigned connectTimeoutSeconds = 10;
  bool keepPartial = false;  // upload: an unfinished file kept as FILE.partial
  bool strict = false;       // download: lines the download leaves out refuse the file
  std::size_t parallel = 0;  // exchanges open at once; 0: all that fit
  RetryPolicy retry;
  // Each device connected to and the connection closed without a command;
  // nothing sent, no file written (always for kCheck).
  bool checkOnly = false;
  // download: each device cleared first, then downloaded to.
  bool replace = false;
};

// The progress of every device; the agent's threads write it, any thread
// reads copies of it. A device's time runs from its first attempt's start.
class ProgressBoard {
 public:
  using Clock = std::chrono::steady_clock;

  // A new board for `labels`, every device waiting.
  void Reset(const std::vector<std::string>& labels);

  // What the task reported in one event of its connection (under that
  // connection's lock), and its close.
  void Update(std::size_t index, const sync::Task& task, bool closing);
  // A new attempt of a device with a new task: what the last attempt
  // reported is forgotten, its attempts and time go on.
  void BeginAttempt(std::size_t index, int total);
  // An attempt that never opened a connection because the engine was at its
  // cap for a moment: it is not counted.
  void TakeBackAttempt(std::size_t index);
  void Connected(std::size_t index, unsigned connection);
  // A connect the agent refused without a close event.
  void Refused(std::size_t index, const std::string& text);
  // The devices, with their connections, on which nothing moved for `limit`.
  std::vector<std::pair<std::size_t, unsigned>> Quiet(Clock::duration limit);
  // Marks the fleet's silence cut before it disconnects; false when the
  // device closed first.
  bool SilenceCut(std::size_t index, unsigned seconds);
  // A stop request: every device still running and every device that never
  // started is interrupted.
  void Interrupt();
  // The devices whose attempt closed since the last call, each once.
  std::vector<std::size_t> TakeClosed();
  void RetryWait(std::size_t index, bool waiting);
  // The step of a device's clear-then-download (Step::kNone otherwise).
  void SetStep(std::size_t index, Step step);
  void FileFailed(std::size_t index, std::string why);
  // A check's device: reached, or the reason it was not, with its close.
  void Checked(std::size_t index, bool reached, int closeError, bool resolveFailed,
               const std::string& reason);

  DeviceProgress Device(std::size_t index);
  // `read` over device `index`'s progress (its time up to now), under the
  // board's lock and without a copy: for a host that polls many devices.
  template <typename Read>
  auto With(std::size_t index, Read&& read) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceProgress& progress = devices_[index];
    const double frozen = progress.seconds;
    if (!progress.closed) progress.seconds = SecondsOf(index);
    auto result = read(static_cast<const DeviceProgress&>(progress));
    if (!progress.closed) progress.seconds = frozen;
    return result;
  }
  std::vector<DeviceProgress> Snapshot();
  std::size_t Size();

 private:
  double SecondsOf(std::size_t index) const;
  void Close(std::size_t index);

  std::mutex mutex_;
  std::vector<DeviceProgress> devices_;
  std::vector<unsigned> connections_;        // 0 until connected
  std::vector<Clock::time_point> lastMove_;  // the last event or the connect
  std::vector<Clock::time_point> started_;   // the first attempt's start; min() before
  std::vector<bool> settled_;                // the close of the last attempt was taken
};

// A stop request any thread can make.
class StopFlag {
 public:
  void Request();
  void Clear();
  bool Requested();
  // Waits up to `timeout` for a request; true once one has come.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

// What the run tells its host while it goes on, on the running thread.
struct RunReport {
  std::function<void(const std::string&)> check;   // the data file check's messages, once
  std::function<void(const std::string&)> notice;  // a note about the run as a whole
  std::function<void()> tick;                      // about ten times a second
  // An upload's temporary files, once made; empty again at the run's end.
  std::function<void(const std::vector<std::string>&)> temporaries;
};

struct RunEnd {
  // The download data file was refused before any device was contacted.
  bool refused = false;
  bool interrupted = false;
  std::vector<std::string> files;  // upload: each device's target; else empty
  RunResult result;                // the result document's content
};

// The run, on the calling thread. Throws FleetError for a fault of the run's
// own before any device is contacted (a data file that cannot be read, the
// agent that did not start, no upload file to be made).
RunEnd RunFleet(const RunSettings& settings, ProgressBoard& board, StopFlag& stop,
                const RunReport& report);

// The file an upload from a device writes: FILE itself unless `byDevice`;
// then STEM.LABEL.EXT for a FILE named STEM.EXT (STEM.LABEL without an
// extension), LABEL the device's FileLabel, cut (whole UTF-8 characters)
// so that the name with its temporary file's additions fits in one file
// name of 255 bytes.
std::string UploadFileFor(const std::string& file, const std::string& deviceLabel, bool byDevice);

}  // namespace yot::fleet
