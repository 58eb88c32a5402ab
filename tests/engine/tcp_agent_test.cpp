// The engine against a loopback server: the order of a connection's events in
// both connect modes, one close event last for every way a connection ends,
// stopping with connections open and from inside handlers, the states and
// error codes, the connection queries and the socket options.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/recording_agent.h"
#include "support/refusing_port.h"

namespace yot::test {
namespace {

using engine::EngineError;
using engine::ServiceState;

// Gives only the pointer, so callers pass the length themselves and leave out the terminating
// zero, as with "hello" and 5.
const std::uint8_t* Bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

// Looks at the newest event only, and is false while nothing is recorded for the id, so it can be
// polled right after Connect.
bool HasClosed(const RecordingAgent& agent, ConnectionId id) {
  const auto kinds = agent.KindsOf(id);
  return !kinds.empty() && kinds.back() == "close";
}

// The close event: exactly one, and the last event of the connection.
void ExpectClosedOnceLast(const RecordingAgent& agent, ConnectionId id) {
  // One snapshot serves both checks, so they judge the same list. The ASSERT guards back() on an
  // empty list; it leaves this helper but not the calling test.
  const auto events = agent.EventsOf(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "close");
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == "close"; }),
      1);
}

// Returns -1 while no close is recorded, so callers wait for HasClosed first to tell a missing
// event from a real code.
int CloseCode(const RecordingAgent& agent, ConnectionId id) {
  for (const auto& e : agent.EventsOf(id)) {
    if (e.kind == "close") return e.code;
  }
  return -1;
}

// Connect mode of a run.
struct Mode {
  bool async;
};

// Each TEST_P on this fixture runs once for every Mode in the instantiation below, including the
// tests written after it.
class ConnectModes : public ::testing::TestWithParam<Mode> {};

TEST_P(ConnectModes, EventsComeInOrderAndBeginRunsWhereTheModeSays) {
  const bool async = GetParam().async;
  LoopbackServer server;
  RecordingAgent agent;
  ConnectionId id = 0;
  std::atomic<int> idSeenAtPrepare{-1};
  std::atomic<bool> contextSeenAtBegin{false};
  TestContext context;
  agent.onPrepare = [&](ConnectionId eventId, NativeSocket) {
    idSeenAtPrepare = static_cast<int>(id == eventId);
  };
  agent.onBegin = [&](ConnectionId eventId) {
    engine::ConnectionContext* seen = nullptr;
    contextSeenAtBegin = agent.GetConnectionContext(eventId, &seen) && seen == &context;
    EXPECT_TRUE(agent.IsConnected(eventId));
    EXPECT_TRUE(agent.Send(eventId, Bytes("hello"), 5));
    return HandleResult::kOk;
  };
  // The queries and Disconnect from inside a handler of the same connection.
  // The completion of the send and the echo's arrival come in either order;
  // whichever handler sees both disconnects (a forced disconnect drops a
  // completion that has not been raised yet).
  std::atomic<int> queriesInside{0};
  auto disconnectWhenBothSeen = [&](ConnectionId eventId) {
    if (agent.Bytes(eventId, "receive") == 5 && agent.Bytes(eventId, "send") == 5) {
      EXPECT_TRUE(agent.Disconnect(eventId));
    }
  };
  agent.onReceive = [&](ConnectionId eventId, const std::uint8_t*, int) {
    std::uint32_t count = 4;
    ConnectionId all[4] = {};
    if (agent.GetAllConnectionIDs(all, &count) && count == 1 && all[0] == eventId &&
        agent.GetConnectionCount() == 1 && agent.DisconnectSilenceConnections(60000) &&
        agent.IsConnected(eventId)) {
      queriesInside = 1;
    }
    disconnectWhenBothSeen(eventId);
    return HandleResult::kOk;
  };
  agent.onSend = [&](ConnectionId eventId) { disconnectWhenBothSeen(eventId); };
  ASSERT_TRUE(agent.Start(nullptr, async));
  EXPECT_EQ(agent.IsAsyncConnect(), async);
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id, &context));
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(WaitUntil([&] { return agent.Bytes(id, "receive") == 5; }));
  EXPECT_EQ(idSeenAtPrepare, 1) << "the id is stored before the first event";
  EXPECT_TRUE(contextSeenAtBegin);
  ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, id); }));
  EXPECT_EQ(queriesInside, 1);

  const std::vector<std::string> kinds = agent.KindsOf(id);
  const std::vector<std::string> sendFirst = {"prepare", "begin", "send", "receive", "close"};
  const std::vector<std::string> receiveFirst = {"prepare", "begin", "receive", "send", "close"};
  EXPECT_TRUE(kinds == sendFirst || kinds == receiveFirst) << ::testing::PrintToString(kinds);
  ExpectClosedOnceLast(agent, id);
  EXPECT_EQ(CloseCode(agent, id), 0);
  const auto events = agent.EventsOf(id);
  const bool onCaller = events[1].thread == std::this_thread::get_id();
  EXPECT_EQ(onCaller, !async) << "begin on the caller's thread only when synchronous";
  EXPECT_NE(events.back().thread, std::this_thread::get_id());
  EXPECT_FALSE(agent.IsConnected(id));
  EXPECT_EQ(agent.GetConnectionCount(), 0u);
  engine::ConnectionContext* seen = nullptr;
  EXPECT_FALSE(agent.GetConnectionContext(id, &seen)) << "no context once closed";
}

