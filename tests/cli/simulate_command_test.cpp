// yotsync device as a person runs it: started as a child process on
// ephemeral 127.0.0.1 ports, it takes a download, logs it on one line and as
// one JSON line, keeps the records in its data folder when a signal stops it,
// misbehaves as its fault options say (seen from the tool's own exchanges
// and from a plain client's reads), and runs several devices on consecutive
// ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/blocking_client.h"
#include "support/tool_process.h"

namespace yot::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous for a loaded machine and for Wine, where a socket operation costs
// about ten times what it costs natively.
constexpr auto kWait = 60s;
// PLU record lines of the category's 147 fields (the download check
// refuses a record of fewer), the fields after the name empty.
const std::string kPlu1 = "PLU\t1\tone\t" + std::string(144, '\t') + "\r\n";
const std::string kPlu2 = "PLU\t2\ttwo\t" + std::string(144, '\t') + "\r\n";
const std::string kPluEnd = "END\tPLU\t\r\n";
const std::string kListening = "listening on 127.0.0.1:";

// The ports of a device that printed "listening on 127.0.0.1:PORT" lines.
std::vector<std::uint16_t> ListeningPorts(ToolProcess& device, std::size_t count) {
  std::vector<std::uint16_t> ports;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (ports.size() < count && std::chrono::steady_clock::now() < deadline) {
    ports.clear();
    const std::string out = device.Out();
    for (std::size_t at = out.find(kListening); at != std::string::npos;
         at = out.find(kListening, at + 1)) {
      const std::size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      ports.push_back(static_cast<std::uint16_t>(
          std::stoul(out.substr(at + kListening.size(), end - at - kListening.size()))));
    }
    if (ports.size() < count) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ports.size(), count) << device.Out() << device.Err();
  return ports;
}

std::uint16_t ListeningPort(ToolProcess& device) {
  const std::vector<std::uint16_t> ports = ListeningPorts(device, 1);
  return ports.empty() ? 0 : ports.front();
}

