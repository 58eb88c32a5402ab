// Fleet runs of yotsync as an operator's script makes them, the tool as a
// child process against simulated devices on ephemeral 127.0.0.1 ports: a
// hosts file with names and comments, a device named twice, at most N
// exchanges open at once as the devices see it, retries for what a retry
// can mend and for nothing else, and the result document read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device_simulator.h"
#include "io/tool_support.h"
#include "platform/socket_options.h"
#include "runs/progress.h"
#include "support/refusing_port.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

// The system's message for a close code, as the library words it.
std::string CloseCodeText(int code) { return platform::SocketErrorText(code); }

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPluLines = "PLU\t1\tone\t\r\nPLU\t2\ttwo\t\r\nPLU\t3\tthree\t\r\n";
constexpr int kPlu = eDWL_PLU;

#if defined(_WIN32)
constexpr int kRefused = 10061;  // WSAECONNREFUSED
#else
constexpr int kRefused = 111;  // ECONNREFUSED
#endif

std::string Port(const device::DeviceSimulator& device) { return std::to_string(device.Port()); }
std::string Host(const device::DeviceSimulator& device) { return "127.0.0.1:" + Port(device); }

// "2026-12-25T10:53:16.123Z": digits where the pattern has 9.
bool IsUtcTime(const std::string& text) {
  const std::string pattern = "9999-99-99T99:99:99.999Z";
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

json ReadJson(const std::string& path) { return json::parse(ReadBytes(path)); }

// The device object of the result document with that address.
json DeviceNamed(const json& document, const std::string& address) {
  for (const json& device : document.at("devices")) {
    if (device.at("address") == address) return device;
  }
  ADD_FAILURE() << "no device " << address << " in\n" << document.dump(2);
  return json::object();
}

std::set<std::string> FilesIn(const TempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tool-", 0) != 0) names.insert(name);
  }
  return names;
}