TEST_P(ConnectModes, BulkDataArrivesInOrderAndGracefulDisconnectSendsTheQueueFirst) {
  LoopbackServer echo;
  RecordingAgent agent;
  std::string received;
  std::mutex receivedLock;
  agent.onReceive = [&](ConnectionId, const std::uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(receivedLock);
    received.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return HandleResult::kOk;
  };
  ASSERT_TRUE(agent.Start("127.0.0.1", GetParam().async));
  ConnectionId id = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", echo.Port(), &id));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(id); }));
  std::string sent;
  for (int block = 0; block < 200; ++block) {
    std::string text(1000 + block, static_cast<char>('a' + block % 26));
    ASSERT_TRUE(agent.Send(id, Bytes(text.c_str()), static_cast<int>(text.size())));
    sent += text;
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(receivedLock);
    return received.size() == sent.size();
  }));
  {
    std::lock_guard<std::mutex> lock(receivedLock);
    EXPECT_EQ(received, sent);
  }
  EXPECT_EQ(agent.Count("send"), 200) << "one send completion per queued block";

  // Without force, everything queued still goes out before the close.
  LoopbackServer sink(LoopbackServer::Mode::Sink);
  ConnectionId second = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", sink.Port(), &second));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(second); }));
  const std::string big(512 * 1024, 'x');
  ASSERT_TRUE(agent.Send(second, Bytes(big.c_str()), static_cast<int>(big.size())));
  ASSERT_TRUE(agent.Disconnect(second, false));
  EXPECT_FALSE(agent.Send(second, Bytes("late"), 4)) << "nothing is queued after a disconnect";
  ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, second); }));
  ASSERT_TRUE(WaitUntil([&] { return sink.BytesReceived() == big.size(); }));
  ExpectClosedOnceLast(agent, second);
}

INSTANTIATE_TEST_SUITE_P(Engine, ConnectModes, ::testing::Values(Mode{false}, Mode{true}),
                         [](const auto& info) {
                           return std::string(info.param.async ? "Async" : "Sync");
                         });

// Every way a connection ends raises one close event, last, with its code.
TEST(TcpAgent, EveryEndRaisesOneCloseEventLast) {
  struct Case {
    const char* name;
    LoopbackServer::Mode mode;
    int expectedCode;  // -1: any non-zero code
  };
  const Case cases[] = {
      {"peer close", LoopbackServer::Mode::Close, 0},
      {"peer reset", LoopbackServer::Mode::Reset, asio::error::connection_reset},
      {"handler error", LoopbackServer::Mode::Echo, engine::kHandlerFailedCode},
      {"disconnect", LoopbackServer::Mode::Echo, 0},
      {"stop", LoopbackServer::Mode::Echo, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.mode);
    RecordingAgent agent;
    const std::string name = c.name;
    agent.onBegin = [&](ConnectionId id) {
      if (name == "handler error") agent.Send(id, Bytes("x"), 1);
      return HandleResult::kOk;
    };
    agent.onReceive = [&](ConnectionId, const std::uint8_t*, int) {
      return name == "handler error" ? HandleResult::kError : HandleResult::kOk;
    };
    ASSERT_TRUE(agent.Start(nullptr, true));
    ConnectionId id = 0;
    ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
    // A peer that closes or resets at once may do so before the connect
    // completes on this side, which then ends at the connect.
    const bool peerEnds = c.mode != LoopbackServer::Mode::Echo;
    if (!peerEnds) {
      ASSERT_TRUE(WaitUntil([&] { return agent.Count("begin") == 1; }));
    }
    if (name == "disconnect") {
      ASSERT_TRUE(agent.Disconnect(id));
    }
    if (name == "stop") {
      ASSERT_TRUE(agent.Stop());
      EXPECT_TRUE(agent.Wait(0)) << "Stop returns stopped, every close raised";
    }
    ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, id); }));
    ExpectClosedOnceLast(agent, id);
    if (c.expectedCode == asio::error::connection_reset) {
      // A reset may be seen as a reset or, when it races the first read, as
      // an end of file on some systems; it is never reported as anything else.
      const int code = CloseCode(agent, id);
      EXPECT_TRUE(code == c.expectedCode || code == 0) << code;
    } else {
      EXPECT_EQ(CloseCode(agent, id), c.expectedCode);
    }
    EXPECT_EQ(agent.GetConnectionCount(), 0u);
  }
}

