// The fleet behind a YOTFleet handle: the devices and settings of a run,
// the run on a thread of its own, and what the host reads of it while it
// goes on and after it ended (each device's numbers and words, the run's
// texts and the result document).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fleet/fleet_error.h"
#include "fleet/fleet_run.h"
#include "yotsync.h"

namespace yot::fleet {

class Fleet {
 public:
  Fleet();
  ~Fleet();  // stops a run that goes on and waits for its end
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // The devices and the settings; each false (or -1) with the last error set.
  bool AddDevice(const std::string& name, const char* address, unsigned port);
  bool AddHost(const char* text);
  int AddHostsText(const char* bytes, int length, const std::string& source);
  int AddHostsFile(const char* path);
  int DeviceCount();
  bool CheckDevices();
  bool SetCommand(int command, int category);
  bool SetFile(const char* path, const char* name);
  bool SetOption(int option, double value);
  double GetOption(int option);
  bool SetCallback(YOTFleetCallback callback, void* context);

  bool Start();
  bool Wait(std::uint32_t ms);
  bool Stop();

  int State();
  int Count(int deviceState);
  int ExitCode();
  int DeviceValue(int index, int value);
  std::optional<std::string> DeviceText(int index, int text);
  std::optional<std::string> Text(int text);
  const char* LastError();

 private:
  // Runs `operation`, turning a FleetError into the last error and `failed`.
  template <typename Result, typename Operation>
  Result Refusing(Result failed, Operation&& operation);
  void Fail(const std::string& message);
  void RefuseWhileRunning();
  void Run(RunSettings settings);
  void Tick();

  std::mutex startMutex_;  // one Start at a time: it joins the thread of the run before
  std::mutex mutex_;       // the settings, the texts, the state
  RunSettings settings_;
  YOTFleetCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::string lastError_;
  int state_ = YOT_FLEET_READY;
  bool stopRequested_ = false;
  std::string check_;
  std::string notices_;
  std::string temporaries_;  // an upload's temporary files while it goes on
  std::string document_;
  int exitCode_ = -1;
  std::vector<std::string> files_;
  std::vector<DeviceEntry> runDevices_;  // the devices of the run that goes on or ended
  std::condition_variable ended_;
  ProgressBoard board_;
  StopFlag stop_;
  std::thread thread_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace yot::fleet
