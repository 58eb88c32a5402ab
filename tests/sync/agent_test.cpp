// Whole exchanges through the exported agent functions, over real TCP on
// 127.0.0.1 against the device simulator, in both connect modes: the bytes
// on the wire, every callback with its state and line, the upload files, the
// ways an exchange breaks, refused and failed connects, the pull functions,
// and the end of open exchanges when the agent stops or is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codes/codes.h"
#include "device/device_simulator.h"
#include "support/exchange_fixture.h"
#include "support/started_agent.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using device::Cut;
using device::DeviceSimulator;
using device::ExchangeLog;
using device::Misbehaviour;
using namespace std::chrono_literals;

constexpr int kCancelledCode = 1223;  // the close code of a broken exchange
#if defined(_WIN32)
constexpr int kResetCode = 10054;  // WSAECONNRESET
// Wine reports a peer's reset as an end of file when it races the read.
constexpr bool kResetMayLookOrderly = true;
#else
constexpr int kResetCode = ECONNRESET;
constexpr bool kResetMayLookOrderly = false;
#endif
constexpr auto kWait = 60s;

// The task reports to the given recorder, which must therefore live until the last callback.
// Without autoFree the caller has to release the task with Destroy_YOTTask; with it, the pointer
// must not be used once the exchange may have ended.
YOTTask* NewTask(int code, const std::string& path, std::uint16_t port, const Recorder& recorder,
                 bool autoFree = false) {
  return Create_YOTTask(code, path.c_str(), "127.0.0.1", port, recorder.UserValue(),
                        &Recorder::Callback, autoFree);
}

// The single exchange the device logged, once it has ended.
ExchangeLog OnlyExchange(const DeviceSimulator& device) {
  // Waiting first matters: the agent can report its close before the device has finished logging.
  EXPECT_TRUE(device.WaitForEnded(1, kWait));
  const auto logs = device.Exchanges();
  EXPECT_EQ(logs.size(), 1u);
  // The EXPECT above does not stop the test, so an empty list yields an empty log here instead of
  // a call to front() on an empty vector.
  return logs.empty() ? ExchangeLog{} : logs.front();
}

// An empty optional stands for a callback without a line, which differs from a callback with an
// empty line. The error defaults to 0, so a case names it just where one is expected.
struct ExpectedCall {
  int state;
  std::optional<std::string> line;
  int error = 0;
};

// Compares the whole callback history with the expected one, so an extra, missing or reordered
// call fails. The size check is an ASSERT because the loop indexes both vectors with the same i;
// it leaves this helper, not the calling test.
void ExpectCalls(const Recorder& recorder, unsigned int id,
                 const std::vector<ExpectedCall>& expected) {
  const std::vector<Call> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), expected.size()) << ::testing::PrintToString(recorder.States());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].id, id) << i;
    EXPECT_EQ(calls[i].state, expected[i].state) << i;
    EXPECT_EQ(calls[i].line, expected[i].line) << i;
    // The length must match the line's bytes, line end included: "END\tPLU\t\r\n" gives 3 + 1 + 3
    // + 1 + 2 = 10. Without a line it must be 0.
    EXPECT_EQ(calls[i].length, expected[i].line ? static_cast<int>(expected[i].line->size()) : 0)
        << i;
    EXPECT_EQ(calls[i].error, expected[i].error) << i;
  }
}

// Each TEST_P below runs twice, once per connect mode: the parameter true connects asynchronously,
// false synchronously.
class Exchange : public ::testing::TestWithParam<bool> {
 protected:
  bool Async() const { return GetParam(); }

  // Connects the task and waits for its last callback.
  unsigned int Run(YOT_TcpPullAgent* agent, YOTTask* task, const Recorder& recorder,
                   int expectedResult = 1) {
    // Starts at 0 so that the check below proves Connect stored an id. That holds for a refused
    // task too, where expectedResult is 0 but the connection had been made.
    unsigned int id = 0;
    EXPECT_EQ(YOT_Agent_Connect(agent, &id, task), expectedResult);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(recorder.WaitFor(YOT_TASK_CLOSED, 1, kWait));
    return id;
  }
};

