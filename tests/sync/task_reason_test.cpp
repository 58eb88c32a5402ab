// A closed task's outcome in words through the exported function, after real
// exchanges with the device simulator over loopback TCP (on Win32: the DLL
// under Wine): one case per way an exchange ends, and the buffer rules.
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

// The reason of one exchange of `code` with HOST:PORT, once it closed.
std::string ExchangeReason(int code, const std::string& file, const char* host,
                           unsigned short port) {
  AgentPtr agent = StartedAgent(true);
  const int before = closedTasks.load();
  YOTTask* task = Create_YOTTask(code, file.c_str(), host, port, 0, CountClose, false);
  EXPECT_NE(task, nullptr);
  if (task == nullptr) return "";
  EXPECT_EQ(ReasonOf(task), "the exchange has not ended");
  EXPECT_EQ(YOT_Agent_Connect(agent.get(), nullptr, task), 1);
  for (int i = 0; i < 3000 && closedTasks.load() == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(task->state, YOT_TASK_CLOSED);
  std::string reason = ReasonOf(task);
  if (task->closeError != 0 && reason.rfind("close ", 0) == 0) {
    // The close code leads its text.
    EXPECT_EQ(reason.rfind("close " + std::to_string(task->closeError) + ": ", 0), 0U) << reason;
  }
  agent.reset();
  Destroy_YOTTask(task);
  return reason;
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
