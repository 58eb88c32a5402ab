// The pieces of a fleet run besides its device list: which failures a retry
// can mend and how long it waits, the scheduler that keeps at most N
// exchanges open, and the JSON result parsed back field by field.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fleet/fleet_error.h"
#include "fleet/result_document.h"
#include "fleet/retry_policy.h"
#include "fleet/scheduler.h"
#include "fleet/upload_file.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using fleet::AttemptOutcome;
using fleet::DeviceResult;
using fleet::ExchangeScheduler;
using fleet::Jitter;
using fleet::kMaxRetryDelaySeconds;
using fleet::ResultDocument;
using fleet::RetryCanFix;
using fleet::RetryDelay;
using fleet::RetryPolicy;
using fleet::RunResult;
using fleet::UtcTimeText;

using namespace std::chrono_literals;

// The tool's own cuts and refusals over the library's answer for the closed
// task; which closed tasks the library says a retry may mend is the
// library's test (tests/sync).
// An upload's file takes its target's name only once it is on the disk
// whole; a commit that cannot sync or rename keeps the target as it was.
TEST(UploadFile, CommitPutsTheWholeFileInPlaceOrKeepsTheTarget) {
  TempFolder folder("yot-upload-file");
  const std::string target = folder.Write("sales.txt", "yesterday\r\n");
  {
    fleet::UploadFile file(target, false);
    ASSERT_TRUE(file.IsTemporary());
    WriteBytes(file.WritePath(), "today\r\n");
    file.Commit();
    EXPECT_EQ(ReadBytes(target), "today\r\n");
    EXPECT_FALSE(std::filesystem::exists(file.WritePath()));
  }
  {
    fleet::UploadFile file(target, false);
    std::filesystem::remove(file.WritePath());  // nothing left to sync or rename
    EXPECT_THROW(file.Commit(), fleet::FleetError);
    EXPECT_EQ(ReadBytes(target), "today\r\n");
  }
}