TEST(TcpAgent, RefusedConnectClosesOnlyWhenAsynchronous) {
  const test::RefusingPort refusing;
  const std::uint16_t port = refusing.Port();
  {
    RecordingAgent agent;
    ASSERT_TRUE(agent.Start(nullptr, true));
    ConnectionId id = 0;
    ASSERT_TRUE(agent.Connect("127.0.0.1", port, &id));
    ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, id); }));
    EXPECT_EQ(agent.KindsOf(id), (std::vector<std::string>{"prepare", "close"}));
    EXPECT_EQ(CloseCode(agent, id), asio::error::connection_refused);
  }
  {
    RecordingAgent agent;
    ASSERT_TRUE(agent.Start(nullptr, false));
    ConnectionId id = 0;
    EXPECT_FALSE(agent.Connect("127.0.0.1", port, &id));
    EXPECT_EQ(agent.GetLastError(), EngineError::kConnectServer);
    EXPECT_STREQ(agent.GetLastErrorDesc(), "Connect to Server Fail");
    EXPECT_EQ(agent.KindsOf(id), (std::vector<std::string>{"prepare"}));
    EXPECT_EQ(agent.GetConnectionCount(), 0u);
  }
}

TEST(TcpAgent, ConnectThatDoesNotCompleteTimesOut) {
  // A listener that never accepts, with the smallest backlog: once its queue
  // is full the system drops further connection requests unanswered.
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  // Port 0 lets the system choose a free port; local_endpoint gives the chosen one to the connects
  // below.
  full.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  full.listen(0);
  RecordingAgent agent;
  agent.SetConnectTimeout(400);
  ASSERT_TRUE(agent.Start(nullptr, true));
  // More attempts than the tiny queue is expected to hold. The system completes the first ones
  // without any accept call, so they count as connected and do not time out; the surplus attempts
  // get no answer and run into the 400 ms limit.
  constexpr int kTries = 6;
  std::vector<ConnectionId> ids(kTries);
  for (auto& id : ids) ASSERT_TRUE(agent.Connect("127.0.0.1", full.local_endpoint().port(), &id));
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("close") >= 1; }));
  int timedOut = 0;
  for (auto id : ids) {
    // Attempts that the queue took in, or whose timer is still running, have no close yet and are
    // passed over. The one or more that have closed must show the time-out code and no connect
    // event.
    if (!HasClosed(agent, id)) continue;
    EXPECT_EQ(agent.KindsOf(id), (std::vector<std::string>{"prepare", "close"}));
    EXPECT_EQ(CloseCode(agent, id), platform::ErrorTimedOut());
    ++timedOut;
  }
  EXPECT_GE(timedOut, 1);
  ASSERT_TRUE(agent.Stop());
  // Stop closes what was left open, so by now each attempt has its single close, whether from the
  // time-out or from Stop.
  for (auto id : ids) ExpectClosedOnceLast(agent, id);
}

