// yotsync download, upload and clear as a person runs them, against
// simulated devices on ephemeral 127.0.0.1 ports: the round trip of a
// category, several devices at once with one of them unreachable, and the
// tool's own errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tool_process.h"
#include "device/device_simulator.h"
#include "yotsync.h"

namespace yot::cli::testing {
namespace {

const std::string kPluLines = "PLU\t1\tone\t\r\nPLU\t2\ttwo\t\r\nPLU\t3\tthree\t\r\n";
constexpr int kPlu = eDWL_PLU;  // the category number

std::string Host(const device::DeviceSimulator& device) {
  return "127.0.0.1:" + std::to_string(device.Port());
}

std::string Joined(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  return bytes;
}

// The summary row of a device: its columns after the device name.
std::vector<std::string> SummaryRow(const std::string& out, const std::string& device) {
  const std::size_t table = out.find("\ndevice ");
  if (table == std::string::npos) return {};
  const std::size_t at = out.find("\n" + device + " ", table);
  if (at == std::string::npos) return {};
  const std::size_t end = out.find('\n', at + 1);
  std::vector<std::string> columns;
  std::string column;
  for (char c : out.substr(at + 1 + device.size(), end - at - 1 - device.size())) {
    if (c == ' ') {
      if (!column.empty()) columns.push_back(column);
      column.clear();
    } else {
      column += c;
    }
  }
  if (!column.empty()) columns.push_back(column);
  return columns;
}

TEST(ExchangeCommand, DownloadUploadAndClearRoundTrip) {
  TempFolder folder;
  device::DeviceSimulator device;
  WriteBytes(folder.File("plu.txt"), kPluLines);

  const ToolRun download = RunTool(
      {"download", "--category", "PLU", "--host", Host(device), folder.File("plu.txt")});
  ASSERT_EQ(download.exitCode, 0) << download.out << download.err;
  EXPECT_EQ(Joined(device.Records(kPlu)), kPluLines);
  // Not a terminal: plain progress lines, then the summary.
  EXPECT_NE(download.out.find(Host(device) + " 3/3 lines "), std::string::npos) << download.out;
  EXPECT_EQ(SummaryRow(download.out, Host(device)),
            (std::vector<std::string>{"ok", "finished", "3", "3", "0", "0",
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
  std::string closedHost;
  {
    device::DeviceSimulator gone;
    closedHost = Host(gone);
    gone.Stop();
  }
  first.Seed(kPlu, kPluLines);
  second.Seed(kPlu, "PLU\t9\tnine\t\r\n");

  const ToolRun upload = RunTool({"upload", "--category", "PLU", "--host", Host(first), "--host",
                                  closedHost, "--host", Host(second), folder.File("up.txt")});
  EXPECT_EQ(upload.exitCode, 1) << upload.out << upload.err;
  // One file per device, FILE.HOST_PORT; the two that answered hold their records.
  const auto fileOf = [&](const device::DeviceSimulator& device) {
    return folder.File("up.txt.127.0.0.1_" + std::to_string(device.Port()));
  };
  EXPECT_EQ(ReadBytes(fileOf(first)), kPluLines);
  EXPECT_EQ(ReadBytes(fileOf(second)), "PLU\t9\tnine\t\r\n");
  EXPECT_EQ(SummaryRow(upload.out, Host(first)).at(0), "ok") << upload.out;
  EXPECT_EQ(SummaryRow(upload.out, Host(second)).at(0), "ok") << upload.out;
  const std::vector<std::string> failed = SummaryRow(upload.out, closedHost);
  ASSERT_EQ(failed.size(), 7u) << upload.out;
  EXPECT_EQ(failed[0], "FAILED");
  EXPECT_NE(failed[5], "0") << "the close code says why the connect failed";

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
  // resets the connection in the middle of an upload, and one that sends a
  // line of another category: each close comes without a clean end, and the
  // summary shows how far the exchange got.
  struct Case {
    const char* name;
    device::Misbehaviour misbehaviour;
    std::string reached;
    std::string error;
  };
  device::Misbehaviour silent;
  silent.silent = true;
  device::Misbehaviour reset;
  reset.cut = device::Cut::kReset;
  reset.cutAfter = 1;
  device::Misbehaviour foreign;
  foreign.foreignLineAt = 1;
  const std::vector<Case> cases = {{"silent", silent, "sent", "0"},
                                   {"reset", reset, "receiving", "0"},
                                   {"foreign line", foreign, "receiving", "4"}};
  for (const Case& c : cases) {
    TempFolder folder;
    device::DeviceSimulator device;
    device.Seed(kPlu, kPluLines);
    device.SetMisbehaviour(c.misbehaviour);
    const ToolRun upload = RunTool({"upload", "--category", "PLU", "--timeout", "1", "--host",
                                    Host(device), folder.File("up.txt")});
    EXPECT_EQ(upload.exitCode, 1) << c.name << "\n" << upload.out << upload.err;
    const std::vector<std::string> row = SummaryRow(upload.out, Host(device));
    ASSERT_EQ(row.size(), 7u) << c.name << "\n" << upload.out;
    EXPECT_EQ(row[0], "FAILED") << c.name;
    EXPECT_EQ(row[1], c.reached) << c.name;
    EXPECT_EQ(row[4], c.error) << c.name;
  }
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
      {{"clear", "--category", "PLU", "--host", "127.0.0.1:99999"}, "bad --host '127.0.0.1:99999'"},
      {{"clear", "--category", "PLU", "--host", ":5"}, "bad --host ':5'"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1", "--host", "127.0.0.1:4001"},
       "127.0.0.1:4001 is named twice in --host"},
      {{"clear", "--category", "PLU", "--host", "127.0.0.1:5", "extra"}, "not expected: extra"},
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
}  // namespace yot::cli::testing
