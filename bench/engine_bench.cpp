// The engine at scale: 1,000 concurrent connections to a loopback echo
// server, a few kilobytes each way on every one, then all closed. Reports
// wall time, peak memory and the engine's thread count, side by side for
// the two connect modes; and the engine's own memory per open connection, measured against
// a server in a child process so that only the engine's side counts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tcp_agent.h"
#include "proc_status.h"
#include "support/child_hold_server.h"
#include "support/loopback_server.h"

namespace {

using yot::engine::ConnectionId;
using yot::engine::HandleResult;

constexpr int kConnections = 1000;
constexpr int kPayload = 4096;

using yot::bench::StatusField;

// Bytes of heap in use: the growth while connections are open is what they
// hold (resident-size growth hides reuse of memory freed earlier).
double HeapInUseKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

// What came back on one connection.
struct EchoCount : yot::engine::ConnectionContext {
  long received = 0;
};

// Closes a connection once the kPayload bytes sent on it have come back.
class EchoAgent : public yot::engine::TcpAgent {
 public:
  ~EchoAgent() override {
    Stop();
    Wait();
  }
  std::atomic<int> established{0};
  std::atomic<int> closed{0};
  std::atomic<long> received{0};

  // Sends kPayload bytes on every open connection.
  void SendAll() {
    std::vector<ConnectionId> ids(kConnections);
    std::uint32_t count = kConnections;
    GetAllConnectionIDs(ids.data(), &count);
    for (std::uint32_t i = 0; i < count; ++i) Send(ids[i], payload_.data(), kPayload);
  }

  // Opens kConnections connections, each with its own count.
  void ConnectAll(std::uint16_t port) {
    for (auto& count : counts_) Connect("127.0.0.1", port, nullptr, &count);
  }

 protected:
  HandleResult OnBegin(yot::engine::EventConnection&) override {
    ++established;
    return HandleResult::kOk;
  }
  HandleResult OnReceive(yot::engine::EventConnection& link, const std::uint8_t*,
                         int length) override {
    received += length;
    auto* count = static_cast<EchoCount*>(link.Context());
    count->received += length;
    if (count->received >= kPayload) link.Disconnect();
    return HandleResult::kOk;
  }
  HandleResult OnClose(yot::engine::EventConnection&, int) override {
    ++closed;
    return HandleResult::kOk;
  }

 private:
  std::vector<std::uint8_t> payload_ = std::vector<std::uint8_t>(kPayload, 'p');
  std::vector<EchoCount> counts_ = std::vector<EchoCount>(kConnections);
};

void BM_ThousandConnections(benchmark::State& state) {
  const bool async = state.range(0) != 0;
  yot::platform::RaiseOpenFileLimit(4 * kConnections + 256);
  yot::test::LoopbackServer server;
  double perConnectionKb = 0;
  long threads = 0;
  for (auto _ : state) {
    EchoAgent agent;
    const double before = HeapInUseKb();
    agent.Start("127.0.0.1", async);
    agent.ConnectAll(server.Port());
    // All 1,000 are open at once before any data moves.
    yot::test::WaitUntil([&] { return agent.established == kConnections; }, 60000);
    const double open = HeapInUseKb();
    threads = StatusField("Threads");
    agent.SendAll();
    yot::test::WaitUntil([&] { return agent.closed == kConnections; }, 60000);
    agent.Stop();
    perConnectionKb = (open - before) / kConnections;  // both ends
    if (agent.received != static_cast<long>(kConnections) * kPayload) {
      state.SkipWithError("not every byte came back");
    }
  }
  state.counters["conns"] = kConnections;
  state.counters["peak_rss_MB"] = static_cast<double>(StatusField("VmHWM")) / 1024.0;
  state.counters["kB_per_conn_both_ends"] = perConnectionKb;
  state.counters["engine_threads"] = yot::engine::WorkerCountFor(yot::platform::ProcessorCount());
  state.counters["process_threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_ThousandConnections)
    ->ArgNames({"async"})
    ->Args({1})
    ->Args({0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// The engine's own memory for 1,000 open, idle connections: the peer ends
// live in a child process, so the resident growth is the engine's alone.
void BM_EngineMemoryPerConnection(benchmark::State& state) {
  yot::platform::RaiseOpenFileLimit(2 * kConnections + 256);
  yot::test::ChildHoldServer server;
  if (!server.Running()) {
    state.SkipWithError("no child server");
    return;
  }
  double perConnectionKb = 0;
  for (auto _ : state) {
    EchoAgent agent;
    const double before = HeapInUseKb();
    agent.Start("127.0.0.1", true);
    agent.ConnectAll(server.Port());
    yot::test::WaitUntil([&] { return agent.established == kConnections; }, 60000);
    const double open = HeapInUseKb();
    perConnectionKb = (open - before) / kConnections;
    agent.Stop();
  }
  state.counters["engine_kB_per_conn"] = perConnectionKb;
}
BENCHMARK(BM_EngineMemoryPerConnection)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
