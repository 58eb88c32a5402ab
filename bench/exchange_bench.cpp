// Download speed of the agent against a plain blocking client: both stream
// the same 100,000 PLU lines to the same device simulator over loopback in
// the same run, the agent through the exported functions with one data line
// in flight, the plain client with one send per line. Then 100 concurrent
// downloads of 10,000 lines each against a device in a child process, with
// their total time and the peak memory of the library's side.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "device/device_simulator.h"
#include "proc_status.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLines = 100000;
constexpr int kConcurrent = 100;
constexpr int kLinesEach = 10000;
// Bounds each wait on the host side, so a stalled download ends as a reported error; the child
// device takes it as its idle timeout too.
constexpr auto kWait = std::chrono::seconds(300);
constexpr const char* kCommand = "\r\nDWL\tPLU\t\r\n";
constexpr const char* kEndLines = "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n";
constexpr const char* kDeviceEnd = "END\tPLU\t\r\n";

// Key 1 gives "PLU\t1\tItem 1\t101,2\t1\t0\t\r\n". The price cycles through 100 to 999, so its
// width never changes. PlainDownload relies on the "\r\n" that ends each line.
std::string PluLines(int count) {
  std::string lines;
  for (int key = 1; key <= count; ++key) {
    lines += "PLU\t" + std::to_string(key) + "\tItem " + std::to_string(key) + "\t" +
             std::to_string(100 + key % 900) + ",2\t1\t0\t\r\n";
  }
  return lines;
}

// Counts the exchanges that reached the device's end line and those closed.
class Ends {
 public:
  // Gets no pointer to the waiting benchmark, so it reaches the counters through Instance().
  // Earlier states return before the lock is taken.
  static void YOT_CALL Callback(unsigned int, int state, YOTTask*, const char*, int) {
    if (state < YOT_TASK_END_RECEIVED) return;  // a host that follows only the ends
    Ends& ends = Instance();
    {
      std::lock_guard<std::mutex> lock(ends.mutex_);
      if (state == YOT_TASK_END_RECEIVED) ++ends.answered_;
      if (state == YOT_TASK_CLOSED) ++ends.closed_;
    }
    // Notifying after the lock is released spares a woken waiter from blocking on the mutex at
    // once.
    ends.changed_.notify_all();
  }
  static Ends& Instance() {
    static Ends ends;
    return ends;
  }
  // Call it before the first Connect of a run: the waits test for "at least count", so counts left
  // from an earlier run would satisfy them immediately.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_ = closed_ = 0;
  }
  // Returns false once kWait has passed. The predicate is tested before sleeping, so an end line
  // that came before the call is not missed.
  bool WaitAnswered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return answered_ >= count; });
  }
  bool WaitClosed(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return closed_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int answered_ = 0;
  int closed_ = 0;
};

// The wait must come first, because at(0) throws while there is no exchange. Only the first
// exchange is looked at, so each run needs a fresh device. The equality catches surplus lines as
// well as lost ones.
bool ReceivedEverything(const yot::device::DeviceSimulator& device, std::size_t lines) {
  if (!device.WaitForEnded(1, kWait)) return false;
  return device.Exchanges().at(0).dataLinesReceived == lines;
}

// Lines per second, and the figures the comparison at the end reads.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Expects the mean time of one download, not the sum over the runs: 0.5 s gives 200,000 lines per
// second. A second report under the same name replaces the first.
void Report(benchmark::State& state, const std::string& name, double seconds) {
  const double rate = kLines / seconds;
  state.counters["lines_per_s"] = rate;
  Rates()[name] = rate;
}

