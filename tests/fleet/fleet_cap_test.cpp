// Past the engine's 10,000 connections: a clear of 10,500 simulated devices
// that each answer after 2 s (42 `yotsync device --count 250` processes),
// run by the library's fleet with every device allowed at once. The devices
// past the cap wait their turn and every one is served at its first
// attempt. Opt-in (YOTSYNC_FLEET_CAP_TEST=1): it holds some 31,000
// descriptors across the processes for about ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 10500;
constexpr int kProcesses = 42;  // 250 a process: other programs hold ports here and there
constexpr int kConnectionCap = 10000;

// Simulated devices in `processes` `yotsync device --count` processes of
// the same `options`, one process after the other, each on a run of ports
// of its own below the system's ephemeral range (the fleet's own
// connections take theirs from it); a run that another program holds a
// port of is skipped. Their hosts, or fewer when no run was found.
class Farm {
 public:
  Farm(int devices, int processes, const std::vector<std::string>& options) {
    const int perProcess = (devices + processes - 1) / processes;
    unsigned base = 10000;
    for (int p = 0; p < processes; ++p) {
      const int count = std::min(perProcess, devices - p * perProcess);
      std::vector<std::string> listed;
      for (int attempt = 0; base + static_cast<unsigned>(count) <= 32767 &&
                            listed.size() != static_cast<std::size_t>(count);
           ++attempt, base += static_cast<unsigned>(count) + 7) {
        const std::filesystem::path where =
            folder_.Path() / (std::to_string(p) + "-" + std::to_string(attempt));
        std::filesystem::create_directories(where);
        std::vector<std::string> arguments = {"device", "--count", std::to_string(count),
                                              "--listen", "127.0.0.1:" + std::to_string(base)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto farm = std::make_unique<ToolProcess>(arguments, where);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
          listed.clear();
          std::istringstream lines(farm->Out());
          for (std::string line; std::getline(lines, line);) {
            constexpr std::string_view kListening = "listening on ";
            if (line.rfind(kListening, 0) == 0) listed.push_back(line.substr(kListening.size()));
          }
          if (listed.size() == static_cast<std::size_t>(count) || !farm->Err().empty()) break;
          std::this_thread::sleep_for(50ms);
        }
        if (listed.size() == static_cast<std::size_t>(count)) processes_.push_back(std::move(farm));
      }
      if (listed.size() != static_cast<std::size_t>(count)) return;
      hosts_.insert(hosts_.end(), listed.begin(), listed.end());
    }
  }
  const std::vector<std::string>& Hosts() const { return hosts_; }
  // The hosts as a hosts list's text.
  std::string List() const {
    std::string list;
    for (const std::string& host : hosts_) list += host + "\n";
    return list;
  }

 private:
  TempFolder folder_;
  std::vector<std::unique_ptr<ToolProcess>> processes_;
  std::vector<std::string> hosts_;
};

bool OptedIn() {
  const char* wanted = std::getenv("YOTSYNC_FLEET_CAP_TEST");
  return wanted != nullptr && std::string(wanted) == "1";
}

TEST(FleetCap, DevicesPastTheConnectionCapWaitTheirTurn) {
  if (!OptedIn()) GTEST_SKIP() << "opt-in: YOTSYNC_FLEET_CAP_TEST=1";
  const Farm farm(kDevices, kProcesses, {"--answer-delay", "2000"});
  const std::vector<std::string>& hosts = farm.Hosts();
  ASSERT_EQ(hosts.size(), static_cast<std::size_t>(kDevices));

  YOTFleet* fleet = Create_YOTFleet();
  ASSERT_NE(fleet, nullptr);
  const std::string list = farm.List();
  ASSERT_EQ(YOT_Fleet_AddHostsText(fleet, list.data(), static_cast<int>(list.size()), "farm"),
            kDevices);
  ASSERT_EQ(YOT_Fleet_SetCommand(fleet, YOT_FLEET_CLEAR, eDAT_PLU), 1);
  ASSERT_EQ(YOT_Fleet_Start(fleet), 1) << YOT_Fleet_GetLastError(fleet);
  int mostRunning = 0;
  bool heldBack = false;  // the cap reached while devices waited for their turn
  while (!YOT_Fleet_Wait(fleet, 100)) {
    const int running = YOT_Fleet_GetCount(fleet, YOT_DEVICE_RUNNING);
    mostRunning = std::max(mostRunning, running);
    if (running >= kConnectionCap - 10 && YOT_Fleet_GetCount(fleet, YOT_DEVICE_WAITING) > 0) {
      heldBack = true;
    }
  }
  EXPECT_EQ(YOT_Fleet_GetCount(fleet, YOT_DEVICE_OK), kDevices)
      << YOT_Fleet_GetCount(fleet, YOT_DEVICE_FAILED) << " failed";
  EXPECT_LE(mostRunning, kConnectionCap);
  EXPECT_TRUE(heldBack) << "the most running at once: " << mostRunning;
  for (int i = 0; i < kDevices; ++i) {
    ASSERT_EQ(YOT_Fleet_GetDeviceValue(fleet, i, YOT_FLEET_VALUE_ATTEMPTS), 1) << hosts[i];
  }
  EXPECT_EQ(YOT_Fleet_GetExitCode(fleet), 0);
  Destroy_YOTFleet(fleet);
}

// At 10,000 silent devices every one of the fleet's own silence cuts is
// reported as such and retried as such, none taken for a device that
// closed the connection before the end.
TEST(FleetCap, TenThousandSilentDevicesAreCutAndRetriedForSilence) {
  if (!OptedIn()) GTEST_SKIP() << "opt-in: YOTSYNC_FLEET_CAP_TEST=1";
  constexpr int kSilent = 10000;
  const Farm farm(kSilent, 40, {"--silent"});
  ASSERT_EQ(farm.Hosts().size(), static_cast<std::size_t>(kSilent));
  YOTFleet* fleet = Create_YOTFleet();
  const std::string list = farm.List();
  ASSERT_EQ(YOT_Fleet_AddHostsText(fleet, list.data(), static_cast<int>(list.size()), "farm"),
            kSilent);
  ASSERT_EQ(YOT_Fleet_SetCommand(fleet, YOT_FLEET_CLEAR, eDAT_PLU), 1);
  ASSERT_EQ(YOT_Fleet_SetOption(fleet, YOT_FLEET_SILENCE_TIMEOUT, 2), 1);
  ASSERT_EQ(YOT_Fleet_SetOption(fleet, YOT_FLEET_RETRIES, 1), 1);
  ASSERT_EQ(YOT_Fleet_SetOption(fleet, YOT_FLEET_RETRY_DELAY, 0), 1);
  ASSERT_EQ(YOT_Fleet_Start(fleet), 1) << YOT_Fleet_GetLastError(fleet);
  ASSERT_EQ(YOT_Fleet_Wait(fleet, 300000), 1);
  int other = 0;
  for (int i = 0; i < kSilent; ++i) {
    char reason[256];
    YOT_Fleet_GetDeviceText(fleet, i, YOT_FLEET_DEVICE_REASON, reason, sizeof reason);
    const int attempts = YOT_Fleet_GetDeviceValue(fleet, i, YOT_FLEET_VALUE_ATTEMPTS);
    if (std::string(reason) != "no traffic for 2 s" || attempts != 2) {
      if (++other <= 5) ADD_FAILURE() << farm.Hosts()[i] << ": " << reason << ", " << attempts;
    }
  }
  EXPECT_EQ(other, 0);
  Destroy_YOTFleet(fleet);
}

}  // namespace
}  // namespace yot::test
