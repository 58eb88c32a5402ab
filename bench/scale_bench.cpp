// Scale run of the agent: many concurrent simulated devices on 127.0.0.1,
// each taking a PLU download of 1,000 lines and then giving them back in an
// upload, all through the exported functions with one agent, the way a host
// drives it. The devices run in child processes (a device farm, one listener
// and one record store per device); the figures are the host's.
//
//   scale_bench [--largest] [DEVICES ...]
//
// Without arguments the counts come from SCALE_DEVICES (default "1000") and
// --largest from SCALE_LARGEST=1. Prints per device count the wall time, the
// line rate, the host's peak memory and memory per connection, CPU time of
// both sides, the errors by cause, and the single-device rate of the same
// run times the device count. --largest then steps the count up to find the
// largest one that ends without error. Tasks that end with an error (out of
// descriptors, say) are counted and printed; the exit status is 1 only for
// what must not happen at any scale: a task without its close callback or
// with two, a round that does not end, an upload file that differs.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_farm.h"
#include "proc_status.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLines = 1000;             // PLU records per download and per upload
constexpr std::size_t kPerChild = 5000;  // devices per farm process (two descriptors each)
constexpr auto kRoundLimit = std::chrono::minutes(10);
constexpr double kSingleMinSeconds = 1.0;
constexpr int kSingleMinRepeats = 5;
constexpr std::size_t kDefaultDevices = 1000;
// The counts --largest tries first; then the descriptor ceiling, a few
// counts just below it, and one halving between the best and the worst.
constexpr std::size_t kSteps[] = {1000, 2000, 5000, 10000};
constexpr double kBelowCeiling[] = {0.99, 0.97, 0.9};
constexpr int kBisections = 1;
constexpr std::size_t kEngineConnections = 10000;  // the engine's most open connections

// ---- figures of the host process --------------------------------------------

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Cpu {
  double user = 0;
  double sys = 0;
  static Cpu Of(const rusage& usage) {
    return {CpuSeconds(usage.ru_utime), CpuSeconds(usage.ru_stime)};
  }
  static Cpu Self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Of(usage);
  }
  Cpu operator-(const Cpu& other) const { return {user - other.user, sys - other.sys}; }
  Cpu& operator+=(const Cpu& other) {
    user += other.user;
    sys += other.sys;
    return *this;
  }
};

std::size_t OpenDescriptors() {
  std::error_code ignored;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd", ignored), fs::directory_iterator()));
}

// Raises the soft descriptor limit to the hard one; returns the limit.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Starts a new peak for VmHWM (Linux 4.0 and later).
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// FNV-1a over a file's bytes, with its count of CR LF line ends.
struct Digest {
  std::uint64_t hash = 1469598103934665603ull;
  std::size_t lines = 0;
  bool operator==(const Digest&) const = default;
};

std::optional<Digest> DigestOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Digest digest;
  char previous = 0;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const char c = chunk[i];
      digest.hash = (digest.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      if (c == '\n' && previous == '\r') ++digest.lines;
      previous = c;
    }
  }
  return digest;
}

// ---- the devices, in child processes ----------------------------------------

// Threads per farm process: one per processor, so that the devices are not
// what limits the host (each thread runs a context of its own).
unsigned FarmThreads() { return std::max(2u, std::thread::hardware_concurrency()); }

// A farm of devices in a forked child. The child serves until the parent
// closes its end of the pipe; the parent then collects the child's CPU time.
class FarmProcess {
 public:
  explicit FarmProcess(std::size_t devices) {
    int toParent[2];
    if (pipe(toParent) != 0) return;
    if (pipe(fromParent_) != 0) {
      close(toParent[0]);
      close(toParent[1]);
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      // Only its own pipe ends: a copy of another farm's pipe would keep
      // that farm from seeing its parent let go.
      const int out = toParent[1];
      const int in = fromParent_[0];
      const int limit = static_cast<int>(RaiseDescriptorLimit());
      for (int fd = 3; fd < limit; ++fd)
        if (fd != out && fd != in) close(fd);
      Serve(devices, out, in);
    }
    close(toParent[1]);
    close(fromParent_[0]);
    fromParent_[0] = -1;
    if (child_ < 0) {
      close(toParent[0]);
      return;
    }
    ports_.resize(devices);
    const std::size_t bytes = devices * sizeof(std::uint16_t);
    if (!ReadAll(toParent[0], ports_.data(), bytes) ||
        !ReadAll(toParent[0], &counts_, sizeof counts_)) {
      ports_.clear();
    }
    answers_ = toParent[0];
  }