TEST(FleetCommand, HostsFileNamesTheDevicesEverywhere) {
  TempFolder folder;
  device::DeviceSimulator scale1;
  device::DeviceSimulator scale2;
  device::DeviceSimulator unnamed;
  scale1.Seed(kPlu, kPluLines);
  scale2.Seed(kPlu, "PLU\t9\tnine\t\r\n");
  unnamed.Seed(kPlu, "PLU\t7\tseven\t\r\n");
  const RefusingPort goneDevice;
  const std::uint16_t gonePort = goneDevice.Port();
  const std::string gone = "127.0.0.1:" + std::to_string(gonePort);
  WriteBytes(folder.File("hosts.txt"),
             "# store 12, back room\r\n"
             "\r\n"
             "127.0.0.1:" +
                 Port(scale1) +
                 "   scale-1\r\n"
                 "localhost:" +
                 Port(scale2) +
                 "\tscale-2   # by name\r\n"
                 "  " +
                 gone + " gone\r\n");

  const ToolRun upload =
      RunTool({"upload", "--category", "PLU", "--hosts", folder.File("hosts.txt"), "--host",
               Host(unnamed), "--retries", "1", "--retry-delay", "0", "--json",
               folder.File("result.json"), folder.File("up.txt")});
  EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
  // Each device's file named by its name, or by HOST_PORT without one; the
  // device that failed leaves no file, and no temporary file is left.
  EXPECT_EQ(ReadBytes(folder.File("up.scale-1.txt")), kPluLines);
  EXPECT_EQ(ReadBytes(folder.File("up.scale-2.txt")), "PLU\t9\tnine\t\r\n");
  EXPECT_EQ(ReadBytes(folder.File("up.127.0.0.1_" + Port(unnamed) + ".txt")),
            "PLU\t7\tseven\t\r\n");
  EXPECT_EQ(FilesIn(folder),
            (std::set<std::string>{"hosts.txt", "result.json", "up.scale-1.txt", "up.scale-2.txt",
                                   "up.127.0.0.1_" + Port(unnamed) + ".txt"}));
  // The summary shows the names.
  for (const std::string& label :
       {std::string("scale-1"), std::string("scale-2"), std::string("gone"), Host(unnamed)}) {
    EXPECT_NE(upload.out.find("\n" + label + " "), std::string::npos) << label << "\n"
                                                                      << upload.out;
  }

  const json document = ReadJson(folder.File("result.json"));
  EXPECT_EQ(document.at("tool"), "yotsync");
  EXPECT_EQ(document.at("version"), YOTSYNC_VERSION);
  EXPECT_EQ(document.at("command"), "upload");
  EXPECT_EQ(document.at("category"), "PLU");
  EXPECT_EQ(document.at("file"), folder.File("up.txt"));
  EXPECT_TRUE(IsUtcTime(document.at("started"))) << document.at("started");
  EXPECT_TRUE(IsUtcTime(document.at("ended"))) << document.at("ended");
  EXPECT_LE(document.at("started").get<std::string>(), document.at("ended").get<std::string>());
  EXPECT_GE(document.at("seconds").get<double>(), 0.0);
  EXPECT_EQ(document.at("interrupted"), false);
  EXPECT_EQ(document.at("exitCode"), 1);
  EXPECT_EQ(document.at("ok"), 3);
  EXPECT_EQ(document.at("failed"), 1);
  // --host first, then the file's devices in their order.
  ASSERT_EQ(document.at("devices").size(), 4u);
  EXPECT_EQ(document["devices"][0].at("address"), Host(unnamed));
  EXPECT_TRUE(document["devices"][0].at("name").is_null());
  EXPECT_EQ(document["devices"][2].at("address"), "localhost:" + Port(scale2));

  const json ok = DeviceNamed(document, "127.0.0.1:" + Port(scale1));
  EXPECT_EQ(ok.at("name"), "scale-1");
  EXPECT_EQ(ok.at("file"), folder.File("up.scale-1.txt"));
  EXPECT_EQ(ok.at("result"), "ok");
  EXPECT_EQ(ok.at("state"), 5);
  EXPECT_EQ(ok.at("reached"), "finished");
  EXPECT_EQ(ok.at("count"), 3);
  EXPECT_EQ(ok.at("total"), 3);
  EXPECT_EQ(ok.at("error"), 0);
  EXPECT_TRUE(ok.at("errorName").is_null());
  EXPECT_EQ(ok.at("closeCode"), 0);
  EXPECT_TRUE(ok.at("closeText").is_null());
  EXPECT_TRUE(ok.at("reason").is_null());
  EXPECT_EQ(ok.at("attempts"), 1);
  EXPECT_GE(ok.at("seconds").get<double>(), 0.0);

  // A refused connect is one a retry can mend: tried twice, then failed.
  const json failed = DeviceNamed(document, gone);
  EXPECT_EQ(failed.at("name"), "gone");
  EXPECT_EQ(failed.at("file"), folder.File("up.gone.txt"));
  EXPECT_EQ(failed.at("result"), "failed");
  EXPECT_EQ(failed.at("state"), 0);
  EXPECT_EQ(failed.at("reached"), "created");
  EXPECT_EQ(failed.at("count"), 0);
  EXPECT_EQ(failed.at("total"), 0);
  EXPECT_EQ(failed.at("error"), 0);
  EXPECT_TRUE(failed.at("errorName").is_null());
  EXPECT_EQ(failed.at("closeCode"), kRefused);
  EXPECT_EQ(failed.at("closeText"), CloseCodeText(kRefused));
  EXPECT_EQ(failed.at("reason"),
            "close " + std::to_string(kRefused) + ": " + CloseCodeText(kRefused));
  EXPECT_EQ(failed.at("attempts"), 2);

  // --quiet with the document on standard output: stdout holds the document
  // alone, stderr one line for the device that failed.
  const ToolRun clear = RunTool({"clear", "--category", "plu", "--hosts", folder.File("hosts.txt"),
                                 "--quiet", "--json", "-"});
  EXPECT_EQ(clear.exitCode, 1) << clear.out << clear.err;
  const json cleared = json::parse(clear.out);
  EXPECT_EQ(cleared.at("command"), "clear");
  EXPECT_TRUE(cleared.at("file").is_null());
  EXPECT_EQ(cleared.at("ok"), 2);
  EXPECT_TRUE(DeviceNamed(cleared, "127.0.0.1:" + Port(scale1)).at("file").is_null());
  EXPECT_EQ(clear.err, "yotsync: gone (" + gone + "): close " + std::to_string(kRefused) + ": " +
                           CloseCodeText(kRefused) + "\n");
  EXPECT_TRUE(scale1.Records(kPlu).empty());
}