// A connect whose completion is seen only after its time-out has expired too
// (its worker thread was held meanwhile, as by other connections' handlers):
// the connection that has just been set up must stay open, not be cut by the
// expired timer that is handled right behind it.
TEST(TcpAgent, ConnectSeenTogetherWithItsTimeOutStaysOpen) {
  LoopbackServer server;
  RecordingAgent agent;
  agent.SetConnectTimeout(300);
  ConnectionId first = 0;
  std::atomic<ConnectionId> late{0};
  std::atomic<bool> connecting{false};
  std::atomic<bool> held{false};
  // The first connection's echo connects the late one, which the round of
  // worker threads pins to the first one's thread, and queues a send behind
  // the late connect's start; that send's completion holds the thread past
  // the time-out.
  agent.onReceive = [&](ConnectionId id, const std::uint8_t*, int) {
    if (id == first && !connecting.exchange(true)) {
      ConnectionId id2 = 0;
      agent.Connect("127.0.0.1", server.Port(), &id2);
      late = id2;
      agent.Send(first, Bytes("y"), 1);
    }
    return HandleResult::kOk;
  };
  agent.onSend = [&](ConnectionId id) {
    if (id == first && connecting && !held.exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  };
  ASSERT_TRUE(agent.Start(nullptr, true));
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &first));
  std::vector<ConnectionId> others(agent.GetWorkerThreadCount() - 1);
  for (auto& id : others) ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
  ASSERT_TRUE(
      WaitUntil([&] { return agent.Count("begin") == 1 + static_cast<int>(others.size()); }));
  ASSERT_TRUE(agent.Send(first, Bytes("x"), 1));
  ASSERT_TRUE(WaitUntil([&] { return late != 0 && agent.KindsOf(late).size() >= 2; }));
  EXPECT_EQ(agent.KindsOf(late), (std::vector<std::string>{"prepare", "begin"}));
  // Time for an expired timer to do its harm, then the connection still echoes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(agent.IsConnected(late));
  ASSERT_TRUE(agent.Send(late, Bytes("z"), 1));
  EXPECT_TRUE(WaitUntil([&] { return agent.Bytes(late, "receive") == 1; }));
  EXPECT_EQ(agent.KindsOf(late), (std::vector<std::string>{"prepare", "begin", "send", "receive"}));
  ASSERT_TRUE(agent.Stop());
  ExpectClosedOnceLast(agent, late);
}

// A begin handler that fails, by its answer or by throwing, closes the
// connection without close event.
TEST(TcpAgent, FailedBeginClosesWithoutCloseEvent) {
  LoopbackServer server;
  for (const bool async : {false, true}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(async ? "async" : "sync") + (throws ? " throws" : " error"));
      RecordingAgent agent;
      agent.onBegin = [&](ConnectionId) -> HandleResult {
        if (throws) throw std::runtime_error("refused");
        return HandleResult::kError;
      };
      ASSERT_TRUE(agent.Start(nullptr, async));
      ConnectionId id = 0;
      EXPECT_EQ(agent.Connect("127.0.0.1", server.Port(), &id), async);
      ASSERT_TRUE(WaitUntil([&] { return agent.GetConnectionCount() == 0; }));
      ASSERT_TRUE(agent.Stop());
      EXPECT_EQ(agent.KindsOf(id), (std::vector<std::string>{"prepare", "begin"}));
      EXPECT_EQ(agent.Count("close"), 0);
    }
  }
}

TEST_P(ConnectModes, StopClosesManyConnectionsEachOnce) {
  LoopbackServer server;
  RecordingAgent agent;
  ASSERT_TRUE(agent.Start(nullptr, GetParam().async));
  constexpr int kConnections = 200;
  std::vector<ConnectionId> ids(kConnections);
  for (auto& id : ids) ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("begin") == kConnections; }));
  for (auto id : ids) agent.Send(id, Bytes("ping"), 4);
  ASSERT_TRUE(agent.Stop());
  EXPECT_EQ(agent.GetState(), ServiceState::kStopped);
  EXPECT_EQ(agent.Count("close"), kConnections);
  for (auto id : ids) ExpectClosedOnceLast(agent, id);
  EXPECT_EQ(agent.GetConnectionCount(), 0u);
  EXPECT_EQ(agent.shutdowns(), 1);
  EXPECT_FALSE(agent.Connect("127.0.0.1", server.Port())) << "no connect once stopped";
  EXPECT_EQ(agent.GetLastError(), EngineError::kIllegalState);

  // A stopped engine starts again with fresh ids' slots all free.
  ASSERT_TRUE(agent.Start(nullptr, true));
  ConnectionId again = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &again));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(again); }));
}