INSTANTIATE_TEST_SUITE_P(ConnectModes, Exchange, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

// The PLU file mixes in a TMT line to show that a foreign line is reported but neither sent nor
// counted. The INF case shows the shorter ending, without the XXX line that follows a PLU
// download.
TEST_P(Exchange, DownloadStreamsItsDataLinesBetweenCommandAndEndLines) {
  struct Case {
    int code;
    std::string file;
    std::vector<std::string> sent;  // data lines
    std::vector<std::string> skipped;
    std::string command, end;
  };
  const std::string plu1 = RecordLine("PLU", 1), tmt = RecordLine("TMT", 1),
                    plu2 = RecordLine("PLU", 2), inf = RecordLine("INF", 4);
  const Case cases[] = {
      {eDWL_PLU,
       plu1 + tmt + plu2,
       {plu1, plu2},
       {tmt},
       "\r\nDWL\tPLU\t\r\n",
       "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n"},
      {eDWL_INF, inf, {inf}, {}, "\r\nDWL\tINF\t\r\n", "END\tINF\t\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    DeviceSimulator device;
    Recorder recorder;  // outlives the agent
    AgentPtr agent = StartedAgent(Async());
    YOTTask* task = NewTask(c.code, folder.Write("data.txt", c.file), device.Port(), recorder);
    const unsigned int id = Run(agent.get(), task, recorder);
    EXPECT_EQ(task->connectionId, id);

    std::string wire = c.command;
    for (const std::string& line : c.sent) wire += line;
    EXPECT_EQ(OnlyExchange(device).received, wire + c.end);
    EXPECT_EQ(device.Records(CategoryOf(c.code)), c.sent);

    // The PLU case expects seven calls: state 1, state 2 for plu1, tmt (with error 4) and plu2,
    // then 4, 5 and 6. The INF case has one data line and so expects five.
    std::vector<ExpectedCall> expected = {{1, std::nullopt}, {2, plu1}};
    if (c.code == eDWL_PLU) {
      expected.push_back({2, tmt, 4});
      expected.push_back({2, plu2});
    } else {
      // The list was started with plu1 as its first data line; the INF case swaps in its own.
      expected[1].line = inf;
    }
    expected.push_back({4, std::nullopt});
    // Characters 4 to 6 of the end text are the tag: "END\tPLU\t..." gives "PLU". The callback
    // carries just the END line, even where the agent's own ending goes on with an XXX line.
    expected.push_back({5, "END\t" + c.end.substr(4, 3) + "\t\r\n"});
    expected.push_back({6, std::nullopt});
    ExpectCalls(recorder, id, expected);
    const auto calls = recorder.Calls();
    EXPECT_EQ(calls.front().thread == std::this_thread::get_id(), !Async())
        << "the first callback runs on the connecting thread only when synchronous";
    EXPECT_EQ(task->count, static_cast<int>(c.sent.size()));
    // The skipped TMT line is left out of the total as well: the PLU file has three lines, but
    // count and total are both 2.
    EXPECT_EQ(task->total, task->count);
    EXPECT_EQ(task->state, YOT_TASK_CLOSED);
    EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
    EXPECT_EQ(task->closeError, 0);
    Destroy_YOTTask(task);
  }
}

// The two cases differ in what counts as a record. Five PLU lines count as 5, while the six LAB,
// LAS and LAE lines form two labels and count as 2, although all six lines are reported and
// written.
TEST_P(Exchange, UploadWritesTheDeviceRecordsIntoTheFileByteForByte) {
  struct Case {
    int code;
    std::string tag;
    std::string records;
    int count;
  };
  const Case cases[] = {
      {eUPL_PLU, "PLU", RecordLines("PLU", 1, 5), 5},
      {eUPL_LAB, "LAB",
       "LAB\t1\tA\t\r\nLAS\t1\t1\t\r\nLAS\t1\t2\t\r\nLAE\t1\t\r\nLAB\t2\tB\t\r\nLAE\t2\t\r\n", 2},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    DeviceSimulator device;
    const int category = CategoryOf(c.code);
    device.Seed(category, c.records);
    Recorder recorder;  // outlives the agent
    AgentPtr agent = StartedAgent(Async());
    const std::string path = folder.File("upload.txt");
    YOTTask* task = NewTask(c.code, path, device.Port(), recorder);
    const unsigned int id = Run(agent.get(), task, recorder);

    const ExchangeLog log = OnlyExchange(device);
    const std::string end = "END\t" + c.tag + "\t\r\n";
    EXPECT_EQ(log.received, "\r\nUPL\t" + c.tag + "\t\r\n") << "nothing after the command";
    EXPECT_EQ(log.sent, c.records + end);
    const std::vector<Call> calls = recorder.Calls();
    // The checks below index the first call and the last two, so fewer than three calls must stop
    // the test here.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().state, YOT_TASK_COMMAND_SENT);
    std::string reported;
    // Covers the calls between the command and the final pair. Five PLU records make 8 calls, so i
    // runs from 1 to 5.
    for (std::size_t i = 1; i + 2 < calls.size(); ++i) {
      EXPECT_EQ(calls[i].state, YOT_TASK_RECEIVING);
      // A callback without a line adds "?", which turns up as a mismatch in the comparison below
      // instead of throwing.
      reported += calls[i].line.value_or("?");
    }
    EXPECT_EQ(reported, c.records) << "every line reported once, in order";
    EXPECT_EQ(calls[calls.size() - 2].state, YOT_TASK_END_RECEIVED);
    EXPECT_EQ(calls[calls.size() - 2].line, end);
    EXPECT_EQ(calls.back().state, YOT_TASK_CLOSED);
    EXPECT_EQ(task->count, c.count);
    EXPECT_EQ(task->total, c.count);
    EXPECT_EQ(task->closeError, 0);
    // Read here and again after the release: the file must be complete at the closed callback, and
    // releasing the task must not change it.
    EXPECT_EQ(ReadBytes(path), c.records) << "readable before the task is released";
    EXPECT_EQ(calls.back().id, id);
    Destroy_YOTTask(task);
    EXPECT_EQ(ReadBytes(path), c.records);
  }
}

// The expected bytes differ by one: the PLU clear has an additional "\n" after the CLR END line,
// which makes 35 bytes against 34 for INF.
TEST_P(Exchange, ClearSendsOneCombinedLineAndEndsAtTheConfirmation) {
  struct Case {
    int code;
    std::string wire;
  };
  const Case cases[] = {
      {eCLR_PLU, "\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_INF, "\r\nCLR\tINF\t\r\nCLR\tEND\t\r\n\r\nXXX\tCLR\t\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    DeviceSimulator device;
    const int category = CategoryOf(c.code);
    // The device must hold a record beforehand, or finding the category empty afterwards would
    // prove nothing.
    device.Seed(category, RecordLine(category == eDWL_INF ? "INF" : "PLU", 1));
    Recorder recorder;  // outlives the agent
    AgentPtr agent = StartedAgent(Async());
    YOTTask* task = NewTask(c.code, folder.File("unused.txt"), device.Port(), recorder);
    const unsigned int id = Run(agent.get(), task, recorder);
    EXPECT_EQ(OnlyExchange(device).received, c.wire);
    EXPECT_EQ(OnlyExchange(device).received.size(), c.code == eCLR_PLU ? 35u : 34u);
    EXPECT_TRUE(device.Records(category).empty());
    // Unlike a download or upload, a clear reports its end without a line, and there is no data
    // callback between the command and the end.
    ExpectCalls(recorder, id, {{1, std::nullopt}, {5, std::nullopt}, {6, std::nullopt}});
    // The task is given a path like the others, but a clear must not create the file.
    EXPECT_FALSE(std::filesystem::exists(folder.File("unused.txt")));
    Destroy_YOTTask(task);
  }
}

// Each case breaks an upload of four records at a different point. Whatever the cause, there is no
// end callback, the last state is 6, the total stays 0, and the file keeps exactly the lines taken
// before the break.
TEST_P(Exchange, ABrokenExchangeEndsWithItsErrorOrCloseCode) {
  struct Case {
    const char* what;
    Misbehaviour misbehaviour;
    int error;
    int closeError;
    int linesTaken;  // -1: as many as arrived before the reset
  };
  std::vector<Case> cases(4);
  // The foreign line comes after one good record, so one line is taken. The agent ends the
  // exchange itself, which shows as a task error together with the cancelled close code.
  cases[0] = {"foreign line", {}, YOT_TASK_ERROR_FOREIGN_LINE, kCancelledCode, 1};
  cases[0].misbehaviour.foreignLineAt = 1;
  cases[1] = {"4097 bytes without line end", {}, YOT_TASK_ERROR_LINE_TOO_LONG, kCancelledCode, 2};
  cases[1].misbehaviour.overflowAt = 2;
  cases[1].misbehaviour.overflowBytes = 4097;
  // A reset comes from the device, so the task carries no error of its own and just the close code
  // tells what happened.
  cases[2] = {"reset", {}, YOT_TASK_ERROR_NONE, kResetCode, -1};
  cases[2].misbehaviour.cut = Cut::kReset;
  cases[2].misbehaviour.cutAfter = 1;
  // An orderly close before the end line leaves error and close code at 0, as after a complete
  // upload. The missing end callback and the total of 0 are what set it apart.
  cases[3] = {"orderly close", {}, YOT_TASK_ERROR_NONE, 0, 2};
  cases[3].misbehaviour.cut = Cut::kClose;
  cases[3].misbehaviour.cutAfter = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    DeviceSimulator device;
    device.Seed(eDWL_PLU, RecordLines("PLU", 1, 4));
    device.QueueMisbehaviour(c.misbehaviour);
    Recorder recorder;  // outlives the agent
    AgentPtr agent = StartedAgent(Async());
    const std::string path = folder.File("upload.txt");
    YOTTask* task = NewTask(eUPL_PLU, path, device.Port(), recorder);
    Run(agent.get(), task, recorder);
    EXPECT_EQ(recorder.CountOf(YOT_TASK_END_RECEIVED), 0);
    EXPECT_EQ(recorder.States().back(), 6);
    EXPECT_EQ(task->error, c.error);
    if (c.closeError == kResetCode && kResetMayLookOrderly) {
      EXPECT_TRUE(task->closeError == kResetCode || task->closeError == 0) << task->closeError;
    } else {
      EXPECT_EQ(task->closeError, c.closeError);
    }
    // How many lines survive a reset is not fixed, so that case takes the task's own count; the
    // file check at the end then requires the file to hold that many records, in order from the
    // first.
    const int taken = c.linesTaken < 0 ? task->count : c.linesTaken;
    EXPECT_EQ(task->count, taken);
    EXPECT_EQ(task->total, 0);
    Destroy_YOTTask(task);
    EXPECT_EQ(ReadBytes(path), RecordLines("PLU", 1, taken));
  }
}

// The connection is made in both modes and the device logs an exchange, but the task fails before
// its command goes out. This differs from a refused connect, where the synchronous mode gives no
// callback at all.
TEST_P(Exchange, TasksThatCannotStartGetOnlyTheirClosedCallback) {
  for (const bool autoFree : {false, true}) {
    for (const bool missingFile : {false, true}) {
      TempFolder folder;
      DeviceSimulator device;
      Recorder recorder;  // outlives the agent
      AgentPtr agent = StartedAgent(Async());
      const std::string path =
          missingFile ? folder.File("missing.txt") : folder.Write("data.txt", RecordLine("PLU", 1));
      // Code 25 has no command and fails with NO_COMMAND even though its data file exists; the
      // download fails because its file is missing.
      YOTTask* task = NewTask(missingFile ? eDWL_PLU : 25, path, device.Port(), recorder, autoFree);
      // Synchronous: the refusal is a failed connect.
      Run(agent.get(), task, recorder, Async() ? 1 : 0);
      // The checks use the recorder's calls and not the task, because with autoFree the task may
      // be gone once Run returns.
      const std::vector<Call> calls = recorder.Calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].state, YOT_TASK_CLOSED);
      EXPECT_EQ(calls[0].error,
                missingFile ? YOT_TASK_ERROR_FILE_NOT_OPEN : YOT_TASK_ERROR_NO_COMMAND);
      EXPECT_EQ(OnlyExchange(device).received, "") << "nothing is sent";
      if (!autoFree) Destroy_YOTTask(task);  // else the library released it
    }
  }
}