  ~FarmProcess() { Finish(); }

  bool Ready() const { return !ports_.empty(); }
  const std::vector<std::uint16_t>& Ports() const { return ports_; }

  // Stops the child and returns its CPU time; the farm's counts then hold
  // what the devices saw.
  Cpu Finish() {
    if (child_ <= 0) return {};
    close(fromParent_[1]);
    if (!ReadAll(answers_, &counts_, sizeof counts_)) counts_ = {};
    close(answers_);
    int status = 0;
    rusage usage{};
    wait4(child_, &status, 0, &usage);
    child_ = -1;
    return Cpu::Of(usage);
  }
  const yot::bench::FarmCounts& Counts() const { return counts_; }

 private:
  static bool ReadAll(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t got = read(fd, at, size);
      if (got <= 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  static bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = write(fd, at, size);
      if (put <= 0) return false;
      at += put;
      size -= static_cast<std::size_t>(put);
    }
    return true;
  }

  // The child: ports, then the (empty) counts as a ready mark, then the
  // counts again once the parent has let go.
  [[noreturn]] static void Serve(std::size_t devices, int out, int in) {
    int code = 0;
    try {
      yot::bench::DeviceFarm farm(devices, FarmThreads());
      yot::bench::FarmCounts counts = farm.Counts();
      if (!WriteAll(out, farm.Ports().data(), devices * sizeof(std::uint16_t)) ||
          !WriteAll(out, &counts, sizeof counts)) {
        _exit(1);
      }
      char byte = 0;
      while (read(in, &byte, 1) > 0) {
      }
      farm.Stop();
      counts = farm.Counts();
      if (!WriteAll(out, &counts, sizeof counts)) code = 1;
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "device farm: %s\n", failure.what());
      code = 1;
    }
    _exit(code);
  }

  pid_t child_ = -1;
  int fromParent_[2] = {-1, -1};
  int answers_ = -1;
  std::vector<std::uint16_t> ports_;
  yot::bench::FarmCounts counts_;
};

// The farms for a device count, kPerChild devices each.
class Farms {
 public:
  explicit Farms(std::size_t devices) {
    for (std::size_t first = 0; first < devices; first += kPerChild) {
      auto& farm =
          farms_.emplace_back(std::make_unique<FarmProcess>(std::min(kPerChild, devices - first)));
      if (!farm->Ready()) {
        ready_ = false;
        return;
      }
      ports_.insert(ports_.end(), farm->Ports().begin(), farm->Ports().end());
    }
  }
  bool Ready() const { return ready_; }
  const std::vector<std::uint16_t>& Ports() const { return ports_; }
  Cpu Finish(yot::bench::FarmCounts& counts) {
    Cpu cpu;
    for (auto& farm : farms_) {
      cpu += farm->Finish();
      counts.accepted += farm->Counts().accepted;
      counts.answered += farm->Counts().answered;
      counts.failed += farm->Counts().failed;
    }
    return cpu;
  }
  std::size_t Processes() const { return farms_.size(); }

 private:
  std::vector<std::unique_ptr<FarmProcess>> farms_;
  std::vector<std::uint16_t> ports_;
  bool ready_ = true;
};

// ---- the host ---------------------------------------------------------------