// A close asked for after a delay, from inside the connection's receive
// handler: meanwhile the connection's input and output go on, another
// connection on the same worker keeps moving, and whichever close comes
// first (the timer, Disconnect, Stop, the peer) is the one close event.
TEST_P(ConnectModes, DisconnectAfterHoldsNoThreadAndClosesOnce) {
  enum class First { kTimer, kDisconnect, kStop, kPeer };
  struct Case {
    const char* what;
    First first;
  };
  const Case cases[] = {{"timer", First::kTimer},
                        {"disconnect", First::kDisconnect},
                        {"stop", First::kStop},
                        {"peer close", First::kPeer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    RecordingAgent agent;
    // The timer of the first case fires by itself; the others outlast the test.
    const std::uint32_t delay = c.first == First::kTimer ? 300 : 600000;
    ConnectionId paused = 0;
    std::atomic<int> timersSet{0};
    agent.onReceive = [&](ConnectionId id, const std::uint8_t*, int) {
      if (id == paused && timersSet == 0) timersSet = agent.DisconnectAfter(id, delay) ? 1 : -1;
      return HandleResult::kOk;
    };
    ASSERT_TRUE(agent.Start(nullptr, GetParam().async));
    ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &paused));
    // Connections are spread over the workers in turn: the last of these
    // shares the first one's worker.
    std::vector<ConnectionId> others(agent.GetWorkerThreadCount());
    for (auto& id : others) ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
    const ConnectionId neighbour = others.back();
    ASSERT_TRUE(
        WaitUntil([&] { return agent.Count("begin") == 1 + static_cast<int>(others.size()); }));
    ASSERT_TRUE(agent.Send(paused, Bytes("pause"), 5));
    ASSERT_TRUE(WaitUntil([&] { return timersSet != 0; }));
    EXPECT_EQ(timersSet, 1);
    if (c.first != First::kTimer) {
      // The paused connection and its worker neighbour both still move.
      ASSERT_TRUE(agent.Send(paused, Bytes("still"), 5));
      ASSERT_TRUE(agent.Send(neighbour, Bytes("moving"), 6));
      ASSERT_TRUE(WaitUntil([&] {
        return agent.Bytes(paused, "receive") == 10 && agent.Bytes(neighbour, "receive") == 6;
      }));
      EXPECT_TRUE(agent.IsConnected(paused));
      EXPECT_FALSE(HasClosed(agent, paused));
    }
    switch (c.first) {
      case First::kTimer:
        break;
      case First::kDisconnect:
        EXPECT_TRUE(agent.Disconnect(paused));
        break;
      case First::kStop:
        EXPECT_TRUE(agent.Stop());
        break;
      case First::kPeer:
        server.CloseAll();
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, paused); }));
    ExpectClosedOnceLast(agent, paused);
    EXPECT_EQ(CloseCode(agent, paused), 0);
    EXPECT_FALSE(agent.DisconnectAfter(paused, 1)) << "no timer for a closed connection";
    if (c.first != First::kStop && c.first != First::kPeer) {
      EXPECT_TRUE(agent.IsConnected(neighbour)) << "the neighbour stays open";
    }
    ASSERT_TRUE(agent.Stop() || c.first == First::kStop);
    for (const ConnectionId id : others) ExpectClosedOnceLast(agent, id);
    ExpectClosedOnceLast(agent, paused);
  }
}

TEST(TcpAgent, StopAndWaitFromInsideHandlersDoNotHang) {
  LoopbackServer server;
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    RecordingAgent agent;
    std::atomic<int> waitInside{-1};
    std::atomic<int> stopInside{-1};
    std::atomic<int> errorInside{-1};
    agent.onBegin = [&](ConnectionId id) {
      agent.Send(id, Bytes("stop"), 4);
      if (!async) {
        // The synchronous begin runs on the caller's thread.
        stopInside = agent.Stop() ? 1 : 0;
      }
      return HandleResult::kOk;
    };
    agent.onReceive = [&](ConnectionId, const std::uint8_t*, int) {
      waitInside = agent.Wait(10000) ? 1 : 0;
      errorInside = static_cast<int>(agent.GetLastError());
      stopInside = agent.Stop() ? 1 : 0;
      return HandleResult::kOk;
    };
    agent.onClose = [&](ConnectionId) { agent.Wait(0); };
    ASSERT_TRUE(agent.Start(nullptr, async));
    ConnectionId id = 0;
    agent.Connect("127.0.0.1", server.Port(), &id);
    ASSERT_TRUE(agent.Wait(20000));
    EXPECT_EQ(stopInside, 1);
    if (async) {
      EXPECT_EQ(waitInside, 0) << "Wait inside a handler returns at once";
      EXPECT_EQ(errorInside, static_cast<int>(EngineError::kIllegalState));
    }
    EXPECT_EQ(agent.Count("close"), 1);
    ExpectClosedOnceLast(agent, id);
    EXPECT_EQ(agent.GetState(), ServiceState::kStopped);
  }
}

