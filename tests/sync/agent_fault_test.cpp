// Exchanges that go wrong, over real TCP on 127.0.0.1 against the device
// simulator's misbehaviours: resets, silence, trickles, floods, refused and
// unresolvable devices, a stop or destroy with many exchanges in flight, and
// host callbacks that call back into the agent. Each must end every task with
// exactly one closed callback, release auto-free tasks once, leave no file
// open and keep in the upload file every line it reported as received.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

#include "device/device_simulator.h"
#include "support/exchange_fixture.h"
#include "support/refusing_port.h"
#include "support/started_agent.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using device::Cut;
using device::DeviceSimulator;
using device::Misbehaviour;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;
#if defined(_WIN32)
constexpr int kInFlight = 100;  // Wine's sockets are slow to open in bulk
#else
constexpr int kInFlight = 1000;
#endif

// What one task went through, as its callbacks saw it. A task's callbacks
// run one after another, so only the closed count is read across threads.
struct Outcome {
  std::atomic<int> closed{0};
  std::atomic<int> calls{0};
  std::string reported;  // every state-3 line, in order
  std::string path;
  int lastState = 0;
  std::function<void(unsigned int, int, YOTTask*)> inside;  // runs in every callback
};

// The outcomes of the running test, found by the task's user value.
class Outcomes {
 public:
  explicit Outcomes(std::size_t count) : items_(count) {
    std::lock_guard<std::mutex> lock(Lock());
    Current() = this;
  }
  ~Outcomes() {
    std::lock_guard<std::mutex> lock(Lock());
    Current() = nullptr;
  }
  Outcome& operator[](std::size_t i) { return items_[i]; }
  std::size_t size() const { return items_.size(); }

  static void YOT_CALL Callback(unsigned int id, int state, YOTTask* task, const char* line,
                                int length) {
    Outcomes* outcomes = nullptr;
    {
      std::lock_guard<std::mutex> lock(Lock());
      outcomes = Current();
    }
    ASSERT_NE(outcomes, nullptr);
    ASSERT_LT(task->userValue, outcomes->size());
    Outcome& outcome = outcomes->items_[task->userValue];
    ++outcome.calls;
    EXPECT_NE(outcome.lastState, YOT_TASK_CLOSED) << "a callback after the closed one";
    outcome.lastState = state;
    if (state == YOT_TASK_RECEIVING && line != nullptr)
      outcome.reported.append(line, static_cast<std::size_t>(length));
    if (outcome.inside) outcome.inside(id, state, task);
    if (state == YOT_TASK_CLOSED) {
      outcome.closed.fetch_add(1, std::memory_order_release);
    }
  }

  bool WaitAllClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool all = true;
      for (const Outcome& o : items_) all = all && o.closed.load(std::memory_order_acquire) > 0;
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  static Outcomes*& Current() {
    static Outcomes* current = nullptr;
    return current;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  std::vector<Outcome> items_;
};

YOTTask* NewTask(int code, const std::string& path, const char* host, std::uint16_t port,
                 unsigned int index, bool autoFree) {
  return Create_YOTTask(code, path.c_str(), host, port, index, &Outcomes::Callback, autoFree);
}

// The file is closed: no descriptor of this process refers to it (Linux),
// it can be renamed away and back (which Windows refuses for an open file)
// and opened for writing.
void ExpectFileReleased(const std::string& path) {
  if (!std::filesystem::exists(path)) return;
#if defined(__linux__)
  const std::filesystem::path target = std::filesystem::canonical(path);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), target) << path << " is open";
  }
#endif
  const std::string moved = path + ".moved";
  std::error_code error;
  std::filesystem::rename(path, moved, error);
  EXPECT_FALSE(error) << path << ": " << error.message();
  std::filesystem::rename(moved, path, error);
  EXPECT_FALSE(error) << path << ": " << error.message();
  std::FILE* file = std::fopen(path.c_str(), "ab");
  EXPECT_NE(file, nullptr) << path;
  if (file != nullptr) std::fclose(file);
}

// Every line reported as received is in the file, in order, and nothing else.
void ExpectReportedLinesInFile(const Outcome& outcome) {
  if (outcome.path.empty() || !std::filesystem::exists(outcome.path)) {
    EXPECT_EQ(outcome.reported, "") << outcome.path;
    return;
  }
  EXPECT_EQ(ReadBytes(outcome.path), outcome.reported) << outcome.path;
}