void BM_AgentDownload(benchmark::State& state) {
  const std::string lines = PluLines(kLines);
  const yot::test::TempFolder folder("yot-exchange-bench");
  const std::string dataFile = folder.Write("plu.txt", lines);
  YOT_TcpPullAgent* agent = Create_YOT_TcpAgent();
  // One started agent serves all iterations, so its start-up stays out of the measured time.
  YOT_Agent_Start(agent, nullptr, 1);
  double seconds = 0;
  for (auto _ : state) {
    yot::device::DeviceSimulator device;
    Ends::Instance().Reset();
    YOTTask* task = Create_YOTTask(eDWL_PLU, dataFile.c_str(), "127.0.0.1", device.Port(), 0,
                                   &Ends::Callback, true);
    const auto start = Clock::now();
    YOT_Agent_Connect(agent, nullptr, task);
    if (!Ends::Instance().WaitAnswered(1)) state.SkipWithError("no end line from the device");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    // Waits outside the timed span, so that this run's close callback is not counted after the
    // next Reset.
    Ends::Instance().WaitClosed(1);
    if (!ReceivedEverything(device, kLines)) state.SkipWithError("lines missing");
  }
  Destroy_YOT_TcpAgent(agent);
  Report(state, "agent", seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AgentDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A plain blocking client: one send per line, then reads the device's end.
bool PlainDownload(std::uint16_t port, const std::string& lines, int sendBuffer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // Zero keeps the system's default buffer. A small one makes the blocking send wait sooner for
  // the peer to take data.
  if (sendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // send may accept only part of the data, hence the loop. MSG_NOSIGNAL makes a broken connection
  // an error return instead of a SIGPIPE that would end the benchmark. After a failure ok stays
  // false, and the later steps fall through to close.
  auto sendAll = [&](const char* data, std::size_t size) {
    while (ok && size > 0) {
      const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) ok = false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
  };
  sendAll(kCommand, std::strlen(kCommand));
  for (std::size_t at = 0; ok && at < lines.size();) {
    // For the first line the "\r\n" is found at offset 23, so end is 25 and exactly one whole line
    // goes into this send.
    const std::size_t end = lines.find("\r\n", at) + 2;
    sendAll(lines.data() + at, end - at);
    at = end;
  }
  sendAll(kEndLines, std::strlen(kEndLines));
  std::string answer;
  char chunk[256];
  // The end line may arrive split over several reads, so the search runs over everything gathered
  // so far. A peer that closes early counts as a failure.
  while (ok && answer.find(kDeviceEnd) == std::string::npos) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) ok = false;
    if (got > 0) answer.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return ok;
}

void BM_PlainClientDownload(benchmark::State& state) {
  const int sendBuffer = static_cast<int>(state.range(0));
  const std::string lines = PluLines(kLines);
  double seconds = 0;
  for (auto _ : state) {
    yot::device::DeviceSimulator device;
    const auto start = Clock::now();
    if (!PlainDownload(device.Port(), lines, sendBuffer)) state.SkipWithError("send failed");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (!ReceivedEverything(device, kLines)) state.SkipWithError("lines missing");
  }
  // Any positive buffer size is reported under this one name, so another size needs a name of its
  // own or it overwrites this rate.
  Report(state, sendBuffer > 0 ? "plain_sndbuf_2920" : "plain_default_sndbuf",
         seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlainClientDownload)
    ->ArgName("sndbuf")
    ->Arg(0)
    ->Arg(2920)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- 100 concurrent downloads -------------------------------------------------

// The device simulator in a forked child process, so that its memory and its
// thread do not count against the library's side.
class ChildDevice {
 public:
  // One pipe brings the port to the parent, the other tells the child when to quit. The simulator
  // is built after the fork because only the calling thread survives into the child.
  ChildDevice() {
    int toParent[2];
    if (pipe(toParent) != 0 || pipe(fromParent_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(toParent[0]);
      // The child must drop its own copy of the write end, or its read below would never see end
      // of file.
      close(fromParent_[1]);
      yot::device::DeviceOptions options;
      options.idleTimeout = kWait;
      yot::device::DeviceSimulator device(options);
      const std::uint16_t port = device.Port();
      if (write(toParent[1], &port, sizeof port) != sizeof port) _exit(1);
      char byte = 0;
      // Nothing is ever written to this pipe; read returns 0 once the parent closes its end or
      // dies.
      while (read(fromParent_[0], &byte, 1) > 0) {
      }
      device.Stop();
      // _exit skips the static destructors and the flushing of stdio buffers inherited from the
      // parent.
      _exit(0);
    }
    // With this copy closed, a child that dies before sending its port gives a short read instead
    // of a hang, and the port becomes 0.
    close(toParent[1]);
    close(fromParent_[0]);
    if (read(toParent[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(toParent[0]);
  }
  ~ChildDevice() {
    if (child_ <= 0) return;
    // Closing comes before waitpid: the child leaves only on end of file, so the reverse order
    // would wait forever.
    close(fromParent_[1]);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  std::uint16_t Port() const { return port_; }

 private:
  pid_t child_ = -1;
  int fromParent_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

// Starts a new peak for VmHWM (Linux 4.0 and later).
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ConcurrentDownloads(benchmark::State& state) {
  const std::string lines = PluLines(kLinesEach);
  const yot::test::TempFolder folder("yot-exchange-bench");
  const std::string dataFile = folder.Write("plu.txt", lines);
  double peakGrowthMb = 0;
  double peakHeapMb = 0;
  for (auto _ : state) {
    ChildDevice device;
    if (device.Port() == 0) {
      state.SkipWithError("no child device");
      break;
    }
    Ends::Instance().Reset();
    // Both baselines are taken once the child is up and before the agent exists, so the growth
    // covers the agent and its downloads.
    const long rssBefore = yot::bench::StatusField("VmRSS");
    const double heapBefore = static_cast<double>(mallinfo2().uordblks);
    ResetPeakRss();
    std::atomic<bool> running{true};
    std::atomic<double> heapPeak{heapBefore};
    // The sampler is the only writer of heapPeak, so a plain compare and store is enough. Peaks
    // shorter than its 2 ms pause can be missed.
    std::thread sampler([&] {
      while (running) {
        const double heap = static_cast<double>(mallinfo2().uordblks);
        if (heap > heapPeak) heapPeak = heap;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // Unlike the single download, this time includes creating, starting and destroying the agent.
    const auto start = Clock::now();
    YOT_TcpPullAgent* agent = Create_YOT_TcpAgent();
    YOT_Agent_Start(agent, nullptr, 1);
    for (int i = 0; i < kConcurrent; ++i) {
      YOTTask* task = Create_YOTTask(eDWL_PLU, dataFile.c_str(), "127.0.0.1", device.Port(), 0,
                                     &Ends::Callback, true);
      YOT_Agent_Connect(agent, nullptr, task);
    }
    if (!Ends::Instance().WaitAnswered(kConcurrent)) state.SkipWithError("a download failed");
    Ends::Instance().WaitClosed(kConcurrent);
    Destroy_YOT_TcpAgent(agent);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    running = false;
    // The join must precede the reading of heapPeak, and a thread still joinable at its
    // destruction would terminate the program.
    sampler.join();
    // The largest over the runs: the first one also pays for first-time
    // allocations (thread stacks, pools) that later runs reuse.
    peakGrowthMb = std::max(
        peakGrowthMb, static_cast<double>(yot::bench::StatusField("VmHWM") - rssBefore) / 1024.0);
    // The heap figures are in bytes and need two divisions by 1024; the status fields are in kB
    // and need one.
    peakHeapMb = std::max(peakHeapMb, (heapPeak - heapBefore) / (1024.0 * 1024.0));
  }
  state.counters["downloads"] = kConcurrent;
  state.counters["lines_total"] = static_cast<double>(kConcurrent) * kLinesEach;
  state.counters["peak_rss_growth_MB"] = peakGrowthMb;
  state.counters["peak_heap_growth_MB"] = peakHeapMb;
}
BENCHMARK(BM_ConcurrentDownloads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A main of its own lets the ratios be printed after the benchmarks have filled Rates().
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& rates = Rates();
  const auto agent = rates.find("agent");
  // A filter on the command line may leave the agent's benchmark out; then there is nothing to
  // compare.
  if (agent != rates.end()) {
    for (const auto& [name, rate] : rates) {
      if (name == "agent" || rate <= 0) continue;
      // Above 1 the agent is faster: 300,000 against 200,000 lines per second prints 1.50.
      std::printf("agent / %s line rate: %.2f\n", name.c_str(), agent->second / rate);
    }
  }
  return 0;
}
