// The device list of a fleet run: hosts files with names, comments and odd
// line ends read into devices, malformed lines refused with their file and
// line, and a device named twice (by its resolved address and port, by its
// name, or by the upload file it would write) refused with both places.
#include "fleet/targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fleet/fleet_error.h"
#include "fleet/fleet_run.h"
#include "fleet/upload_file.h"
#include "support/tool_process.h"

namespace yot::test {
namespace {

using fleet::AddressResolver;
using fleet::AddressText;
using fleet::DeviceEntry;
using fleet::FileLabel;
using fleet::FleetError;
using fleet::HostsText;
using fleet::Label;
using fleet::ParseHostOption;
using fleet::ParseHostsText;
using fleet::RefuseDuplicates;

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const FleetError& e) {
    return e.what();
  }
  return "";
}

TEST(DeviceList, HostsFileWithNamesCommentsAndBlankLines) {
  const std::string text =
      "\xEF\xBB\xBF# the shop's scales\r\n"
      "127.0.0.1:4101 store-12-scale-3\r\n"
      "\r\n"
      "   \t\n"
      "localhost\tback-office   # port 4001\n"
      "[::1]:4103\n"
      "[::1]\n"
      "10.1.2.3:4001 store-12-scale-4#no space before the comment\n"
      "127.0.0.1:4106 \"front scale # 2\"  # a name in quotes holds blanks and '#'\n"
      "\"127.0.0.1:4107\"\t\"say \"\"hi\"\"\"\n"
      "127.0.0.1:4108 \"\"\n"
      "127.0.0.1:4105";  // a last line without its line end
  const std::vector<DeviceEntry> devices = ParseHostsText(text, "hosts.txt");
  struct Expected {
    std::string host;
    std::uint16_t port;
    std::string name;
    std::string origin;
    std::string label;
  };
  const std::vector<Expected> expected = {
      {"127.0.0.1", 4101, "store-12-scale-3", "hosts.txt:2", "store-12-scale-3"},
      {"localhost", 4001, "back-office", "hosts.txt:5", "back-office"},
      {"::1", 4103, "", "hosts.txt:6", "[::1]:4103"},
      {"::1", 4001, "", "hosts.txt:7", "[::1]:4001"},
      {"10.1.2.3", 4001, "store-12-scale-4", "hosts.txt:8", "store-12-scale-4"},
      {"127.0.0.1", 4106, "front scale # 2", "hosts.txt:9", "front scale # 2"},
      {"127.0.0.1", 4107, "say \"hi\"", "hosts.txt:10", "say \"hi\""},
      {"127.0.0.1", 4108, "", "hosts.txt:11", "127.0.0.1:4108"},
      {"127.0.0.1", 4105, "", "hosts.txt:12", "127.0.0.1:4105"},
  };
  ASSERT_EQ(devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(devices[i].host, expected[i].host) << i;
    EXPECT_EQ(devices[i].port, expected[i].port) << i;
    EXPECT_EQ(devices[i].name, expected[i].name) << i;
    EXPECT_EQ(devices[i].origin, expected[i].origin) << i;
    EXPECT_EQ(Label(devices[i]), expected[i].label) << i;
  }
  // Upload files are named by the name, or by HOST_PORT with the bytes a
  // file name cannot hold as '_'.
  EXPECT_EQ(FileLabel(devices[0]), "store-12-scale-3");
  EXPECT_EQ(FileLabel(devices[2]), "__1_4103");
  DeviceEntry odd = devices[0];
  odd.name = "caisse/2:est";
  EXPECT_EQ(FileLabel(odd), "caisse_2_est");

  EXPECT_TRUE(ParseHostsText("", "empty.txt").empty());
  EXPECT_TRUE(ParseHostsText("# nothing\n\n", "empty.txt").empty());
}

