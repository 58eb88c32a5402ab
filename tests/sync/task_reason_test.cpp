// A closed task's outcome in words, and whether a new attempt may mend it,
// through the exported functions, after real exchanges with the device
// simulator over loopback TCP (on Win32: the DLL under Wine): one case per
// way an exchange ends, and the buffer rules.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/device_simulator.h"
#include "support/refusing_port.h"
#include "support/started_agent.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;
using device::Cut;
using device::DeviceSimulator;
using device::Misbehaviour;

std::atomic<int> closedTasks{0};
void YOT_CALL CountClose(unsigned int, int state, YOTTask*, const char*, int) {
  if (state == YOT_TASK_CLOSED) ++closedTasks;
}

std::string ReasonOf(YOTTask* task) {
  const int needed = YOT_Task_GetReasonText(task, nullptr, 0);
  std::string text(static_cast<std::size_t>(needed) + 1, '\xFF');
  const int written = YOT_Task_GetReasonText(task, text.data(), needed + 1);
  EXPECT_EQ(written, needed);
  EXPECT_EQ(text[static_cast<std::size_t>(needed)], '\0');
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// How one exchange ended, as the exported functions tell it.
struct Ended {
  std::string reason;
  int canRetry = -1;  // YOT_Task_CanRetry
  int closeError = 0;
};

// One exchange of `code` with HOST:PORT, to its close; with hostCut the host
// ends it with YOT_Agent_Disconnect once the command went out.
Ended Exchange(int code, const std::string& file, const char* host, unsigned short port,
               bool hostCut = false) {
  AgentPtr agent = StartedAgent(true);
  const int before = closedTasks.load();
  YOTTask* task = Create_YOTTask(code, file.c_str(), host, port, 0, CountClose, false);
  EXPECT_NE(task, nullptr);
  if (task == nullptr) return {};
  EXPECT_EQ(ReasonOf(task), "the exchange has not ended");
  EXPECT_EQ(YOT_Task_CanRetry(task), 0);
  unsigned int connection = 0;
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), &connection, task), 1);
  if (hostCut) {
    for (int i = 0; i < 3000 && task->state < YOT_TASK_COMMAND_SENT; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(YOT_Agent_Disconnect(agent.get(), connection, 1), 1);
  }
  for (int i = 0; i < 3000 && closedTasks.load() == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(task->state, YOT_TASK_CLOSED);
  Ended ended{ReasonOf(task), YOT_Task_CanRetry(task), task->closeError};
  if (task->closeError != 0 && ended.reason.rfind("close ", 0) == 0) {
    // The close code leads its text.
    EXPECT_EQ(ended.reason.rfind("close " + std::to_string(task->closeError) + ": ", 0), 0U)
        << ended.reason;
  }
  agent.reset();
  Destroy_YOTTask(task);
  return ended;
}

// The reason of one exchange of `code` with HOST:PORT, once it closed.
std::string ExchangeReason(int code, const std::string& file, const char* host,
                           unsigned short port) {
  return Exchange(code, file, host, port).reason;
}

#if defined(_WIN32)
constexpr const char* kFullDevice = "Z:\\dev\\full";  // Wine's view of the Unix root
#else
constexpr const char* kFullDevice = "/dev/full";
#endif

TEST(TaskReason, EachWayAnExchangeEndsHasItsWords) {
  TempFolder folder;
  const std::string data = folder.Write("plu.txt", "PLU\t1\tone\t\r\nPLU\t2\ttwo\t\r\n");
  const std::string upload = (folder.Path() / "up.txt").string();
  const std::string missingFolder = (folder.Path() / "no" / "up.txt").string();
  RefusingPort refusing;

  struct Case {
    const char* what;
    int code;
    std::string file;
    std::string host;
    bool device;                // a simulator (else `port` below)
    Misbehaviour misbehaviour;  // of the simulator
    std::string expected;
  };
  Misbehaviour none;
  Misbehaviour foreign;
  foreign.foreignLineAt = 1;
  Misbehaviour closesEarly;
  closesEarly.cut = Cut::kClose;
  closesEarly.cutAfter = 1;
  const std::vector<Case> cases = {
      {"a finished download", eDWL_PLU, data, "127.0.0.1", true, none, "ok"},
      {"a finished upload", eUPL_PLU, upload, "127.0.0.1", true, none, "ok"},
      {"a line of another category", eUPL_PLU, upload, "127.0.0.1", true, foreign,
       "error 4: a line did not belong to the exchange"},
      {"the device closes before its end line", eUPL_PLU, upload, "127.0.0.1", true, closesEarly,
       "the device closed the connection before the end"},
      {"an address that does not resolve", eCLR_PLU, "", "nosuchhost.invalid", false, none,
       "could not resolve nosuchhost.invalid"},
      {"an upload file in a missing folder", eUPL_PLU, missingFolder, "127.0.0.1", true, none,
       std::string("error 1: the file did not open: ") + std::strerror(ENOENT)},
      {"an upload file that takes no byte", eUPL_PLU, kFullDevice, "127.0.0.1", true, none,
       std::string("error 7: the upload file could not be written: ") + std::strerror(ENOSPC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceSimulator device;
    device.Seed(eDWL_PLU, "PLU\t7\tseven\t\r\nPLU\t8\teight\t\r\n");
    device.QueueMisbehaviour(c.misbehaviour);
    const unsigned short port = c.device ? device.Port() : refusing.Port();
    EXPECT_EQ(ExchangeReason(c.code, c.file, c.host.c_str(), port), c.expected);
  }
  // A refused connect reads as the system's text of its close code.
  const std::string refused = ExchangeReason(eCLR_PLU, "", "127.0.0.1", refusing.Port());
  EXPECT_EQ(refused.rfind("close ", 0), 0U) << refused;
  EXPECT_EQ(refused.find("nknown"), std::string::npos) << refused;
}

#if defined(_WIN32)
constexpr int kRefusedCode = 10061;  // WSAECONNREFUSED
constexpr int kResetCode = 10054;    // WSAECONNRESET
// Wine reports a peer's reset as an end of file when it races the read.
constexpr bool kResetMayLookOrderly = true;
#else
constexpr int kRefusedCode = ECONNREFUSED;
constexpr int kResetCode = ECONNRESET;
constexpr bool kResetMayLookOrderly = false;
#endif
constexpr int kAnyClose = -1;

// Where the close code alone would allow a retry (a refused connect, a
// reset), the task's error or its end decides.
TEST(TaskRetry, OnlyAFailureOfTheNetworkOrARestartingDeviceMayBeMended) {
  TempFolder folder;
  const std::string data = folder.Write("plu.txt", "PLU\t1\tone\t\r\nPLU\t2\ttwo\t\r\n");
  std::string lines;
  for (int i = 1; i <= 5000; ++i) lines += "PLU\t" + std::to_string(i) + "\tname\t\r\n";
  const std::string manyLines = folder.Write("many.txt", lines);
  const std::string upload = (folder.Path() / "up.txt").string();
  const std::string missingFolder = (folder.Path() / "no" / "up.txt").string();
  RefusingPort refusing;

  struct Case {
    const char* what;
    int code;
    std::string file;
    std::string host;
    bool device;                // a simulator (else the refusing port)
    Misbehaviour misbehaviour;  // of the simulator
    int closeError;             // as the task reports it
    int canRetry;
    bool hostCut = false;
  };
  Misbehaviour none;
  Misbehaviour resets;
  resets.cut = Cut::kReset;
  resets.cutAfter = 1;
  Misbehaviour resetsAfterItsEnd;
  resetsAfterItsEnd.cutAfterAnswer = Cut::kReset;
  Misbehaviour closesEarly;
  closesEarly.cut = Cut::kClose;
  closesEarly.cutAfter = 1;
  Misbehaviour foreign;
  foreign.foreignLineAt = 1;
  Misbehaviour silent;
  silent.silent = true;
  const std::vector<Case> cases = {
      {"a refused connect", eCLR_PLU, "", "127.0.0.1", false, none, kRefusedCode, 1},
      {"a device that resets mid-upload", eUPL_PLU, upload, "127.0.0.1", true, resets, kResetCode,
       1},
      // The reset, or the broken pipe of a line sent into it.
      {"a device that resets mid-download", eDWL_PLU, manyLines, "127.0.0.1", true, resets,
       kAnyClose, 1},
      {"a finished download", eDWL_PLU, data, "127.0.0.1", true, none, 0, 0},
      {"a finished upload", eUPL_PLU, upload, "127.0.0.1", true, none, 0, 0},
      {"a finished upload, the device resetting after its end line", eUPL_PLU, upload, "127.0.0.1",
       true, resetsAfterItsEnd, kResetCode, 0},
      {"the device closes in order before its end line", eUPL_PLU, upload, "127.0.0.1", true,
       closesEarly, 0, 0},
      {"a line of another category", eUPL_PLU, upload, "127.0.0.1", true, foreign, 1223, 0},
      {"the host ends a silent exchange", eUPL_PLU, upload, "127.0.0.1", true, silent, 0, 0, true},
      {"an upload file in a missing folder, the port refusing", eUPL_PLU, missingFolder,
       "127.0.0.1", false, none, kRefusedCode, 0},
      {"an upload file that takes no byte", eUPL_PLU, kFullDevice, "127.0.0.1", true, none, 1223,
       0},
      {"an address that does not resolve", eCLR_PLU, "", "nosuchhost.invalid", false, none,
       kAnyClose, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceSimulator device;
    device.Seed(eDWL_PLU, "PLU\t7\tseven\t\r\nPLU\t8\teight\t\r\n");
    device.QueueMisbehaviour(c.misbehaviour);
    const unsigned short port = c.device ? device.Port() : refusing.Port();
    const Ended ended = Exchange(c.code, c.file, c.host.c_str(), port, c.hostCut);
    SCOPED_TRACE(ended.reason);
    const bool resetCase =
        c.misbehaviour.cut == Cut::kReset || c.misbehaviour.cutAfterAnswer == Cut::kReset;
    if (resetCase && kResetMayLookOrderly && ended.closeError == 0) {
      // Wine's view of the reset: an orderly close, which no retry mends.
      EXPECT_EQ(ended.canRetry, 0);
      continue;
    }
    if (c.closeError != kAnyClose) {
      EXPECT_EQ(ended.closeError, c.closeError);
    }
    EXPECT_EQ(ended.canRetry, c.canRetry);
  }
  EXPECT_EQ(YOT_Task_CanRetry(nullptr), 0);
}

TEST(TaskReason, TheTextIsCutToTheBufferAndANullTaskHasNone) {
  TempFolder folder;
  const std::string data = folder.Write("plu.txt", "PLU\t1\tone\t\r\n");
  YOTTask* task = Create_YOTTask(eDWL_PLU, data.c_str(), "127.0.0.1", 1, 0, nullptr, false);
  ASSERT_NE(task, nullptr);
  const std::string whole = "the exchange has not ended";
  EXPECT_EQ(YOT_Task_GetReasonText(task, nullptr, 0), static_cast<int>(whole.size()));
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(YOT_Task_GetReasonText(task, small, sizeof small), 7);
  EXPECT_STREQ(small, whole.substr(0, 7).c_str());
  char untouched = 'x';
  EXPECT_EQ(YOT_Task_GetReasonText(task, &untouched, 0), static_cast<int>(whole.size()));
  EXPECT_EQ(untouched, 'x');
  Destroy_YOTTask(task);

  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(YOT_Task_GetReasonText(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(YOT_Task_GetReasonText(nullptr, nullptr, 0), 0);
}

}  // namespace
}  // namespace yot::test
