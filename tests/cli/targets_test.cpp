// The tool's device lists on the library's fleet: --host options and hosts
// files combined in their order, each device with its place, and the
// library's refusals in the tool's messages.
#include "runs/targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// The devices handed back to the library's fleet keep every place, name and
// address: lines of one file in one text, other files and --host texts
// apart, a file named again after another starting a new text.
TEST(DeviceList, AFleetOfTheListKeepsEachPlace) {
  TempFolder folder;
  WriteBytes(folder.File("a.txt"),
             "# shop 1\n127.0.0.1:4201 till-1\n\n\n[::1]:4202\n127.0.0.1:4203 till-3 # back\n");
  WriteBytes(folder.File("b.txt"), "\n\n127.0.0.1:4204\n");
  std::vector<DeviceEntry> devices =
      CollectDevices({"127.0.0.1:4200"}, {folder.File("a.txt"), folder.File("b.txt")});
  // a.txt again after b.txt, and a device of its by itself (as the tool
  // never lists it, but its fleet must still place it).
  devices.push_back(CollectDevices({}, {folder.File("a.txt")})[1]);
  devices.back().port = 4205;
  ASSERT_EQ(devices.size(), 6u);
  // A lambda: the entry is stdcall on Win32.
  const std::unique_ptr<YOTFleet, void (*)(YOTFleet*)> fleet(
      cli::FleetOf(devices), [](YOTFleet* handle) { Destroy_YOTFleet(handle); });
  ASSERT_EQ(YOT_Fleet_GetDeviceCount(fleet.get()), 6);
  const auto text = [&](int index, int which) {
    char value[512] = "";
    YOT_Fleet_GetDeviceText(fleet.get(), index, which, value, sizeof value);
    return std::string(value);
  };
  const std::vector<std::string> places = {
      "--host 127.0.0.1:4200",     folder.File("a.txt") + ":2", folder.File("a.txt") + ":5",
      folder.File("a.txt") + ":6", folder.File("b.txt") + ":3", folder.File("a.txt") + ":5"};
  const std::vector<std::string> labels = {"127.0.0.1:4200", "till-1",         "[::1]:4202",
                                           "till-3",         "127.0.0.1:4204", "[::1]:4205"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(text(i, YOT_FLEET_DEVICE_PLACE), places[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(text(i, YOT_FLEET_DEVICE_LABEL), labels[static_cast<std::size_t>(i)]) << i;
  }
}

}  // namespace
}  // namespace yot::test