// A hosts file written for a rerun (--failed-hosts) reads back as the same
// devices: names (UTF-8 too), IPv6 addresses, devices without a name.
TEST(DeviceList, HostsTextReadsBackAsTheSameDevices) {
  std::vector<DeviceEntry> devices(5);
  devices[0].host = "127.0.0.1";
  devices[0].port = 4101;
  devices[0].name = "一号秤";
  devices[1].host = "::1";
  devices[1].port = 4103;
  devices[2].host = "scale.example";
  devices[3].host = "10.0.0.7";
  devices[3].port = 65535;
  devices[3].name = "back-office";
  devices[4].host = "10.0.0.8";
  devices[4].name = "front \"A\" #1";
  const std::string text = HostsText(devices);
  EXPECT_EQ(text,
            "127.0.0.1:4101 一号秤\n[::1]:4103\nscale.example:4001\n10.0.0.7:65535 back-office\n"
            "10.0.0.8:4001 \"front \"\"A\"\" #1\"\n");
  const std::vector<DeviceEntry> back = ParseHostsText(text, "failed.txt");
  ASSERT_EQ(back.size(), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(back[i].host, devices[i].host) << i;
    EXPECT_EQ(back[i].port, devices[i].port) << i;
    EXPECT_EQ(back[i].name, devices[i].name) << i;
  }
  EXPECT_EQ(HostsText({}), "");
}

TEST(DeviceList, MalformedLinesAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:4001\n127.0.0.1:0\n", "hosts.txt:2: bad device address '127.0.0.1:0'"},
      {"127.0.0.1:65536\n", "hosts.txt:1: bad device address '127.0.0.1:65536'"},
      {"127.0.0.1:40x1\n", "hosts.txt:1: bad device address '127.0.0.1:40x1'"},
      {"127.0.0.1:\n", "hosts.txt:1: bad device address '127.0.0.1:'"},
      {"::1:4001\n",
       "hosts.txt:1: bad device address '::1:4001': write an IPv6 address as "
       "[ADDR]:PORT"},
      {"[::1\n", "hosts.txt:1: bad device address '[::1'"},
      {"[::1]4001\n", "hosts.txt:1: bad device address '[::1]4001'"},
      {":4001 name\n", "hosts.txt:1: bad device address ':4001'"},
      {"\n\n127.0.0.1 scale 3\n",
       "hosts.txt:3: a line holds ADDRESS[:PORT] and an optional name, not '127.0.0.1 scale 3' "
       "(a name with blanks goes in double quotes)"},
      {"127.0.0.1 \"scale 3\n",
       "hosts.txt:1: a name in double quotes has no closing quote: '127.0.0.1 \"scale 3'"},
      {"127.0.0.1 \"scale\"3\n",
       "hosts.txt:1: a name in double quotes goes on after its closing quote (blanks in a name "
       "need the whole name in quotes, a quote inside it doubled): '127.0.0.1 \"scale\"3'"},
      {"127.0.0.1 sca\x1ble\n", "hosts.txt:1: the name holds a control byte"},
      {"\x1b[2J127.0.0.1\n", "hosts.txt:1: bad device address '\\x1B[2J127.0.0.1'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ParseHostsText(c.text, "hosts.txt"); }), c.message) << c.text;
  }
  EXPECT_EQ(ErrorOf([] { ParseHostOption("127.0.0.1:99999"); }), "bad --host '127.0.0.1:99999'");
  EXPECT_EQ(ErrorOf([] { ParseHostOption("::1"); }),
            "bad --host '::1': write an IPv6 address as [ADDR]:PORT");
  const DeviceEntry v6 = ParseHostOption("[::1]:5600");
  EXPECT_EQ(AddressText(v6), "[::1]:5600");
  EXPECT_EQ(v6.origin, "--host [::1]:5600");
}