// The data file, built once through the record builder and the data pack.
bool BuildDataFile(const fs::path& path) {
  VAKData* record = Create_VAKData(eDWL_PLU);
  VAKDataPack* pack = Create_VAKDataPack(eDWL_PLU);
  bool ok = record != nullptr && pack != nullptr;
  for (int key = 1; ok && key <= kLines; ++key) {
    const std::string name = "Item " + std::to_string(key);
    const std::string price = std::to_string(1 + key % 97) + "." + std::to_string(10 + key % 90);
    ok = VAKData_ResetType(record, eDWL_PLU) &&
         VAKData_SetItem(record, 2, std::to_string(key).c_str()) &&
         VAKData_SetItem(record, 3, std::to_string(100000 + key).c_str()) &&
         VAKData_SetItem(record, 4, name.c_str()) && VAKData_SetItem(record, 6, price.c_str()) &&
         VAKDataPack_Push(pack, record);
  }
  if (ok) ok = VAKDataPack_SaveFile(pack, path.string().c_str()) == 1;
  if (!ok && pack != nullptr)
    std::fprintf(stderr, "data pack: %s\n", VAKDataPack_GetLastError(pack));
  Destroy_VAKData(record);
  Destroy_VAKDataPack(pack);
  return ok;
}

// How one device's exchanges went, as its tasks' callbacks reported them.
struct DeviceRecord {
  std::atomic<int> downloadClosed{0};  // state-6 callbacks of the download task
  std::atomic<int> uploadClosed{0};
  std::atomic<bool> downloadAnswered{false};  // state 5 seen
  std::atomic<bool> uploadAnswered{false};
  std::atomic<bool> downloadFailed{false};
  std::atomic<bool> uploadFailed{false};
  int closeErrors[2] = {0, 0};  // first non-zero close code of each task
  int taskErrors[2] = {0, 0};
  Clock::time_point answeredAt[2];  // state 5 of each task
  Clock::time_point closedAt[2];    // its state 6
};

struct RoundFigures {
  std::size_t devices = 0;
  double seconds = 0;
  double linesPerSecond = 0;
  long baselineKb = 0;
  long peakKb = 0;
  Cpu host;
  Cpu devicesCpu;
  std::size_t errors = 0;
  std::size_t downloadErrors = 0;
  std::size_t uploadErrors = 0;
  std::size_t uploadsNotStarted = 0;
  std::size_t filesWrong = 0;
  std::size_t filesChecked = 0;
  std::size_t missingCloses = 0;
  std::size_t extraCloses = 0;
  std::size_t descriptorsIdle = 0;   // of the host, its agent started with no connection open
  std::vector<double> endToCloseMs;  // per task that reached state 5: the time to its state 6
  bool finished = false;             // every task reached its close in time
  std::map<std::string, std::size_t> causes;
  yot::bench::FarmCounts farm;
};

// One round: n devices, each a download and then an upload, through one agent.
class Round {
 public:
  Round(std::size_t devices, const fs::path& dataFile, const Digest& expected,
        const fs::path& folder)
      : records_(devices), dataFile_(dataFile.string()), expected_(expected), folder_(folder) {
    figures_.devices = devices;
  }

