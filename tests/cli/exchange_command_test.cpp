// yotsync download, upload and clear as a person runs them, against
// simulated devices on ephemeral 127.0.0.1 ports: the round trip of a
// category, several devices at once with one of them unreachable, failures
// with their reasons in words, upload files that are complete or keep what
// they held, interrupts, and the tool's own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "device/device_simulator.h"
#include "io/tool_support.h"
#include "support/refusing_port.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using cli::SystemErrorMessage;

// PLU record lines of the category's 147 fields (the download check
// refuses a record of fewer), the fields after the name empty.
std::string PluRecord(const std::string& key, const std::string& name) {
  return "PLU\t" + key + "\t" + name + "\t" + std::string(144, '\t') + "\r\n";
}
const std::string kPluLines =
    PluRecord("1", "one") + PluRecord("2", "two") + PluRecord("3", "three");
constexpr int kPlu = eDWL_PLU;  // the category number

std::string Host(const device::DeviceSimulator& device) {
  return "127.0.0.1:" + std::to_string(device.Port());
}

std::string Joined(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  return bytes;
}

// The summary row of a device: its columns after the device name, the
// reason (the rest of the line, words with spaces) last when there is one.
std::vector<std::string> SummaryRow(const std::string& out, const std::string& device) {
  const std::size_t table = out.find("\ndevice ");
  if (table == std::string::npos) return {};
  const std::size_t at = out.find("\n" + device + " ", table);
  if (at == std::string::npos) return {};
  const std::size_t end = out.find('\n', at + 1);
  constexpr std::size_t kNumberedColumns = 8;  // result .. time
  std::vector<std::string> columns;
  std::string column;
  const std::string row = out.substr(at + 1 + device.size(), end - at - 1 - device.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (columns.size() == kNumberedColumns) {
      columns.push_back(row.substr(row.find_first_not_of(' ', i)));
      return columns;
    }
    if (row[i] == ' ') {
      if (!column.empty()) columns.push_back(column);
      column.clear();
    } else {
      column += row[i];
    }
  }
  if (!column.empty()) columns.push_back(column);
  return columns;
}

// The names in a folder, the tool's own output files left out.
std::set<std::string> FilesIn(const TempFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tool-", 0) != 0) names.insert(name);
  }
  return names;
}

// PLU record lines 1..count, each `width` bytes of name.
std::string PluRecords(int count, std::size_t width = 8) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += "PLU\t" + std::to_string(i) + "\t" + std::string(width, 'n') + "\t\r\n";
  }
  return lines;
}

// What the system says for a refused connection, as the summary shows it.
#if defined(_WIN32)
constexpr int kRefused = 10061;  // WSAECONNREFUSED
#else
constexpr int kRefused = 111;  // ECONNREFUSED
#endif

TEST(ExchangeCommand, DownloadUploadAndClearRoundTrip) {
  TempFolder folder;
  device::DeviceSimulator device;
  WriteBytes(folder.File("plu.txt"), kPluLines);

  const ToolRun download =
      RunTool({"download", "--category", "PLU", "--host", Host(device), folder.File("plu.txt")});
  ASSERT_EQ(download.exitCode, 0) << download.out << download.err;
  EXPECT_EQ(Joined(device.Records(kPlu)), kPluLines);
  // Not a terminal: plain progress lines, then the summary.
  EXPECT_NE(download.out.find(Host(device) + " 3/3 lines "), std::string::npos) << download.out;
  EXPECT_EQ(SummaryRow(download.out, Host(device)),
            (std::vector<std::string>{"ok", "finished", "3", "3", "0", "0", "1",
                                      SummaryRow(download.out, Host(device)).back()}))
      << download.out;

  const ToolRun upload =
      RunTool({"upload", "--category", "plu", "--host", Host(device), folder.File("up.txt")});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  EXPECT_EQ(ReadBytes(folder.File("up.txt")), kPluLines);

  const ToolRun clear = RunTool({"clear", "--category", "PLU", "--host", Host(device)});
  ASSERT_EQ(clear.exitCode, 0) << clear.out << clear.err;
  EXPECT_TRUE(device.Records(kPlu).empty());
  EXPECT_EQ(SummaryRow(clear.out, Host(device)).at(0), "ok") << clear.out;
}

