// The device simulator over real TCP on 127.0.0.1: downloads, uploads and
// clears as a library sends them, the exchange log with the raw bytes, and
// every way the device can be told to misbehave.
#include "device/device_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/blocking_client.h"

namespace yot::test {
namespace {

using device::Cut;
using device::DeviceOptions;
using device::DeviceSimulator;
using device::ExchangeEnd;
using device::ExchangeLog;
using device::Misbehaviour;

using namespace std::chrono_literals;
using Records = std::vector<std::string>;

// Generous: under Wine each socket operation costs about ten times more.
constexpr auto kWait = 10s;

const std::string kDownloadPlu = "\r\nDWL\tPLU\t\r\n";
const std::string kPluEnd = "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n";
const std::string kUploadPlu = "\r\nUPL\tPLU\t\r\n";
const std::string kClearPlu = "\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n";
const std::string kPlu1 = "PLU\t1\tone\t\r\n";
const std::string kPlu2 = "PLU\t2\ttwo\t\r\n";
const std::string kPlu3 = "PLU\t3\tthree\t\r\n";
const std::string kPluAnswer = "END\tPLU\t\r\n";

class DeviceSimulatorTest : public ::testing::Test {
 protected:
  // Sends the request as one connection, ends the sending side (unless
  // told to keep it) and reads until the device ends the connection.
  ReadResult Talk(std::string_view request, bool halfClose = true) {
    BlockingClient client(device.Port());
    client.Send(request);
    if (halfClose) client.ShutdownSend();
    return client.ReadToEnd(kWait);
  }

  // The log of the only exchange so far, once it has ended.
  ExchangeLog OnlyExchange() {
    EXPECT_TRUE(device.WaitForEnded(1, kWait));
    const std::vector<ExchangeLog> logs = device.Exchanges();
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? ExchangeLog{} : logs.front();
  }

  void SeedPlu() { ASSERT_EQ(device.Seed(eDWL_PLU, kPlu3 + kPlu1 + kPlu2), 3u); }