  RoundFigures Run(const std::vector<std::uint16_t>& ports) {
    current_ = this;
    ports_ = &ports;
    fs::create_directories(folder_);
    malloc_trim(0);
    figures_.baselineKb = yot::bench::StatusField("VmRSS");
    ResetPeakRss();
    const Cpu cpuBefore = Cpu::Self();
    const auto start = Clock::now();

    YOT_TcpPullAgent* agent = Create_YOT_TcpAgent();
    YOT_Agent_Start(agent, nullptr, 1);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      YOTTask* task = Create_YOTTask(eDWL_PLU, dataFile_.c_str(), "127.0.0.1", ports[i],
                                     static_cast<unsigned>(i), &Round::OnDownload, 1);
      Launch(agent, task, i, 0);
    }
    // Uploads start on this thread as downloads end, the way a host reacts
    // to its callbacks; the round is over when every upload has closed.
    std::unique_lock lock(mutex_);
    const auto deadline = start + kRoundLimit;
    for (;;) {
      if (!changed_.wait_until(lock, deadline,
                               [&] { return !ready_.empty() || over_ == records_.size(); }))
        break;
      if (over_ == records_.size()) {
        figures_.finished = true;
        break;
      }
      const std::size_t i = ready_.front();
      ready_.pop_front();
      lock.unlock();
      YOTTask* task = Create_YOTTask(eUPL_PLU, UploadPath(i).c_str(), "127.0.0.1", ports[i],
                                     static_cast<unsigned>(i), &Round::OnUpload, 1);
      Launch(agent, task, i, 1);
      lock.lock();
    }
    lock.unlock();
    figures_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures_.peakKb = yot::bench::StatusField("VmHWM");
    // With every connection closed: the data file, the agent's reactors and
    // what the process had before.
    figures_.descriptorsIdle = OpenDescriptors();
    // Closes what is still open (after a hang): those tasks close now.
    Destroy_YOT_TcpAgent(agent);
    figures_.host = Cpu::Self() - cpuBefore;
    figures_.linesPerSecond =
        2.0 * kLines * static_cast<double>(records_.size()) / figures_.seconds;
    Verify();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    current_ = nullptr;
    return figures_;
  }

  RoundFigures& Figures() { return figures_; }

 private:
  std::string UploadPath(std::size_t i) const {
    return (folder_ / ("upload_" + std::to_string(i) + ".txt")).string();
  }

  void Cause(const std::string& text) {
    std::lock_guard lock(causesMutex_);
    ++figures_.causes[text];
  }

  // Connects a task; a task that never reaches the agent counts as failed
  // and closed here, a refused one is still the host's to release.
  void Launch(YOT_TcpPullAgent* agent, YOTTask* task, std::size_t i, int phase) {
    if (task == nullptr) {
      Cause("task not created");
      Closed(i, phase, true);
      return;
    }
    if (task->error != YOT_TASK_ERROR_NONE)
      Cause("task created with error " + std::to_string(task->error));
    unsigned int id = 0;
    if (!YOT_Agent_Connect(agent, &id, task)) {
      // Asynchronous connects call no callback on refusal: the task is ours.
      Cause(std::string("connect refused: ") + YOT_Agent_GetLastErrorDesc(agent));
      Destroy_YOTTask(task);
      Closed(i, phase, true);
    }
  }

  static void YOT_CALL OnDownload(unsigned int, int state, YOTTask* task, const char*, int) {
    current_->OnState(task, state, 0);
  }
  static void YOT_CALL OnUpload(unsigned int, int state, YOTTask* task, const char*, int) {
    current_->OnState(task, state, 1);
  }

  void OnState(YOTTask* task, int state, int phase) {
    const std::size_t i = task->userValue;
    DeviceRecord& record = records_[i];
    if (state == YOT_TASK_END_RECEIVED) {
      record.answeredAt[phase] = Clock::now();
      (phase == 0 ? record.downloadAnswered : record.uploadAnswered) = true;
    }
    if (state != YOT_TASK_CLOSED) return;
    record.closedAt[phase] = Clock::now();
    const bool answered =
        phase == 0 ? record.downloadAnswered.load() : record.uploadAnswered.load();
    const bool complete =
        phase == 0 ? task->count == kLines && task->total == kLines : task->count == kLines;
    const bool failed =
        task->error != YOT_TASK_ERROR_NONE || task->closeError != 0 || !answered || !complete;
    if (failed) {
      record.taskErrors[phase] = task->error;
      record.closeErrors[phase] = task->closeError;
      Cause(std::string(phase == 0 ? "download" : "upload") + " ended with error " +
            std::to_string(task->error) + ", close code " + std::to_string(task->closeError) +
            (answered ? "" : ", no end line") + (complete ? "" : ", lines missing"));
    }
    Closed(i, phase, failed);
  }

  void Closed(std::size_t i, int phase, bool failed) {
    DeviceRecord& record = records_[i];
    (phase == 0 ? record.downloadFailed : record.uploadFailed) = failed;
    const int closes = ++(phase == 0 ? record.downloadClosed : record.uploadClosed);
    {
      std::lock_guard lock(mutex_);
      if (closes > 1) return;  // counted as an extra close by Verify
      if (phase == 0 && !failed) {
        ready_.push_back(i);
      } else {
        ++over_;  // the upload closed, or the device's download failed: no upload
      }
    }
    changed_.notify_all();
  }

  void Verify() {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const DeviceRecord& record = records_[i];
      const int downloads = record.downloadClosed.load();
      const int uploads = record.uploadClosed.load();
      for (int phase = 0; phase < 2; ++phase) {
        const bool answered =
            phase == 0 ? record.downloadAnswered.load() : record.uploadAnswered.load();
        const int closes = phase == 0 ? downloads : uploads;
        if (!answered || closes == 0) continue;
        figures_.endToCloseMs.push_back(std::chrono::duration<double, std::milli>(
                                            record.closedAt[phase] - record.answeredAt[phase])
                                            .count());
      }
      const bool downloadFailed = downloads == 0 || record.downloadFailed;
      figures_.missingCloses += downloads == 0;
      figures_.extraCloses += downloads > 1 ? downloads - 1 : 0;
      figures_.downloadErrors += downloadFailed;
      if (downloadFailed && uploads == 0) {
        ++figures_.uploadsNotStarted;
        continue;
      }
      figures_.missingCloses += uploads == 0;
      figures_.extraCloses += uploads > 1 ? uploads - 1 : 0;
      const bool uploadFailed = uploads == 0 || record.uploadFailed;
      figures_.uploadErrors += uploadFailed;
      if (uploadFailed) continue;
      // Every upload file is checked: they are small and in the page cache.
      ++figures_.filesChecked;
      if (DigestOf(UploadPath(i)) != expected_) {
        ++figures_.filesWrong;
        Cause("upload file differs from the data file");
      }
    }
    figures_.errors = figures_.downloadErrors + figures_.uploadErrors;
  }

  static inline Round* current_ = nullptr;  // the callbacks' way back to the round
  std::vector<DeviceRecord> records_;
  std::string dataFile_;
  Digest expected_;
  fs::path folder_;
  const std::vector<std::uint16_t>* ports_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> ready_;  // devices whose download has closed without error
  std::size_t over_ = 0;           // devices that are done (upload closed or not started)
  std::mutex causesMutex_;
  RoundFigures figures_;
};

