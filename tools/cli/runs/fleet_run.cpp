// A fleet run of the tool on the library's fleet: the options handed to a
// YOTFleet, the run started on the library's thread, its progress read about
// ten times a second into the display's rows, a stop request passed on, and
// at the end the devices' outcome and the result document read back. An
// upload into a stream goes through a scratch file of the tool's own, copied
// into the stream once the device finished.
#include "runs/fleet_run.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "io/output_file.h"
#include "io/path_text.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 100ms;
constexpr const char* kNoMemory = "out of memory";

struct FleetRelease {
  void operator()(YOTFleet* fleet) const noexcept { Destroy_YOTFleet(fleet); }
};
using FleetPtr = std::unique_ptr<YOTFleet, FleetRelease>;

[[noreturn]] void Refused(YOTFleet* fleet) {
  const char* why = YOT_Fleet_GetLastError(fleet);
  throw ToolError(why != nullptr && *why != '\0' ? why : kNoMemory);
}

void Require(YOTFleet* fleet, int result) {
  if (result == 0) Refused(fleet);
}

std::string Text(int length, const std::function<int(char*, int)>& read) {
  if (length <= 0) return "";
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  value.resize(
      static_cast<std::size_t>(std::max(0, read(value.data(), static_cast<int>(value.size())))));
  return value;
}

std::string DeviceText(YOTFleet* fleet, int index, int text) {
  return Text(YOT_Fleet_GetDeviceText(fleet, index, text, nullptr, 0), [&](char* buffer, int size) {
    return YOT_Fleet_GetDeviceText(fleet, index, text, buffer, size);
  });
}

std::string RunText(YOTFleet* fleet, int text) {
  return Text(YOT_Fleet_GetText(fleet, text, nullptr, 0),
              [&](char* buffer, int size) { return YOT_Fleet_GetText(fleet, text, buffer, size); });
}

// Every device's row of the display, as the library reports it now.
std::vector<DeviceProgress> ProgressOf(YOTFleet* fleet) {
  const int devices = YOT_Fleet_GetDeviceCount(fleet);
  std::vector<DeviceProgress> rows(static_cast<std::size_t>(std::max(devices, 0)));
  for (int i = 0; i < devices; ++i) {
    DeviceProgress& row = rows[static_cast<std::size_t>(i)];
    const auto value = [&](int which) { return YOT_Fleet_GetDeviceValue(fleet, i, which); };
    const int state = value(YOT_FLEET_VALUE_STATE);
    row.device = DeviceText(fleet, i, YOT_FLEET_DEVICE_LABEL);
    row.state = value(YOT_FLEET_VALUE_TASK_STATE);
    row.reached = value(YOT_FLEET_VALUE_REACHED);
    row.count = value(YOT_FLEET_VALUE_LINES);
    row.total = value(YOT_FLEET_VALUE_TOTAL);
    row.error = value(YOT_FLEET_VALUE_ERROR);
    row.closeError = value(YOT_FLEET_VALUE_CLOSE_CODE);
    row.attempts = static_cast<unsigned>(std::max(0, value(YOT_FLEET_VALUE_ATTEMPTS)));
    row.seconds = value(YOT_FLEET_VALUE_MILLISECONDS) / 1000.0;
    row.finished = value(YOT_FLEET_VALUE_FINISHED) == 1;
    row.endReceived = row.finished || row.reached == YOT_TASK_END_RECEIVED;
    row.closed =
        state == YOT_DEVICE_OK || state == YOT_DEVICE_FAILED || state == YOT_DEVICE_INTERRUPTED;
    if (row.closed) row.reason = DeviceText(fleet, i, YOT_FLEET_DEVICE_REASON);
  }
  return rows;
}

int CommandOf(const FleetOptions& options) {
  switch (options.kind) {
    case ExchangeKind::kDownload:
      return YOT_FLEET_DOWNLOAD;
    case ExchangeKind::kUpload:
      return YOT_FLEET_UPLOAD;
    case ExchangeKind::kClear:
      return YOT_FLEET_CLEAR;
  }
  return YOT_FLEET_CLEAR;
}

// A fleet with the run's devices and settings.
FleetPtr FleetFor(const FleetOptions& options) {
  FleetPtr fleet(FleetOf(options.devices));
  YOTFleet* handle = fleet.get();
  Require(handle, YOT_Fleet_SetCommand(handle, CommandOf(options), options.category));
  Require(handle,
          YOT_Fleet_SetOption(handle, YOT_FLEET_PARALLEL, static_cast<double>(options.parallel)));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_RETRIES, options.retry.retries));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_RETRY_DELAY, options.retry.delaySeconds));
  Require(handle,
          YOT_Fleet_SetOption(handle, YOT_FLEET_SILENCE_TIMEOUT, options.silenceTimeoutSeconds));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_KEEP_PARTIAL, options.keepPartial));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_STRICT, options.strict));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_FILE_BY_DEVICE, options.fileByDevice));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_CHECK_ONLY, options.checkOnly));
  Require(handle, YOT_Fleet_SetOption(handle, YOT_FLEET_REPLACE, options.replace));
  return fleet;
}

}  // namespace

const char* CommandName(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::kDownload:
      return "download";
    case ExchangeKind::kUpload:
      return "upload";
    case ExchangeKind::kClear:
      return "clear";
  }
  return "";
}

void FleetStopFlag::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool FleetStopFlag::Requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool FleetStopFlag::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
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