TEST(TcpAgent, StatesErrorsAndRefusedOperations) {
  RecordingAgent agent;
  EXPECT_EQ(agent.GetState(), ServiceState::kStopped);
  EXPECT_FALSE(agent.HasStarted());
  EXPECT_EQ(agent.GetLastError(), EngineError::kOk);
  EXPECT_STREQ(agent.GetLastErrorDesc(), "SUCCESS");
  EXPECT_TRUE(agent.Wait(0)) << "a stopped engine needs no wait";
  EXPECT_FALSE(agent.Stop());
  EXPECT_EQ(agent.GetLastError(), EngineError::kIllegalState);
  EXPECT_FALSE(agent.Connect("127.0.0.1", 1));

  EXPECT_FALSE(agent.Start("not-an-address", true));
  EXPECT_EQ(agent.GetLastError(), EngineError::kInvalidParameter);
  EXPECT_EQ(agent.GetState(), ServiceState::kStopped);
  ASSERT_TRUE(agent.Start("", true));
  EXPECT_TRUE(agent.HasStarted());
  EXPECT_EQ(agent.GetState(), ServiceState::kStarted);
  EXPECT_EQ(agent.GetWorkerThreadCount(), engine::WorkerCountFor(platform::ProcessorCount()));
  EXPECT_FALSE(agent.Start(nullptr, true));
  EXPECT_EQ(agent.GetLastError(), EngineError::kIllegalState);
  EXPECT_STREQ(agent.GetLastErrorDesc(), "Illegal State");
  EXPECT_FALSE(agent.Wait(0));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(agent.Wait(150));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));

  EXPECT_FALSE(agent.Connect(nullptr, 1));
  EXPECT_EQ(agent.GetLastError(), EngineError::kInvalidParameter);
  EXPECT_FALSE(agent.Connect("", 1));
  EXPECT_FALSE(agent.Send(12345, Bytes("x"), 1));
  EXPECT_FALSE(agent.Disconnect(12345));
  engine::ConnectionContext* context = nullptr;
  EXPECT_FALSE(agent.GetConnectionContext(12345, &context));
  EXPECT_FALSE(agent.SetConnectionContext(12345, context));
  EXPECT_FALSE(agent.WithConnectionLock(12345, [] {}));

  // Settings change only while stopped.
  agent.SetKeepAliveTime(1234);
  EXPECT_EQ(agent.GetKeepAliveTime(), engine::kDefaultKeepAliveTime);
  ASSERT_TRUE(agent.Stop());
  agent.SetKeepAliveTime(1234);
  EXPECT_EQ(agent.GetKeepAliveTime(), 1234u);

  struct Text {
    int code;
    const char* text;
  };
  for (const Text& t : {Text{0, "SUCCESS"}, Text{9, "Create Detector Thread Fail"},
                        Text{14, "Send Data Fail"}, Text{101, "SSL environment not ready"},
                        Text{15, "UNKNOWN ERROR"}, Text{-1, "UNKNOWN ERROR"}}) {
    EXPECT_STREQ(engine::EngineErrorText(t.code), t.text) << t.code;
  }
  EXPECT_EQ(engine::WorkerCountFor(1), 4u);
  EXPECT_EQ(engine::WorkerCountFor(255), 512u);
  EXPECT_EQ(engine::WorkerCountFor(1000), 512u);
}