// ---- the runs ---------------------------------------------------------------

struct Setup {
  fs::path folder;
  fs::path dataFile;
  Digest expected;
  std::size_t descriptorLimit = 0;
};

std::optional<RoundFigures> RunRound(const Setup& setup, std::size_t devices,
                                     const std::string& name) {
  Farms farms(devices);
  if (!farms.Ready()) {
    std::printf("%zu devices: the device farm did not start\n", devices);
    return std::nullopt;
  }
  Round round(devices, setup.dataFile, setup.expected, setup.folder / name);
  RoundFigures figures = round.Run(farms.Ports());
  figures.devicesCpu = farms.Finish(figures.farm);
  return figures;
}

// The single-device rate: one device, download and upload, repeated.
double SingleDeviceRate(const Setup& setup, RoundFigures& last) {
  int repeats = 0;
  double seconds = 0;
  while (repeats < kSingleMinRepeats || seconds < kSingleMinSeconds) {
    auto figures = RunRound(setup, 1, "single_" + std::to_string(repeats));
    if (!figures || figures->errors != 0 || !figures->finished) return 0;
    seconds += figures->seconds;
    ++repeats;
    last = *figures;
  }
  std::printf("single device: %d runs of %d + %d lines in %.3f s: %.0f lines/s\n", repeats, kLines,
              kLines, seconds, 2.0 * kLines * repeats / seconds);
  return 2.0 * kLines * repeats / seconds;
}