  DeviceSimulator device;
};

TEST_F(DeviceSimulatorTest, DownloadIsStoredByKeyAndAnsweredWithTheEndLine) {
  device.Seed(eDWL_PLU, "PLU\t7\told\t\r\n");
  const std::string request =
      kDownloadPlu + "PLU\t30\ta\t\r\n" + "PLU\t-5\tb\t\r\n" + "PLU\t7\tnew\t\r\n" + kPluEnd;
  const ReadResult answer = Talk(request);
  EXPECT_EQ(answer.end, ReadEnd::kEof);
  EXPECT_EQ(answer.bytes, kPluAnswer);
  EXPECT_EQ(device.Records(eDWL_PLU),
            (Records{"PLU\t-5\tb\t\r\n", "PLU\t7\tnew\t\r\n", "PLU\t30\ta\t\r\n"}));

  const ExchangeLog log = OnlyExchange();
  EXPECT_EQ(log.command, eDWL_PLU);
  EXPECT_EQ(log.category, eDWL_PLU);
  EXPECT_EQ(log.received, request);
  EXPECT_EQ(log.sent, kPluAnswer);
  EXPECT_EQ(log.linesReceived, 8u);  // two empty lines, the command, three records, END, XXX
  EXPECT_EQ(log.dataLinesReceived, 3u);
  EXPECT_EQ(log.linesSent, 1u);
  EXPECT_TRUE(log.answered);
  EXPECT_EQ(log.end, ExchangeEnd::kPeerClosed);
}

TEST_F(DeviceSimulatorTest, InformationDownloadEndsWithItsOwnEndLine) {
  const ReadResult answer = Talk("\r\nDWL\tINF\t\r\nINF\t1\tshop\t\r\nEND\tINF\t\r\n");
  EXPECT_EQ(answer.bytes, "END\tINF\t\r\n");
  EXPECT_EQ(device.Records(eDWL_INF), Records{"INF\t1\tshop\t\r\n"});
}

TEST_F(DeviceSimulatorTest, UploadSendsRecordsInKeyOrderThenTheEndLine) {
  SeedPlu();
  device.Seed(eDWL_LAB, "LAB\t1\t\r\nLAS\tx\t\r\nLAE\t\r\nLAB\t2\t\r\nLAE\t\r\n");
  EXPECT_EQ(Talk(kUploadPlu).bytes, kPlu1 + kPlu2 + kPlu3 + kPluAnswer);
  EXPECT_EQ(Talk("\r\nUPL\tLAB\t\r\n").bytes,
            "LAB\t1\t\r\nLAS\tx\t\r\nLAE\t\r\nLAB\t2\t\r\nLAE\t\r\nEND\tLAB\t\r\n");
  EXPECT_EQ(Talk("\r\nUPL\tTMT\t\r\n").bytes, "END\tTMT\t\r\n");
  ASSERT_TRUE(device.WaitForEnded(3, kWait));
  const ExchangeLog log = device.Exchanges().front();
  EXPECT_EQ(log.command, eUPL_PLU);
  EXPECT_EQ(log.linesSent, 4u);
  EXPECT_EQ(log.received, kUploadPlu);
}

// Records given with the options are held before the device serves its
// first connection: a host that connects the moment it listens gets them.
TEST(DeviceSimulatorRecords, OptionsRecordsAreThereForTheFirstConnection) {
  DeviceOptions options;
  options.records = {{eDWL_PLU, kPlu3 + kPlu1}, {eDWL_TMT, "TMT\t1\tx\t\r\n"}};
  DeviceSimulator device(options);
  BlockingClient client(device.Port());
  client.Send(kUploadPlu);
  EXPECT_EQ(client.ReadAtLeast((kPlu1 + kPlu3 + kPluAnswer).size(), kWait).bytes,
            kPlu1 + kPlu3 + kPluAnswer);
  EXPECT_EQ(device.Records(eDWL_TMT), Records{"TMT\t1\tx\t\r\n"});
}

TEST_F(DeviceSimulatorTest, ClearAnswersAndEmptiesOnlyItsCategory) {
  SeedPlu();
  device.Seed(eDWL_TMT, "TMT\t1\tx\t\r\n");
  const ReadResult answer = Talk(kClearPlu);
  EXPECT_EQ(answer.end, ReadEnd::kEof);
  EXPECT_EQ(answer.bytes, "CLR\tEND\t\r\n");
  EXPECT_TRUE(device.Records(eDWL_PLU).empty());
  EXPECT_EQ(device.Records(eDWL_TMT).size(), 1u);
  const ExchangeLog log = OnlyExchange();
  EXPECT_EQ(log.command, eCLR_PLU);
  EXPECT_EQ(log.received, kClearPlu);
  EXPECT_TRUE(log.answered);
}

TEST_F(DeviceSimulatorTest, LinesCutAcrossWritesAreStillLines) {
  BlockingClient client(device.Port());
  const std::string request = kDownloadPlu + kPlu1 + kPluEnd;
  // Every write ends in the middle of a line, some between CR and LF.
  for (std::size_t at = 0; at < request.size(); at += 5) {
    client.Send(request.substr(at, 5));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(client.ReadAtLeast(kPluAnswer.size(), kWait).bytes, kPluAnswer);
  EXPECT_EQ(device.Records(eDWL_PLU), Records{kPlu1});
}

// Misbehaviours that show in the bytes the device sends back, each on a PLU
// device seeded with the records 1, 2 and 3.
struct MisbehaviourCase {
  const char* name;
  Misbehaviour misbehaviour;
  std::string request;
  std::string answer;
  ReadEnd readEnd;
  ExchangeEnd exchangeEnd;
};

Misbehaviour With(void (*set)(Misbehaviour&)) {
  Misbehaviour m;
  set(m);
  return m;
}

TEST_F(DeviceSimulatorTest, MisbehavioursShowOnTheWire) {
  const std::string download = kDownloadPlu + kPlu1 + kPlu2 + kPlu3 + kPluEnd;
  const std::string foreign = "TMT\t1\tforeign\t\r\n";
  const MisbehaviourCase cases[] = {
      {"foreign line between records", With([](Misbehaviour& m) { m.foreignLineAt = 1; }),
       kUploadPlu, kPlu1 + foreign + kPlu2 + kPlu3 + kPluAnswer, ReadEnd::kEof,
       ExchangeEnd::kPeerClosed},
      {"foreign line of the caller's choice beyond the records", With([](Misbehaviour& m) {
         m.foreignLineAt = 9;
         m.foreignLine = "DPT\t5\t\r\n";
       }),
       kUploadPlu, kPlu1 + kPlu2 + kPlu3 + "DPT\t5\t\r\n" + kPluAnswer, ReadEnd::kEof,
       ExchangeEnd::kPeerClosed},
      {"foreign line in a download", With([](Misbehaviour& m) { m.foreignLineAt = 2; }), download,
       foreign + kPluAnswer, ReadEnd::kEof, ExchangeEnd::kPeerClosed},
      {"overflow without line end instead of the answer", With([](Misbehaviour& m) {
         m.overflowAt = 0;
         m.overflowBytes = 4097;
       }),
       kUploadPlu, std::string(4097, 'x'), ReadEnd::kEof, ExchangeEnd::kPeerClosed},
      {"overflow after one record", With([](Misbehaviour& m) {
         m.overflowAt = 1;
         m.overflowBytes = 10;
       }),
       kUploadPlu, kPlu1 + std::string(10, 'x'), ReadEnd::kEof, ExchangeEnd::kPeerClosed},
      {"bytes after the end line",
       With([](Misbehaviour& m) { m.afterEndLine = "PLU\t9\t\r\nrest"; }), download,
       kPluAnswer + "PLU\t9\t\r\nrest", ReadEnd::kEof, ExchangeEnd::kPeerClosed},
      {"a received line echoed in the middle of a download",
       With([](Misbehaviour& m) { m.echoDataLine = 2; }), download, kPlu2 + kPluAnswer,
       ReadEnd::kEof, ExchangeEnd::kPeerClosed},
      {"silent", With([](Misbehaviour& m) { m.silent = true; }), kUploadPlu, "", ReadEnd::kEof,
       ExchangeEnd::kPeerClosed},
      {"orderly close after one record", With([](Misbehaviour& m) {
         m.cut = Cut::kClose;
         m.cutAfter = 1;
       }),
       kUploadPlu, kPlu1, ReadEnd::kEof, ExchangeEnd::kDeviceClosed},
      {"orderly close after two received lines", With([](Misbehaviour& m) {
         m.cut = Cut::kClose;
         m.cutAfter = 2;
       }),
       download, "", ReadEnd::kEof, ExchangeEnd::kDeviceClosed},
      {"reset right after the command", With([](Misbehaviour& m) {
         m.cut = Cut::kReset;
         m.cutAfter = 0;
       }),
       kUploadPlu, "", ReadEnd::kReset, ExchangeEnd::kDeviceReset},
      {"reset after two records", With([](Misbehaviour& m) {
         m.cut = Cut::kReset;
         m.cutAfter = 2;
       }),
       kUploadPlu, kPlu1 + kPlu2, ReadEnd::kReset, ExchangeEnd::kDeviceReset},
  };
  std::size_t connections = 0;
  for (const MisbehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRecords(eDWL_PLU);
    SeedPlu();
    device.QueueMisbehaviour(c.misbehaviour);
    // A device that resets needs no end from the client, and a client that
    // keeps its sending side can tell the reset from an orderly end.
    const ReadResult answer = Talk(c.request, c.readEnd != ReadEnd::kReset);
    EXPECT_EQ(answer.bytes, c.answer);
    EXPECT_EQ(answer.end, c.readEnd);
    ++connections;
    ASSERT_TRUE(device.WaitForEnded(connections, kWait));
    const ExchangeLog log = device.Exchanges().back();
    EXPECT_EQ(log.end, c.exchangeEnd);
    EXPECT_EQ(log.sent, c.answer);
    EXPECT_EQ(log.received, c.request);
  }
}

TEST_F(DeviceSimulatorTest, OrderlyCloseKeepsWhatArrivedBeforeIt) {
  Misbehaviour m;
  m.cut = Cut::kClose;
  m.cutAfter = 2;
  device.QueueMisbehaviour(m);
  Talk(kDownloadPlu + kPlu1 + kPlu2 + kPlu3 + kPluEnd);
  EXPECT_EQ(device.Records(eDWL_PLU), (Records{kPlu1, kPlu2}));
  const ExchangeLog log = OnlyExchange();
  EXPECT_EQ(log.dataLinesReceived, 2u);
  EXPECT_FALSE(log.answered);
}

// The offsets in the received stream at which one read ended and the next began.
std::vector<std::size_t> PieceBoundaries(const ReadResult& result) {
  std::vector<std::size_t> boundaries;
  std::size_t at = 0;
  for (const std::string& piece : result.pieces) boundaries.push_back(at += piece.size());
  return boundaries;
}

TEST_F(DeviceSimulatorTest, SplitWritesArriveInTheirPieces) {
  SeedPlu();
  Misbehaviour m;
  // Inside the first record, between the first record and the second, and
  // between the CR and the LF of the end line.
  const std::size_t beforeEnd = kPlu1.size() + kPlu2.size() + kPlu3.size();
  m.splitAt = {4, kPlu1.size(), beforeEnd + kPluAnswer.size() - 1};
  m.piecePause = 200ms;  // long enough that the pieces cannot merge in the client
  device.QueueMisbehaviour(m);
  const ReadResult answer = Talk(kUploadPlu);
  EXPECT_EQ(answer.bytes, kPlu1 + kPlu2 + kPlu3 + kPluAnswer);
  const std::vector<std::size_t> boundaries = PieceBoundaries(answer);
  for (const std::size_t split : m.splitAt) {
    EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), split), boundaries.end())
        << "no read ended at " << split;
  }
  ASSERT_FALSE(answer.pieces.empty());
  EXPECT_EQ(answer.pieces.back(), "\n");
}