// The bytes of a logged byte text: each character's number is one byte.
std::string LoggedBytes(const Json& text) {
  const std::string utf8 = text.get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 == utf8.size()) {
      bytes += static_cast<char>(c);
    } else {
      bytes +=
          static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

// yotsync device with a JSON log (the bytes in it) in a folder of its own,
// and a data folder holding two PLU records.
class DeviceRun {
 public:
  explicit DeviceRun(std::vector<std::string> options) {
    fs::create_directories(folder_.Path() / "data");
    WriteBytes(folder_.Path() / "data" / "PLU.txt", kPlu1 + kPlu2);
    std::vector<std::string> arguments = {"device", "--data",  folder_.File("data"),
                                          "--log",  LogPath(), "--log-bytes"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_.emplace(arguments, folder_.Path());
  }

  ToolProcess& Process() { return *process_; }
  std::string LogPath() const { return folder_.File("exchanges.jsonl"); }
  std::string File(const std::string& name) const { return folder_.File(name); }

  // The log's complete lines once it holds at least `count` (what it holds
  // when the time is up).
  std::vector<Json> Log(std::size_t count) {
    std::vector<Json> lines;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      lines.clear();
      const std::string bytes = ReadBytes(LogPath());
      std::size_t start = 0;
      for (std::size_t end = bytes.find('\n'); end != std::string::npos;
           start = end + 1, end = bytes.find('\n', start)) {
        lines.push_back(Json::parse(bytes.substr(start, end - start)));
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(lines.size(), count) << ReadBytes(LogPath());
    return lines;
  }

 private:
  TempFolder folder_;
  std::optional<ToolProcess> process_;
};

TEST(DeviceCommand, FaultsSeenFromTheToolsExchanges) {
  // Each fault on an upload (or a download) by yotsync itself: its result,
  // the file it writes, and the device's log line of the exchange.
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool download = false;
    int exitCode = 0;
    std::optional<std::string> sentStart;  // how the device's bytes start
    std::optional<std::string> sentEnd;    // and end
    std::optional<std::size_t> bytesSent;
    std::optional<std::size_t> linesSent;
    std::optional<bool> answered;
    std::optional<std::string> outcome;
  };
  const std::string answer = kPlu1 + kPlu2 + kPluEnd;
  const std::vector<Case> cases = {
      {"no fault", {}, false, 0, answer, {}, answer.size(), 3, true, "peer closed"},
      {"split writes", {"--split-at", "5,14"}, false, 0, answer, {}, answer.size(), 3, true, {}},
      {"trickle",
       {"--trickle", "--piece-pause", "1"},
       false,
       0,
       answer,
       {},
       answer.size(),
       3,
       true,
       {}},
      {"orderly close after one record",
       {"--close-after", "1"},
       false,
       1,
       kPlu1,
       {},
       kPlu1.size(),
       1,
       false,
       "device closed"},
      {"reset after one record",
       {"--reset-after", "1"},
       false,
       1,
       kPlu1,
       {},
       kPlu1.size(),
       1,
       false,
       "device reset"},
      {"a foreign line after one record",
       {"--foreign-line-at", "1", "--foreign-line", "TMT\\t1\\tx\\xff\\t\\r\\n"},
       false,
       1,
       kPlu1 + "TMT\t1\tx\xff\t\r\n",
       {},
       {},
       {},
       {},
       {}},
      {"the other category's line by default",
       {"--foreign-line-at", "0"},
       false,
       1,
       "TMT\t",
       {},
       {},
       {},
       {},
       {}},
      {"an overflow without line end",
       {"--overflow-at", "0", "--overflow-bytes", "5000"},
       false,
       1,
       std::string(5000, 'x'),
       {},
       5000,
       0,
       false,
       {}},
      {"bytes after the end line",
       {"--after-end", "PLU\\t9\\tnine\\t\\r\\n"},
       false,
       0,
       {},
       kPluEnd + "PLU\t9\tnine\t\r\n",
       {},
       3,
       true,
       {}},
      {"silent", {"--silent"}, false, 1, {}, {}, 0, 0, false, {}},
      {"an echo of a download's first data line",
       {"--echo-line", "1"},
       true,
       0,
       kPlu1 + kPluEnd,
       {},
       {},
       2,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRun device(c.faults);
    const std::uint16_t port = ListeningPort(device.Process());
    ASSERT_NE(port, 0) << device.Process().Err();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ToolRun run;
    if (c.download) {
      WriteBytes(device.File("plu.txt"), kPlu1 + kPlu2);
      run = RunTool({"download", "--category", "PLU", "--timeout", "2", "--host", host,
                     device.File("plu.txt")});
    } else {
      run = RunTool(
          {"upload", "--category", "PLU", "--timeout", "2", "--host", host, device.File("up.txt")});
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    if (!c.download && c.exitCode == 0) {
      // Bytes behind the end line are not taken as records.
      EXPECT_EQ(ReadBytes(device.File("up.txt")), kPlu1 + kPlu2);
    }
    const std::vector<Json> log = device.Log(1);
    ASSERT_EQ(log.size(), 1u);
    const Json& line = log[0];
    EXPECT_EQ(line["command"], c.download ? "download" : "upload");
    EXPECT_EQ(line["category"], "PLU");
    EXPECT_EQ(line["port"], port);
    const std::string sent = LoggedBytes(line["sent"]);
    EXPECT_EQ(line["bytes_sent"], sent.size());
    if (c.sentStart) {
      EXPECT_EQ(sent.substr(0, c.sentStart->size()), *c.sentStart);
    }
    if (c.sentEnd) {
      EXPECT_TRUE(sent.ends_with(*c.sentEnd)) << sent;
    }
    if (c.bytesSent) {
      EXPECT_EQ(line["bytes_sent"], *c.bytesSent);
    }
    if (c.linesSent) {
      EXPECT_EQ(line["lines_sent"], *c.linesSent);
    }
    if (c.answered) {
      EXPECT_EQ(line["answered"], *c.answered);
    }
    if (c.outcome) {
      EXPECT_EQ(line["outcome"], *c.outcome);
    }
  }
}

// The byte offsets at which a read ended, but the last.
std::set<std::size_t> PieceEnds(const std::vector<std::string>& pieces) {
  std::set<std::size_t> ends;
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) ends.insert(at += pieces[i].size());
  return ends;
}

TEST(DeviceCommand, FaultsSeenByAPlainClient) {
  const std::string answer = kPlu1 + kPlu2 + kPluEnd;
  {
    // Split writes: the reads end at the offsets given, each after a pause,
    // besides where the device's own writes end (one per record).
    DeviceRun device({"--split-at", "3,17", "--piece-pause", "500"});
    BlockingClient client(ListeningPort(device.Process()));
    client.Send("\r\nUPL\tPLU\t\r\n");
    const auto read = client.ReadAtLeast(answer.size(), kWait);
    EXPECT_EQ(read.bytes, answer);
    const std::set<std::size_t> ends = PieceEnds(read.pieces);
    EXPECT_TRUE(ends.contains(3) && ends.contains(17)) << ::testing::PrintToString(ends);
    const std::set<std::size_t> writes = {kPlu1.size(), kPlu1.size() + kPlu2.size()};
    for (const std::size_t end : ends) EXPECT_TRUE(end == 3 || end == 17 || writes.contains(end));
  }
  {
    DeviceRun device({"--trickle", "--piece-pause", "100"});
    BlockingClient client(ListeningPort(device.Process()));
    client.Send("\r\nUPL\tPLU\t\r\n");
    const auto read = client.ReadAtLeast(answer.size(), kWait);
    EXPECT_EQ(read.bytes, answer);
    EXPECT_GE(read.pieces.size(), 3u);
  }
  {
    DeviceRun device({"--answer-delay", "1500"});
    BlockingClient client(ListeningPort(device.Process()));
    const auto start = std::chrono::steady_clock::now();
    client.Send("\r\nUPL\tPLU\t\r\n");
    const auto read = client.ReadAtLeast(1, kWait);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(read.bytes.substr(0, 1), "P");
  }
  {
    // An echo comes back as soon as the data line arrives.
    DeviceRun device({"--echo-line", "2"});
    BlockingClient client(ListeningPort(device.Process()));
    client.Send("\r\nDWL\tPLU\t\r\n" + kPlu1 + kPlu2);
    EXPECT_EQ(client.ReadAtLeast(kPlu2.size(), kWait).bytes, kPlu2);
  }
  {
    // A silent device closes an idle connection after --idle-timeout.
    DeviceRun device({"--silent", "--idle-timeout", "1"});
    BlockingClient client(ListeningPort(device.Process()));
    const auto start = std::chrono::steady_clock::now();
    client.Send("\r\nUPL\tPLU\t\r\n");
    const auto read = client.ReadToEnd(kWait);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(read.end, ReadEnd::kEof);
    EXPECT_EQ(read.bytes, "");
    EXPECT_EQ(device.Log(1).at(0)["outcome"], "idle time-out");
  }
  {
    // --faulty 1: the first connection misbehaves, the next one does not.
    DeviceRun device({"--reset-after", "0", "--faulty", "1"});
    const std::uint16_t port = ListeningPort(device.Process());
    {
      BlockingClient client(port);
      client.Send("\r\nUPL\tPLU\t\r\n");
      const auto read = client.ReadToEnd(kWait);
      EXPECT_EQ(read.end, ReadEnd::kReset);
      EXPECT_EQ(read.bytes, "");
    }
    BlockingClient client(port);
    client.Send("\r\nUPL\tPLU\t\r\n");
    EXPECT_EQ(client.ReadAtLeast(answer.size(), kWait).bytes, answer);
  }
}

TEST(DeviceCommand, SeveralDevicesOnConsecutivePorts) {
  std::vector<std::uint16_t> ports;
  {
    DeviceRun devices({"--count", "3"});
    ports = ListeningPorts(devices.Process(), 3);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0] + 1);
    EXPECT_EQ(ports[2], ports[0] + 2);
    // Each device has its own records: a download to the third reaches its
    // folder only.
    {
      BlockingClient client(ports[2]);
      client.Send("\r\nDWL\tPLU\t\r\n" + kPlu2 + kPluEnd);
      EXPECT_EQ(client.ReadAtLeast(kPluEnd.size(), kWait).bytes, kPluEnd);
    }
    for (const std::uint16_t port : {ports[0], ports[1]}) {
      BlockingClient client(port);
      client.Send("\r\nUPL\tPLU\t\r\n");
      EXPECT_EQ(client.ReadAtLeast(kPluEnd.size(), kWait).bytes, kPluEnd);
    }
    std::vector<Json> log = devices.Log(3);
    ASSERT_EQ(log.size(), 3u);
    std::sort(log.begin(), log.end(),
              [](const Json& a, const Json& b) { return a["device"] < b["device"]; });
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(log[i]["device"], i + 1);
      EXPECT_EQ(log[i]["port"], ports[i]);
      EXPECT_EQ(log[i]["exchange"], 1);
      EXPECT_EQ(log[i]["address"], "127.0.0.1");
    }
    EXPECT_EQ(log[2]["command"], "download");
    EXPECT_EQ(log[2]["data_lines_received"], 1);
    EXPECT_EQ(LoggedBytes(log[2]["received"]), "\r\nDWL\tPLU\t\r\n" + kPlu2 + kPluEnd);
    EXPECT_EQ(ReadBytes(fs::path(devices.File("data")) / "3" / "PLU.txt"), kPlu2);
    EXPECT_TRUE(devices.Process().WaitForOut(
        "127.0.0.1:" + std::to_string(ports[2]) + " exchange 1: download PLU", kWait));
  }
  // With a port given, the devices take that port and the next ones.
  DeviceRun devices({"--listen", "127.0.0.1:" + std::to_string(ports[0]), "--count", "2"});
  EXPECT_EQ(ListeningPorts(devices.Process(), 2),
            (std::vector<std::uint16_t>{ports[0], static_cast<std::uint16_t>(ports[0] + 1)}));
  // A port that is taken is named.
  const ToolRun taken =
      RunTool({"device", "--listen", "127.0.0.1:" + std::to_string(ports[0] - 1), "--count", "2"});
  EXPECT_EQ(taken.exitCode, 2);
  EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:"), std::string::npos) << taken.err;
}