TEST(ExchangeCommand, SeveralDevicesAtOnceWithOneUnreachable) {
  TempFolder folder;
  device::DeviceSimulator first;
  device::DeviceSimulator second;
  const RefusingPort refusing;
  const std::string closedHost = "127.0.0.1:" + std::to_string(refusing.Port());
  first.Seed(kPlu, kPluLines);
  second.Seed(kPlu, "PLU\t9\tnine\t\r\n");

  const ToolRun upload = RunTool({"upload", "--category", "PLU", "--host", Host(first), "--host",
                                  closedHost, "--host", Host(second), folder.File("up.txt")});
  EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
  // One file per device, STEM.HOST_PORT.EXT; the two that answered hold
  // their records, the one that failed leaves no file at all.
  const auto nameOf = [&](std::uint16_t port) {
    return "up.127.0.0.1_" + std::to_string(port) + ".txt";
  };
  EXPECT_EQ(ReadBytes(folder.File(nameOf(first.Port()))), kPluLines);
  EXPECT_EQ(ReadBytes(folder.File(nameOf(second.Port()))), "PLU\t9\tnine\t\r\n");
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{nameOf(first.Port()), nameOf(second.Port())}));
  EXPECT_EQ(SummaryRow(upload.out, Host(first)).at(0), "ok") << upload.out;
  EXPECT_EQ(SummaryRow(upload.out, Host(second)).at(0), "ok") << upload.out;
  const std::vector<std::string> failed = SummaryRow(upload.out, closedHost);
  ASSERT_EQ(failed.size(), 9u) << upload.out;
  EXPECT_EQ(failed[0], "FAILED");
  EXPECT_EQ(failed[5], std::to_string(kRefused)) << "the close code says why the connect failed";
  EXPECT_EQ(failed[8], "close " + std::to_string(kRefused) + ": " + SystemErrorMessage(kRefused));

  // The same three at once for a download: the two reachable ones get the file.
  WriteBytes(folder.File("plu.txt"), kPluLines);
  first.ClearRecords(kPlu);
  second.ClearRecords(kPlu);
  const ToolRun download =
      RunTool({"download", "--category", "PLU", "--host", Host(first), "--host", closedHost,
               "--host", Host(second), folder.File("plu.txt")});
  EXPECT_EQ(download.exitCode, 1) << download.out << download.err;
  EXPECT_EQ(Joined(first.Records(kPlu)), kPluLines);
  EXPECT_EQ(Joined(second.Records(kPlu)), kPluLines);
  EXPECT_EQ(SummaryRow(download.out, closedHost).at(0), "FAILED") << download.out;
}

