// The table of fleet cases (tests/cases/fleet_cases.txt) through the
// library's exported fleet functions, against simulated devices on
// 127.0.0.1: each device's result, reason and file as the table says, the
// result document beside them, and the settings' refusals.
#include "support/fleet_cases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "yotsync.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace yot::test {
namespace {

using namespace std::chrono_literals;

struct FleetRelease {
  void operator()(YOTFleet* fleet) const noexcept { Destroy_YOTFleet(fleet); }
};
using FleetPtr = std::unique_ptr<YOTFleet, FleetRelease>;

// The table's text, embedded by the build (no path to find under Wine).
const unsigned char kCaseText[] = {
#include "fleet_cases.inc"
};

std::vector<FleetCase> Cases() {
  return ParseFleetCases(
      std::string_view(reinterpret_cast<const char*>(kCaseText), sizeof kCaseText));
}

std::string DeviceText(YOTFleet* fleet, int index, int text) {
  const int length = YOT_Fleet_GetDeviceText(fleet, index, text, nullptr, 0);
  std::string value(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  value.resize(static_cast<std::size_t>(
      YOT_Fleet_GetDeviceText(fleet, index, text, value.data(), static_cast<int>(value.size()))));
  return value;
}

std::string RunText(YOTFleet* fleet, int text) {
  const int length = YOT_Fleet_GetText(fleet, text, nullptr, 0);
  std::string value(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  value.resize(static_cast<std::size_t>(
      YOT_Fleet_GetText(fleet, text, value.data(), static_cast<int>(value.size()))));
  return value;
}

// A data file of the category with one record, made by the library itself.
std::string PluDataFile(TempFolder& folder) {
  VAKData* data = Create_VAKData(eDAT_PLU);
  VAKDataPack* pack = Create_VAKDataPack(eDAT_PLU);
  VAKData_SetItem(data, 2, "1");
  VAKData_SetItem(data, 3, "1001");
  VAKData_SetItem(data, 4, "Apple");
  VAKDataPack_Push(pack, data);
  const std::string path = folder.File("plu.txt");
  EXPECT_EQ(VAKDataPack_SaveFile(pack, path.c_str()), 1) << VAKDataPack_GetLastError(pack);
  Destroy_VAKData(data);
  Destroy_VAKDataPack(pack);
  return path;
}

TEST(FleetCases, EachDeviceEndsAsTheTableSays) {
  const std::vector<FleetCase> cases = Cases();
  ASSERT_FALSE(cases.empty());
  for (const FleetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.devices.empty());
    TempFolder folder;
    const CaseDevices devices(c, kFleetCaseRecords);
    FleetPtr fleet(Create_YOTFleet());
    ASSERT_TRUE(fleet);
    for (const CaseDevice& device : devices.Devices()) {
      ASSERT_EQ(
          YOT_Fleet_AddDevice(fleet.get(), device.name.c_str(), device.host.c_str(), device.port),
          1)
          << YOT_Fleet_GetLastError(fleet.get());
    }
    const int command = c.command == "download" ? YOT_FLEET_DOWNLOAD
                        : c.command == "upload" ? YOT_FLEET_UPLOAD
                                                : YOT_FLEET_CLEAR;
    ASSERT_EQ(YOT_Fleet_SetCommand(fleet.get(), command, eDAT_PLU), 1);
    const std::string target = folder.File("up.txt");
    if (command == YOT_FLEET_DOWNLOAD) {
      const std::string data = PluDataFile(folder);
      ASSERT_EQ(YOT_Fleet_SetFile(fleet.get(), data.c_str(), nullptr), 1);
    } else if (command == YOT_FLEET_UPLOAD) {
      ASSERT_EQ(YOT_Fleet_SetFile(fleet.get(), target.c_str(), nullptr), 1);
    }
    double stopAfter = 0;
    for (const std::string& setting : FleetCaseWords(c.settings)) {
      const std::size_t equals = setting.find('=');
      const std::string key = setting.substr(0, equals);
      const double value = std::stod(setting.substr(equals + 1));
      const std::map<std::string, int> options = {{"parallel", YOT_FLEET_PARALLEL},
                                                  {"retries", YOT_FLEET_RETRIES},
                                                  {"delay", YOT_FLEET_RETRY_DELAY},
                                                  {"silence", YOT_FLEET_SILENCE_TIMEOUT},
                                                  {"replace", YOT_FLEET_REPLACE}};
      if (key == "stop") {
        stopAfter = value;
      } else {
        ASSERT_EQ(YOT_Fleet_SetOption(fleet.get(), options.at(key), value), 1) << setting;
      }
    }
    if (c.run == "refused") {
      EXPECT_EQ(YOT_Fleet_Start(fleet.get()), 0);
      EXPECT_NE(std::string(YOT_Fleet_GetLastError(fleet.get())).find(c.reasons.at(0)),
                std::string::npos)
          << YOT_Fleet_GetLastError(fleet.get());
      EXPECT_TRUE(devices.NoneContacted());
      continue;
    }
    ASSERT_EQ(YOT_Fleet_Start(fleet.get()), 1) << YOT_Fleet_GetLastError(fleet.get());
    if (stopAfter > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
      EXPECT_EQ(YOT_Fleet_Stop(fleet.get()), 1);
    }
    ASSERT_EQ(YOT_Fleet_Wait(fleet.get(), 120000), 1);
    EXPECT_EQ(YOT_Fleet_GetState(fleet.get()), YOT_FLEET_ENDED);
    const nlohmann::json document =
        nlohmann::json::parse(RunText(fleet.get(), YOT_FLEET_TEXT_DOCUMENT));
    ASSERT_EQ(document["devices"].size(), c.devices.size());
    ASSERT_EQ(c.results.size(), c.devices.size());
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      SCOPED_TRACE(c.devices[i]);
      const int index = static_cast<int>(i);
      const int state = YOT_Fleet_GetDeviceValue(fleet.get(), index, YOT_FLEET_VALUE_STATE);
      const std::string reason = DeviceText(fleet.get(), index, YOT_FLEET_DEVICE_REASON);
      const std::string& wanted = c.results[i];
      const int wantedState = wanted == "ok"       ? YOT_DEVICE_OK
                              : wanted == "failed" ? YOT_DEVICE_FAILED
                                                   : YOT_DEVICE_INTERRUPTED;
      EXPECT_EQ(state, wantedState) << reason;
      EXPECT_EQ(document["devices"][i]["result"], wanted == "ok" ? "ok" : "failed");
      const std::string& wantedReason = i < c.reasons.size() ? c.reasons[i] : "";
      if (wantedReason.empty() || wantedReason == "ok") {
        EXPECT_EQ(reason, "");
      } else {
        EXPECT_EQ(reason.rfind(wantedReason, 0), 0u) << reason;
        EXPECT_EQ(document["devices"][i]["reason"], reason);
      }
      if (c.attempts.size() == c.devices.size() && c.attempts[i] != "-") {
        EXPECT_EQ(
            std::to_string(YOT_Fleet_GetDeviceValue(fleet.get(), index, YOT_FLEET_VALUE_ATTEMPTS)),
            c.attempts[i]);
        EXPECT_EQ(document["devices"][i]["attempts"].get<int>(), std::stoi(c.attempts[i]));
      }
      // No device ends with the refused line of the fleet's own cut.
      EXPECT_NE(YOT_Fleet_GetDeviceValue(fleet.get(), index, YOT_FLEET_VALUE_ERROR),
                YOT_TASK_ERROR_SEND_REFUSED);
      if (c.files.size() == c.devices.size() && c.files[i] != "-") {
        const std::string file = DeviceText(fleet.get(), index, YOT_FLEET_DEVICE_FILE);
        EXPECT_EQ(std::filesystem::exists(file), c.files[i] == "present") << file;
      }
    }
    // Every upload file is complete or absent: no temporary file is left.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// The callback carries the host's context value, comes on the fleet's own
// thread while the run goes on and once after its end, and may read the
// fleet there but not wait for it or start it again.
struct CallbackSeen {
  std::atomic<int> calls{0};
  std::atomic<int> endedCalls{0};
  std::atomic<int> waitedThere{-1};
  std::atomic<int> startedThere{-1};
  std::atomic<int> okSeen{-1};
};

void YOT_CALL OnFleet(YOTFleet* fleet, void* context) {
  auto* seen = static_cast<CallbackSeen*>(context);
  ++seen->calls;
  if (YOT_Fleet_GetState(fleet) == YOT_FLEET_ENDED) {
    ++seen->endedCalls;
    seen->okSeen = YOT_Fleet_GetCount(fleet, YOT_DEVICE_OK);
    seen->waitedThere = YOT_Fleet_Wait(fleet, 1000);
    seen->startedThere = YOT_Fleet_Start(fleet);
  }
}

TEST(FleetCases, TheCallbackCarriesTheHostsContext) {
  device::DeviceSimulator device;
  device::Misbehaviour slow;
  slow.answerDelay = std::chrono::milliseconds(400);
  device.SetMisbehaviour(slow);
  FleetPtr fleet(Create_YOTFleet());
  ASSERT_EQ(YOT_Fleet_AddDevice(fleet.get(), "slow", "127.0.0.1", device.Port()), 1);
  ASSERT_EQ(YOT_Fleet_SetCommand(fleet.get(), YOT_FLEET_CLEAR, eDAT_PLU), 1);
  CallbackSeen seen;
  ASSERT_EQ(YOT_Fleet_SetCallback(fleet.get(), OnFleet, &seen), 1);
  EXPECT_EQ(YOT_Fleet_GetCount(fleet.get(), YOT_DEVICE_WAITING), 1);
  ASSERT_EQ(YOT_Fleet_Start(fleet.get()), 1);
  EXPECT_EQ(YOT_Fleet_Start(fleet.get()), 0) << "a second start while it runs";
  EXPECT_EQ(YOT_Fleet_SetCallback(fleet.get(), nullptr, nullptr), 0) << "changed while it runs";
  ASSERT_EQ(YOT_Fleet_Wait(fleet.get(), 60000), 1);
  EXPECT_GE(seen.calls.load(), 3);  // about ten a second for 0.4 s, and the end
  EXPECT_EQ(seen.endedCalls.load(), 1);
  EXPECT_EQ(seen.okSeen.load(), 1);
  EXPECT_EQ(seen.waitedThere.load(), 0);
  EXPECT_EQ(seen.startedThere.load(), 0);
  EXPECT_EQ(YOT_Fleet_GetExitCode(fleet.get()), 0);
}

// An upload's temporary files are told while it goes on, beside their
// targets, so that a host ending its process at once can remove them; a stop
// removes them itself and the text is empty once the run has ended.
TEST(FleetCases, AnUploadTellsItsTemporaryFilesWhileItGoesOn) {
  TempFolder folder("yot-fleet-temporary");
  device::DeviceSimulator device;
  device::Misbehaviour slow;
  slow.answerDelay = std::chrono::milliseconds(5000);
  device.SetMisbehaviour(slow);
  FleetPtr fleet(Create_YOTFleet());
  ASSERT_EQ(YOT_Fleet_AddDevice(fleet.get(), "slow", "127.0.0.1", device.Port()), 1);
  ASSERT_EQ(YOT_Fleet_SetCommand(fleet.get(), YOT_FLEET_UPLOAD, eDAT_PLU), 1);
  const std::string target = folder.File("up.txt");
  ASSERT_EQ(YOT_Fleet_SetFile(fleet.get(), target.c_str(), nullptr), 1);
  EXPECT_EQ(RunText(fleet.get(), YOT_FLEET_TEXT_TEMPORARY), "");
  ASSERT_EQ(YOT_Fleet_Start(fleet.get()), 1);
  std::string told;
  for (int i = 0; i < 300 && told.empty(); ++i) {
    told = RunText(fleet.get(), YOT_FLEET_TEXT_TEMPORARY);
    if (told.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(told.empty());
  ASSERT_EQ(told.back(), '\n');
  const std::string path = told.substr(0, told.size() - 1);
  EXPECT_EQ(told.find('\n'), path.size()) << "one file for one device";
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(std::filesystem::path(path).parent_path(), folder.Path());
  EXPECT_NE(path, target);
  EXPECT_EQ(YOT_Fleet_Stop(fleet.get()), 1);
  ASSERT_EQ(YOT_Fleet_Wait(fleet.get(), 60000), 1);
  EXPECT_EQ(RunText(fleet.get(), YOT_FLEET_TEXT_TEMPORARY), "");
  EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Settings out of their ranges are refused with a message that names them;
// the defaults are the tool's.
TEST(FleetCases, SettingsKeepTheirRanges) {
  FleetPtr fleet(Create_YOTFleet());
  EXPECT_EQ(YOT_Fleet_GetOption(fleet.get(), YOT_FLEET_SILENCE_TIMEOUT), 30);
  EXPECT_EQ(YOT_Fleet_GetOption(fleet.get(), YOT_FLEET_RETRY_DELAY), 1);
  struct Refusal {
    int option;
    double value;
    const char* says;
  };
  for (const Refusal& r :
       std::vector<Refusal>{{YOT_FLEET_RETRIES, 101, "retries: 0 to 100"},
                            {YOT_FLEET_RETRIES, 1.5, "retries: 0 to 100"},
                            {YOT_FLEET_RETRY_DELAY, -5, "retry delay: 0 to 3600"},
                            {YOT_FLEET_RETRY_DELAY, std::nan(""), "retry delay"},
                            {YOT_FLEET_RETRY_DELAY, 1e300, "retry delay"},
                            {YOT_FLEET_PARALLEL, -1, "parallel"}}) {
    EXPECT_EQ(YOT_Fleet_SetOption(fleet.get(), r.option, r.value), 0) << r.says;
    EXPECT_EQ(std::string(YOT_Fleet_GetLastError(fleet.get())).rfind(r.says, 0), 0u)
        << YOT_Fleet_GetLastError(fleet.get());
  }
  EXPECT_EQ(YOT_Fleet_SetOption(fleet.get(), YOT_FLEET_RETRIES, 100), 1);
  EXPECT_EQ(YOT_Fleet_SetOption(fleet.get(), YOT_FLEET_RETRY_DELAY, 0), 1);
  // Null handles: the failure results, and a harmless release.
  EXPECT_EQ(YOT_Fleet_Start(nullptr), 0);
  EXPECT_EQ(YOT_Fleet_GetCount(nullptr, YOT_DEVICE_OK), -1);
  EXPECT_EQ(YOT_Fleet_GetLastError(nullptr), nullptr);
  EXPECT_TRUE(std::isnan(YOT_Fleet_GetOption(nullptr, YOT_FLEET_RETRIES)));
  Destroy_YOTFleet(nullptr);
}

// A hosts list saved as GBK keeps its names as UTF-8; refusals carry their
// line numbers.
TEST(FleetCases, HostsListsAsTheToolReadsThem) {
  FleetPtr fleet(Create_YOTFleet());
  const std::string gbk = "127.0.0.1:4101 \xD2\xBB\xBA\xC5\xB3\xD3\r\n# a comment\n[::1]:4102\n";
  EXPECT_EQ(YOT_Fleet_AddHostsText(fleet.get(), gbk.data(), static_cast<int>(gbk.size()), "h.txt"),
            2);
  EXPECT_EQ(DeviceText(fleet.get(), 0, YOT_FLEET_DEVICE_NAME),
            "\xE4\xB8\x80\xE5\x8F\xB7\xE7\xA7\xA4");
  EXPECT_EQ(DeviceText(fleet.get(), 1, YOT_FLEET_DEVICE_ADDRESS), "[::1]:4102");
  EXPECT_EQ(DeviceText(fleet.get(), 0, YOT_FLEET_DEVICE_PLACE), "h.txt:1");
  const std::string bad = "127.0.0.1\nx: y z\n";
  EXPECT_EQ(YOT_Fleet_AddHostsText(fleet.get(), bad.data(), static_cast<int>(bad.size()), "h.txt"),
            -1);
  EXPECT_EQ(std::string(YOT_Fleet_GetLastError(fleet.get())).rfind("h.txt:2: ", 0), 0u)
      << YOT_Fleet_GetLastError(fleet.get());
  EXPECT_EQ(YOT_Fleet_GetDeviceCount(fleet.get()), 2);
}

// A path the fleet gives (UTF-8 on every system) as the file system's path:
// on Windows through UTF-16, so that a name in any script is found as it is
// under any ANSI code page.
std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Devices named in Chinese, from a list saved as GBK and from one saved as
// UTF-8 with its byte-order mark, one name longer than a file name holds:
// each upload file exists under the UTF-8 name the fleet and its result
// document give (the wide API on Windows), complete, its name cut to whole
// characters while the device keeps its whole name.
TEST(FleetCases, DeviceNamesInAnyScriptNameTheirFiles) {
#if defined(_WIN32)
  // Run under a given ANSI code page (tests/fleet/CMakeLists.txt): it must
  // be that one, or the run proves nothing about it.
  if (const char* expected = std::getenv("YOT_EXPECT_CODE_PAGE")) {
    ASSERT_EQ(std::to_string(GetACP()), expected);
  }
#endif
  device::DeviceSimulator first;
  device::DeviceSimulator second;
  device::DeviceSimulator third;
  const std::string records = "PLU\t1\tApple\r\nPLU\t2\tPear\r\n";
  for (device::DeviceSimulator* device : {&first, &second, &third}) device->Seed(eDWL_PLU, records);
  const auto port = [](const device::DeviceSimulator& d) { return std::to_string(d.Port()); };
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xE7\xA7\xA4";  // 秤, 300 bytes in all
  // 一号秤 as GBK; 二号秤 and the long name as UTF-8 after a byte-order mark.
  const std::string gbkList = "127.0.0.1:" + port(first) + " \xD2\xBB\xBA\xC5\xB3\xD3\r\n";
  const std::string utf8List =
      "\xEF\xBB\xBF"
      "127.0.0.1:" +
      port(second) + " \"\xE4\xBA\x8C\xE5\x8F\xB7 \xE7\xA7\xA4\"\n127.0.0.1:" + port(third) + " " +
      longName + "\n";
  FleetPtr fleet(Create_YOTFleet());
  ASSERT_EQ(YOT_Fleet_AddHostsText(fleet.get(), gbkList.data(), static_cast<int>(gbkList.size()),
                                   "gbk.txt"),
            1);
  ASSERT_EQ(YOT_Fleet_AddHostsText(fleet.get(), utf8List.data(), static_cast<int>(utf8List.size()),
                                   "utf8.txt"),
            2);
  TempFolder folder;
  const std::string target = folder.File("up.txt");
  ASSERT_EQ(YOT_Fleet_SetCommand(fleet.get(), YOT_FLEET_UPLOAD, eDAT_PLU), 1);
  ASSERT_EQ(YOT_Fleet_SetFile(fleet.get(), target.c_str(), nullptr), 1);
  ASSERT_EQ(YOT_Fleet_Start(fleet.get()), 1) << YOT_Fleet_GetLastError(fleet.get());
  ASSERT_EQ(YOT_Fleet_Wait(fleet.get(), 60000), 1);
  EXPECT_EQ(YOT_Fleet_GetExitCode(fleet.get()), 0) << RunText(fleet.get(), YOT_FLEET_TEXT_NOTICES)
                                                   << RunText(fleet.get(), YOT_FLEET_TEXT_DOCUMENT);
  const std::vector<std::string> names = {"\xE4\xB8\x80\xE5\x8F\xB7\xE7\xA7\xA4",
                                          "\xE4\xBA\x8C\xE5\x8F\xB7 \xE7\xA7\xA4", longName};
  // 255 - 12 for the temporary name's additions - "up." - ".txt": 78 whole characters.
  const std::vector<std::string> fileNames = {"up." + names[0] + ".txt", "up." + names[1] + ".txt",
                                              "up." + longName.substr(0, 78 * 3) + ".txt"};
  const nlohmann::json document =
      nlohmann::json::parse(RunText(fleet.get(), YOT_FLEET_TEXT_DOCUMENT));
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::u8string name = entry.path().filename().u8string();
    onDisk.insert(std::string(name.begin(), name.end()));
  }
  EXPECT_EQ(onDisk, std::set<std::string>(fileNames.begin(), fileNames.end()));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[static_cast<std::size_t>(i)]);
    EXPECT_EQ(DeviceText(fleet.get(), i, YOT_FLEET_DEVICE_NAME),
              names[static_cast<std::size_t>(i)]);
    const std::string file = DeviceText(fleet.get(), i, YOT_FLEET_DEVICE_FILE);
    EXPECT_EQ(Utf8Path(file).filename(), Utf8Path(fileNames[static_cast<std::size_t>(i)]));
    EXPECT_EQ(document["devices"][i]["file"], file);
    EXPECT_EQ(document["devices"][i]["name"], names[static_cast<std::size_t>(i)]);
    std::ifstream in(Utf8Path(file), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), records) << file;
  }
}

}  // namespace
}  // namespace yot::test