TEST(DeviceCommand, LogShowsTheDevicesGbkAsText) {
  // 苹果 in GBK and a byte that is no GBK, down to the device and back up.
  const std::string line = "PLU\t3\t\xC6\xBB\xB9\xFB\xFF\t\r\n";
  DeviceRun device({});
  const std::uint16_t port = ListeningPort(device.Process());
  {
    BlockingClient client(port);
    client.Send("\r\nDWL\tPLU\t\r\n" + line + kPluEnd);
    EXPECT_EQ(client.ReadAtLeast(kPluEnd.size(), kWait).bytes, kPluEnd);
  }
  {
    BlockingClient client(port);
    client.Send("\r\nUPL\tPLU\t\r\n");
    // The data folder's two records, then the one downloaded (key 3).
    const std::string all = kPlu1 + kPlu2 + line + kPluEnd;
    EXPECT_EQ(client.ReadAtLeast(all.size(), kWait).bytes, all);
  }
  const std::vector<Json> log = device.Log(2);
  ASSERT_EQ(log.size(), 2u);
  const std::string text = "PLU\t3\t苹果\\xFF\t\r\n";
  EXPECT_EQ(log[0]["received_text"], "\r\nDWL\tPLU\t\r\n" + text + kPluEnd);
  EXPECT_EQ(LoggedBytes(log[0]["received"]), "\r\nDWL\tPLU\t\r\n" + line + kPluEnd);
  EXPECT_EQ(log[1]["sent_text"], kPlu1 + kPlu2 + text + kPluEnd);
}

