// Streaming speed of one download: the agent's download of 100,000 PLU lines
// of 600 bytes, timed from its connect to state 5 (and to state 6), against a
// plain blocking client that sends the same lines one send per line, once
// with the agent's socket options (SO_SNDBUF 2920) and once with the
// system's defaults. All three stream to the same plain counting receiver,
// which reads in large chunks and answers the end line, so that neither the
// receiver nor a device simulator is what limits the figures.
//
//   stream_bench [ROUNDS]     (default 15; the order rotates every round)
//
// Prints every round, then the medians and the ratios of the medians, and the
// receiver's CPU time per round as a share of its wall time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;
constexpr std::size_t kLineBytes = 600;  // CR LF included
constexpr int kDefaultRounds = 15;
constexpr int kAgentSendBuffer = 2920;
constexpr auto kWait = std::chrono::seconds(120);
constexpr std::string_view kCommand = "\r\nDWL\tPLU\t\r\n";
constexpr std::string_view kEndLines = "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n";
constexpr std::string_view kTerminator = "\r\nXXX\tPLU\t\r\n";
constexpr std::string_view kDeviceEnd = "END\tPLU\t\r\n";

std::string Lines() {
  std::string all;
  all.reserve(kLines * kLineBytes);
  for (int key = 1; key <= kLines; ++key) {
    std::string line = "PLU\t" + std::to_string(key) + "\tItem " + std::to_string(key) + "\t";
    line.append(kLineBytes - line.size() - 4, 'x');
    line.append("\t1\r\n");
    all += line;
  }
  return all;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One connection's receiver: counts what arrives, answers the device's end
// line once the download's terminator has come, then reads until the peer
// closes.
class CountingReceiver {
 public:
  CountingReceiver() {
    const yot::test::Listening listening = yot::test::ListenOnLoopback(1);
    listener_ = listening.fd;
    if (listener_ < 0) return;
    port_ = listening.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~CountingReceiver() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::uint16_t Port() const { return port_; }
  // After the peer has closed: the bytes received and the receiver's CPU
  // time over its wall time.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t Bytes() const { return bytes_; }
  double Busy() const { return wall_ > 0 ? cpu_ / wall_ : 0; }
  double CpuSeconds() const { return cpu_; }

 private:
  void Serve() {
    pthread_setname_np(pthread_self(), "receiver");  // apart from the agent's in a profile
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    std::vector<char> chunk(1 << 18);
    std::string tail;
    bool answered = false;
    for (;;) {
      const ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) break;
      bytes_ += static_cast<std::size_t>(got);
      if (answered) continue;
      tail.append(chunk.data(), static_cast<std::size_t>(got));
      if (tail.size() > kTerminator.size()) tail.erase(0, tail.size() - kTerminator.size());
      if (tail == kTerminator) {
        send(fd, kDeviceEnd.data(), kDeviceEnd.size(), MSG_NOSIGNAL);
        answered = true;
      }
    }
    cpu_ = ThreadCpuSeconds() - cpuStart;
    wall_ = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::size_t bytes_ = 0;
  double cpu_ = 0;
  double wall_ = 0;
};

// The plain client: connect, one send per line, wait for the end line.
double PlainDownload(std::uint16_t port, const std::string& lines, int sendBuffer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (sendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  auto sendAll = [&](const char* data, std::size_t size) {
    while (ok && size > 0) {
      const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) {
        ok = false;
        break;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
  };
  sendAll(kCommand.data(), kCommand.size());
  for (std::size_t at = 0; ok && at < lines.size(); at += kLineBytes) {
    sendAll(lines.data() + at, kLineBytes);
  }
  sendAll(kEndLines.data(), kEndLines.size());
  std::string answer;
  char chunk[256];
  while (ok && answer.find(kDeviceEnd) == std::string::npos) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) ok = false;
    if (got > 0) answer.append(chunk, static_cast<std::size_t>(got));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  return ok ? seconds : -1;
}

// The agent's download: the times to state 5 and to state 6.
struct AgentTimes {
  double toEnd = -1;
  double toClose = -1;
};

// The callback's figures, one download at a time.
std::mutex gMutex;
std::condition_variable gChanged;
Clock::time_point gEnd;
Clock::time_point gClose;
int gCount = 0;
bool gFailed = false;

void YOT_CALL OnState(unsigned int, int state, YOTTask* task, const char*, int) {
  if (state < 5) return;
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(gMutex);
  if (state == YOT_TASK_END_RECEIVED) gEnd = now;
  if (state == YOT_TASK_CLOSED) {
    gClose = now;
    gFailed = task->error != YOT_TASK_ERROR_NONE || task->closeError != 0 || task->count != kLines;
  }
  ++gCount;
  gChanged.notify_all();
}

AgentTimes AgentDownload(YOT_TcpPullAgent* agent, std::uint16_t port, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gCount = 0;
    gFailed = false;
  }
  YOTTask* task = Create_YOTTask(eDWL_PLU, path.c_str(), "127.0.0.1", port, 0, &OnState, 1);
  const auto start = Clock::now();
  YOT_Agent_Connect(agent, nullptr, task);
  std::unique_lock<std::mutex> lock(gMutex);
  AgentTimes times;
  if (!gChanged.wait_for(lock, kWait, [] { return gCount >= 2; }) || gFailed) return times;
  times.toEnd = std::chrono::duration<double>(gEnd - start).count();
  times.toClose = std::chrono::duration<double>(gClose - start).count();
  return times;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const std::string lines = Lines();
  const yot::test::TempFolder folder("yot-stream-bench");
  const std::string path = folder.Write("plu.txt", lines);
  const std::size_t expected = kCommand.size() + lines.size() + kEndLines.size();

  YOT_TcpPullAgent* agent = Create_YOT_TcpAgent();
  YOT_Agent_Start(agent, nullptr, 1);
  // The plain client's thread, named apart from the agent's workers (which
  // took the name it had before) for profiles.
  pthread_setname_np(pthread_self(), "plain");
  std::vector<double> agentEnd, agentClose, plainSame, plainDefault, ratioSame, ratioDefault;
  std::vector<double> busy, agentCpu, plainCpu;
  int status = 0;
  std::printf(
      "%d lines of %zu bytes; seconds per download; the receiver's CPU share, then the sender's "
      "CPU per line (us) in brackets\n",
      kLines, kLineBytes);
  std::printf("round  agent->5  agent->6  plain-2920  plain-default\n");
  // One untimed download each first: the file in the page cache, the
  // agent's and the kernel's first-time allocations made.
  for (const int which : {0, 1}) {
    CountingReceiver receiver;
    if (which == 0) AgentDownload(agent, receiver.Port(), path);
    if (which == 1) PlainDownload(receiver.Port(), lines, kAgentSendBuffer);
    receiver.Finish();
  }
  for (int round = 0; round < rounds; ++round) {
    double times[3] = {-1, -1, -1};
    AgentTimes agentTimes;
    double share[3] = {0, 0, 0};
    double cpu[3] = {0, 0, 0};  // the sender's: the process's less the receiver's
    for (int step = 0; step < 3; ++step) {
      const int which = (step + round) % 3;
      CountingReceiver receiver;
      const double cpuBefore = ProcessCpuSeconds();
      if (which == 0) {
        agentTimes = AgentDownload(agent, receiver.Port(), path);
        times[0] = agentTimes.toEnd;
      } else {
        times[which] = PlainDownload(receiver.Port(), lines, which == 1 ? kAgentSendBuffer : 0);
      }
      receiver.Finish();
      cpu[which] = (ProcessCpuSeconds() - cpuBefore - receiver.CpuSeconds()) * 1e6 / kLines;
      share[which] = receiver.Busy();
      if (receiver.Bytes() != expected) times[which] = -1;
    }
    if (times[0] <= 0 || times[1] <= 0 || times[2] <= 0) {
      std::printf("%5d  a download failed\n", round);
      status = 1;
      continue;
    }
    std::printf("%5d  %8.3f  %8.3f  %10.3f  %13.3f   [%.2f %.2f %.2f] [%.2f %.2f %.2f]\n", round,
                times[0], agentTimes.toClose, times[1], times[2], share[0], share[1], share[2],
                cpu[0], cpu[1], cpu[2]);
    agentCpu.push_back(cpu[0]);
    plainCpu.push_back(cpu[1]);
    agentEnd.push_back(times[0]);
    agentClose.push_back(agentTimes.toClose);
    plainSame.push_back(times[1]);
    plainDefault.push_back(times[2]);
    ratioSame.push_back(times[1] / times[0]);
    ratioDefault.push_back(times[2] / times[0]);
    busy.insert(busy.end(), share, share + 3);
  }
  Destroy_YOT_TcpAgent(agent);
  if (agentEnd.empty()) return 1;
  const auto rate = [](double seconds) { return kLines / seconds; };
  std::printf("medians over %zu rounds (lines/s):\n", agentEnd.size());
  std::printf("  agent to state 5       %.3f s  %.0f lines/s\n", Median(agentEnd),
              rate(Median(agentEnd)));
  std::printf("  agent to state 6       %.3f s\n", Median(agentClose));
  std::printf("  plain, SO_SNDBUF 2920  %.3f s  %.0f lines/s\n", Median(plainSame),
              rate(Median(plainSame)));
  std::printf("  plain, default options %.3f s  %.0f lines/s\n", Median(plainDefault),
              rate(Median(plainDefault)));
  std::printf("  agent / plain 2920     %.3f (median of round ratios %.3f, range %.3f - %.3f)\n",
              Median(plainSame) / Median(agentEnd), Median(ratioSame),
              *std::min_element(ratioSame.begin(), ratioSame.end()),
              *std::max_element(ratioSame.begin(), ratioSame.end()));
  std::printf("  agent / plain default  %.3f (median of round ratios %.3f)\n",
              Median(plainDefault) / Median(agentEnd), Median(ratioDefault));
  std::printf("  receiver CPU share     median %.2f, most %.2f\n", Median(busy),
              *std::max_element(busy.begin(), busy.end()));
  std::printf("  sender CPU per line    agent %.2f us, plain 2920 %.2f us (medians)\n",
              Median(agentCpu), Median(plainCpu));
  return status;
}