TEST_F(DeviceSimulatorTest, TrickleSendsOneByteAtATime) {
  Misbehaviour m;
  m.trickle = true;
  m.piecePause = 200ms;  // as for split writes: the bytes cannot merge in the client
  device.QueueMisbehaviour(m);
  const ReadResult answer = Talk("\r\nUPL\tTMT\t\r\n");
  EXPECT_EQ(answer.bytes, "END\tTMT\t\r\n");
  EXPECT_EQ(answer.pieces.size(), answer.bytes.size());
}

TEST_F(DeviceSimulatorTest, AnswerWaitsForItsDelay) {
  Misbehaviour m;
  m.answerDelay = 300ms;
  device.QueueMisbehaviour(m);
  BlockingClient client(device.Port());
  const auto start = std::chrono::steady_clock::now();
  client.Send(kClearPlu);
  // No byte before the delay: the first one comes no sooner. (A short read
  // expecting nothing would get the answer whenever this thread is held past
  // the delay, as on a loaded machine.)
  std::string answer = client.ReadAtLeast(1, kWait).bytes;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  answer += client.ReadAtLeast(10 - std::min<std::size_t>(answer.size(), 10), kWait).bytes;
  EXPECT_EQ(answer, "CLR\tEND\t\r\n");
}

TEST_F(DeviceSimulatorTest, QueuedMisbehaviourIsForTheNextConnectionOnly) {
  SeedPlu();
  Misbehaviour silent;
  silent.silent = true;
  Misbehaviour foreign;
  foreign.foreignLineAt = 0;
  device.QueueMisbehaviour(silent);
  device.SetMisbehaviour(foreign);
  EXPECT_EQ(Talk("\r\nUPL\tTMT\t\r\n").bytes, "");
  EXPECT_EQ(Talk("\r\nUPL\tTMT\t\r\n").bytes, "PLU\t1\tforeign\t\r\nEND\tTMT\t\r\n");
  device.SetMisbehaviour({});
  EXPECT_EQ(Talk("\r\nUPL\tTMT\t\r\n").bytes, "END\tTMT\t\r\n");
}

