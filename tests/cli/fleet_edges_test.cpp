// Fleet runs at their edges, tried as a new operator would: a thousand
// devices under the stock open-file limit, addresses pasted with blanks or
// that do not resolve, a device that trickles its bytes, Ctrl-C in the middle
// of sending, device names in upload file names, and the simulator's address
// as --host takes it. The tool runs as a child process against simulated
// devices on ephemeral 127.0.0.1 ports.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "device/device_simulator.h"
#include "io/screen_text.h"
#include "support/refusing_port.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// PLU record lines of the category's 147 fields (the download check refuses
// a record of fewer), the fields after the name empty.
std::string PluRecord(const std::string& key, const std::string& name) {
  return "PLU\t" + key + "\t" + name + "\t" + std::string(144, '\t') + "\r\n";
}
const std::string kPluLines = PluRecord("1", "one") + PluRecord("2", "two");
constexpr int kPlu = eDWL_PLU;

std::string Host(const device::DeviceSimulator& device) {
  return "127.0.0.1:" + std::to_string(device.Port());
}

json ReadJson(const std::filesystem::path& file) { return json::parse(ReadBytes(file)); }

std::set<std::string> FilesIn(const TempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

#if !defined(_WIN32)
// `yotsync device --count N` in the background, and the addresses it listens on.
class DeviceFarm {
 public:
  DeviceFarm(unsigned count, const std::filesystem::path& folder)
      : process_({"device", "--count", std::to_string(count)}, folder) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      hosts_.clear();
      std::istringstream lines(process_.Out());
      std::string word;
      for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kListening = "listening on ";
        if (line.rfind(kListening, 0) == 0) hosts_.push_back(line.substr(kListening.size()));
      }
      if (hosts_.size() == count) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the devices did not start: " << process_.Err();
  }
  const std::vector<std::string>& Hosts() const { return hosts_; }

 private:
  ToolProcess process_;
  std::vector<std::string> hosts_;
};

// A thousand devices at once under the stock soft open-file limit: the tool
// raises its limit and every device is ok; when the hard limit is low too,
// it holds the exchanges open at once to what fits, says so once, and
// still every device is ok, never failing one for its own descriptors.
TEST(FleetEdges, EveryDeviceIsOkWhateverTheOpenFileLimit) {
  TempFolder folder;
  const std::string data = folder.Write("plu.txt", kPluLines);
  constexpr unsigned kDevices = 1000;
  DeviceFarm farm(kDevices, folder.Path());
  ASSERT_EQ(farm.Hosts().size(), kDevices);
  std::string hostsText;
  for (const std::string& host : farm.Hosts()) hostsText += host + "\n";
  const std::string hosts = folder.Write("hosts.txt", hostsText);

  struct Case {
    const char* what;
    long long soft;
    long long hard;
    bool held;  // the run says it holds its exchanges back
  };
  const std::vector<Case> cases = {
      {"ulimit -Sn 1024", 1024, -1, false},
      {"ulimit -n 256", 256, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolSetup setup;
    setup.openFileSoftLimit = c.soft;
    setup.openFileHardLimit = c.hard;
    const std::string result = (folder.Path() / "result.json").string();
    const ToolRun run = RunTool(
        {"download", "--category", "PLU", "--hosts", hosts, "--quiet", "--json", result, data},
        setup, 300s);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const json document = ReadJson(result);
    ASSERT_EQ(document.at("devices").size(), kDevices);
    std::size_t ok = 0;
    for (const json& device : document.at("devices")) ok += device.at("result") == "ok" ? 1 : 0;
    EXPECT_EQ(ok, kDevices);
    const std::string held = "the open-file limit of 256 holds the run to ";
    EXPECT_EQ(run.err.find(held) != std::string::npos, c.held) << run.err.substr(0, 2000);
    EXPECT_EQ(run.err.find(held), run.err.rfind(held)) << "said once";
  }
}

#endif  // the open-file limit is a POSIX one; Wine's simulator takes minutes for 1,000 devices

// What an address reads as: blanks around it are trimmed, on --host and in a
// hosts file; a host that does not resolve says so by name.
TEST(FleetEdges, AddressesPastedWithBlanksOrNotResolving) {
  device::DeviceSimulator device;
  const std::string port = std::to_string(device.Port());
  struct Case {
    const char* what;
    std::vector<std::string> where;  // --host TEXT or --hosts FILE CONTENT
    std::string reason;              // empty: ok
  };
  const std::vector<Case> cases = {
      {"--host with a blank before", {"--host", " 127.0.0.1:" + port}, ""},
      {"--host with blanks after", {"--host", "127.0.0.1:" + port + " \t"}, ""},
      {"hosts file with blanks around",
       {"--hosts", " \t 127.0.0.1:" + port + " \t till-1 \r\n"},
       ""},
      {"a host that does not resolve",
       {"--host", "nosuchhost.invalid:" + port},
       "could not resolve nosuchhost.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    std::vector<std::string> arguments = {"clear", "--category", "PLU", "--json",
                                          (folder.Path() / "result.json").string()};
    arguments.push_back(c.where[0]);
    arguments.push_back(c.where[0] == "--hosts" ? folder.Write("hosts.txt", c.where[1])
                                                : c.where[1]);
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, c.reason.empty() ? 0 : 1) << run.out << run.err;
    const json result = ReadJson(folder.Path() / "result.json").at("devices").at(0);
    if (c.reason.empty()) {
      EXPECT_EQ(result.at("result"), "ok") << result.dump();
    } else {
      EXPECT_EQ(result.at("reason"), c.reason) << result.dump();
      EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    }
  }
}