TEST_P(Exchange, AFailedConnectEndsTheTaskOrLeavesItWithTheHost) {
  std::uint16_t port = 0;
  {
    // The simulator is created just to obtain a port and is destroyed at the end of the block, so
    // that nothing listens there when the agent connects.
    DeviceSimulator closed;
    port = closed.Port();
  }
  TempFolder folder;
  Recorder recorder;  // outlives the agent
  AgentPtr agent = StartedAgent(Async());
  YOTTask* task = NewTask(eUPL_PLU, folder.File("upload.txt"), port, recorder);
  unsigned int id = 0;
  if (Async()) {
    // Only the close event runs: the platform's code for the refused connect.
    EXPECT_EQ(YOT_Agent_Connect(agent.get(), &id, task), 1);
    ASSERT_TRUE(recorder.WaitFor(YOT_TASK_CLOSED, 1, kWait));
    ExpectCalls(recorder, id, {{6, std::nullopt}});
    EXPECT_NE(task->closeError, 0);
  } else {
    // In synchronous mode the failure is the return value and the agent's last error. The task
    // stays in its created state and still belongs to the host, which releases it below.
    EXPECT_EQ(YOT_Agent_Connect(agent.get(), &id, task), 0);
    EXPECT_TRUE(recorder.Calls().empty()) << "no close event after a failed synchronous connect";
    EXPECT_EQ(YOT_Agent_GetLastError(agent.get()), YOT_AGENT_ERROR_CONNECT_SERVER);
    EXPECT_STREQ(YOT_Agent_GetLastErrorDesc(agent.get()), "Connect to Server Fail");
    EXPECT_EQ(task->state, YOT_TASK_CREATED);
  }
  Destroy_YOTTask(task);
}