TEST(ExchangeCommand, AnExchangeTheDeviceBreaksIsAFailure) {
  // A device that never answers (cut by the silence time-out), one that
  // resets the connection in the middle of an upload, one that closes it
  // early, and one that sends a line of another category: each close comes
  // without a clean end, the summary shows how far the exchange got and
  // why in words, and the file the user had keeps its bytes (no temporary
  // file left beside it).
  struct Case {
    const char* name;
    device::Misbehaviour misbehaviour;
    std::string reached;
    std::string error;
    std::string reason;
  };
  device::Misbehaviour silent;
  silent.silent = true;
#if !defined(_WIN32)
  device::Misbehaviour reset;
  reset.cut = device::Cut::kReset;
  reset.cutAfter = 1;
#endif
  device::Misbehaviour closed;
  closed.cut = device::Cut::kClose;
  closed.cutAfter = 2;
  device::Misbehaviour foreign;
  foreign.foreignLineAt = 1;
  const std::vector<Case> cases = {
    {"silent", silent, "sent", "0", "no traffic for 1 s"},
#if !defined(_WIN32)
    // The Win32 simulator's abortive close does not reach the peer under
    // Wine (it sees silence instead), so the reset is made on Linux only.
    {"reset", reset, "receiving", "0", "close 104: " + SystemErrorMessage(104)},
#endif
    {"closed early", closed, "receiving", "0", "the device closed the connection before the end"},
    {"foreign line", foreign, "receiving", "4", "error 4: a line did not belong to the exchange"}
  };
  const std::string old = "PLU\t7\tkept\t\r\n";
  for (const Case& c : cases) {
    TempFolder folder;
    device::DeviceSimulator device;
    device.Seed(kPlu, kPluLines);
    device.SetMisbehaviour(c.misbehaviour);
    WriteBytes(folder.File("up.txt"), old);
    const ToolRun upload = RunTool({"upload", "--category", "PLU", "--timeout", "1", "--host",
                                    Host(device), folder.File("up.txt")});
    EXPECT_EQ(upload.exitCode, 1) << c.name << "\n" << upload.out << upload.err;
    const std::vector<std::string> row = SummaryRow(upload.out, Host(device));
    ASSERT_EQ(row.size(), 9u) << c.name << "\n" << upload.out;
    EXPECT_EQ(row[0], "FAILED") << c.name;
    EXPECT_EQ(row[1], c.reached) << c.name;
    EXPECT_EQ(row[4], c.error) << c.name;
    EXPECT_EQ(row[8], c.reason) << c.name << "\n" << upload.out;
    EXPECT_EQ(ReadBytes(folder.File("up.txt")), old) << c.name;
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"up.txt"}) << c.name;
  }
}

TEST(ExchangeCommand, AnUploadThatDoesNotFinishCanBeKeptAsPartial) {
  TempFolder folder;
  device::DeviceSimulator device;
  device.Seed(kPlu, kPluLines);
  device::Misbehaviour closed;
  closed.cut = device::Cut::kClose;
  closed.cutAfter = 2;
  device.SetMisbehaviour(closed);
  WriteBytes(folder.File("up.txt"), "old\n");
  const ToolRun upload = RunTool({"upload", "--category", "PLU", "--keep-partial", "--host",
                                  Host(device), folder.File("up.txt")});
  EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
  EXPECT_EQ(ReadBytes(folder.File("up.txt")), "old\n");
  EXPECT_EQ(ReadBytes(folder.File("up.txt.partial")), kPluLines.substr(0, kPluLines.rfind("PLU")));
  EXPECT_NE(upload.err.find("up.txt.partial: the incomplete result is kept"), std::string::npos)
      << upload.err;
  EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"up.txt", "up.txt.partial"}));
}

#if !defined(_WIN32)
TEST(ExchangeCommand, AnUploadFileThatCannotBeWrittenIsAFailure) {
  // A full device, and a file-size limit in the child that the records pass
  // (as on a nearly full disk): never "ok", and the old file keeps its bytes.
  device::DeviceSimulator device;
  const std::string records = PluRecords(1000);
  device.Seed(kPlu, records);
  {
    const ToolRun upload =
        RunTool({"upload", "--category", "PLU", "--host", Host(device), "/dev/full"});
    EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
    EXPECT_EQ(SummaryRow(upload.out, Host(device)).at(8),
              "error 7: the upload file could not be written: No space left on device")
        << upload.out;
  }
  TempFolder folder;
  WriteBytes(folder.File("up.txt"), "old\n");
  ToolSetup limited;
  limited.fileSizeLimit = static_cast<long long>(records.size() / 2);
  const ToolRun upload = RunTool(
      {"upload", "--category", "PLU", "--host", Host(device), folder.File("up.txt")}, limited);
  EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
  const std::vector<std::string> row = SummaryRow(upload.out, Host(device));
  ASSERT_EQ(row.size(), 9u) << upload.out;
  EXPECT_EQ(row[0], "FAILED");
  EXPECT_EQ(row[8], "error 7: the upload file could not be written: File too large");
  EXPECT_EQ(ReadBytes(folder.File("up.txt")), "old\n");
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"up.txt"});
}
#endif

