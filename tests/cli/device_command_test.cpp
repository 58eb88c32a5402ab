// yotsync device as a person runs it: started as a child process on an
// ephemeral 127.0.0.1 port, it takes a download, logs it on one line, keeps
// the records in its data folder when a signal stops it, and the next run
// serves them to an upload.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "cli/tool_process.h"
#include "device/blocking_client.h"

namespace yot::cli::testing {
namespace {

using namespace std::chrono_literals;
using device::testing::BlockingClient;

constexpr auto kWait = 20s;
const std::string kPlu1 = "PLU\t1\tone\t\r\n";
const std::string kPlu2 = "PLU\t2\ttwo\t\r\n";

// The port of a device that printed "listening on 127.0.0.1:PORT".
std::uint16_t ListeningPort(ToolProcess& device) {
  const std::string prefix = "listening on 127.0.0.1:";
  EXPECT_TRUE(device.WaitForOut("\n", kWait)) << device.Err();
  const std::string out = device.Out();
  EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
  return static_cast<std::uint16_t>(std::stoul(out.substr(prefix.size())));
}

TEST(DeviceCommand, KeepsRecordsBetweenRunsAndStopsOnASignal) {
  TempFolder folder;
  TempFolder logs1;
  const std::string data = folder.File("records");
  {
    ToolProcess device({"device", "--data", data}, logs1.Path());
    const std::uint16_t port = ListeningPort(device);
    ASSERT_NE(port, 0);
    BlockingClient client(port);
    client.Send("\r\nDWL\tPLU\t\r\n" + kPlu2 + kPlu1 + "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
    EXPECT_EQ(client.ReadAtLeast(10, kWait).bytes, "END\tPLU\t\r\n");
    client.ShutdownSend();
    client.ReadToEnd(kWait);
    EXPECT_TRUE(device.WaitForOut(
        "exchange 1: download PLU, 2 records received, answered, peer closed\n", kWait))
        << device.Out();
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(kWait), 0) << device.Err();
    EXPECT_TRUE(device.Out().ends_with("stopped\n")) << device.Out();
    EXPECT_EQ(device.Err(), "");
  }
  EXPECT_EQ(ReadBytes(std::filesystem::path(data) / "PLU.txt"), kPlu1 + kPlu2);

  TempFolder logs2;
  ToolProcess device({"device", "--listen", "127.0.0.1:0", "--data", data}, logs2.Path());
  const std::uint16_t port = ListeningPort(device);
  {
    BlockingClient client(port);
    client.Send("\r\nUPL\tPLU\t\r\n");
    const std::string answer = kPlu1 + kPlu2 + "END\tPLU\t\r\n";
    EXPECT_EQ(client.ReadAtLeast(answer.size(), kWait).bytes, answer);
  }
  EXPECT_TRUE(device.WaitForOut("exchange 1: upload PLU, 3 lines sent, answered, ", kWait))
      << device.Out();
  {
    BlockingClient client(port);
    client.Send("\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n");
    EXPECT_EQ(client.ReadAtLeast(10, kWait).bytes, "CLR\tEND\t\r\n");
  }
  EXPECT_TRUE(device.WaitForOut("exchange 2: clear PLU, answered, ", kWait)) << device.Out();
  device.Signal(SIGINT);
  EXPECT_EQ(device.Wait(kWait), 0) << device.Err();
  // The clear emptied the category: no file is left for it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "PLU.txt"));
}

}  // namespace
}  // namespace yot::cli::testing
