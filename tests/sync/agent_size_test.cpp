// Exchanges at size through the exported agent functions: a download of
// 100,000 PLU lines reaches the device byte-identical and in order, and an
// upload of 100,000 lines lands byte-identical in the task's file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_simulator.h"
#include "support/exchange_fixture.h"
#include "support/started_agent.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;

constexpr int kLines = 100000;
constexpr auto kWait = 600s;  // Wine pays about ten times the native cost per send

// The device's idle timeout is raised to the same 600 s the tests wait, so a slow exchange is not
// ended by the device while the test is still waiting for it.
device::DeviceOptions PatientDevice() {
  device::DeviceOptions options;
  options.idleTimeout = kWait;
  return options;
}

class ExchangeAtSize : public ::testing::Test {
 protected:
  TempFolder folder;
  device::DeviceSimulator device{PatientDevice()};
  // One string serves as the download's source file, the upload's seed and the expected result, so
  // both directions are compared with the same 100,000 records, numbered from 1.
  const std::string lines = RecordLines("PLU", 1, kLines);
  Recorder recorder;
  AgentPtr agent{Create_YOT_TcpAgent()};  // ends before the device and the recorder
};

TEST_F(ExchangeAtSize, ADownloadOf100000LinesArrivesWholeAndInOrder) {
  const std::string path = folder.Write("plu.txt", lines);
  ASSERT_EQ(YOT_Agent_Start(agent.get(), nullptr, 1), 1);
  YOTTask* task = Create_YOTTask(eDWL_PLU, path.c_str(), "127.0.0.1", device.Port(),
                                 recorder.UserValue(), &Recorder::Callback, false);
  // A download task knows its total as soon as it is created, before any connection exists.
  ASSERT_EQ(task->total, kLines);
  ASSERT_EQ(YOT_Agent_Connect(agent.get(), nullptr, task), 1);
  ASSERT_TRUE(recorder.WaitFor(YOT_TASK_CLOSED, 1, kWait));
  // The closed callback tells that the agent is done; the device may still be reading. Its log is
  // complete once its own side of the exchange has ended.
  ASSERT_TRUE(device.WaitForEnded(1, kWait));
  const auto log = device.Exchanges().at(0);
  EXPECT_EQ(log.dataLinesReceived, static_cast<std::size_t>(kLines));
  // Compared inside EXPECT_TRUE so that a mismatch prints the byte count below instead of both
  // huge strings.
  EXPECT_TRUE(log.received == "\r\nDWL\tPLU\t\r\n" + lines + "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n")
      << "the device received " << log.received.size() << " bytes";
  EXPECT_EQ(task->count, kLines);
  EXPECT_EQ(recorder.CountOf(YOT_TASK_STREAMING), kLines);
  EXPECT_EQ(recorder.CountOf(YOT_TASK_END_RECEIVED), 1);
  EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
  Destroy_YOTTask(task);
}

TEST_F(ExchangeAtSize, AnUploadOf100000LinesLandsWholeInTheFile) {
  ASSERT_EQ(device.Seed(eDWL_PLU, lines), static_cast<std::size_t>(kLines));
  ASSERT_EQ(YOT_Agent_Start(agent.get(), nullptr, 0), 1);
  const std::string path = folder.File("upload.txt");
  YOTTask* task = Create_YOTTask(eUPL_PLU, path.c_str(), "127.0.0.1", device.Port(),
                                 recorder.UserValue(), &Recorder::Callback, false);
  ASSERT_EQ(YOT_Agent_Connect(agent.get(), nullptr, task), 1);
  ASSERT_TRUE(recorder.WaitFor(YOT_TASK_CLOSED, 1, kWait));
  EXPECT_EQ(task->count, kLines);
  // An upload gets its total from what arrived, so after a complete exchange it equals the count.
  EXPECT_EQ(task->total, kLines);
  EXPECT_EQ(recorder.CountOf(YOT_TASK_RECEIVING), kLines);
  Destroy_YOTTask(task);
  const std::string written = ReadBytes(path);
  EXPECT_TRUE(written == lines) << "the file holds " << written.size() << " of " << lines.size()
                                << " bytes";
}

}  // namespace
}  // namespace yot::test