// The device sends seven extra bytes after its end line. The pull calls run inside the end
// callback, while the connection and its buffer still exist, and again after the close, when the
// buffer must be gone.
TEST_P(Exchange, PullFunctionsSeeTheBytesBehindTheEndLineUntilTheClose) {
  TempFolder folder;
  DeviceSimulator device;
  device.Seed(eDWL_PLU, RecordLines("PLU", 1, 2));
  Misbehaviour trailing;
  trailing.afterEndLine = "abcdefg";
  device.QueueMisbehaviour(trailing);
  Recorder recorder;  // outlives the agent
  AgentPtr agent = StartedAgent(Async());
  YOTTask* task = NewTask(eUPL_PLU, folder.File("upload.txt"), device.Port(), recorder);
  std::string seen;
  std::vector<int> results;
  // Installed before Run connects, so the hook is in place when the end callback comes. It only
  // collects results; they are checked after Run has seen the close.
  recorder.onCall = [&](const Call& call, YOTTask*) {
    if (call.state != YOT_TASK_END_RECEIVED) return;
    unsigned char out[16] = {};
    YOTTask* attached = nullptr;
    results.push_back(YOT_Agent_GetConnectionYotTask(agent.get(), call.id, &attached));
    results.push_back(attached == task ? 0 : -1);
    // A short answer must leave the queue as it was, which the next call proves by peeking all 7
    // bytes.
    results.push_back(YOT_Agent_Peek(agent.get(), call.id, out, 8));  // short: only 7 queued
    results.push_back(YOT_Agent_Peek(agent.get(), call.id, out, 7));
    // Fetch removes what it copies: "ab" is taken and "cdefg" remains. Reduce then drops "cde"
    // without copying, so the following peek sees "fg".
    results.push_back(YOT_Agent_Fetch(agent.get(), call.id, out, 2));
    seen.assign(reinterpret_cast<char*>(out), 2);
    results.push_back(YOT_Agent_Reduce(agent.get(), call.id, 3));
    results.push_back(YOT_Agent_Peek(agent.get(), call.id, out, 2));
    seen.append(reinterpret_cast<char*>(out), 2);
    // Two bytes are left, so dropping three is short. A fetch of zero bytes is done, not short.
    results.push_back(YOT_Agent_Reduce(agent.get(), call.id, 3));
    results.push_back(YOT_Agent_Fetch(agent.get(), call.id, out, 0));
  };
  const unsigned int id = Run(agent.get(), task, recorder);
  EXPECT_EQ(results,
            (std::vector<int>{1, 0, YOT_PULL_SHORT, YOT_PULL_DONE, YOT_PULL_DONE, YOT_PULL_DONE,
                              YOT_PULL_DONE, YOT_PULL_SHORT, YOT_PULL_DONE}));
  // "ab" came from the fetch and "fg" from the last peek.
  EXPECT_EQ(seen, "abfg");
  unsigned char out[4] = {};
  EXPECT_EQ(YOT_Agent_Peek(agent.get(), id, out, 1), YOT_PULL_NO_BUFFER) << "no buffer once closed";
  EXPECT_EQ(YOT_Agent_Fetch(agent.get(), id, out, 1), YOT_PULL_NO_BUFFER);
  EXPECT_EQ(YOT_Agent_Reduce(agent.get(), id, 1), YOT_PULL_NO_BUFFER);
  // The task is detached in the close event; the id goes once it is over.
  YOTTask* attached = task;
  // Two answers are valid here because the closed callback can be seen before the connection is
  // removed: the id may be unknown already, or still known with no task attached.
  EXPECT_TRUE(YOT_Agent_GetConnectionYotTask(agent.get(), id, &attached) == 0 || !attached);
  // Polls until the agent has dropped the connection; from then on the lookup must fail outright.
  // The deadline keeps a connection that stays from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (YOT_Agent_GetConnectionCount(agent.get()) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(YOT_Agent_GetConnectionYotTask(agent.get(), id, &attached), 0);
  Destroy_YOTTask(task);
}