// Silence is counted in bytes: a device whose every line takes longer than
// the time-out, a byte every 10 ms, is not cut; a device that sends nothing
// is.
TEST(FleetEdges, SilenceIsCountedInBytesNotLines) {
  const std::string longName(150, 'n');
  const std::string records = "PLU\t1\t" + longName + "\t\r\nPLU\t2\t" + longName + "\t\r\n";
  struct Case {
    const char* what;
    bool trickle;
    bool silent;
    std::string reason;  // empty: ok
  };
  const std::vector<Case> cases = {
      {"a byte every 10 ms", true, false, ""},
      {"nothing at all", false, true, "no traffic for 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device::DeviceSimulator device;
    device.Seed(kPlu, records);
    device::Misbehaviour misbehaviour;
    misbehaviour.trickle = c.trickle;
    misbehaviour.piecePause = 10ms;
    misbehaviour.silent = c.silent;
    device.SetMisbehaviour(misbehaviour);
    TempFolder folder;
    const std::string result = (folder.Path() / "result.json").string();
    const ToolRun run = RunTool({"upload", "--category", "PLU", "--host", Host(device), "--timeout",
                                 "1", "--json", result, (folder.Path() / "up.txt").string()});
    const json device0 = ReadJson(result).at("devices").at(0);
    if (c.reason.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(device0.at("result"), "ok") << device0.dump();
      EXPECT_EQ(ReadBytes(folder.Path() / "up.txt"), records);
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_EQ(device0.at("reason"), c.reason) << device0.dump();
    }
  }
}

#if !defined(_WIN32)
// Ctrl-C while the lines of a download stream to the devices (the agent's
// stop refuses the next line the exchange sends): every device reads
// "interrupted", never the refused send it causes.
TEST(FleetEdges, CtrlCInTheMiddleOfADownloadIsInterrupted) {
  TempFolder folder;
  std::string lines;
  for (int key = 1; key <= 200000; ++key) {
    lines += PluRecord(std::to_string(key), "an item of some length");
  }
  const std::string data = folder.Write("plu.txt", lines);
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<device::DeviceSimulator>> devices;
    std::vector<std::string> arguments = {
        "download", "--category", "PLU", "--json", (folder.Path() / "result.json").string(), data};
    for (int i = 0; i < 4; ++i) {
      devices.push_back(std::make_unique<device::DeviceSimulator>());
      arguments.emplace_back("--host");
      arguments.push_back(Host(*devices.back()));
    }
    ToolProcess tool(arguments, folder.Path());
    for (const auto& device : devices) ASSERT_TRUE(device->WaitForAccepted(1, 30s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 40 * round));
    tool.Signal(SIGINT);
    ASSERT_EQ(tool.Wait(60s), 130) << tool.Out() << tool.Err();
    const json document = ReadJson(folder.Path() / "result.json");
    for (const json& device : document.at("devices")) {
      if (device.at("result") == "ok") continue;  // it finished before the stop
      EXPECT_EQ(device.at("reason"), "interrupted") << device.dump();
    }
  }
}