TEST_F(DeviceSimulatorTest, ConnectionsAreServedSideBySide) {
  SeedPlu();
  Misbehaviour stalled;
  stalled.answerDelay = 60s;
  device.QueueMisbehaviour(stalled);
  BlockingClient first(device.Port());
  first.Send(kUploadPlu);
  ASSERT_TRUE(device.WaitForAccepted(1, kWait));
  // The first device connection waits out its delay; the second one is
  // answered meanwhile.
  EXPECT_EQ(Talk(kUploadPlu).bytes, kPlu1 + kPlu2 + kPlu3 + kPluAnswer);
  EXPECT_EQ(device.Exchanges().front().end, ExchangeEnd::kOpen);
}

TEST(DeviceSimulatorLifetime, IdleConnectionIsClosed) {
  DeviceOptions options;
  options.idleTimeout = 200ms;
  DeviceSimulator device(options);
  BlockingClient client(device.Port());
  EXPECT_EQ(client.ReadToEnd(kWait).end, ReadEnd::kEof);
  ASSERT_TRUE(device.WaitForEnded(1, kWait));
  EXPECT_EQ(device.Exchanges().front().end, ExchangeEnd::kIdleTimeout);
}

TEST(DeviceSimulatorLifetime, StopClosesOpenConnectionsAndTheListener) {
  DeviceSimulator device;
  Misbehaviour m;
  m.answerDelay = 60s;  // a pause Stop has to cut short
  device.SetMisbehaviour(m);
  BlockingClient waiting(device.Port());
  waiting.Send(kUploadPlu);
  BlockingClient idle(device.Port());
  // Both connections are accepted before Stop.
  ASSERT_TRUE(device.WaitForAccepted(2, kWait));
  const std::uint16_t port = device.Port();
  device.Stop();
  EXPECT_NE(waiting.ReadToEnd(kWait).end, ReadEnd::kTimeout);
  EXPECT_NE(idle.ReadToEnd(kWait).end, ReadEnd::kTimeout);
  for (const ExchangeLog& log : device.Exchanges()) EXPECT_EQ(log.end, ExchangeEnd::kStopped);
  EXPECT_THROW(BlockingClient{port}, std::runtime_error);
  device.Stop();
}