TEST(TcpAgent, ConnectionQueriesAndContexts) {
  LoopbackServer server;
  RecordingAgent agent;
  ASSERT_TRUE(agent.Start(nullptr, true));
  std::uint32_t count = 5;
  ConnectionId ids[3] = {};
  EXPECT_TRUE(agent.GetAllConnectionIDs(ids, &count));
  EXPECT_EQ(count, 0u) << "no open connection";

  TestContext contexts[3];
  ConnectionId opened[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &opened[i], &contexts[i]));
  }
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("begin") == 3; }));
  count = 0;
  EXPECT_FALSE(agent.GetAllConnectionIDs(ids, &count));
  EXPECT_EQ(count, 3u);
  count = 7;
  EXPECT_FALSE(agent.GetAllConnectionIDs(nullptr, &count));
  EXPECT_EQ(count, 3u);
  count = 2;
  EXPECT_TRUE(agent.GetAllConnectionIDs(ids, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[0], opened[0]);
  EXPECT_EQ(ids[1], opened[1]);

  engine::ConnectionContext* value = nullptr;
  ASSERT_TRUE(agent.GetConnectionContext(opened[2], &value));
  EXPECT_EQ(value, &contexts[2]);
  ASSERT_TRUE(agent.SetConnectionContext(opened[2], nullptr));
  ASSERT_TRUE(agent.GetConnectionContext(opened[2], &value));
  EXPECT_EQ(value, nullptr);
  ASSERT_TRUE(agent.SetConnectionContext(opened[1], &contexts[0]));
  ASSERT_TRUE(agent.GetConnectionContext(opened[1], &value));
  EXPECT_EQ(value, &contexts[0]);
  EXPECT_FALSE(agent.GetConnectionContext(opened[0], nullptr));
  bool ran = false;
  EXPECT_TRUE(agent.WithConnectionLock(opened[0], [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(agent.GetConnectionCount(), 3u);
}

TEST(TcpAgent, DisconnectsLongAndSilentConnections) {
  LoopbackServer server;
  RecordingAgent agent;
  ASSERT_TRUE(agent.Start(nullptr, true));
  ConnectionId old = 0, young = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &old));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(old); }));
  // The periods leave young well over a second to spare: a loaded machine
  // (or a sanitizer, or Wine) may hold this thread that long between steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &young));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(young); }));
  ASSERT_TRUE(agent.DisconnectLongConnections(1500));
  ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, old); }));
  EXPECT_TRUE(agent.IsConnected(young));

  // young stays busy (its echoes keep it active), quiet says nothing.
  ConnectionId quiet = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &quiet));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(quiet); }));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(agent.Send(young, Bytes("tick"), 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(agent.DisconnectSilenceConnections(1500));
  ASSERT_TRUE(WaitUntil([&] { return HasClosed(agent, quiet); }));
  EXPECT_TRUE(agent.IsConnected(young));
  ExpectClosedOnceLast(agent, old);
  ExpectClosedOnceLast(agent, quiet);
}

TEST(TcpAgent, PrepareConnectGetsANativeSocketWithKeepAliveThatTakesSendBufferSize) {
  LoopbackServer server;
  RecordingAgent agent;
  // Both times are set before Start, as settings are ignored while the engine runs.
  agent.SetKeepAliveTime(10000);
  agent.SetKeepAliveInterval(3000);
  std::mutex lock;
  bool setOk = false;
  platform::SocketOptionValues after;
  agent.onPrepare = [&](ConnectionId, NativeSocket socket) {
    std::lock_guard<std::mutex> guard(lock);
    // The size is set before the options are read, so the snapshot shows what the system made of
    // it. The keep-alive values in it show that the engine applies those before it raises prepare.
    setOk = platform::SetSendBufferSize(socket, 2920);
    after = platform::ReadSocketOptions(socket);
  };
  ASSERT_TRUE(agent.Start(nullptr, true));
  ConnectionId id = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
  ASSERT_TRUE(WaitUntil([&] { return agent.IsConnected(id); }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(setOk);
  // Linux reports twice the size it was given (its bookkeeping share).
  EXPECT_TRUE(after.sendBuffer == 2920 || after.sendBuffer == 2 * 2920) << after.sendBuffer;
  EXPECT_EQ(after.keepAlive, 1);
  // Systems that cannot report the keep-alive times read -1.
  if (after.idleMs != -1) {
    EXPECT_EQ(after.idleMs, 10000);
  }
  if (after.intervalMs != -1) {
    EXPECT_EQ(after.intervalMs, 3000);
  }
  // The user time-out: the idle time and ten intervals.
  if (after.userTimeoutMs != -1) {
    // 10,000 ms idle plus 10 times 3,000 ms gives 40,000 ms.
    EXPECT_EQ(after.userTimeoutMs, 40000);
  }
#if defined(__linux__)
  // On Linux the values must be readable, so these checks repeat the ones above without letting -1
  // pass.
  EXPECT_EQ(after.idleMs, 10000);
  EXPECT_EQ(after.intervalMs, 3000);
  EXPECT_EQ(after.userTimeoutMs, 40000);
#endif
}

}  // namespace
}  // namespace yot::test