// The tool on a terminal of 80 columns and 24 rows (a pseudo-terminal that
// passes bytes as they are, in a UTF-8 locale): Ctrl-C (SIGINT) once its
// output holds `waitFor`; what it wrote, and its exit code.
struct TerminalRun {
  std::string out;
  int exitCode = -1;
};

TerminalRun OnATerminalOf80Columns(const std::vector<std::string>& arguments,
                                   const std::string& waitFor) {
  const std::string tool =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "yotsync").string();
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    termios mode{};
    tcgetattr(STDOUT_FILENO, &mode);
    cfmakeraw(&mode);
    tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) == 0) continue;
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, static_cast<std::size_t>(got));
      if (!signalled && run.out.find(waitFor) != std::string::npos) {
        kill(pid, SIGINT);
        signalled = true;
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the tool has closed its side
    }
  }
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Ctrl-C on an 80-column terminal: the last frame is erased (the summary
// takes its place, no stale frame stays under the ^C), and the summary
// fits in screen columns with a Chinese device name aligned and every
// reason whole.
TEST(FleetEdges, CtrlCOnATerminalOf80ColumnsLeavesTheSummaryAlone) {
  TempFolder folder;
  device::DeviceSimulator silent;
  device::Misbehaviour mute;
  mute.silent = true;
  silent.SetMisbehaviour(mute);
  const std::string hosts = folder.Write(
      "hosts.txt", Host(silent) + " 一号店-后台-电子秤\nnosuchhost.invalid:4001 ghost\n");
  const std::string data = folder.Write("plu.txt", kPluLines);
  const TerminalRun run = OnATerminalOf80Columns(
      {"download", "--category", "PLU", "--hosts", hosts, data}, "lines/s end sent");
  EXPECT_EQ(run.exitCode, 130) << run.out;
  // The summary follows the erasing of the frame before it.
  const std::size_t summary = run.out.find("device ");
  ASSERT_NE(summary, std::string::npos) << run.out;
  // ESC [ N A (up over the frame), CR, ESC [ J (erase to the end).
  const std::string before = run.out.substr(0, summary);
  const std::string erase = "A\r\x1b[J";
  ASSERT_TRUE(before.ends_with(erase)) << run.out;
  const std::string up = before.substr(0, before.size() - erase.size());
  const std::size_t digits = up.find_last_not_of("0123456789");
  EXPECT_TRUE(digits != std::string::npos && digits >= 1 && digits + 1 < up.size() &&
              up.substr(digits - 1, 2) == "\x1b[")
      << run.out;
  const std::string table = run.out.substr(summary);
  for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LT(cli::ColumnsOf(table.substr(at, end - at)), 80u) << table.substr(at, end - at);
  }
  EXPECT_NE(table.find("一号店-后台-电子秤 "), std::string::npos) << table;
  EXPECT_NE(table.find("interrupted"), std::string::npos) << table;
  EXPECT_NE(table.find("could not resolve nosuchhost.invalid"), std::string::npos) << table;
}