TEST(FleetCommand, ADeviceNamedTwiceIsRefusedBeforeAnyIsContacted) {
  TempFolder folder;
  device::DeviceSimulator device;
  struct Case {
    std::string hosts;
    std::vector<std::string> more;
    std::string message;
  };
  const std::string file = folder.File("hosts.txt");
  const std::vector<Case> cases = {
      {"127.0.0.1:" + Port(device) + " a\nlocalhost:" + Port(device) + " b\n",
       {},
       Host(device) + " is named twice: " + file + ":1 (" + Host(device) + ") and " + file +
           ":2 (localhost:" + Port(device) + ")"},
      {"# one\nlocalhost:" + Port(device) + " till-1\n",
       {"--host", Host(device)},
       Host(device) + " is named twice: --host " + Host(device) + " and " + file +
           ":2 (localhost:" + Port(device) + ")"},
      // Standard input read as two lists (or a list and a data file) would
      // give the second nothing.
      {Host(device) + "\n",
       {"--hosts", "-", "--hosts", "-"},
       "standard input (-) is named twice: it holds one hosts list or one data file"},
  };
  for (const Case& c : cases) {
    WriteBytes(file, c.hosts);
    std::vector<std::string> arguments = {"clear", "--category", "PLU", "--hosts", file};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "yotsync: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(device.Exchanges().empty());
}

TEST(FleetCommand, ParallelKeepsAtMostNExchangesOpen) {
  TempFolder folder;
  constexpr std::size_t kDevices = 5;
  std::vector<std::unique_ptr<device::DeviceSimulator>> devices;
  std::vector<std::string> arguments = {"upload", "--category", "PLU", "--parallel", "2"};
  for (std::size_t i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<device::DeviceSimulator>());
    devices.back()->Seed(kPlu, kPluLines);
    device::Misbehaviour slow;
    slow.answerDelay = 1s;  // each exchange open long enough to overlap
    devices.back()->SetMisbehaviour(slow);
    arguments.insert(arguments.end(), {"--host", Host(*devices.back())});
  }
  arguments.push_back(folder.File("up.txt"));
  const ToolRun upload = RunTool(arguments);
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;

  // Every connection as its device saw it, from its accept to its end. Each
  // device notes its end on its own thread once that thread runs after the
  // tool has closed, on a loaded machine long after the next device noted
  // its accept; an end counts half an answer's delay earlier, which still
  // leaves exchanges open at once overlapping.
  constexpr auto kCloseSeen = 500ms;
  struct Event {
    std::chrono::system_clock::time_point at;
    int change;
  };
  std::vector<Event> events;
  for (const auto& device : devices) {
    ASSERT_TRUE(device->WaitForEnded(1, 10s));
    const std::vector<device::ExchangeLog> exchanges = device->Exchanges();
    EXPECT_EQ(exchanges.size(), 1u);
    for (const device::ExchangeLog& exchange : exchanges) {
      events.push_back({exchange.accepted, +1});
      events.push_back({exchange.ended - kCloseSeen, -1});
    }
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.at != b.at ? a.at < b.at : a.change < b.change;
  });
  int open = 0;
  int most = 0;
  for (const Event& event : events) {
    open += event.change;
    most = std::max(most, open);
  }
  EXPECT_EQ(most, 2);
}

TEST(FleetCommand, ARetryReachesADeviceThatStartsListeningLate) {
  TempFolder folder;
  // Held while the tool's first attempts are refused; released the moment
  // before the device starts on it.
  std::optional<RefusingPort> refusing(std::in_place);
  const std::uint16_t port = refusing->Port();
  ToolProcess tool(
      {"upload", "--category", "PLU", "--host", "127.0.0.1:" + std::to_string(port), "--retries",
       "8", "--retry-delay", "0.2", "--json", folder.File("result.json"), folder.File("up.txt")},
      folder.Path());
  std::this_thread::sleep_for(1500ms);
  refusing.reset();
  device::DeviceOptions options;
  options.port = port;
  options.records = {{kPlu, kPluLines}};  // there for the first retry that reaches it
  device::DeviceSimulator late(options);
  ASSERT_EQ(tool.Wait(120s), 0) << tool.Out() << tool.Err();
  EXPECT_EQ(ReadBytes(folder.File("up.txt")), kPluLines);
  const json device = ReadJson(folder.File("result.json")).at("devices").at(0);
  EXPECT_EQ(device.at("result"), "ok");
  EXPECT_GE(device.at("attempts").get<int>(), 2);
  EXPECT_EQ(late.Exchanges().size(), 1u);
}