TEST(DeviceCommand, OptionErrorsAreOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--listen", "127.0.0.1:65535", "--count", "2"}, "run past 65535"},
      {{"--faulty", "1"}, "--faulty needs a fault"},
      {{"--piece-pause", "5"}, "--piece-pause needs --split-at or --trickle"},
      {{"--after-end", "END\\q"}, "--after-end: a backslash starts"},
      {{"--foreign-line-at", "1", "--foreign-line", "\\x4"}, "--foreign-line: a backslash"},
      {{"--close-after", "1", "--reset-after", "1"}, "excludes"},
      {{"--log-bytes"}, "requires --log"},
      {{"--count", "0"}, "--count"},
      // A negative or overflowing point would be taken as a huge one.
      {{"--close-after", "-1"}, "--close-after: '-1' is not a whole number from 0 to 4294967295"},
      {{"--split-at", "3,-1"}, "--split-at: '-1' is not a whole number"},
      {{"--answer-delay", "99999999999"}, "--answer-delay: '99999999999' is not a whole number"},
      {{"--faulty", "nan"}, "--faulty: 'nan' is not a whole number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"device"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = RunTool(arguments, kWait);
    EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

#if !defined(_WIN32)
TEST(DeviceCommand, KeepsRecordsBetweenRunsAndStopsOnASignal) {
  TempFolder folder;
  TempFolder logs1;
  const std::string data = folder.File("records");
  {
    ToolProcess device({"device", "--data", data}, logs1.Path());
    const std::uint16_t port = ListeningPort(device);
    ASSERT_NE(port, 0);
    BlockingClient client(port);
    client.Send("\r\nDWL\tPLU\t\r\n" + kPlu2 + kPlu1 + "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
    EXPECT_EQ(client.ReadAtLeast(10, kWait).bytes, "END\tPLU\t\r\n");
    client.ShutdownSend();
    client.ReadToEnd(kWait);
    EXPECT_TRUE(device.WaitForOut(
        "exchange 1: download PLU, 2 records received, answered, peer closed\n", kWait))
        << device.Out();
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(kWait), 0) << device.Err();
    EXPECT_TRUE(device.Out().ends_with("stopped\n")) << device.Out();
    EXPECT_EQ(device.Err(), "");
  }
  EXPECT_EQ(ReadBytes(std::filesystem::path(data) / "PLU.txt"), kPlu1 + kPlu2);

  TempFolder logs2;
  ToolProcess device({"device", "--listen", "127.0.0.1:0", "--data", data}, logs2.Path());
  const std::uint16_t port = ListeningPort(device);
  {
    BlockingClient client(port);
    client.Send("\r\nUPL\tPLU\t\r\n");
    const std::string answer = kPlu1 + kPlu2 + "END\tPLU\t\r\n";
    EXPECT_EQ(client.ReadAtLeast(answer.size(), kWait).bytes, answer);
  }
  EXPECT_TRUE(device.WaitForOut("exchange 1: upload PLU, 3 lines sent, answered, ", kWait))
      << device.Out();
  {
    BlockingClient client(port);
    client.Send("\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n");
    EXPECT_EQ(client.ReadAtLeast(10, kWait).bytes, "CLR\tEND\t\r\n");
  }
  EXPECT_TRUE(device.WaitForOut("exchange 2: clear PLU, answered, ", kWait)) << device.Out();
  device.Signal(SIGINT);
  EXPECT_EQ(device.Wait(kWait), 0) << device.Err();
  // The clear emptied the category: no file is left for it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "PLU.txt"));
}

TEST(DeviceCommand, AnExchangeOpenAtCtrlCIsLoggedWhole) {
  // A download in the middle (its first data line echoed, so the device
  // has read it) when the device is stopped: its log line is whole.
  DeviceRun device({"--echo-line", "1"});
  BlockingClient client(ListeningPort(device.Process()));
  client.Send("\r\nDWL\tPLU\t\r\n" + kPlu1);
  ASSERT_EQ(client.ReadAtLeast(kPlu1.size(), kWait).bytes, kPlu1);
  device.Process().Signal(SIGINT);
  EXPECT_EQ(device.Process().Wait(kWait), 0) << device.Process().Err();
  const std::string bytes = ReadBytes(device.LogPath());
  ASSERT_TRUE(bytes.ends_with("\n")) << bytes;
  const std::vector<Json> log = device.Log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["outcome"], "stopped");
  EXPECT_EQ(log[0]["answered"], false);
  EXPECT_EQ(log[0]["data_lines_received"], 1);
  EXPECT_EQ(LoggedBytes(log[0]["received"]), "\r\nDWL\tPLU\t\r\n" + kPlu1);
  EXPECT_TRUE(device.Process().Out().ends_with("not answered, stopped\nstopped\n"))
      << device.Process().Out();
}
#endif

}  // namespace
}  // namespace yot::test