// An upload that takes seconds: a device that sends its records a byte at
// a time.
device::Misbehaviour Slow() {
  device::Misbehaviour slow;
  slow.trickle = true;
  slow.piecePause = std::chrono::milliseconds(5);
  return slow;
}

TEST(ExchangeCommand, AnInterruptEndsWithTheSummaryAndKeepsTheOldFile) {
  // SIGINT, SIGTERM (Ctrl-Break on Windows) and two interrupts in a row,
  // the second of which quits at once: exit 130, the old file byte for byte
  // and no temporary file; the first kind prints the summary.
  struct Case {
    const char* name;
    int signals;  // POSIX: SIGINT count, or 0 for one SIGTERM
  };
  const std::vector<Case> cases = {
    {"interrupt", 1},
    {"twice", 2},
#if !defined(_WIN32)
    {"SIGTERM", 0}
#endif
  };
  const std::string old = "PLU\t7\tkept\t\r\n";
  for (const Case& c : cases) {
    TempFolder folder;
    TempFolder logs;
    device::DeviceSimulator device;
    device.Seed(kPlu, PluRecords(200));
    device.SetMisbehaviour(Slow());
    WriteBytes(folder.File("up.txt"), old);
    ToolProcess tool({"upload", "--category", "PLU", "--host", Host(device), folder.File("up.txt")},
                     logs.Path());
    ASSERT_TRUE(tool.WaitForOut(" receiving\n", std::chrono::seconds(30)))
        << c.name << "\n"
        << tool.Out() << tool.Err();
#if !defined(_WIN32)
    if (c.signals == 0) tool.Signal(SIGTERM);
#endif
    for (int i = 0; i < c.signals; ++i) {
      if (!tool.Interrupt()) {
        GTEST_SKIP() << "no console control event can be sent here (Wine without a console); "
                        "cli_wine_interrupt_test signals the Wine process instead";
      }
    }
    EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 130) << c.name << "\n" << tool.Err();
    EXPECT_EQ(ReadBytes(folder.File("up.txt")), old) << c.name;
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"up.txt"}) << c.name;
    if (c.signals != 2) {
      const std::vector<std::string> row = SummaryRow(tool.Out(), Host(device));
      ASSERT_EQ(row.size(), 9u) << c.name << "\n" << tool.Out();
      EXPECT_EQ(row[0], "FAILED") << c.name;
      EXPECT_EQ(row[1], "receiving") << c.name;
      EXPECT_EQ(row[8], "interrupted") << c.name;
    }
  }
}

TEST(ExchangeCommand, TwoUploadsIntoOneFileEndAsOneWholeResult) {
  TempFolder folder;
  TempFolder logs1;
  TempFolder logs2;
  device::DeviceSimulator first;
  device::DeviceSimulator second;
  const std::string one = PluRecords(300, 4);
  const std::string two = PluRecords(200, 12);
  first.Seed(kPlu, one);
  second.Seed(kPlu, two);
  device::Misbehaviour split;  // slow enough that the two overlap
  split.splitAt = {100, 1000, 2000, 3000};
  split.piecePause = std::chrono::milliseconds(200);
  first.SetMisbehaviour(split);
  second.SetMisbehaviour(split);
  const std::string target = folder.File("up.txt");
  ToolProcess a({"upload", "--category", "PLU", "--host", Host(first), target}, logs1.Path());
  ToolProcess b({"upload", "--category", "PLU", "--host", Host(second), target}, logs2.Path());
  EXPECT_EQ(a.Wait(std::chrono::seconds(60)), 0) << a.Out() << a.Err();
  EXPECT_EQ(b.Wait(std::chrono::seconds(60)), 0) << b.Out() << b.Err();
  const std::string result = ReadBytes(target);
  EXPECT_TRUE(result == one || result == two) << result.size() << " bytes";
  EXPECT_EQ(FilesIn(folder), std::set<std::string>{"up.txt"});
}