void Print(const RoundFigures& f, double singleRate, std::size_t farmProcesses,
           std::size_t descriptorLimit) {
  const double perConnectionKb =
      static_cast<double>(f.peakKb - f.baselineKb) / static_cast<double>(f.devices);
  std::printf("== %zu devices (%zu device process%s)\n", f.devices, farmProcesses,
              farmProcesses == 1 ? "" : "es");
  std::printf("  wall time              %.3f s%s\n", f.seconds,
              f.finished ? "" : "  (NOT FINISHED: time limit)");
  std::printf("  lines per second       %.0f (download + upload, %zu lines)\n", f.linesPerSecond,
              2 * static_cast<std::size_t>(kLines) * f.devices);
  std::printf(
      "  single device x %-6zu %.0f lines/s (measured / that: %.3f)\n", f.devices,
      singleRate * static_cast<double>(f.devices),
      singleRate > 0 ? f.linesPerSecond / (singleRate * static_cast<double>(f.devices)) : 0.0);
  // Each exchange ends with the agent's 100 ms pause before its close: the
  // time from a task's state 5 to its state 6, over all tasks.
  if (!f.endToCloseMs.empty()) {
    std::vector<double> delays = f.endToCloseMs;
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double share) {
      return delays[static_cast<std::size_t>(share * static_cast<double>(delays.size() - 1))];
    };
    const auto late =
        std::count_if(delays.begin(), delays.end(), [](double ms) { return ms > 250; });
    std::printf(
        "  state 5 to 6           min %.1f, median %.1f, p90 %.1f, p99 %.1f, max %.1f ms; "
        "%zd of %zu over 250 ms\n",
        delays.front(), at(0.5), at(0.9), at(0.99), delays.back(),
        static_cast<std::ptrdiff_t>(late), delays.size());
  }
  std::printf("  host peak VmHWM        %.1f MB (baseline VmRSS %.1f MB)\n", f.peakKb / 1024.0,
              f.baselineKb / 1024.0);
  std::printf("  memory per connection  %.1f kB\n", perConnectionKb);
  const double lines = 2.0 * kLines * static_cast<double>(f.devices);
  std::printf("  host CPU               user %.3f s, sys %.3f s: %.2f us per line, %.2f cores\n",
              f.host.user, f.host.sys, (f.host.user + f.host.sys) * 1e6 / lines,
              (f.host.user + f.host.sys) / f.seconds);
  // The devices' share of their threads: near 1 would mean the farm, not
  // the host, limits the round.
  const double farmThreads = static_cast<double>(FarmThreads() * farmProcesses);
  std::printf("  devices CPU            user %.3f s, sys %.3f s: %.2f cores of %.0f threads\n",
              f.devicesCpu.user, f.devicesCpu.sys,
              (f.devicesCpu.user + f.devicesCpu.sys) / f.seconds, farmThreads);
  std::printf("  host descriptors       %zu open with the agent idle, limit %zu\n",
              f.descriptorsIdle, descriptorLimit);
  std::printf(
      "  errors                 %zu tasks ended with an error (downloads %zu, uploads %zu)\n"
      "  uploads not started    %zu (their download failed)\n"
      "  upload files wrong     %zu of %zu checked (line count %zu, FNV-1a of the bytes)\n"
      "  close callbacks        missing %zu, extra %zu\n",
      f.errors, f.downloadErrors, f.uploadErrors, f.uploadsNotStarted, f.filesWrong, f.filesChecked,
      static_cast<std::size_t>(kLines), f.missingCloses, f.extraCloses);
  std::printf("  devices saw            %zu connections, %zu answers, %zu failed\n",
              f.farm.accepted, f.farm.answered, f.farm.failed);
  for (const auto& [cause, count] : f.causes) std::printf("    %6zu x %s\n", count, cause.c_str());
  std::fflush(stdout);
}

bool Clean(const RoundFigures& f) {
  return f.finished && f.errors == 0 && f.uploadsNotStarted == 0 && f.filesWrong == 0 &&
         f.missingCloses == 0 && f.extraCloses == 0;
}