TEST(DeviceList, OneDeviceNamedTwiceIsRefusedNamingBothPlaces) {
  struct Case {
    std::string hosts;    // a hosts file
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:4001\nlocalhost:4001\n",
       "127.0.0.1:4001 is named twice: hosts.txt:1 (127.0.0.1:4001) and hosts.txt:2 "
       "(localhost:4001)"},
      // The default port is port 4001.
      {"127.0.0.1 a\n127.0.0.1:4001 b\n",
       "127.0.0.1:4001 is named twice: hosts.txt:1 (127.0.0.1:4001) and hosts.txt:2 "
       "(127.0.0.1:4001)"},
      {"[::1]:5\n[0:0:0:0:0:0:0:1]:5\n",
       "[::1]:5 is named twice: hosts.txt:1 ([::1]:5) and hosts.txt:2 ([0:0:0:0:0:0:0:1]:5)"},
      {"[::ffff:127.0.0.1]:5\n127.0.0.1:5\n",
       "[::ffff:127.0.0.1]:5 is named twice: hosts.txt:1 ([::ffff:127.0.0.1]:5) and "
       "hosts.txt:2 (127.0.0.1:5)"},
      {"127.0.0.1:5 Scale-1\n127.0.0.1:6 scale-1\n",
       "two devices have the same name scale-1: hosts.txt:1 (127.0.0.1:5) and hosts.txt:2 "
       "(127.0.0.1:6)"},
      // Names that differ only where a file name cannot follow them.
      {"127.0.0.1:5 till/1\n127.0.0.1:6 till:1\n",
       "two devices would write the same upload file, named by till_1: hosts.txt:1 "
       "(127.0.0.1:5) and hosts.txt:2 (127.0.0.1:6)"},
      {"127.0.0.1:6 127.0.0.1_5\n127.0.0.1:5\n",
       "two devices would write the same upload file, named by 127.0.0.1_5: hosts.txt:1 "
       "(127.0.0.1:6) and hosts.txt:2 (127.0.0.1:5)"},
      // Other ports, other address families: other devices.
      {"127.0.0.1:4001\n127.0.0.1:4002\nlocalhost:4003\n[::1]:4001\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { RefuseDuplicates(ParseHostsText(c.hosts, "hosts.txt")); }), c.message)
        << c.hosts;
  }
  // A name that does not resolve is compared by its text, in any letter case.
  const AddressResolver unresolved = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_EQ(ErrorOf([&] {
              RefuseDuplicates(ParseHostsText("SCALE-1.shop:5\nscale-1.shop:5\n", "h"), unresolved);
            }),
            "SCALE-1.shop:5 is named twice: h:1 (SCALE-1.shop:5) and h:2 (scale-1.shop:5)");
}

// An upload file's name fits one file name with its temporary file's
// additions: a long device name is cut to whole UTF-8 characters, the
// file's stem and extension kept; two names cut to one file are refused.
TEST(DeviceList, LongNamesAreCutToFitAFileName) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "秤";  // 300 bytes
  struct Case {
    std::string file;
    std::string label;
    std::string expected;
  };
  // 243 bytes for a name: 255 less the temporary file's ".NAME.XXXXXX.tmp".
  const std::vector<Case> cases = {
      {"out/up.txt", "short", "out/up.short.txt"},
      // 243 - "up." - ".txt" = 236 bytes: 78 whole characters of 3 bytes.
      {"out/up.txt", cjk, "out/up." + cjk.substr(0, 78 * 3) + ".txt"},
      // No extension: 240 bytes, 80 characters.
      {"up", cjk, "up." + cjk.substr(0, 80 * 3)},
      {"up.txt", std::string(300, 'a'), "up." + std::string(236, 'a') + ".txt"},
      // 237 bytes of room: a character that would end at 238 is left out whole.
      {"u.txt", std::string(235, 'a') + "秤", "u." + std::string(235, 'a') + ".txt"},
      {"u.txt", std::string(234, 'a') + "秤", "u." + std::string(234, 'a') + "秤.txt"},
  };
  for (const Case& c : cases) {
    const std::string file = fleet::UploadFileFor(c.file, c.label, true);
    EXPECT_EQ(file, c.expected) << c.file << " " << c.label.size();
    const std::string name = file.substr(fleet::NameStart(file));
    EXPECT_LE(name.size() + 12, 255u) << name;
  }
  EXPECT_EQ(fleet::UploadFileFor("up.txt", cjk, false), "up.txt");

  std::vector<DeviceEntry> devices(3);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i].host = "127.0.0.1";
    devices[i].port = static_cast<std::uint16_t>(4101 + i);
    devices[i].origin = "hosts.txt:" + std::to_string(i + 1);
  }
  devices[0].name = cjk + "一";
  devices[1].name = "short";
  devices[2].name = cjk + "二";
  std::vector<std::string> files;
  for (const DeviceEntry& device : devices) {
    files.push_back(fleet::UploadFileFor("up.txt", FileLabel(device), true));
  }
  EXPECT_EQ(ErrorOf([&] { fleet::RefuseSharedFiles(devices, files); }),
            "two devices would write the same upload file " + files[0] +
                " (their names cut to fit a file name): hosts.txt:1 (127.0.0.1:4101) and "
                "hosts.txt:3 (127.0.0.1:4103)");
  files.pop_back();
  devices.pop_back();
  EXPECT_EQ(ErrorOf([&] { fleet::RefuseSharedFiles(devices, files); }), "");
  // Their whole names stay apart as devices.
  const AddressResolver unresolved = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_EQ(ErrorOf([&] { RefuseDuplicates({devices[0], devices[1]}, unresolved); }), "");
}

}  // namespace
}  // namespace yot::test
