// The fleet's words for each device: what counts as a finished exchange, and
// why one did not finish (the fleet's own cuts first, then the library's
// words for the closed task).
#include "fleet/device_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yotsync.h"

namespace yot::test {
namespace {

using fleet::CloseCodeText;
using fleet::Cut;
using fleet::DeviceProgress;
using fleet::Finished;
using fleet::Reason;
using ToolCut = fleet::Cut;

DeviceProgress Device(std::string name, int state, int count, int total, double seconds) {
  DeviceProgress progress;
  progress.device = std::move(name);
  progress.state = state;
  progress.reached = state == YOT_TASK_CLOSED ? YOT_TASK_END_RECEIVED : state;
  progress.count = count;
  progress.total = total;
  progress.seconds = seconds;
  return progress;
}

TEST(DeviceProgress, FinishedNeedsTheEndBeforeTheCloseAndNoError) {
  DeviceProgress done = Device("a:1", YOT_TASK_CLOSED, 2, 2, 0.25);
  done.endReceived = true;
  DeviceProgress broken = done;
  broken.error = YOT_TASK_ERROR_FOREIGN_LINE;
  DeviceProgress refused = Device("b:2", YOT_TASK_CLOSED, 0, 2, 0.0);
  refused.reached = YOT_TASK_CREATED;
  refused.closeError = 111;
  EXPECT_TRUE(Finished(done));
  EXPECT_FALSE(Finished(broken));
  EXPECT_FALSE(Finished(refused));
}

TEST(DeviceProgress, ReasonsInWords) {
  DeviceProgress base = Device("a:1", YOT_TASK_CLOSED, 1, 0, 1.0);
  base.closed = true;
  struct Case {
    const char* name;
    DeviceProgress progress;
    std::string reason;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, auto change, std::string reason) {
    DeviceProgress progress = base;
    change(progress);
    cases.push_back({name, progress, std::move(reason)});
  };
  add(
      "finished", [](DeviceProgress& p) { p.endReceived = true; }, "");
  add(
      "foreign line", [](DeviceProgress& p) { p.error = YOT_TASK_ERROR_FOREIGN_LINE; },
      "error 4: a line did not belong to the exchange");
  add(
      "write failed", [](DeviceProgress& p) { p.error = YOT_TASK_ERROR_UPLOAD_WRITE; },
      "error 7: the upload file could not be written");
  add(
      "empty data file", [](DeviceProgress& p) { p.error = YOT_TASK_ERROR_EMPTY_FILE; },
      "error 6: the download data file has no lines");
  add(
      "silence",
      [](DeviceProgress& p) {
        p.cut = ToolCut::kSilence;
        p.silenceSeconds = 30;
      },
      "no traffic for 30 s");
  add(
      "interrupt", [](DeviceProgress& p) { p.cut = ToolCut::kInterrupt; }, "interrupted");
  // The refused send that a stop or a cut causes is not the reason.
  add(
      "interrupt refusing the next line",
      [](DeviceProgress& p) {
        p.cut = ToolCut::kInterrupt;
        p.error = YOT_TASK_ERROR_SEND_REFUSED;
      },
      "interrupted");
  add(
      "silence cut refusing the next line",
      [](DeviceProgress& p) {
        p.cut = ToolCut::kSilence;
        p.silenceSeconds = 5;
        p.error = YOT_TASK_ERROR_SEND_REFUSED;
      },
      "no traffic for 5 s");
  // The library's words for the closed task, when it has them.
  add(
      "the library's reason",
      [](DeviceProgress& p) {
        p.closeError = 99;
        p.taskReason = "could not resolve nosuchhost.invalid";
      },
      "could not resolve nosuchhost.invalid");
  add(
      "reset", [](DeviceProgress& p) { p.closeError = 104; }, "close 104: " + CloseCodeText(104));
  add(
      "ended by the exchange", [](DeviceProgress& p) { p.closeError = 1223; },
      "close 1223: the library ended the exchange");
  add(
      "orderly close too early", [](DeviceProgress&) {},
      "the device closed the connection before the end");
  add(
      "agent refused", [](DeviceProgress& p) { p.connectRefused = "11 Connect to Server Fail"; },
      "the agent refused the connect: 11 Connect to Server Fail");
  add(
      "file not put in place",
      [](DeviceProgress& p) {
        p.endReceived = true;
        p.fileFailure = "up.txt: no room";
      },
      "the upload file was not saved: up.txt: no room");
  for (const Case& c : cases) EXPECT_EQ(Reason(c.progress), c.reason) << c.name;
  EXPECT_FALSE(Finished(cases.back().progress));
  // The system's own message, never a bare number.
  EXPECT_NE(CloseCodeText(111).find_first_not_of("0123456789 "), std::string::npos);
}

// An address that did not resolve says so as its close text, wherever the
// close code is shown.
TEST(DeviceProgress, AnUnresolvedAddressHasOneCloseText) {
  EXPECT_EQ(CloseCodeText(99, true), "the address did not resolve");
  EXPECT_EQ(CloseCodeText(11001, true), "the address did not resolve");
}

}  // namespace
}  // namespace yot::test