// Device names stay in upload file names as they are written, whatever the
// script (only what no file system takes is replaced), and with a hosts
// file every device writes STEM.NAME.EXT, one device too.
TEST(FleetEdges, DeviceNamesInUploadFileNames) {
  device::DeviceSimulator first;
  device::DeviceSimulator second;
  first.Seed(kPlu, kPluLines);
  second.Seed(kPlu, kPluLines);
  const std::string a = Host(first);
  const std::string b = Host(second);
  const std::string bFile = "127.0.0.1_" + std::to_string(second.Port());
  std::string longName;  // 100 characters, 300 bytes: more than one file name holds
  for (int i = 0; i < 100; ++i) longName += "秤";
  // 255 - 12 (the temporary name's additions) - "up." - ".txt": 236 bytes.
  const std::string longFile = "up." + longName.substr(0, 78 * 3) + ".txt";
  struct Case {
    const char* what;
    std::string hosts;
    std::set<std::string> files;  // besides hosts.txt; empty: refused
    std::string refusal;
    bool fromInput = false;               // --hosts - with the list on standard input
    std::vector<std::string> names = {};  // the names the JSON gives, when checked
  };
  const std::vector<Case> cases = {
      {"names in Chinese",
       a + " 一号秤\n" + b + " 二号秤\n",
       {"up.一号秤.txt", "up.二号秤.txt"},
       ""},
      {"one named device", a + " till-1\n", {"up.till-1.txt"}, ""},
      {"one device without a name", b + "\n", {"up." + bFile + ".txt"}, ""},
      {"bytes no file system takes", a + " a:b*c?\n", {"up.a_b_c_.txt"}, ""},
      // A list saved as GBK is read as GBK once: the display, the JSON and
      // the file system all have the UTF-8 name.
      {"a hosts file saved as GBK",
       a + " \xD2\xBB\xBA\xC5\xB3\xD3\n" + b + " \xB6\xFE\xBA\xC5\xB3\xD3\n",
       {"up.一号秤.txt", "up.二号秤.txt"},
       "",
       false,
       {"一号秤", "二号秤"}},
      {"a UTF-8 list with its byte-order mark",
       "\xEF\xBB\xBF" + a + " 一号秤\n",
       {"up.一号秤.txt"},
       "",
       false,
       {"一号秤"}},
      {"names in double quotes",
       a + " \"front scale #1\"\n" + b + " \"say \"\"hi\"\"\"\n",
       {"up.front scale #1.txt", "up.say _hi_.txt"},
       "",
       false,
       {"front scale #1", "say \"hi\""}},
      {"the list on standard input", a + " till-1\n", {"up.till-1.txt"}, "", true, {"till-1"}},
      {"a name longer than a file name holds",
       a + " " + longName + "\n",
       {longFile},
       "",
       false,
       {longName}},
      {"long names that meet once cut",
       a + " " + longName + "一\n" + b + " " + longName + "二\n",
       {},
       " are one file"},
      {"names that still collide",
       a + " a/b\n" + b + " a:b\n",
       {},
       "two devices would write the same upload file, named by a_b: HOSTS:1 (" + a +
           ") and HOSTS:2 (" + b + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string hosts = folder.Write("hosts.txt", c.hosts);
    const std::size_t exchanges = first.Exchanges().size() + second.Exchanges().size();
    ToolSetup setup;
    if (c.fromInput) setup.standardInput = hosts;
    TempFolder results;
    const std::string document = (results.Path() / "result.json").string();
    const ToolRun run =
        RunTool({"upload", "--category", "PLU", "--hosts", c.fromInput ? "-" : hosts, "--json",
                 document, (folder.Path() / "up.txt").string()},
                setup);
    std::set<std::string> files = c.files;
    files.insert("hosts.txt");
    EXPECT_EQ(FilesIn(folder), files) << run.out << run.err;
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      for (const std::string& file : c.files) {
        EXPECT_EQ(ReadBytes(folder.Path() / file), kPluLines) << file;
      }
      // Each device's file in the result document is the file on disk, its
      // name whole, and the summary shows the same name.
      const json result = ReadJson(document);
      ASSERT_EQ(result["devices"].size(), c.files.size());
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        const json& device = result["devices"][i];
        EXPECT_EQ(device["name"], c.names[i]);
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::path(device["file"].get<std::string>())))
            << device["file"];
        // The summary's column holds short names whole, as UTF-8.
        if (c.names[i].size() <= 9) {
          EXPECT_NE((run.out + run.err).find(c.names[i]), std::string::npos) << run.out << run.err;
        }
      }
    } else {
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      std::string refusal = c.refusal;
      for (std::size_t at; (at = refusal.find("HOSTS")) != std::string::npos;) {
        refusal.replace(at, 5, hosts);
      }
      EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
      EXPECT_EQ(first.Exchanges().size() + second.Exchanges().size(), exchanges);
    }
  }
}
#endif