bool WritesStandardOutput(const std::string& target) {
  return IsStreamTarget(target) && OutputFile(target).IsStandardOutput();
}

namespace {

// An upload's one file that the library's narrow paths cannot name (a name
// outside the ANSI code page on Windows).
bool OneFileBeyondLibraryPaths(const FleetOptions& options) {
  return options.kind == ExchangeKind::kUpload && options.devices.size() == 1 &&
         !options.fileByDevice && !HasLibraryPath(options.file);
}

}  // namespace

std::vector<std::string> UploadFilesOf(const FleetOptions& options) {
  if (OneFileBeyondLibraryPaths(options)) return {options.file};
  const FleetPtr fleet = FleetFor(options);
  Require(fleet.get(), YOT_Fleet_SetFile(fleet.get(), LibraryPath(options.file).c_str(), nullptr));
  std::vector<std::string> files;
  for (int i = 0; i < YOT_Fleet_GetDeviceCount(fleet.get()); ++i) {
    files.push_back(DeviceText(fleet.get(), i, YOT_FLEET_DEVICE_FILE));
  }
  return files;
}

FleetOutcome RunFleet(const FleetOptions& options, FleetObserver& observer, FleetStop& stop) {
  FleetOutcome outcome;
  const FleetPtr fleet = FleetFor(options);
  YOTFleet* handle = fleet.get();
  // A stream takes one device's records: through a scratch file that the
  // library fills and the tool copies into the stream once it finished. So
  // does one file whose name the library's narrow paths cannot hold.
  std::unique_ptr<OutputFile> stream;
  if (options.kind == ExchangeKind::kUpload && !options.checkOnly &&
      (IsStreamTarget(options.file) || OneFileBeyondLibraryPaths(options))) {
    stream = std::make_unique<OutputFile>(options.file, options.keepPartial);
    Require(handle, YOT_Fleet_SetFile(handle, LibraryPath(stream->HandOver()).c_str(),
                                      options.file.c_str()));
  } else if (options.kind != ExchangeKind::kClear && !options.file.empty()) {
    const std::string& path = options.dataPath.empty() ? options.file : options.dataPath;
    Require(handle, YOT_Fleet_SetFile(handle, LibraryPath(path).c_str(), options.file.c_str()));
  }
  Require(handle, YOT_Fleet_Start(handle));
  std::string toldCheck;
  std::string toldNotices;
  bool stopped = false;
  const auto tell = [&] {
    // The check's messages and the run's notices, each once.
    const std::string check = RunText(handle, YOT_FLEET_TEXT_CHECK);
    if (check.size() > toldCheck.size()) {
      observer.DataFileCheck(check.substr(toldCheck.size()));
      toldCheck = check;
    }
    const std::string notices = RunText(handle, YOT_FLEET_TEXT_NOTICES);
    if (notices.size() > toldNotices.size()) {
      std::string fresh = notices.substr(toldNotices.size());
      toldNotices = notices;
      std::size_t at = 0;
      while (at < fresh.size()) {
        const std::size_t end = std::min(fresh.find('\n', at), fresh.size());
        observer.Notice(fresh.substr(at, end - at));
        at = end + 1;
      }
    }
  };
  // A second stop request ends the process at once: it removes the run's
  // temporary files itself, so they are handed over as the library makes them.
  std::string temporaries;
  const auto handOverTemporaries = [&] {
    std::string now = RunText(handle, YOT_FLEET_TEXT_TEMPORARY);
    if (now.empty() || now == temporaries) return;
    temporaries = std::move(now);
    std::vector<std::string> paths;
    for (std::size_t at = 0, end; (end = temporaries.find('\n', at)) != std::string::npos;
         at = end + 1) {
      paths.push_back(temporaries.substr(at, end - at));
    }
    stop.RemoveOnQuit(paths);
  };
  while (!YOT_Fleet_Wait(handle, 0)) {
    handOverTemporaries();
    tell();
    if (YOT_Fleet_GetState(handle) == YOT_FLEET_RUNNING)
      observer.Progress(ProgressOf(handle), false);
    if (!stopped && stop.Wait(kTick)) {
      YOT_Fleet_Stop(handle);
      stopped = true;
    } else if (stopped) {
      std::this_thread::sleep_for(kTick);
    }
  }
  tell();
  const int state = YOT_Fleet_GetState(handle);
  if (state == YOT_FLEET_REFUSED) {
    const char* why = YOT_Fleet_GetLastError(handle);
    // A fault of the run's own (a data file that cannot be read): the tool's error.
    if (why != nullptr && *why != '\0') throw ToolError(why);
    outcome.refused = true;
    return outcome;
  }
  outcome.devices = options.devices;
  outcome.progress = ProgressOf(handle);
  observer.Progress(outcome.progress, true);
  for (int i = 0; i < YOT_Fleet_GetDeviceCount(handle); ++i) {
    if (options.kind == ExchangeKind::kUpload && !options.checkOnly) {
      outcome.files.push_back(stream ? options.file : DeviceText(handle, i, YOT_FLEET_DEVICE_FILE));
    }
  }
  outcome.exitCode = YOT_Fleet_GetExitCode(handle);
  outcome.interrupted = outcome.exitCode == 130;
  outcome.document = RunText(handle, YOT_FLEET_TEXT_DOCUMENT);
  if (stream) {
    if (!outcome.progress.empty() && outcome.progress.front().finished) {
      stream->Commit();
    } else {
      stream->Abandon();
    }
  }
  return outcome;
}

}  // namespace yot::cli