TEST(DeviceSimulatorLifetime, EachConnectionIsReportedOnceWhenGoneWithEveryByte) {
  // An orderly cut still reads on: the report waits for the connection to
  // go and holds the bytes that came after the cut. A connection still open
  // at Stop is reported by Stop. With recordBytes off only the counts stay.
  for (const bool recordBytes : {true, false}) {
    SCOPED_TRACE(recordBytes ? "bytes recorded" : "counts only");
    std::mutex mutex;
    std::vector<std::pair<std::size_t, ExchangeLog>> reports;
    DeviceOptions options;
    options.recordBytes = recordBytes;
    options.onEnded = [&](std::size_t number, const ExchangeLog& log) {
      const std::lock_guard lock(mutex);
      reports.emplace_back(number, log);
    };
    DeviceSimulator device(options);
    Misbehaviour m;
    m.cut = Cut::kClose;
    m.cutAfter = 1;
    device.QueueMisbehaviour(m);
    const std::string request = kDownloadPlu + kPlu1;
    {
      BlockingClient client(device.Port());
      client.Send(request);
      EXPECT_EQ(client.ReadToEnd(kWait).end, ReadEnd::kEof);
      client.Send(kPlu2);  // after the cut, still read by the device
      client.ShutdownSend();
      ASSERT_TRUE(device.WaitForEnded(1, kWait));
    }
    BlockingClient open(device.Port());
    open.Send(kUploadPlu.substr(0, 4));
    ASSERT_TRUE(device.WaitForAccepted(2, kWait));
    // The first connection is gone once the device has read its end.
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < deadline;) {
      {
        const std::lock_guard lock(mutex);
        if (!reports.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    device.Stop();
    const std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, 1u);
    const ExchangeLog& cut = reports[0].second;
    EXPECT_EQ(cut.end, ExchangeEnd::kDeviceClosed);
    // The client's read of the end sent its probe byte, a NUL, before kPlu2.
    std::string wire = request;
    wire += '\0';
    wire += kPlu2;
    EXPECT_EQ(cut.bytesReceived, wire.size());
    EXPECT_EQ(cut.received, recordBytes ? wire : "");
    EXPECT_EQ(cut.bytesSent, 0u);
    EXPECT_LE(cut.accepted, cut.ended);
    EXPECT_EQ(reports[1].first, 2u);
    EXPECT_EQ(reports[1].second.end, ExchangeEnd::kStopped);
    // The bytes went with the report; the simulator's own log keeps counts.
    const std::vector<ExchangeLog> kept = device.Exchanges();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].received, "");
    EXPECT_EQ(kept[0].bytesReceived, cut.bytesReceived);
  }
}

TEST(DeviceSimulatorLifetime, BusyAddressIsReported) {
  DeviceSimulator first;
  DeviceOptions options;
  options.port = first.Port();
  EXPECT_THROW(DeviceSimulator{options}, std::system_error);
}

}  // namespace
}  // namespace yot::test