TEST(RetryPolicy, OnlyPassingFailuresAreRetried) {
  struct Case {
    const char* name;
    AttemptOutcome outcome;
    bool retry;
  };
  const auto closed = [](bool taskCanRetry, int error = YOT_TASK_ERROR_NONE) {
    AttemptOutcome outcome;
    outcome.taskCanRetry = taskCanRetry;
    outcome.error = error;
    return outcome;
  };
  AttemptOutcome silence = closed(false);
  silence.silenceCut = true;
  AttemptOutcome silenceAfterRefusedSend = closed(false, YOT_TASK_ERROR_SEND_REFUSED);
  silenceAfterRefusedSend.silenceCut = true;
  AttemptOutcome finished = closed(false);
  finished.finished = true;
  AttemptOutcome interrupted = closed(false);
  interrupted.interrupted = true;
  AttemptOutcome interruptedAsTheLinkBroke = closed(true);
  interruptedAsTheLinkBroke.interrupted = true;
  AttemptOutcome notConnected;
  notConnected.connectRefused = true;
  AttemptOutcome foreignAfterSilence = silence;
  foreignAfterSilence.error = YOT_TASK_ERROR_FOREIGN_LINE;
  AttemptOutcome overflowAfterSilence = silence;
  overflowAfterSilence.error = YOT_TASK_ERROR_LINE_TOO_LONG;
  const std::vector<Case> cases = {
      {"a failure the library says a retry may mend", closed(true), true},
      {"one it says no retry mends", closed(false), false},
      {"silence cut", silence, true},
      {"silence cut after a refused send", silenceAfterRefusedSend, true},
      {"finished", finished, false},
      {"interrupted", interrupted, false},
      {"interrupted as the link broke", interruptedAsTheLinkBroke, false},
      {"connect request refused", notConnected, false},
      {"line of another exchange, then the silence cut", foreignAfterSilence, false},
      {"overflow, then the silence cut", overflowAfterSilence, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryCanFix(c.outcome), c.retry) << c.name;
}

TEST(RetryPolicy, DelaysDoubleWithJitterUpToTheCap) {
  const RetryPolicy policy{5, 1.5};
  struct Case {
    unsigned attempt;
    double unit;
    std::chrono::milliseconds delay;
  };
  const std::vector<Case> cases = {
      {2, 0.0, 750ms},
      {2, 0.5, 1125ms},
      {2, 1.0, 1500ms},
      {3, 0.0, 1500ms},
      {3, 1.0, 3000ms},
      {4, 1.0, 6000ms},
      {6, 0.0, 12000ms},
      {40, 1.0, std::chrono::milliseconds(static_cast<long long>(kMaxRetryDelaySeconds * 1000))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryDelay(policy, c.attempt, c.unit), c.delay) << c.attempt << " " << c.unit;
  }
  EXPECT_EQ(RetryDelay({1, 0.0}, 2, 0.7), 0ms);

  // The random part lies in [0, 1) and varies.
  Jitter jitter;
  std::set<double> seen;
  for (int i = 0; i < 50; ++i) {
    const double unit = jitter.Next();
    EXPECT_GE(unit, 0.0);
    EXPECT_LT(unit, 1.0);
    seen.insert(unit);
  }
  EXPECT_GT(seen.size(), 40u);
}

TEST(ExchangeScheduler, AtMostNOpenAndRetriesQueuedAfterTheirDelay) {
  using Clock = ExchangeScheduler::Clock;
  const Clock::time_point t0 = Clock::now();
  ExchangeScheduler scheduler(5, 2);
  EXPECT_EQ(scheduler.Start(t0), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(scheduler.Start(t0), std::vector<std::size_t>{});
  EXPECT_EQ(scheduler.Open(), 2u);

  // Device 0 fails and waits 1 s; its place goes to the next device.
  scheduler.Ended(0, t0 + 1s);
  EXPECT_EQ(scheduler.Start(t0), std::vector<std::size_t>{2});
  scheduler.Ended(1);
  scheduler.Ended(2);
  // Devices never started come before a retry that is due later.
  EXPECT_EQ(scheduler.Start(t0 + 2s), (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(scheduler.NextDue(), t0 + 1s);
  scheduler.Ended(3);
  EXPECT_EQ(scheduler.Start(t0 + 2s), std::vector<std::size_t>{0});
  EXPECT_FALSE(scheduler.Done());
  // An end that is not open changes nothing.
  scheduler.Ended(3);
  EXPECT_EQ(scheduler.Open(), 2u);
  scheduler.Ended(0);
  scheduler.Ended(4);
  EXPECT_TRUE(scheduler.Done());
  EXPECT_EQ(scheduler.NextDue(), std::nullopt);

  // A retry is not started before its time; retries due at once go in the
  // order they were queued.
  ExchangeScheduler retries(3, 0);
  EXPECT_EQ(retries.Start(t0), (std::vector<std::size_t>{0, 1, 2}));
  retries.Ended(2, t0 + 5s);
  retries.Ended(0, t0 + 5s);
  retries.Ended(1, t0 + 3s);
  EXPECT_EQ(retries.Start(t0 + 4s), std::vector<std::size_t>{1});
  EXPECT_EQ(retries.Start(t0 + 5s), (std::vector<std::size_t>{2, 0}));

  // A stop request drops the waiting devices; nothing starts afterwards.
  ExchangeScheduler stopped(4, 1);
  EXPECT_EQ(stopped.Start(t0), std::vector<std::size_t>{0});
  EXPECT_EQ(stopped.Cancel(), (std::vector<std::size_t>{1, 2, 3}));
  stopped.Ended(0, t0);
  EXPECT_EQ(stopped.Start(t0 + 1s), std::vector<std::size_t>{});
  EXPECT_TRUE(stopped.Done());
}

TEST(ResultDocument, EveryFieldReadsBack) {
  RunResult run;
  run.command = "upload";
  run.category = "PLU";
  run.file = "up.txt";
  run.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798196005123));
  run.ended = run.started + 2500ms;
  run.exitCode = 1;
  DeviceResult ok;
  ok.name = "store-12-scale-3";
  ok.address = "127.0.0.1:4101";
  ok.file = "up.store-12-scale-3.txt";
  ok.ok = true;
  ok.state = YOT_TASK_END_RECEIVED;
  ok.count = 3;
  ok.total = 3;
  ok.attempts = 1;
  ok.seconds = 0.12345;
  DeviceResult failed;
  failed.address = "[::1]:4102";
  failed.file = "up.__1_4102.txt";
  failed.state = YOT_TASK_RECEIVING;
  failed.count = 1;
  failed.error = YOT_TASK_ERROR_FOREIGN_LINE;
  failed.errorName = "a line did not belong to the exchange";
  failed.closeCode = 1223;
  failed.closeText = "the exchange's handler ended the connection";
  failed.reason = "a line did not belong to the exchange";
  failed.attempts = 3;
  failed.seconds = 7.5;
  DeviceResult unnamed;
  unnamed.name = "caisse-\xE9";  // Latin-1: neither UTF-8 nor GBK
  unnamed.address = "127.0.0.1:4103";
  DeviceResult gbk;
  gbk.name = "\xC6\xBB\xB9\xFB-1";  // a hosts file saved as GBK
  gbk.address = "127.0.0.1:4104";
  gbk.reason = "\xC1\xAC\xBD\xD3";  // a Windows system message in code page 936
  run.devices = {ok, failed, unnamed, gbk};

  const std::string text = ResultDocument(run);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(document["tool"], "yotsync");
  EXPECT_EQ(document["command"], "upload");
  EXPECT_EQ(document["category"], "PLU");
  EXPECT_EQ(document["file"], "up.txt");
  EXPECT_EQ(document["started"], "2026-12-25T10:53:25.123Z");
  EXPECT_EQ(document["ended"], "2026-12-25T10:53:27.623Z");
  EXPECT_EQ(document["seconds"], 2.5);
  EXPECT_EQ(document["interrupted"], false);
  EXPECT_EQ(document["exitCode"], 1);
  EXPECT_EQ(document["ok"], 1);
  EXPECT_EQ(document["failed"], 3);
  ASSERT_EQ(document["devices"].size(), 4u);

  const nlohmann::json& first = document["devices"][0];
  EXPECT_EQ(first["name"], "store-12-scale-3");
  EXPECT_EQ(first["address"], "127.0.0.1:4101");
  EXPECT_EQ(first["file"], "up.store-12-scale-3.txt");
  EXPECT_EQ(first["result"], "ok");
  EXPECT_EQ(first["state"], 5);
  EXPECT_EQ(first["reached"], "finished");
  EXPECT_EQ(first["count"], 3);
  EXPECT_EQ(first["total"], 3);
  EXPECT_EQ(first["error"], 0);
  EXPECT_TRUE(first["errorName"].is_null());
  EXPECT_EQ(first["closeCode"], 0);
  EXPECT_TRUE(first["closeText"].is_null());
  EXPECT_TRUE(first["reason"].is_null());
  EXPECT_EQ(first["attempts"], 1);
  EXPECT_EQ(first["seconds"], 0.123);

  const nlohmann::json& second = document["devices"][1];
  EXPECT_TRUE(second["name"].is_null());
  EXPECT_EQ(second["address"], "[::1]:4102");
  EXPECT_EQ(second["result"], "failed");
  EXPECT_EQ(second["reached"], "receiving");
  EXPECT_EQ(second["error"], 4);
  EXPECT_EQ(second["errorName"], "a line did not belong to the exchange");
  EXPECT_EQ(second["closeCode"], 1223);
  EXPECT_EQ(second["closeText"], "the exchange's handler ended the connection");
  EXPECT_EQ(second["reason"], "a line did not belong to the exchange");
  EXPECT_EQ(second["attempts"], 3);
  EXPECT_EQ(second["seconds"], 7.5);

  // Texts that are no UTF-8 are read as GBK; bytes that are no GBK either
  // are shown escaped, and the document parses.
  EXPECT_EQ(document["devices"][2]["name"], "caisse-\\xE9");
  EXPECT_EQ(document["devices"][3]["name"], "苹果-1");
  EXPECT_EQ(document["devices"][3]["reason"], "连接");
  EXPECT_TRUE(document["devices"][2]["file"].is_null());
  EXPECT_EQ(document["devices"][2]["attempts"], 0);

  // The field names and their order are the tool's interface.
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
  for (const auto& item : ordered["devices"][0].items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "address", "file", "result", "state", "reached",
                                            "count", "total", "error", "errorName", "closeCode",
                                            "closeText", "reason", "attempts", "seconds"}));
}

TEST(ResultDocument, UtcTimes) {
  using std::chrono::system_clock;
  struct Case {
    long long milliseconds;
    std::string text;
  };
  const std::vector<Case> cases = {{0, "1970-01-01T00:00:00.000Z"},
                                   {951782400999, "2000-02-29T00:00:00.999Z"},
                                   {4102444799001, "2099-12-31T23:59:59.001Z"}};
  for (const Case& c : cases) {
    EXPECT_EQ(UtcTimeText(system_clock::time_point(std::chrono::milliseconds(c.milliseconds))),
              c.text);
  }
}

}  // namespace
}  // namespace yot::test
