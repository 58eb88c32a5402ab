// The result document through nlohmann-json, its fields in a fixed order.
#include "fleet/result_document.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fleet/device_progress.h"
#include "text/gbk_utf8.h"
#include "yotsync.h"

namespace yot::fleet {
namespace {

using ordered_json = nlohmann::ordered_json;

// The program the document names: the library's tool, whichever host ran it.
constexpr const char* kToolName = "yotsync";
constexpr const char* kResultOk = "ok";
constexpr const char* kResultFailed = "failed";

// A text, or null when it is empty; as UTF-8 (a text in GBK converted).
ordered_json TextOrNull(const std::string& value) {
  return value.empty() ? ordered_json(nullptr) : ordered_json(text::TextAsUtf8(value));
}

// The result is still in seconds, rounded to whole milliseconds: 1.23456 becomes 1234.56, rounds
// to 1235 and comes back as 1.235.
double Milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

ordered_json DeviceObject(const DeviceResult& device) {
  ordered_json object;
  object["name"] = TextOrNull(device.name);
  object["address"] = text::TextAsUtf8(device.address);
  object["file"] = TextOrNull(device.file);
  object["result"] = device.ok ? kResultOk : kResultFailed;
  object["state"] = device.state;
  object["reached"] = StateName(device.state);
  object["count"] = device.count;
  object["total"] = device.total;
  object["error"] = device.error;
  object["errorName"] = TextOrNull(device.errorName);
  object["closeCode"] = device.closeCode;
  object["closeText"] = TextOrNull(device.closeText);
  object["reason"] = TextOrNull(device.reason);
  object["attempts"] = device.attempts;
  object["seconds"] = Milliseconds(device.seconds);
  return object;
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Floor rounds towards the past where a cast would cut towards zero, so the time of day left
  // after taking off the day is never negative, even before 1970: -1 ms falls on 1969-12-31 at
  // 23:59:59.999.
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string ResultDocument(const RunResult& result) {
  ordered_json document;
  document["tool"] = kToolName;
  document["version"] = YOTSYNC_VERSION;
  document["command"] = result.command;
  document["category"] = result.category;
  document["file"] = TextOrNull(result.file);
  document["started"] = UtcTimeText(result.started);
  document["ended"] = UtcTimeText(result.ended);
  // Taken from the unrounded time points, so it can differ from the two printed times: a run from
  // 0.9 ms to 1.1 ms prints .000 and .001 but gives 0 seconds.
  document["seconds"] =
      Milliseconds(std::chrono::duration<double>(result.ended - result.started).count());
  document["interrupted"] = result.interrupted;
  document["check"] = result.check;
  document["exitCode"] = result.exitCode;
  std::size_t ok = 0;
  ordered_json devices = ordered_json::array();
  for (const DeviceResult& device : result.devices) {
    ok += device.ok ? 1 : 0;
    devices.push_back(DeviceObject(device));
  }
  // Fields come out in the order they are inserted, so the devices are gathered first and the
  // totals placed ahead of their list.
  document["ok"] = ok;
  // Cannot wrap below zero, as a device adds at most one to ok; a device left at its default,
  // never started, counts as failed.
  document["failed"] = result.devices.size() - ok;
  document["devices"] = std::move(devices);
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace yot::fleet