// A device that echoes a data line back in the middle of a download: the
// echo is not written into the file being streamed, and every line arrives.
TEST_P(Exchange, AnEchoedDataLineDoesNotCutTheDownloadShort) {
  TempFolder folder;
  DeviceSimulator device;
  Misbehaviour echo;
  echo.echoDataLine = 10;
  device.QueueMisbehaviour(echo);
  Recorder recorder;  // outlives the agent
  AgentPtr agent = StartedAgent(Async());
  // Fifty lines with an echo at 10 leave plenty to stream after the echo, so a download cut short
  // by it would show in the counts and in the received bytes.
  const std::string lines = RecordLines("PLU", 1, 50);
  const std::string path = folder.Write("plu.txt", lines);
  YOTTask* task = NewTask(eDWL_PLU, path, device.Port(), recorder);
  Run(agent.get(), task, recorder);
  const ExchangeLog log = OnlyExchange(device);
  EXPECT_EQ(log.dataLinesReceived, 50u);
  EXPECT_EQ(log.received, "\r\nDWL\tPLU\t\r\n" + lines + "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
  EXPECT_EQ(recorder.CountOf(YOT_TASK_STREAMING), 50) << "no line was skipped";
  EXPECT_EQ(recorder.CountOf(YOT_TASK_RECEIVING), 0) << "the echo is not reported";
  EXPECT_EQ(recorder.CountOf(YOT_TASK_END_RECEIVED), 1);
  EXPECT_EQ(task->count, 50);
  EXPECT_EQ(task->total, 50);
  EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
  Destroy_YOTTask(task);
  EXPECT_EQ(ReadBytes(path), lines) << "the download data file is unchanged";
}

// Four uploads are held open by a silent device, so nothing but the agent's destruction can end
// them. Their closed callbacks must have run by the time the destroy call returns.
TEST_P(Exchange, DestroyingAStartedAgentEndsEveryOpenExchangeFirst) {
  TempFolder folder;
  DeviceSimulator device;
  Misbehaviour silent;
  silent.silent = true;
  device.SetMisbehaviour(silent);
  // Recorders are held by pointer so that growing the vector does not move one a task already
  // reports to. The vector is declared before the agent and thus outlives it.
  std::vector<std::unique_ptr<Recorder>> recorders;
  AgentPtr agent = StartedAgent(Async());
  std::vector<YOTTask*> kept;
  for (int i = 0; i < 4; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    // Tasks 1 and 3 free themselves; 0 and 2 are kept, and just those may be looked at after the
    // agent is gone.
    const bool autoFree = i % 2 == 1;
    YOTTask* task = NewTask(eUPL_PLU, folder.File("up" + std::to_string(i) + ".txt"), device.Port(),
                            *recorders.back(), autoFree);
    if (!autoFree) kept.push_back(task);
    ASSERT_EQ(YOT_Agent_Connect(agent.get(), nullptr, task), 1);
  }
  // Destroying the agent earlier could close an exchange before its command was sent, and the
  // exact state list below would not hold.
  for (const auto& recorder : recorders)
    ASSERT_TRUE(recorder->WaitFor(YOT_TASK_COMMAND_SENT, 1, kWait));
  EXPECT_EQ(YOT_Agent_GetConnectionCount(agent.get()), 4u);
  agent.reset();  // Destroy_YOT_TcpAgent
  // There is deliberately no wait here: a callback arriving after the destroy call would fail the
  // comparison.
  for (const auto& recorder : recorders) {
    EXPECT_EQ(recorder->States(), (std::vector<int>{YOT_TASK_COMMAND_SENT, YOT_TASK_CLOSED}))
        << "closed before Destroy returned";
  }
  for (YOTTask* task : kept) {
    EXPECT_EQ(task->state, YOT_TASK_CLOSED);
    EXPECT_EQ(task->closeError, 0);
    Destroy_YOTTask(task);
  }
}

// ---- the agent functions themselves ---------------------------------------------

TEST(AgentFunctions, ANullAgentHandleAnswersFailureAndChangesNothing) {
  TempFolder folder;
  Recorder recorder;
  // The outputs start with values other than the expected ones, so that a write shows: id goes
  // from 99 to 0 and count from 5 to 0, while found must keep the task it already holds.
  unsigned int id = 99;
  unsigned int count = 5;
  unsigned int ids[2] = {};
  unsigned char data[2] = {};
  YOTTask* task = NewTask(eUPL_PLU, folder.File("u.txt"), 1, recorder);
  YOTTask* found = task;
  Destroy_YOT_TcpAgent(nullptr);
  EXPECT_EQ(YOT_Agent_Start(nullptr, nullptr, 1), 0);
  EXPECT_EQ(YOT_Agent_Stop(nullptr), 0);
  EXPECT_EQ(YOT_Agent_Wait(nullptr, 0), 0);
  EXPECT_EQ(YOT_Agent_Connect(nullptr, &id, task), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(task->state, YOT_TASK_CREATED) << "a task without auto-free stays with the host";
  EXPECT_EQ(YOT_Agent_Send(nullptr, 1, data, 2), 0);
  EXPECT_EQ(YOT_Agent_Disconnect(nullptr, 1, 1), 0);
  EXPECT_EQ(YOT_Agent_DisconnectLongConnections(nullptr, 0, 1), 0);
  EXPECT_EQ(YOT_Agent_DisconnectSilenceConnections(nullptr, 0, 1), 0);
  EXPECT_EQ(YOT_Agent_GetConnectionYotTask(nullptr, 1, &found), 0);
  EXPECT_EQ(found, task);
  // A null handle still yields an error code, but its description is a null pointer, not an empty
  // string.
  EXPECT_EQ(YOT_Agent_GetLastError(nullptr), YOT_AGENT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(YOT_Agent_GetLastErrorDesc(nullptr), nullptr);
  EXPECT_EQ(YOT_Agent_IsConnected(nullptr, 1), 0);
  EXPECT_EQ(YOT_Agent_GetConnectionCount(nullptr), 0u);
  EXPECT_EQ(YOT_Agent_HasStarted(nullptr), 0);
  EXPECT_EQ(YOT_Agent_GetState(nullptr), YOT_AGENT_STOPPED);
  EXPECT_EQ(YOT_Agent_GetAllConnectionIDs(nullptr, ids, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(YOT_Agent_Fetch(nullptr, 1, data, 1), YOT_PULL_NO_BUFFER);
  EXPECT_EQ(YOT_Agent_Peek(nullptr, 1, data, 1), YOT_PULL_NO_BUFFER);
  EXPECT_EQ(YOT_Agent_Reduce(nullptr, 1, 1), YOT_PULL_NO_BUFFER);
  Destroy_YOTTask(task);
  // An auto-free task is released as by an agent that has not started.
  EXPECT_EQ(YOT_Agent_Connect(nullptr, nullptr, NewTask(eCLR_PLU, "x", 1, recorder, true)), 0);
  EXPECT_TRUE(recorder.Calls().empty());
}

// Covers both halves of the precondition: first a task without a started agent, then a started
// agent without a task. In each case the id must be reset to 0.
TEST(AgentFunctions, ConnectNeedsAStartedAgentAndATask) {
  TempFolder folder;
  Recorder recorder;
  AgentPtr agent(Create_YOT_TcpAgent());
  unsigned int id = 99;
  YOTTask* kept = NewTask(eUPL_PLU, folder.File("u.txt"), 1, recorder);
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), &id, kept), 0);
  EXPECT_EQ(id, 0u);
  // A refused connect leaves a kept task as it was created, with no id and no callback, and the
  // host still has to release it.
  EXPECT_EQ(kept->state, YOT_TASK_CREATED);
  EXPECT_EQ(kept->connectionId, 0u);
  // Released without callback (the sanitizer build reports a leak otherwise).
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), nullptr, NewTask(eCLR_PLU, "x", 1, recorder, true)), 0);
  EXPECT_TRUE(recorder.Calls().empty());

  ASSERT_EQ(YOT_Agent_Start(agent.get(), nullptr, 1), 1);
  // Set back to 99, since the earlier refusal had already zeroed it and a missing write would go
  // unnoticed.
  id = 99;
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), &id, nullptr), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), nullptr, nullptr), 0);
  Destroy_YOTTask(kept);
}