void RaiseOpenFileLimit() {
#if !defined(_WIN32)
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

class Fault : public ::testing::TestWithParam<bool> {
 protected:
  bool Async() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ConnectModes, Fault, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

TEST_P(Fault, AMisbehavingDeviceEndsEachTaskOnceWithItsFileWholeAndClosed) {
  struct Case {
    const char* what;
    int code;
    Misbehaviour misbehaviour;
    bool silent = false;  // ended by the host's silence sweep
  };
  std::vector<Case> cases(6);
  cases[0] = {"reset mid-download", eDWL_PLU, {}};
  cases[0].misbehaviour.cut = Cut::kReset;
  cases[0].misbehaviour.cutAfter = 20;
  cases[1] = {"reset mid-upload", eUPL_PLU, {}};
  cases[1].misbehaviour.cut = Cut::kReset;
  cases[1].misbehaviour.cutAfter = 30;
  cases[2] = {"trickle upload", eUPL_PLU, {}};
  cases[2].misbehaviour.trickle = true;
  cases[2].misbehaviour.piecePause = 0ms;
  cases[3] = {"flood without line ends", eUPL_PLU, {}};
  cases[3].misbehaviour.overflowAt = 5;
  cases[3].misbehaviour.overflowBytes = 1 << 20;
  cases[4] = {"silent upload", eUPL_PLU, {}, true};
  cases[4].misbehaviour.silent = true;
  cases[5] = {"silent download", eDWL_PLU, {}, true};
  cases[5].misbehaviour.silent = true;
  const std::string records = RecordLines("PLU", 1, 60);
  for (const Case& c : cases) {
    for (const bool autoFree : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (autoFree ? ", auto-free" : ""));
      TempFolder folder;
      DeviceSimulator device;
      device.Seed(eDWL_PLU, c.misbehaviour.trickle ? RecordLines("PLU", 1, 3) : records);
      device.QueueMisbehaviour(c.misbehaviour);
      Outcomes outcomes(1);
      const std::string path =
          c.code == eDWL_PLU ? folder.Write("plu.txt", records) : folder.File("upload.txt");
      if (c.code == eUPL_PLU) outcomes[0].path = path;
      AgentPtr agent = StartedAgent(Async());
      YOTTask* task = NewTask(c.code, path, "127.0.0.1", device.Port(), 0, autoFree);
      unsigned int id = 0;
      ASSERT_EQ(YOT_Agent_Connect(agent.get(), &id, task), 1);
      const auto started = std::chrono::steady_clock::now();
      if (c.silent) {
        // Keep-alive cannot end it on loopback (the peer answers the probes):
        // the host's sweep of silent connections does.
        while (outcomes[0].closed.load() == 0 &&
               std::chrono::steady_clock::now() - started < kWait) {
          YOT_Agent_DisconnectSilenceConnections(agent.get(), 200, 1);
          std::this_thread::sleep_for(20ms);
        }
      }
      ASSERT_TRUE(outcomes.WaitAllClosed(kWait));
      if (c.silent) {
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "not before the period";
      }
      if (!autoFree) {
        EXPECT_EQ(PolledState(task), YOT_TASK_CLOSED);
        ExpectFileReleased(path);  // while the task is still alive
        if (c.misbehaviour.overflowAt) {
          EXPECT_EQ(task->error, YOT_TASK_ERROR_LINE_TOO_LONG);
        }
        if (c.misbehaviour.trickle) {
          EXPECT_EQ(task->count, 3);
        }
        Destroy_YOTTask(task);
      }
      agent.reset();
      EXPECT_EQ(outcomes[0].closed.load(), 1);
      ExpectReportedLinesInFile(outcomes[0]);
      ExpectFileReleased(path);
      if (c.code == eDWL_PLU) {
        EXPECT_EQ(ReadBytes(path), records) << "the data file is unchanged";
      }
    }
  }
}

// The pause between the device's end line and the agent's close holds no
// thread. Bytes behind the end line that arrive in later reads during it are
// dropped (no overflow), the host's pull functions answer during it, and a
// stop, a disconnect or the device's own close during it is the one close;
// an auto-free task is released once (a second release fails under the
// sanitizers).
TEST_P(Fault, TheEndPauseHoldsNoThreadAndEndsOnce) {
  enum class During { kNothing, kStop, kDisconnect, kDeviceClose };
  struct Case {
    const char* what;
    During during;
  };
  const Case cases[] = {{"nothing", During::kNothing},
                        {"stop", During::kStop},
                        {"disconnect", During::kDisconnect},
                        {"device close", During::kDeviceClose}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    DeviceSimulator device;
    device.Seed(eDWL_PLU, RecordLines("PLU", 1, 3));
    Misbehaviour trailing;
    // Several receive buffers of an unfinished line: more reads after the end.
    trailing.afterEndLine = "ab" + std::string(20000, 'z');
    if (c.during == During::kDeviceClose) trailing.cutAfterAnswer = Cut::kClose;
    device.QueueMisbehaviour(trailing);
    Outcomes outcomes(1);
    outcomes[0].path = folder.File("upload.txt");
    AgentPtr agent = StartedAgent(Async());
    YOT_TcpPullAgent* raw = agent.get();
    std::atomic<unsigned int> endedId{0};
    int error = -1;
    int closeError = -1;
    int count = -1;
    outcomes[0].inside = [&](unsigned int id, int state, YOTTask* task) {
      if (state == YOT_TASK_CLOSED) {
        error = task->error;
        closeError = task->closeError;
        count = task->count;
      }
      if (state != YOT_TASK_END_RECEIVED) return;
      if (c.during == During::kStop) {
        EXPECT_EQ(YOT_Agent_Stop(raw), 1);
      }
      if (c.during == During::kDisconnect) {
        EXPECT_EQ(YOT_Agent_Disconnect(raw, id, 1), 1);
      }
      endedId = id;
    };
    YOTTask* task = NewTask(eUPL_PLU, outcomes[0].path, "127.0.0.1", device.Port(), 0, true);
    ASSERT_EQ(YOT_Agent_Connect(raw, nullptr, task), 1);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (endedId == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(endedId.load(), 0u);
    if (c.during == During::kNothing) {
      // From the host's thread while the connection waits for its close.
      unsigned char out[2] = {};
      EXPECT_EQ(YOT_Agent_Peek(raw, endedId, out, 2), YOT_PULL_DONE);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ab");
      EXPECT_EQ(YOT_Agent_Fetch(raw, endedId, out, 1), YOT_PULL_DONE);
    }
    ASSERT_TRUE(outcomes.WaitAllClosed(kWait));
    std::this_thread::sleep_for(300ms);  // past the pause: its timer adds nothing
    EXPECT_EQ(outcomes[0].closed.load(), 1);
    EXPECT_EQ(outcomes[0].lastState, YOT_TASK_CLOSED);
    EXPECT_EQ(error, YOT_TASK_ERROR_NONE) << "what came behind the end line is no overflow";
    EXPECT_EQ(closeError, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ReadBytes(outcomes[0].path), RecordLines("PLU", 1, 3));
    agent.reset();
    ExpectFileReleased(outcomes[0].path);
  }
}

// Exchanges that end on a worker shared with another live connection do
// not hold it up: while the first one's connection waits out its end pause,
// the second one's upload keeps arriving.
TEST_P(Fault, AnEndPauseDoesNotHoldUpTheWorkersOtherConnections) {
  TempFolder folder;
  DeviceSimulator ending;
  // The clear ends once the upload is well under way (under Wine the
  // connects in between take a while).
  Misbehaviour late;
  late.answerDelay = 1s;
  ending.QueueMisbehaviour(late);
  DeviceSimulator streaming;
  constexpr int kRecords = 400;
  const std::string records = RecordLines("PLU", 1, kRecords);
  streaming.Seed(eDWL_PLU, records);
  Misbehaviour slow;
  // A piece every 10 ms for well over the clear's answer and pause: one per
  // record, some 4 s.
  for (std::size_t at = 0; (at = records.find('\n', at)) != std::string::npos;)
    slow.splitAt.push_back(++at);
  slow.piecePause = 10ms;
  streaming.QueueMisbehaviour(slow);
  DeviceSimulator silent;
  Misbehaviour quiet;
  quiet.silent = true;
  silent.SetMisbehaviour(quiet);

  // The agent's worker count: 2 per processor and 2 more, at most 512.
  const unsigned int workers =
      std::min(2u * std::max(1u, std::thread::hardware_concurrency()) + 2u, 512u);
  Outcomes outcomes(workers + 1);  // outlives the agent
  AgentPtr agent = StartedAgent(Async());
  YOT_TcpPullAgent* raw = agent.get();
  std::atomic<int> pausing{0};  // 1 from the first task's state 5 to its state 6
  std::atomic<int> linesDuringPause{0};
  std::atomic<int> linesBeforeEnd{-1};  // the upload's lines when the clear ended
  std::atomic<int> uploadLines{0};
  outcomes[0].inside = [&](unsigned int, int state, YOTTask*) {
    if (state == YOT_TASK_END_RECEIVED) {
      linesBeforeEnd = uploadLines.load();
      pausing = 1;
    }
    if (state == YOT_TASK_CLOSED) pausing = 0;
  };
  outcomes[workers].path = folder.File("upload.txt");
  outcomes[workers].inside = [&](unsigned int, int state, YOTTask*) {
    if (state != YOT_TASK_RECEIVING) return;
    ++uploadLines;
    if (pausing == 1) ++linesDuringPause;
  };
  // Connections go to the workers in turn: the clear first, a silent one on
  // each other worker, then the upload on the clear's worker.
  std::vector<YOTTask*> tasks;
  tasks.push_back(NewTask(eCLR_PLU, "", "127.0.0.1", ending.Port(), 0, true));
  const std::string data = folder.Write("plu.txt", records);
  for (unsigned int i = 1; i < workers; ++i) {
    tasks.push_back(NewTask(eDWL_PLU, data, "127.0.0.1", silent.Port(), i, true));
  }
  tasks.push_back(
      NewTask(eUPL_PLU, outcomes[workers].path, "127.0.0.1", streaming.Port(), workers, true));
  std::vector<unsigned int> ids;
  for (YOTTask* task : tasks) {
    unsigned int id = 0;
    ASSERT_EQ(YOT_Agent_Connect(raw, &id, task), 1);
    ids.push_back(id);
  }
  ASSERT_EQ(ids.back() - ids.front(), workers);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while ((outcomes[0].closed == 0 || outcomes[workers].closed == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(outcomes[0].closed.load(), 1);
  ASSERT_EQ(outcomes[workers].closed.load(), 1);
  ASSERT_GT(linesBeforeEnd.load(), 0) << "the upload had not begun when the clear ended";
  ASSERT_LT(linesBeforeEnd.load(), kRecords - 20) << "the upload was over when the clear ended";
  EXPECT_GT(linesDuringPause.load(), 0) << "the upload stood still during the pause";
  EXPECT_EQ(ReadBytes(outcomes[workers].path), records);
  agent.reset();
  for (unsigned int i = 0; i <= workers; ++i) EXPECT_EQ(outcomes[i].closed.load(), 1) << i;
}

// How an upload into a file that does not take its lines ended.
struct UploadEnd {
  int error = -1;
  int closeError = -1;
  int count = -1;
  int endReceived = 0;  // state-5 callbacks
  int closed = 0;       // state-6 callbacks
};

std::ostream& operator<<(std::ostream& out, const UploadEnd& end) {
  return out << "error " << end.error << ", closeError " << end.closeError << ", count "
             << end.count << ", state 5 seen " << end.endReceived << "x, state 6 seen "
             << end.closed << "x";
}

UploadEnd UploadInto(const std::string& path, int records, const Misbehaviour& misbehaviour,
                     bool async) {
  DeviceSimulator device;
  device.Seed(eDWL_PLU, RecordLines("PLU", 1, records));
  device.QueueMisbehaviour(misbehaviour);
  Outcomes outcomes(1);
  UploadEnd end;
  outcomes[0].inside = [&](unsigned int, int state, YOTTask*) {
    if (state == YOT_TASK_END_RECEIVED) ++end.endReceived;
  };
  AgentPtr agent = StartedAgent(async);
  YOTTask* task = NewTask(eUPL_PLU, path, "127.0.0.1", device.Port(), 0, false);
  if (task == nullptr || YOT_Agent_Connect(agent.get(), nullptr, task) != 1 ||
      !outcomes.WaitAllClosed(kWait)) {
    return end;
  }
  end.error = task->error;
  end.closeError = task->closeError;
  end.count = task->count;
  end.closed = outcomes[0].closed.load();
  Destroy_YOTTask(task);
  return end;
}

// A device file that takes no byte: every write into it fails.
#if defined(_WIN32)
constexpr const char* kFullDevice = "Z:\\dev\\full";  // Wine's view of the Unix root
#else
constexpr const char* kFullDevice = "/dev/full";
#endif

// An upload whose file cannot be written is error 7 and never state 5,
// wherever the failure shows: at a buffer-full in the middle (the exchange
// ends at once), when the end line arrives, or when a device that vanished
// leaves only the buffer to write out at the close.
TEST_P(Fault, AnUploadIntoAFileThatTakesNoBytesEndsWithError7AndNoState5) {
  struct Case {
    const char* what;
    int records;
    Cut cut;
  };
  const Case cases[] = {
      {"more lines than the file buffer holds", 3000, Cut::kNone},
      {"every line in the buffer when the end line arrives", 3, Cut::kNone},
      {"the device resets before its end line", 3, Cut::kReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Misbehaviour misbehaviour;
    misbehaviour.cut = c.cut;
    misbehaviour.cutAfter = static_cast<std::size_t>(c.records);
    const UploadEnd end = UploadInto(kFullDevice, c.records, misbehaviour, Async());
    SCOPED_TRACE(::testing::Message() << end);
    EXPECT_EQ(end.closed, 1);
    EXPECT_EQ(end.error, YOT_TASK_ERROR_UPLOAD_WRITE);
    EXPECT_EQ(end.endReceived, 0);
    if (c.cut == Cut::kNone) {
      EXPECT_EQ(end.closeError, 1223) << "the library ended the connection";
    } else {
      EXPECT_NE(end.closeError, 1223) << "the device ended the connection";
    }
    if (c.records > 3) {
      EXPECT_LT(end.count, c.records) << "the exchange went on after the failed write";
    } else {
      EXPECT_EQ(end.count, c.records);
    }
  }
}

#if defined(__linux__)
constexpr rlim_t kFileSizeLimit = 20000;
constexpr int kRecordsOverLimit = 3000;

// In a child: the upload under the file-size limit, exit 0 when it ended as
// it must, 1 (with what was seen on standard error) when not.
[[noreturn]] void UploadUnderFileSizeLimit(const std::string& path, bool async) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  const rlimit limit{kFileSizeLimit, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
  const UploadEnd end = UploadInto(path, kRecordsOverLimit, {}, async);
  std::cerr << end << std::endl;
  const bool good = end.closed == 1 && end.error == YOT_TASK_ERROR_UPLOAD_WRITE &&
                    end.endReceived == 0 && end.closeError == 1223 && end.count < kRecordsOverLimit;
  std::_Exit(good ? 0 : 1);
}

// Writes that succeed up to a file-size limit and then fail. The limit holds
// for the whole process, so the upload runs in a forked child of its own.
TEST_P(Fault, AnUploadThatReachesAFileSizeLimitEndsWithError7AndKeepsWhatFitted) {
  TempFolder folder;
  const std::string path = folder.File("upload.txt");
  EXPECT_EXIT(UploadUnderFileSizeLimit(path, Async()), ::testing::ExitedWithCode(0), "");
  const std::string written = ReadBytes(path);
  EXPECT_EQ(written.size(), kFileSizeLimit);
  EXPECT_TRUE(written == RecordLines("PLU", 1, kRecordsOverLimit).substr(0, kFileSizeLimit))
      << "the file holds the lines up to the limit";
}
#endif

TEST_P(Fault, ADeviceThatCannotBeReachedEndsTheTaskOrLeavesItWithTheHost) {
  const RefusingPort refusing;
  const std::uint16_t refused = refusing.Port();
  struct Case {
    const char* what;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"refused port", "127.0.0.1", refused},
      {"unresolvable name", "device.invalid", 4001},
  };
  for (const Case& c : cases) {
    for (const bool autoFree : {false, true}) {
      // A failed synchronous connect leaves the task with the host, which
      // releases it itself: only tasks without auto-free there.
      if (!Async() && autoFree) continue;
      SCOPED_TRACE(std::string(c.what) + (autoFree ? ", auto-free" : ""));
      TempFolder folder;
      Outcomes outcomes(1);
      outcomes[0].path = folder.File("upload.txt");
      AgentPtr agent = StartedAgent(Async());
      YOTTask* task = NewTask(eUPL_PLU, outcomes[0].path, c.host, c.port, 0, autoFree);
      const int connected = YOT_Agent_Connect(agent.get(), nullptr, task);
      if (Async()) {
        EXPECT_EQ(connected, 1);
        ASSERT_TRUE(outcomes.WaitAllClosed(kWait));
        if (!autoFree) {
          EXPECT_NE(task->closeError, 0);
          Destroy_YOTTask(task);
        }
        agent.reset();
        EXPECT_EQ(outcomes[0].closed.load(), 1);
        EXPECT_EQ(outcomes[0].calls.load(), 1) << "only the closed callback";
      } else {
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(YOT_Agent_GetLastError(agent.get()), YOT_AGENT_ERROR_CONNECT_SERVER);
        agent.reset();
        EXPECT_EQ(outcomes[0].calls.load(), 0) << "no callback after a failed synchronous connect";
        Destroy_YOTTask(task);
      }
      ExpectReportedLinesInFile(outcomes[0]);
      ExpectFileReleased(outcomes[0].path);
    }
  }
}

// Many exchanges at once, uploads still streaming and devices still silent,
// when the host stops or destroys the agent.
TEST_P(Fault, StopOrDestroyWithManyExchangesInFlightEndsEachOnce) {
  RaiseOpenFileLimit();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "stop");
    TempFolder folder;
    DeviceSimulator streaming;
    streaming.Seed(eDWL_PLU, RecordLines("PLU", 1, 400));
    Misbehaviour slow;
    slow.splitAt = {200, 4000, 8000, 16000};
    slow.piecePause = 50ms;
    streaming.SetMisbehaviour(slow);
    DeviceSimulator silent;
    Misbehaviour quiet;
    quiet.silent = true;
    silent.SetMisbehaviour(quiet);
    const std::string data = folder.Write("plu.txt", RecordLines("PLU", 1, 400));

    Outcomes outcomes(kInFlight);
    AgentPtr agent = StartedAgent(Async());
    std::vector<YOTTask*> kept;
    int refused = 0;
    for (int i = 0; i < kInFlight; ++i) {
      const bool autoFree = i % 2 == 1;
      const bool upload = i % 3 != 2;
      const std::string path = upload ? folder.File("up" + std::to_string(i) + ".txt") : data;
      if (upload) outcomes[i].path = path;
      const std::uint16_t port = i % 4 == 3 ? silent.Port() : streaming.Port();
      YOTTask* task = NewTask(upload ? eUPL_PLU : eDWL_PLU, path, "127.0.0.1", port,
                              static_cast<unsigned int>(i), autoFree);
      ASSERT_NE(task, nullptr);
      if (!autoFree) kept.push_back(task);
      if (YOT_Agent_Connect(agent.get(), nullptr, task) != 1) {
        // A failed synchronous connect has no callback; the host keeps the task.
        ++refused;
        if (autoFree) kept.push_back(task);
        ++outcomes[i].closed;
      }
    }
    EXPECT_EQ(refused, 0);
    std::this_thread::sleep_for(100ms);
    if (destroy) {
      agent.reset();
    } else {
      EXPECT_EQ(YOT_Agent_Stop(agent.get()), 1);
      EXPECT_EQ(YOT_Agent_Wait(agent.get(), 0xFFFFFFFFu), 1);
    }
    for (int i = 0; i < kInFlight; ++i) {
      ASSERT_EQ(outcomes[i].closed.load(), 1) << "task " << i << " before the agent stopped";
    }
    for (YOTTask* task : kept) {
      EXPECT_EQ(PolledState(task), YOT_TASK_CLOSED);
      Destroy_YOTTask(task);
    }
    agent.reset();
    for (int i = 0; i < kInFlight; ++i) {
      ExpectReportedLinesInFile(outcomes[i]);
      if (!outcomes[i].path.empty()) ExpectFileReleased(outcomes[i].path);
    }
  }
}

// A host callback that calls the agent's functions on its own connection,
// among them a forced disconnect and a stop, in the first callback (on the
// connecting thread when synchronous) or in the middle of an upload.
TEST_P(Fault, AgentFunctionsCalledFromInsideTheCallbacks) {
  enum class Ending { kNone, kDisconnect, kStop };
  struct Case {
    Ending ending;
    int state;  // the callback that ends the exchange
    int nth;    // its n-th call
  };
  const Case cases[] = {{Ending::kNone, YOT_TASK_CREATED, 0},
                        {Ending::kDisconnect, YOT_TASK_RECEIVING, 5},
                        {Ending::kStop, YOT_TASK_RECEIVING, 5},
                        {Ending::kDisconnect, YOT_TASK_COMMAND_SENT, 1},
                        {Ending::kStop, YOT_TASK_COMMAND_SENT, 1}};
  for (const Case& c : cases) {
    const Ending ending = c.ending;
    SCOPED_TRACE(::testing::Message() << static_cast<int>(ending) << " in state " << c.state);
    TempFolder folder;
    DeviceSimulator device;
    device.Seed(eDWL_PLU, RecordLines("PLU", 1, 200));
    Misbehaviour slow;
    slow.splitAt = {1000, 2000, 3000};
    slow.piecePause = 30ms;
    device.QueueMisbehaviour(slow);
    Outcomes outcomes(1);
    outcomes[0].path = folder.File("upload.txt");
    AgentPtr agent = StartedAgent(Async());
    YOT_TcpPullAgent* raw = agent.get();
    std::atomic<int> wrongTask{0};
    int endingCalls = 0;
    outcomes[0].inside = [&](unsigned int id, int state, YOTTask* task) {
      YOTTask* attached = nullptr;
      if (YOT_Agent_GetConnectionYotTask(raw, id, &attached) == 1 && attached != nullptr &&
          attached != task) {
        ++wrongTask;
      }
      if (state != YOT_TASK_CLOSED) {
        EXPECT_GE(YOT_Agent_GetConnectionCount(raw), 1u);
      }
      unsigned char bytes[8] = {};
      YOT_Agent_Peek(raw, id, bytes, 1);
      YOT_Agent_Fetch(raw, id, bytes, 0);
      YOT_Agent_Reduce(raw, id, 0);
      unsigned int ids[4] = {};
      unsigned int count = 4;
      YOT_Agent_GetAllConnectionIDs(raw, ids, &count);
      YOT_Agent_IsConnected(raw, id);
      if (state == YOT_TASK_CLOSED) {
        unsigned char out[1] = {};
        EXPECT_EQ(YOT_Agent_Peek(raw, id, out, 1), YOT_PULL_NO_BUFFER)
            << "no buffer in the closed callback";
        const unsigned char empty[] = "\r\n";
        YOT_Agent_Send(raw, id, empty, 2);
        YOT_Agent_Disconnect(raw, id, 1);
        return;
      }
      if (state == c.state && ++endingCalls == c.nth) {
        if (ending == Ending::kDisconnect) {
          EXPECT_EQ(YOT_Agent_Disconnect(raw, id, 1), 1);
        }
        if (ending == Ending::kStop) {
          EXPECT_EQ(YOT_Agent_Stop(raw), 1);
        }
      }
    };
    YOTTask* task = NewTask(eUPL_PLU, outcomes[0].path, "127.0.0.1", device.Port(), 0, false);
    ASSERT_EQ(YOT_Agent_Connect(raw, nullptr, task), 1);
    ASSERT_TRUE(outcomes.WaitAllClosed(kWait));
    EXPECT_EQ(PolledState(task), YOT_TASK_CLOSED);
    ExpectFileReleased(outcomes[0].path);
    if (ending == Ending::kNone) {
      EXPECT_EQ(task->count, 200);
    } else {
      EXPECT_LT(task->count, 200);
      EXPECT_GE(task->count, c.state == YOT_TASK_RECEIVING ? c.nth : 0);
    }
    if (ending == Ending::kStop) {
      EXPECT_EQ(YOT_Agent_Wait(raw, 0xFFFFFFFFu), 1);
    }
    Destroy_YOTTask(task);
    agent.reset();
    EXPECT_EQ(outcomes[0].closed.load(), 1);
    EXPECT_EQ(wrongTask.load(), 0);
    ExpectReportedLinesInFile(outcomes[0]);
  }
}

}  // namespace
}  // namespace yot::test