#if !defined(_WIN32)
TEST(FleetCommand, AStopEndsTheRunningAndDropsTheWaitingDevices) {
  // One exchange at a time; the first device never answers, the other two
  // wait for its place when the stop comes.
  TempFolder folder;
  device::DeviceSimulator silent;
  device::Misbehaviour never;
  never.silent = true;
  silent.SetMisbehaviour(never);
  device::DeviceSimulator second;
  device::DeviceSimulator third;
  ToolProcess tool(
      {"clear", "--category", "PLU", "--parallel", "1", "--timeout", "0", "--host", Host(silent),
       "--host", Host(second), "--host", Host(third), "--json", folder.File("result.json")},
      folder.Path());
  ASSERT_TRUE(silent.WaitForAccepted(1, 30s));
  tool.Signal(SIGINT);
  ASSERT_EQ(tool.Wait(60s), 130) << tool.Out() << tool.Err();
  EXPECT_TRUE(second.Exchanges().empty());
  EXPECT_TRUE(third.Exchanges().empty());
  const json document = ReadJson(folder.File("result.json"));
  EXPECT_EQ(document.at("interrupted"), true);
  EXPECT_EQ(document.at("exitCode"), 130);
  const std::vector<int> attempts = {1, 0, 0};
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const json& device = document.at("devices").at(i);
    EXPECT_EQ(device.at("result"), "failed") << i;
    EXPECT_EQ(device.at("reason"), "interrupted") << i;
    EXPECT_EQ(device.at("attempts"), attempts[i]) << i;
  }
  EXPECT_EQ(document["devices"][1].at("seconds"), 0.0);
}
#endif

TEST(FleetCommand, RetriesOnlyWhereARetryCanMend) {
  struct Case {
    const char* name;
    std::vector<device::Misbehaviour> queued;  // for the first connections
    device::Misbehaviour always;               // for every connection
    bool ok;
    int attempts;
    int error;
  };
  device::Misbehaviour none;
#if !defined(_WIN32)
  device::Misbehaviour reset;
  reset.cut = device::Cut::kReset;
  reset.cutAfter = 1;
#endif
  device::Misbehaviour silent;
  silent.silent = true;
  device::Misbehaviour foreign;
  foreign.foreignLineAt = 1;
  device::Misbehaviour overflow;
  overflow.overflowAt = 1;
  overflow.overflowBytes = 5000;
  device::Misbehaviour closed;
  closed.cut = device::Cut::kClose;
  closed.cutAfter = 1;
  const std::vector<Case> cases = {
#if !defined(_WIN32)
    // The Win32 simulator's abortive close does not reach the peer under
    // Wine (it sees silence or an orderly close), so resets are made on
    // Linux only.
    {"reset once", {reset}, none, true, 2, 0},
    {"reset twice", {reset, reset}, none, true, 3, 0},
#endif
    {"silent once", {silent}, none, true, 2, 0},
    {"silent twice", {silent, silent}, none, true, 3, 0},
    {"line of another exchange", {}, foreign, false, 1, 4},
    {"overflow", {}, overflow, false, 1, 5},
    {"orderly close before the end", {}, closed, false, 1, 0},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    WriteBytes(folder.File("up.txt"), "what the user had\n");
    device::DeviceSimulator device;
    device.Seed(kPlu, kPluLines);
    device.SetMisbehaviour(c.always);
    for (const device::Misbehaviour& m : c.queued) device.QueueMisbehaviour(m);
    const ToolRun upload = RunTool({"upload", "--category", "PLU", "--host", Host(device),
                                    "--timeout", "1", "--retries", "3", "--retry-delay", "0",
                                    "--json", folder.File("result.json"), folder.File("up.txt")});
    EXPECT_EQ(upload.exitCode, c.ok ? 0 : 1) << c.name << "\n" << upload.out << upload.err;
    const json result = ReadJson(folder.File("result.json")).at("devices").at(0);
    EXPECT_EQ(result.at("result"), c.ok ? "ok" : "failed") << c.name;
    EXPECT_EQ(result.at("attempts"), c.attempts) << c.name;
    EXPECT_EQ(result.at("error"), c.error) << c.name;
    EXPECT_EQ(device.Exchanges().size(), static_cast<std::size_t>(c.attempts)) << c.name;
    // Each attempt starts the file again: what a broken attempt received is
    // not in it; a failure leaves what the user had.
    EXPECT_EQ(ReadBytes(folder.File("up.txt")), c.ok ? kPluLines : "what the user had\n") << c.name;
  }

  // A download data file the tool refuses goes to no device, retries or not.
  TempFolder folder;
  device::DeviceSimulator device;
  WriteBytes(folder.File("tmt.txt"), "TMT\t1\tx\t\r\n");
  const ToolRun download =
      RunTool({"download", "--category", "PLU", "--host", Host(device), "--retries", "3",
               "--retry-delay", "0", folder.File("tmt.txt")});
  EXPECT_EQ(download.exitCode, 1) << download.out << download.err;
  EXPECT_TRUE(device.Exchanges().empty());
}

}  // namespace
}  // namespace yot::test