TEST(AgentFunctions, StartStopAndWaitFollowTheEngineStates) {
  AgentPtr agent(Create_YOT_TcpAgent());
  EXPECT_EQ(YOT_Agent_HasStarted(agent.get()), 0);
  // With a time of 0, Wait answers at once whether the agent is stopped: 1 here, 0 further down
  // while it is started.
  EXPECT_EQ(YOT_Agent_Wait(agent.get(), 0), 1) << "a stopped agent";
  EXPECT_EQ(YOT_Agent_Stop(agent.get()), 0);
  ASSERT_EQ(YOT_Agent_Start(agent.get(), "127.0.0.1", 1), 1);
  EXPECT_EQ(YOT_Agent_GetState(agent.get()), YOT_AGENT_STARTED);
  EXPECT_EQ(YOT_Agent_HasStarted(agent.get()), 1);
  // A second start is refused as an illegal state and leaves the running agent alone, as the Wait
  // and the successful Stop below confirm.
  EXPECT_EQ(YOT_Agent_Start(agent.get(), nullptr, 1), 0);
  EXPECT_EQ(YOT_Agent_GetLastError(agent.get()), YOT_AGENT_ERROR_ILLEGAL_STATE);
  EXPECT_STREQ(YOT_Agent_GetLastErrorDesc(agent.get()), "Illegal State");
  EXPECT_EQ(YOT_Agent_Wait(agent.get(), 0), 0) << "a started agent";
  EXPECT_EQ(YOT_Agent_Stop(agent.get()), 1);
  EXPECT_EQ(YOT_Agent_Wait(agent.get(), 0xFFFFFFFFu), 1);
  EXPECT_EQ(YOT_Agent_GetState(agent.get()), YOT_AGENT_STOPPED);
  // A start that fails on its address must leave the agent stopped and usable. The next start
  // proves that, and also that an empty address is accepted.
  EXPECT_EQ(YOT_Agent_Start(agent.get(), "not an address", 0), 0);
  EXPECT_EQ(YOT_Agent_GetLastError(agent.get()), YOT_AGENT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(YOT_Agent_Start(agent.get(), "", 0), 1) << "started again";
}

TEST(AgentFunctions, QueriesSendAndDisconnectOnOpenConnections) {
  TempFolder folder;
  DeviceSimulator device;
  Misbehaviour silent;
  silent.silent = true;
  // The device answers nothing, so the three uploads stay open while the queries run and their
  // counts and ids hold still.
  device.SetMisbehaviour(silent);
  Recorder recorders[3];
  AgentPtr agent = StartedAgent(true);
  YOTTask* tasks[3] = {};
  unsigned int ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    tasks[i] = NewTask(eUPL_PLU, folder.File("u" + std::to_string(i)), device.Port(), recorders[i]);
    ASSERT_EQ(YOT_Agent_Connect(agent.get(), &ids[i], tasks[i]), 1);
    EXPECT_EQ(tasks[i]->connectionId, ids[i]);
  }
  for (const Recorder& recorder : recorders)
    ASSERT_TRUE(recorder.WaitFor(YOT_TASK_COMMAND_SENT, 1, kWait));

  YOTTask* attached = nullptr;
  EXPECT_EQ(YOT_Agent_GetConnectionYotTask(agent.get(), ids[1], &attached), 1);
  EXPECT_EQ(attached, tasks[1]);
  // Without a place to store the task the lookup fails, even for an open connection.
  EXPECT_EQ(YOT_Agent_GetConnectionYotTask(agent.get(), ids[1], nullptr), 0);
  EXPECT_EQ(YOT_Agent_IsConnected(agent.get(), ids[2]), 1);
  EXPECT_EQ(YOT_Agent_GetConnectionCount(agent.get()), 3u);
  unsigned int count = 0;
  unsigned int listed[3] = {};
  // With a null array the call fails but still stores the number of connections, here 3, which
  // tells a caller how much room is needed.
  EXPECT_EQ(YOT_Agent_GetAllConnectionIDs(agent.get(), nullptr, &count), 0);
  EXPECT_EQ(count, 3u);
  // On entry count is the room in the array. With room for 2 of 3 ids the call succeeds, stores
  // the first two in the order they connected and sets count to 2.
  count = 2;
  EXPECT_EQ(YOT_Agent_GetAllConnectionIDs(agent.get(), listed, &count), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(listed[0], ids[0]);
  EXPECT_EQ(listed[1], ids[1]);
  unsigned char byte = 0;
  // Short means the connection has a buffer with too little in it; after the close the same call
  // would answer YOT_PULL_NO_BUFFER.
  EXPECT_EQ(YOT_Agent_Peek(agent.get(), ids[0], &byte, 1), YOT_PULL_SHORT)
      << "open, nothing queued";

  const std::string hello = "hello\r\n";
  EXPECT_EQ(
      YOT_Agent_Send(agent.get(), ids[0], reinterpret_cast<const unsigned char*>(hello.data()),
                     static_cast<int>(hello.size())),
      1);
  EXPECT_EQ(YOT_Agent_Send(agent.get(), ids[0], nullptr, 3), 0);
  // The 0 asks for a graceful end, so the hello queued just before must still reach the device,
  // which is checked in its log below.
  EXPECT_EQ(YOT_Agent_Disconnect(agent.get(), ids[0], 0), 1);
  ASSERT_TRUE(recorders[0].WaitFor(YOT_TASK_CLOSED, 1, kWait));
  EXPECT_EQ(tasks[0]->closeError, 0);
  // Preset to the task so that a null afterwards can only come from the lookup itself.
  attached = tasks[0];
  EXPECT_TRUE(YOT_Agent_GetConnectionYotTask(agent.get(), ids[0], &attached) == 0 || !attached)
      << "detached at the close";
  // With a period of 0 the two connections still open qualify at once, and both must report their
  // close.
  EXPECT_EQ(YOT_Agent_DisconnectLongConnections(agent.get(), 0, 1), 1);
  for (int i = 1; i < 3; ++i) ASSERT_TRUE(recorders[i].WaitFor(YOT_TASK_CLOSED, 1, kWait));
  ASSERT_TRUE(device.WaitForEnded(3, kWait));
  // Searches the logs of the three exchanges instead of assuming which of them belongs to the
  // first connection.
  bool helloArrived = false;
  for (const ExchangeLog& log : device.Exchanges()) {
    helloArrived = helloArrived || log.received == "\r\nUPL\tPLU\t\r\n" + hello;
  }
  EXPECT_TRUE(helloArrived) << "a graceful disconnect sends what was queued first";
  // Succeeds even though the three exchanges have already been closed.
  EXPECT_EQ(YOT_Agent_DisconnectSilenceConnections(agent.get(), 0, 1), 1);
  for (YOTTask* task : tasks) Destroy_YOTTask(task);
}

// A host thread that releases its task the moment it reads state 6 (which a
// task without auto-free allows): the library must have finished with the
// task by then. The sanitizer builds report any later touch.
void YOT_CALL CountOnly(unsigned int, int, YOTTask*, const char*, int) {}

TEST(AgentFunctions, AHostMayReleaseItsTaskTheMomentItReadsClosed) {
  TempFolder folder;
  DeviceSimulator device;
  device.Seed(eDWL_PLU, RecordLines("PLU", 1, 3));
  const std::string data = folder.Write("plu.txt", RecordLines("PLU", 1, 5));
  // Both modes share the device and the data file, but each gets its own agent, destroyed at the
  // end of the pass.
  for (const bool async : {true, false}) {
    AgentPtr agent = StartedAgent(async);
    std::vector<std::thread> hosts;
    std::atomic<int> released{0};
    // With i % 4 choosing the code, the 24 tasks are six downloads, six uploads, six clears and
    // six refused tasks, so the different ways to reach the closed state are all raced.
    for (int i = 0; i < 24; ++i) {
      // Downloads, uploads, clears, and tasks refused at the start.
      const int codes[] = {eDWL_PLU, eUPL_PLU, eCLR_PLU, 25};
      const int code = codes[i % 4];
      YOTTask* task = Create_YOTTask(
          code, code == eUPL_PLU ? folder.File("u" + std::to_string(i)).c_str() : data.c_str(),
          "127.0.0.1", device.Port(), 0, &CountOnly, false);
      ASSERT_NE(task, nullptr);
      // The host thread starts before the connect, so it is already polling when the task closes.
      // A synchronous connect can close a refused task while this thread is still inside the call.
      hosts.emplace_back([task, &released] {
        while (PolledState(task) != YOT_TASK_CLOSED) std::this_thread::yield();
        Destroy_YOTTask(task);
        ++released;
      });
      // The result is ignored because a refused task makes a synchronous connect fail. After this
      // call the task may already be released, so this thread must not touch it again.
      YOT_Agent_Connect(agent.get(), nullptr, task);
    }
    // The joins come before the agent is destroyed, so the tasks have to reach the closed state by
    // themselves and not through the agent's shutdown.
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(released.load(), 24);
  }
}

}  // namespace
}  // namespace yot::test
