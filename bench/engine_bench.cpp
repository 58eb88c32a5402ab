// The engine at scale: 1,000 concurrent connections to a loopback echo
// server, a few kilobytes each way on every one, then all closed. Reports
// wall time, peak and per-connection memory and the engine's thread count,
// for asynchronous and synchronous connecting side by side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "engine/loopback_server.h"
#include "engine/tcp_agent.h"

namespace {

using yot::engine::ConnectionId;
using yot::engine::HandleResult;

constexpr int kConnections = 1000;
constexpr int kPayload = 4096;

// A field of /proc/self/status in kB (VmRSS, VmHWM) or as a count (Threads).
long StatusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == std::string(name) + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Sends kPayload bytes at the handshake and closes once they have come back.
class EchoAgent : public yot::engine::TcpAgent {
 public:
  ~EchoAgent() override {
    Stop();
    Wait();
  }
  std::atomic<int> established{0};
  std::atomic<int> closed{0};
  std::atomic<long> received{0};

 protected:
  HandleResult OnHandShake(ConnectionId id) override {
    Send(id, payload_.data(), kPayload);
    ++established;
    return HandleResult::Ok;
  }
  HandleResult OnReceive(ConnectionId id, const std::uint8_t*, int length) override {
    received += length;
    std::uintptr_t* got = nullptr;
    GetConnectionReserved(id, reinterpret_cast<void**>(&got));
    const std::uintptr_t total = reinterpret_cast<std::uintptr_t>(got) + length;
    SetConnectionReserved(id, reinterpret_cast<void*>(total));
    if (total >= static_cast<std::uintptr_t>(kPayload)) Disconnect(id);
    return HandleResult::Ok;
  }
  HandleResult OnClose(ConnectionId, yot::engine::SocketOperation, int) override {
    ++closed;
    return HandleResult::Ok;
  }

 private:
  std::vector<std::uint8_t> payload_ = std::vector<std::uint8_t>(kPayload, 'p');
};

void BM_ThousandConnections(benchmark::State& state) {
  const bool async = state.range(0) != 0;
  yot::platform::RaiseOpenFileLimit(4 * kConnections + 256);
  yot::testing::LoopbackServer server;
  double perConnectionKb = 0;
  long threads = 0;
  for (auto _ : state) {
    EchoAgent agent;
    const long before = StatusField("VmRSS");
    agent.Start("127.0.0.1", async);
    for (int i = 0; i < kConnections; ++i) agent.Connect("127.0.0.1", server.Port());
    // Memory while every connection is open: hold them until measured.
    yot::testing::WaitUntil([&] { return agent.established == kConnections; }, 60000);
    const long open = StatusField("VmRSS");
    threads = StatusField("Threads");
    yot::testing::WaitUntil([&] { return agent.closed == kConnections; }, 60000);
    agent.Stop();
    perConnectionKb = static_cast<double>(open - before) / kConnections;
    if (agent.received != static_cast<long>(kConnections) * kPayload) {
      state.SkipWithError("not every byte came back");
    }
  }
  state.counters["conns"] = kConnections;
  state.counters["peak_rss_MB"] = static_cast<double>(StatusField("VmHWM")) / 1024.0;
  state.counters["kB_per_conn"] = perConnectionKb;
  state.counters["engine_threads"] =
      yot::engine::WorkerCountFor(yot::platform::ProcessorCount());
  state.counters["process_threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_ThousandConnections)
    ->ArgName("async")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
