// Test equipment for exchanges: a temporary folder and whole-file reads (from
// temp_folder.h), record lines, and a recorder of every progress callback of
// a task.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {

namespace fs = std::filesystem;

// A data line of a category: tag, key, a name and a price field.
inline std::string RecordLine(const std::string& tag, int key) {
  return tag + "\t" + std::to_string(key) + "\tItem " + std::to_string(key) + "\t" +
         std::to_string(100 + key % 900) + ",2\t\r\n";
}

inline std::string RecordLines(const std::string& tag, int first, int count) {
  std::string lines;
  for (int key = first; key < first + count; ++key) lines += RecordLine(tag, key);
  return lines;
}

// One progress callback as the host saw it.
struct Call {
  unsigned int id = 0;
  int state = 0;
  std::optional<std::string> line;  // null: no line passed
  int length = 0;
  int error = 0;  // the task's error during the call
  int count = 0;
  int total = 0;
  std::thread::id thread;
};

// Records the callbacks of the tasks whose user value it handed out.
class Recorder {
 public:
  Recorder() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().push_back(this);
    key_ = static_cast<unsigned int>(Registry().size() - 1);
  }
  ~Recorder() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry()[key_] = nullptr;
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  unsigned int UserValue() const { return key_; }

  static void YOT_CALL Callback(unsigned int id, int state, YOTTask* task, const char* line,
                                int length) {
    Recorder* recorder = nullptr;
    {
      std::lock_guard<std::mutex> lock(RegistryLock());
      if (task->userValue < Registry().size()) recorder = Registry()[task->userValue];
    }
    ASSERT_NE(recorder, nullptr);
    Call call;
    call.id = id;
    call.state = state;
    if (line != nullptr) call.line = std::string(line, static_cast<std::size_t>(length));
    call.length = length;
    call.error = task->error;
    call.count = task->count;
    call.total = task->total;
    call.thread = std::this_thread::get_id();
    if (recorder->onCall) recorder->onCall(call, task);
    recorder->Add(std::move(call));
  }

  // Runs inside the callback, before the call is recorded.
  std::function<void(const Call&, YOTTask*)> onCall;

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {calls_.begin(), calls_.end()};
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const Call& call : Calls()) states.push_back(call.state);
    return states;
  }
  int CountOf(int state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state >= 0 && state < kStates ? counts_[state] : 0;
  }
  // Waits until `count` callbacks with this state have been recorded.
  bool WaitFor(int state, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return state >= 0 && state < kStates && counts_[state] >= count; });
  }

 private:
  void Add(Call call) {
    {
      // Notified under the lock: a waiter that returns (and may end the
      // recorder) does so only after this thread is done with it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (call.state >= 0 && call.state < kStates) ++counts_[call.state];
      calls_.push_back(std::move(call));
      changed_.notify_all();
    }
  }
  static std::vector<Recorder*>& Registry() {
    static std::vector<Recorder*> registry;
    return registry;
  }
  static std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
  }

  static constexpr int kStates = YOT_TASK_CLOSED + 1;
  unsigned int key_ = 0;
  int counts_[kStates] = {};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Call> calls_;
};

// The task's state as a host thread reads it while the exchange runs.
inline int PolledState(const YOTTask* task) {
  return std::atomic_ref<int>(const_cast<int&>(task->state)).load(std::memory_order_acquire);
}

}  // namespace yot::test