// --check for each command: the inputs are read and checked, every device
// is connected to and left without a command, each with its reason, and
// nothing is sent or written.
TEST(FleetEdges, CheckReachesEachDeviceAndSendsNothing) {
  device::DeviceSimulator live;
  live.Seed(kPlu, kPluLines);
  const RefusingPort refusing;
  const std::string dead = "127.0.0.1:" + std::to_string(refusing.Port());
  for (const char* command : {"download", "upload", "clear"}) {
    SCOPED_TRACE(command);
    TempFolder folder;
    const std::string hosts = folder.Write(
        "hosts.txt", Host(live) + " live\n" + dead + " dead\nnosuchhost.invalid:4001 ghost\n");
    const std::string data = folder.Write("plu.txt", kPluLines);
    const std::string result = (folder.Path() / "result.json").string();
    std::vector<std::string> arguments = {command,   "--check", "--category", "PLU",
                                          "--hosts", hosts,     "--json",     result};
    if (std::string(command) == "download") arguments.push_back(data);
    if (std::string(command) == "upload") arguments.push_back((folder.Path() / "up.txt").string());
    const std::size_t before = live.Exchanges().size();
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json document = ReadJson(result);
    EXPECT_EQ(document.at("check"), true);
    const json& devices = document.at("devices");
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[0].at("result"), "ok") << devices[0].dump();
    EXPECT_EQ(devices[1].at("reason").get<std::string>().rfind("close ", 0), 0U)
        << devices[1].dump();
    EXPECT_EQ(devices[2].at("reason"), "could not resolve nosuchhost.invalid");
    EXPECT_NE(run.out.find("1 ok, 2 failed: dead, ghost"), std::string::npos) << run.out;
    ASSERT_TRUE(live.WaitForEnded(before + 1, 10s));
    const std::vector<device::ExchangeLog> exchanges = live.Exchanges();
    ASSERT_EQ(exchanges.size(), before + 1);
    EXPECT_EQ(exchanges.back().command, 0);
    EXPECT_EQ(exchanges.back().bytesReceived, 0U);
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"hosts.txt", "plu.txt", "result.json"}));
    EXPECT_EQ(live.Records(kPlu).size(), 2U);
  }
  // A data file the check refuses is found out before any device is reached.
  TempFolder folder;
  const std::string data = folder.Write("bom.txt", "\xEF\xBB\xBF" + kPluLines);
  const std::size_t before = live.Exchanges().size();
  const ToolRun refused =
      RunTool({"download", "--check", "--category", "PLU", "--host", Host(live), data});
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_EQ(live.Exchanges().size(), before);
}

// Every run ends with a recap naming the failed devices, and --failed-hosts
// writes them as a hosts file that a rerun takes as it is.
TEST(FleetEdges, RecapAndAHostsFileOfTheFailedForARerun) {
  device::DeviceSimulator first;
  device::DeviceSimulator second;
  const RefusingPort refusing;
  const std::string dead = "127.0.0.1:" + std::to_string(refusing.Port());
  TempFolder folder;
  const std::string hosts = folder.Write(
      "hosts.txt", Host(first) + " till-1\n" + dead + " dead-1\n" + Host(second) + " till-2\n");
  const std::string failed = (folder.Path() / "failed.txt").string();
  const ToolRun run =
      RunTool({"clear", "--category", "PLU", "--hosts", hosts, "--failed-hosts", failed});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_GE(run.out.size(), 23U);
  EXPECT_EQ(run.out.substr(run.out.size() - 23), "2 ok, 1 failed: dead-1\n") << run.out;
  EXPECT_EQ(ReadBytes(failed), dead + " dead-1\n");

  // The rerun: only the failed device; the result document on stdout puts
  // the recap on stderr.
  const std::string failedAgain = (folder.Path() / "failed-again.txt").string();
  const ToolRun rerun = RunTool({"clear", "--category", "PLU", "--hosts", failed, "--json", "-",
                                 "--failed-hosts", failedAgain});
  EXPECT_EQ(rerun.exitCode, 1) << rerun.out << rerun.err;
  const json document = json::parse(rerun.out);
  ASSERT_EQ(document.at("devices").size(), 1U);
  EXPECT_EQ(document.at("devices")[0].at("name"), "dead-1");
  EXPECT_NE(rerun.err.find("0 ok, 1 failed: dead-1\n"), std::string::npos) << rerun.err;
  EXPECT_EQ(ReadBytes(failedAgain), dead + " dead-1\n");
}

// The simulator prints each address in the form --host takes, an IPv6 one
// in brackets, and the tool reaches it by that text.
TEST(FleetEdges, TheSimulatorsAddressIsWhatHostTakes) {
  TempFolder folder;
  ToolProcess device({"device", "--listen", "[::1]"}, folder.Path());
  if (!device.WaitForOut("listening on ", 30s)) {
    device.Wait(10s);
    GTEST_SKIP() << "no IPv6 loopback here: " << device.Err();
  }
  ASSERT_TRUE(device.WaitForOut("\n", 10s));
  const std::string out = device.Out();
  const std::string host = out.substr(13, out.find('\n') - 13);
  ASSERT_EQ(host.rfind("[::1]:", 0), 0U) << out;
  const ToolRun run = RunTool({"clear", "--category", "PLU", "--host", host});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace
}  // namespace yot::test