TEST(ExchangeCommand, ToolErrorsAreOneLine) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"download", "--category", "PLU", "--host", "127.0.0.1:1", folder.File("missing.txt")},
       "missing.txt"},
      {{"download", "--category", "XYZ", "--host", "127.0.0.1:1", folder.File("x")},
       "unknown category tag 'XYZ'"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1:99999"},
       "--host: '127.0.0.1:99999': port 99999 is out of range 1 to 65535"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1:0"},
       "--host: '127.0.0.1:0': port 0 is out of range 1 to 65535"},
      // Text that reads like an IPv4 address but is none: usage, not a
      // host name that fails to resolve.
      {{"clear", "--category", "PLU", "--host", "256.1.1.1"},
       "--host: '256.1.1.1': 256.1.1.1 is no IPv4 address (four numbers 0 to 255"},
      {{"clear", "--category", "PLU", "--host", "10.0.0:4001"},
       "--host: '10.0.0:4001': 10.0.0 is no IPv4 address"},
      {{"clear", "--category", "PLU", "--host", ":5"}, "bad --host ':5'"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1", "--host", "127.0.0.1:4001"},
       "127.0.0.1:4001 is named twice: --host 127.0.0.1 and --host 127.0.0.1:4001"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1:5", "extra"}, "not expected: extra"},
      // IPv6 in brackets, as it is written on the command line.
      {{"clear", "--category", "PLU", "--host", "[::1]:5600", "--host", "[::1]:5600"},
       "[::1]:5600 is named twice: --host [::1]:5600 and --host [::1]:5600"},
      {{"clear", "--category", "PLU"}, "no device: name one with --host or --hosts FILE"},
      {{"clear", "--category", "PLU", "--hosts", folder.File("no-hosts.txt")},
       "no-hosts.txt: cannot be read"},
      // Number options: a negative, overflowing or not-a-number value is
      // refused naming the option (a plain conversion takes -1 as a huge
      // count and nan as a delay).
      {{"clear", "--category", "PLU", "--retries", "101", "--host", "127.0.0.1:5"},
       "--retries: '101' is not a whole number from 0 to 100"},
      {{"clear", "--category", "PLU", "--retries", "-1", "--host", "127.0.0.1:5"},
       "--retries: '-1' is not a whole number from 0 to 100"},
      {{"clear", "--category", "PLU", "--retry-delay", "-1", "--host", "127.0.0.1:5"},
       "--retry-delay: '-1' is not a number from 0 to 3600"},
      {{"clear", "--category", "PLU", "--retry-delay", "nan", "--host", "127.0.0.1:5"},
       "--retry-delay: 'nan' is not a number from 0 to 3600"},
      {{"clear", "--category", "PLU", "--retry-delay", "inf", "--host", "127.0.0.1:5"},
       "--retry-delay: 'inf' is not a number from 0 to 3600"},
      {{"clear", "--category", "PLU", "--parallel", "-1", "--host", "127.0.0.1:5"},
       "--parallel: '-1' is not a whole number from 0 to 4294967295"},
      {{"clear", "--category", "PLU", "--parallel", "99999999999999999999", "--host",
        "127.0.0.1:5"},
       "--parallel: '99999999999999999999' is not a whole number from 0 to 4294967295"},
      {{"clear", "--category", "PLU", "--parallel", "2.5", "--host", "127.0.0.1:5"},
       "--parallel: '2.5' is not a whole number"},
      // More than the agent can count in 32-bit milliseconds.
      {{"clear", "--category", "PLU", "--timeout", "4294968", "--host", "127.0.0.1:5"},
       "--timeout: '4294968' is not a whole number from 0 to 4294967"},
      {{"clear", "--category", "PLU", "--timeout", "nan", "--host", "127.0.0.1:5"},
       "--timeout: 'nan' is not a whole number"},
      // A path that starts with '/' is a file on Windows too, not an option.
      {{"download", "--category", "PLU", "--host", "127.0.0.1:1", "/no-such-folder/plu.txt"},
       "/no-such-folder/plu.txt: cannot be read"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.out, "") << c.message;
  }
}

}  // namespace
}  // namespace yot::test
