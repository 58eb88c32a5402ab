// The engine of fleet runs as another front end than the command line uses
// it, in the test's own process: two runs at once, each with its own
// observer, and a stop requested from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "device/device_simulator.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "runs/fleet_run.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using cli::DeviceEntry;
using cli::DeviceProgress;
using cli::ExchangeKind;
using cli::Finished;
using cli::FleetObserver;
using cli::FleetOptions;
using cli::FleetOutcome;
using cli::FleetStopFlag;
using cli::kExitInterrupted;
using cli::kExitOk;
using cli::Reason;
using cli::RunFleet;

using namespace std::chrono_literals;

// PLU record lines of the category's 147 fields (the download check refuses
// a record of fewer), the fields after the name empty.
std::string PluRecord(const std::string& key, const std::string& name) {
  return "PLU\t" + key + "\t" + name + "\t" + std::string(144, '\t') + "\r\n";
}
const std::string kPluLines = PluRecord("1", "one") + PluRecord("2", "two");

// What a front end saw of one run.
class Recorder : public FleetObserver {
 public:
  void Progress(const std::vector<DeviceProgress>& devices, bool last) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastCalls_ += last ? 1 : 0;
    seen_ = devices;
  }
  void Notice(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(text);
  }
  void DataFileCheck(const std::string& told) override {
    std::lock_guard<std::mutex> lock(mutex_);
    told_ += told;
  }
  std::string Told() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  int LastCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCalls_;
  }
  std::vector<DeviceProgress> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  int lastCalls_ = 0;
  std::vector<DeviceProgress> seen_;
  std::vector<std::string> notices_;
  std::string told_;
};

DeviceEntry Device(const device::DeviceSimulator& simulator, const std::string& name) {
  DeviceEntry entry;
  entry.host = "127.0.0.1";
  entry.port = simulator.Port();
  entry.name = name;
  entry.origin = "test:" + name;
  return entry;
}

// Two runs in one process at once (the console starts a run while another
// goes on): each device's progress reaches its own run's observer only, and
// both runs store every record on their own devices.
TEST(FleetEngine, TwoRunsAtOnceKeepTheirOwnDevices) {
  TempFolder folder;
  const std::filesystem::path data = folder.Path() / "plu.txt";
  WriteBytes(data, kPluLines);
  constexpr std::size_t kDevicesPerRun = 4;
  std::vector<std::unique_ptr<device::DeviceSimulator>> simulators;
  FleetOptions options[2];
  for (int run = 0; run < 2; ++run) {
    options[run].kind = ExchangeKind::kDownload;
    options[run].category = eDWL_PLU;
    options[run].file = data.string();
    options[run].parallel = 2;
    for (std::size_t i = 0; i < kDevicesPerRun; ++i) {
      simulators.push_back(std::make_unique<device::DeviceSimulator>());
      device::Misbehaviour slow;
      slow.answerDelay = 100ms;  // the two runs overlap
      simulators.back()->SetMisbehaviour(slow);
      options[run].devices.push_back(
          Device(*simulators.back(), "r" + std::to_string(run) + "d" + std::to_string(i)));
    }
  }
  Recorder recorders[2];
  FleetStopFlag stops[2];
  FleetOutcome outcomes[2];
  std::thread second([&] { outcomes[1] = RunFleet(options[1], recorders[1], stops[1]); });
  outcomes[0] = RunFleet(options[0], recorders[0], stops[0]);
  second.join();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(outcomes[run].exitCode, kExitOk);
    EXPECT_EQ(recorders[run].LastCalls(), 1);
    const std::vector<DeviceProgress> seen = recorders[run].Seen();
    ASSERT_EQ(seen.size(), kDevicesPerRun);
    for (std::size_t i = 0; i < kDevicesPerRun; ++i) {
      EXPECT_TRUE(Finished(seen[i])) << seen[i].device << ": " << Reason(seen[i]);
      EXPECT_EQ(seen[i].count, 2) << seen[i].device;
      EXPECT_EQ(seen[i].device, options[run].devices[i].name);
      EXPECT_EQ(nlohmann::json::parse(outcomes[run].document)["devices"][i]["name"],
                options[run].devices[i].name);
    }
  }
  for (const auto& simulator : simulators) {
    EXPECT_EQ(simulator->Records(eDWL_PLU).size(), 2U);
    EXPECT_EQ(simulator->Exchanges().size(), 1U);
  }
}

// The console's stop button: a request from another thread ends the run;
// the device that was in its exchange and the one that never started both
// read "interrupted", and the run's exit code says so.
TEST(FleetEngine, StopFromAnotherThreadEndsTheRun) {
  device::DeviceSimulator silent;
  device::Misbehaviour mute;
  mute.silent = true;
  silent.SetMisbehaviour(mute);
  device::DeviceSimulator waiting;
  FleetOptions options;
  options.kind = ExchangeKind::kClear;
  options.category = eDWL_PLU;
  options.parallel = 1;
  options.silenceTimeoutSeconds = 0;
  options.devices = {Device(silent, "silent"), Device(waiting, "waiting")};
  Recorder recorder;
  FleetStopFlag stop;
  std::thread button([&] {
    silent.WaitForAccepted(1, 10s);
    stop.Request();
  });
  const FleetOutcome outcome = RunFleet(options, recorder, stop);
  button.join();

  EXPECT_TRUE(outcome.interrupted);
  EXPECT_EQ(outcome.exitCode, kExitInterrupted);
  const nlohmann::json document = nlohmann::json::parse(outcome.document);
  ASSERT_EQ(document["devices"].size(), 2U);
  for (const nlohmann::json& device : document["devices"]) {
    EXPECT_EQ(device["result"], "failed") << device["name"];
    EXPECT_EQ(device["reason"], "interrupted") << device["name"];
  }
  EXPECT_EQ(document["devices"][0]["attempts"], 1U);
  EXPECT_EQ(document["devices"][1]["attempts"], 0U);
  EXPECT_TRUE(waiting.Exchanges().empty());
}

// The console's runs: what the check of the data file tells goes to the
// run's observer, which keeps it with the run, and nothing to the process's
// stderr (the console's terminal); a file the check refuses reaches no device.
TEST(FleetEngine, DataFileCheckIsToldToTheObserverAlone) {
  TempFolder folder;
  const std::filesystem::path data = folder.Path() / "plu.txt";
  WriteBytes(data, kPluLines + "TMT\t1\t\r\n");
  struct Case {
    const char* name;
    bool strict;
    std::string told;
  };
  const Case cases[] = {
      {"a line left out, the rest sent", false,
       "plu.txt:3: TMT line not sent: not of category PLU\nplu.txt: 1 line not sent\n"},
      {"refused with strict", true,
       "plu.txt:3: TMT line not sent: not of category PLU\n"
       "plu.txt: 1 line not sent; refused (--strict)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device::DeviceSimulator simulator;
    FleetOptions options;
    options.kind = ExchangeKind::kDownload;
    options.category = eDWL_PLU;
    options.file = "plu.txt";  // the name the messages use, as the console passes it
    options.dataPath = data.string();
    options.strict = c.strict;
    options.devices = {Device(simulator, "shop")};
    Recorder recorder;
    FleetStopFlag stop;
    testing::internal::CaptureStderr();
    const FleetOutcome outcome = RunFleet(options, recorder, stop);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recorder.Told(), c.told);
    EXPECT_EQ(outcome.refused, c.strict);
    EXPECT_EQ(simulator.Records(eDWL_PLU).size(), c.strict ? 0U : 2U);
  }
}

}  // namespace
}  // namespace yot::test
