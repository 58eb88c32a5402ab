// The tool's device lists on the library's fleet: --host options and hosts
// files combined in their order, each device with its place, and the
// library's refusals in the tool's messages.
#include "runs/targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "io/tool_support.h"
#include "support/tool_process.h"

namespace yot::test {
namespace {

using cli::AddressText;
using cli::CollectDevices;
using cli::DeviceEntry;
using cli::Label;
using cli::ToolError;

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

TEST(DeviceList, HostOptionsAndHostsFilesCombine) {
  TempFolder folder;
  WriteBytes(folder.File("a.txt"), "127.0.0.1:4102 scale-2\n");
  WriteBytes(folder.File("b.txt"), "[::1]:4103 scale-3\n");
  WriteBytes(folder.File("none.txt"), "# all of them retired\n");
  const std::vector<DeviceEntry> devices =
      CollectDevices({"127.0.0.1:4101"}, {folder.File("a.txt"), folder.File("b.txt")});
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(Label(devices[0]), "127.0.0.1:4101");
  EXPECT_EQ(devices[0].origin, "--host 127.0.0.1:4101");
  EXPECT_EQ(Label(devices[1]), "scale-2");
  EXPECT_EQ(devices[1].origin, folder.File("a.txt") + ":1");
  EXPECT_EQ(AddressText(devices[2]), "[::1]:4103");

  EXPECT_EQ(ErrorOf([&] { CollectDevices({"localhost:4102"}, {folder.File("a.txt")}); }),
            "localhost:4102 is named twice: --host localhost:4102 and " + folder.File("a.txt") +
                ":1 (127.0.0.1:4102)");
  EXPECT_EQ(ErrorOf([&] { CollectDevices({}, {folder.File("none.txt")}); }),
            folder.File("none.txt") + ": names no device");
  EXPECT_EQ(ErrorOf([] { CollectDevices({}, {}); }),
            "no device: name one with --host or --hosts FILE");
  EXPECT_NE(ErrorOf([&] {
              CollectDevices({}, {folder.File("missing.txt")});
            }).find(folder.File("missing.txt") + ": cannot be read"),
            std::string::npos);
}

}  // namespace
}  // namespace yot::test
