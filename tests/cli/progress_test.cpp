// The exchange progress rendering: plain lines, one frame of the terminal
// display, the summary table and what counts as a finished exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress.h"

namespace yot::cli {
namespace {

DeviceProgress Device(std::string name, int state, int count, int total, double seconds) {
  DeviceProgress progress;
  progress.device = std::move(name);
  progress.state = state;
  progress.reached = state == 6 ? 5 : state;
  progress.count = count;
  progress.total = total;
  progress.seconds = seconds;
  return progress;
}

TEST(Progress, PlainLinesShowCountOfTotalRateAndState) {
  EXPECT_EQ(PlainLine(Device("10.0.0.1:4001", 2, 250, 1000, 2.0)),
            "10.0.0.1:4001 250/1000 lines 125.0 lines/s streaming\n");
  // An upload's total is unknown until its end line arrives.
  EXPECT_EQ(PlainLine(Device("h:1", 3, 7, 0, 0.5)), "h:1 7/? lines 14.0 lines/s receiving\n");
  // No time has passed: a rate of 0, not a division by zero.
  EXPECT_EQ(PlainLine(Device("h:1", 0, 0, 10, 0.0)), "h:1 0/10 lines 0.0 lines/s created\n");
  DeviceProgress ended = Device("h:1", 6, 0, 0, 1.0);
  ended.endReceived = true;
  EXPECT_EQ(PlainLine(ended), "h:1 0/0 lines 0.0 lines/s closed\n");
}

TEST(Progress, TerminalFrameAlignsDevicesAndRedrawsInPlace) {
  const std::vector<DeviceProgress> devices = {Device("127.0.0.1:4001", 2, 500, 1000, 1.0),
                                               Device("h:1", 3, 3, 0, 1.0)};
  const std::string first =
      "\r\x1b[2K127.0.0.1:4001 [##########..........] 500/1000 500.0 lines/s streaming\n"
      "\r\x1b[2Kh:1            [....................] 3/? 3.0 lines/s receiving\n";
  EXPECT_EQ(TerminalFrame(devices, false), first);
  // A redraw first moves the cursor up over the previous frame's two lines.
  EXPECT_EQ(TerminalFrame(devices, true), "\x1b[2A" + first);
  // A count past the total (a total that moved) keeps the bar inside its width.
  EXPECT_NE(TerminalFrame({Device("d", 2, 30, 10, 1.0)}, false).find("[####################]"),
            std::string::npos);
}

TEST(Progress, FinishedNeedsTheEndBeforeTheCloseAndNoError) {
  DeviceProgress done = Device("a:1", 6, 2, 2, 0.25);
  done.endReceived = true;
  DeviceProgress broken = done;
  broken.error = 4;
  DeviceProgress refused = Device("b:2", 6, 0, 2, 0.0);
  refused.reached = 0;
  refused.closeError = 111;
  EXPECT_TRUE(Finished(done));
  EXPECT_FALSE(Finished(broken));
  EXPECT_FALSE(Finished(refused));

  EXPECT_EQ(SummaryTable({done, refused}),
            "device  result  reached   count  total  error  close  time\n"
            "a:1     ok      finished  2      2      0      0      0.25s\n"
            "b:2     FAILED  created   0      2      0      111    0.00s\n");
}

}  // namespace
}  // namespace yot::cli
