// How an exchange's connection ends on the wire, seen from the device's end:
// a receiver on 127.0.0.1 takes a large download, reads its start and then
// stops reading, so that its own receive buffer and the host's send buffer
// fill. An exchange the host gives up on (a silence cut, a disconnect, a
// stop, the agent's release, a line that breaks the exchange) must reset the
// connection: once the host has reported the task closed, the receiver gets
// nothing beyond what its own receive buffer held at that moment. An
// exchange that ended with its end line closes in order and delivers what
// the system still held to send.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "support/exchange_fixture.h"
#include "support/started_agent.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Enough lines that the download outlasts both sockets' buffers many times.
constexpr int kLines = 40000;
#if defined(_WIN32)
constexpr auto kQuiet = 1500ms;  // Wine's sockets are slow: a longer wait for the stall
#else
constexpr auto kQuiet = 400ms;
#endif
constexpr auto kWait = 60s;

const std::string kCommand = "\r\nDWL\tPLU\t\r\n";
const std::string kDeviceEnd = "END\tPLU\t\r\n";

enum class End { kEof, kReset, kOtherError, kStillOpen };

std::ostream& operator<<(std::ostream& out, End end) {
  const char* const names[] = {"an orderly end", "a reset", "another error", "still open"};
  return out << names[static_cast<int>(end)];
}

struct Drained {
  std::string bytes;
  End end = End::kStillOpen;
};

// Reads everything until the connection ends or the deadline passes (the
// socket is non-blocking).
Drained Drain(tcp::socket& socket, std::chrono::milliseconds limit) {
  Drained drained;
  const auto deadline = Clock::now() + limit;
  char chunk[16384];
  while (Clock::now() < deadline) {
    asio::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    drained.bytes.append(chunk, n);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (!ec) continue;
    drained.end = ec == asio::error::eof                ? End::kEof
                  : ec == asio::error::connection_reset ? End::kReset
                                                        : End::kOtherError;
    return drained;
  }
  return drained;
}

// The task's count of streamed lines, once it has not moved for kQuiet:
// the host's send buffer and the receiver's receive buffer are full.
int WaitForStall(const YOTTask* task) {
  const auto deadline = Clock::now() + kWait;
  int last = -1;
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    const int count = std::atomic_ref<int>(const_cast<int&>(task->count)).load();
    if (count != last) {
      last = count;
      since = Clock::now();
    } else if (Clock::now() - since >= kQuiet) {
      return count;
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

struct Receiver {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  tcp::socket socket{io};
  std::uint16_t Port() const { return acceptor.local_endpoint().port(); }
};

// One way the host gives up on (or finishes) the exchange, on a stalled
// download. `agent` may be released by the step (the agent's end).
struct Case {
  const char* name;
  std::function<void(AgentPtr& agent, unsigned int id, tcp::socket& device)> act;
  bool ended;      // ends with the device's end line: an orderly close
  int closeError;  // the task's close code
};

TEST(CloseOnTheWire, AnExchangeGivenUpOnSendsNothingMoreAndAnEndedOneDeliversAll) {
  TempFolder folder;
  const auto data = folder.Path() / "plu.txt";
  const std::string lines = RecordLines("PLU", 1, kLines);
  WriteBytes(data, lines);
  const std::string stream = kCommand + lines;

  const Case cases[] = {
      {"silence cut",
       [](AgentPtr& agent, unsigned int, tcp::socket&) {
         YOT_Agent_DisconnectSilenceConnections(agent.get(), 200, 1);
       },
       false, 0},
      {"forced disconnect",
       [](AgentPtr& agent, unsigned int id, tcp::socket&) {
         EXPECT_EQ(YOT_Agent_Disconnect(agent.get(), id, 1), 1);
       },
       false, 0},
      {"stop", [](AgentPtr& agent, unsigned int, tcp::socket&) { YOT_Agent_Stop(agent.get()); },
       false, 0},
      {"agent released", [](AgentPtr& agent, unsigned int, tcp::socket&) { agent.reset(); }, false,
       0},
      {"a line of another exchange",
       [](AgentPtr&, unsigned int, tcp::socket& device) {
         asio::write(device, asio::buffer(RecordLine("TMT", 1)));
       },
       false, 1223},
      {"the device's end line",
       [](AgentPtr&, unsigned int, tcp::socket& device) {
         asio::write(device, asio::buffer(kDeviceEnd));
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver;
    Recorder recorder;
    AgentPtr agent = StartedAgent(true);
    YOTTask* task = Create_YOTTask(eDWL_PLU, data.string().c_str(), "127.0.0.1", receiver.Port(),
                                   recorder.UserValue(), &Recorder::Callback, 0);
    ASSERT_NE(task, nullptr);
    unsigned int id = 0;
    ASSERT_EQ(YOT_Agent_Connect(agent.get(), &id, task), 1);
    receiver.acceptor.accept(receiver.socket);

    // The command and a few lines, then the receiver stops reading.
    std::string received(kCommand.size() + 200, '\0');
    asio::read(receiver.socket, asio::buffer(received));
    receiver.socket.non_blocking(true);
    const int streamed = WaitForStall(task);
    ASSERT_GT(streamed, 0) << "the download stalls once both buffers are full";
    ASSERT_LT(streamed, kLines) << "the data file outlasts the buffers";

    c.act(agent, id, receiver.socket);
    if (std::string(c.name) == "silence cut") {
      // Cut until it has taken: the first may come before 200 ms of silence.
      const auto deadline = Clock::now() + kWait;
      while (PolledState(task) != YOT_TASK_CLOSED && Clock::now() < deadline) {
        YOT_Agent_DisconnectSilenceConnections(agent.get(), 200, 1);
        std::this_thread::sleep_for(50ms);
      }
    }
    ASSERT_TRUE(recorder.WaitFor(YOT_TASK_CLOSED, 1, kWait));
    // The host has reported the exchange: what the receiver may still get
    // is what its own receive buffer holds now.
    asio::error_code ec;
    const std::size_t available = receiver.socket.available(ec);
    const Drained rest = Drain(receiver.socket, 20s);
    received += rest.bytes;

    EXPECT_EQ(recorder.CountOf(YOT_TASK_END_RECEIVED) > 0, c.ended);
    EXPECT_EQ(task->closeError, c.closeError);
    EXPECT_EQ(received, stream.substr(0, received.size())) << "the download's own bytes, in order";
    if (c.ended) {
      EXPECT_GT(rest.bytes.size(), available)
          << "an orderly close delivers what the host's system still held to send";
#if !defined(_WIN32)
      EXPECT_EQ(rest.end, End::kEof);
#endif
    } else {
      EXPECT_LE(rest.bytes.size(), available)
          << "nothing beyond the receiver's own buffer arrives after the host gave up";
#if !defined(_WIN32)
      // Under Wine a reset may read as an orderly end.
      EXPECT_EQ(rest.end, End::kReset);
#endif
    }
    EXPECT_NE(rest.end, End::kStillOpen);
    agent.reset();
    Destroy_YOTTask(task);
  }
}

}  // namespace
}  // namespace yot::test