// What no device count may show, whatever the machine's resources.
bool Sound(const RoundFigures& f) {
  return f.finished && f.missingCloses == 0 && f.extraCloses == 0 && f.filesWrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool largest = false;
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--largest") == 0) {
      largest = true;
    } else if (const long n = std::atol(argv[i]); n > 0) {
      counts.push_back(static_cast<std::size_t>(n));
    } else {
      std::fprintf(stderr, "usage: %s [--largest] [DEVICES ...]\n", argv[0]);
      return 2;
    }
  }
  if (argc == 1) {
    if (const char* text = std::getenv("SCALE_DEVICES")) {
      for (std::istringstream in(text); in;) {
        long n = 0;
        if (in >> n && n > 0) counts.push_back(static_cast<std::size_t>(n));
      }
    }
    const char* search = std::getenv("SCALE_LARGEST");
    largest = search != nullptr && std::strcmp(search, "1") == 0;
  }
  if (counts.empty()) counts.push_back(kDefaultDevices);

  Setup setup;
  setup.descriptorLimit = RaiseDescriptorLimit();
  const yot::test::TempFolder folder("yot-scale-bench");
  setup.folder = folder.Path();
  setup.dataFile = setup.folder / "plu.txt";
  int status = 0;
  if (!BuildDataFile(setup.dataFile) || !DigestOf(setup.dataFile)) {
    std::fprintf(stderr, "the data file could not be built\n");
    status = 1;
  } else {
    setup.expected = *DigestOf(setup.dataFile);
    std::printf("descriptor limit %zu; %d PLU lines per download and upload; %zu processors\n",
                setup.descriptorLimit, kLines,
                static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    RoundFigures single;
    const double singleRate = SingleDeviceRate(setup, single);
    if (singleRate > 0) {
      std::printf("the last single-device run in full:\n");
      Print(single, singleRate, 1, setup.descriptorLimit);
    }
    if (singleRate <= 0) {
      std::printf("the single-device run failed\n");
      status = 1;
    }
    std::map<std::size_t, bool> clean;
    std::size_t idleDescriptors = single.descriptorsIdle;
    auto run = [&](std::size_t devices) {
      auto figures = RunRound(setup, devices, "devices_" + std::to_string(devices));
      if (!figures) return false;
      Print(*figures, singleRate, (devices + kPerChild - 1) / kPerChild, setup.descriptorLimit);
      clean[devices] = Clean(*figures);
      idleDescriptors = std::max(idleDescriptors, figures->descriptorsIdle);
      if (!Sound(*figures)) status = 1;
      return clean[devices];
    };
    for (const std::size_t devices : counts) run(devices);
    if (largest) {
      std::size_t good = 0;
      std::size_t bad = 0;
      auto outcome = [&](std::size_t devices) {
        const auto known = clean.find(devices);
        const bool ok = known != clean.end() ? known->second : run(devices);
        if (ok && devices > good) good = devices;
        if (!ok && (bad == 0 || devices < bad)) bad = devices;
        return ok;
      };
      for (const std::size_t devices : kSteps) {
        if (!outcome(devices)) break;
      }
      // Each device holds two of the host's descriptors at once (its socket
      // and its file), and creating a download task opens its file once
      // more for a moment to count the lines; the agent's own descriptors
      // are those it keeps with no connection open, once every worker's
      // reactor is in use (the largest count seen in a round).
      const std::size_t ceiling = std::min<std::size_t>(
          (setup.descriptorLimit - idleDescriptors - 1) / 2, kEngineConnections);
      std::printf(
          "descriptor ceiling of the host: min((%zu - %zu - 1) / 2, %zu engine connections) = "
          "%zu\n",
          setup.descriptorLimit, idleDescriptors, kEngineConnections, ceiling);
      if (ceiling > good && (bad == 0 || ceiling < bad) && !outcome(ceiling)) {
        // Just below the ceiling first: that is where the limit lies.
        for (const double share : kBelowCeiling) {
          const auto devices = static_cast<std::size_t>(share * static_cast<double>(ceiling));
          if (devices > good && outcome(devices)) break;
        }
      }
      for (int step = 0; bad != 0 && step < kBisections && bad > good + 1; ++step) {
        outcome(good + (bad - good) / 2);
      }
      std::printf("largest device count without error: %zu", good);
      if (bad != 0) std::printf(" (%zu had errors)", bad);
      std::printf("\n");
    }
  }
  return status;
}
