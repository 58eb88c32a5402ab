// The fleet's settings, its run on a thread of its own and its answers.
#include "fleet/fleet.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "codes/codes.h"
#include "platform/file_system.h"

namespace yot::fleet {
namespace {

constexpr const char* kRunning = "a run is going on";
constexpr const char* kFromCallback = "a run cannot be started from the fleet's own callback";
constexpr const char* kNoDevice = "no device";
constexpr const char* kNoFile = " needs a file";
constexpr const char* kUnknownCommand = "unknown command ";
constexpr const char* kUnknownCategory = "unknown category ";
constexpr const char* kUnknownOption = "unknown setting ";
constexpr const char* kNoPath = "no file named";
constexpr const char* kBadLength = "a hosts text of negative length";
constexpr const char* kTooManyDevices = "too many devices for one run";
constexpr const char* kDeviceOrigin = "device ";
constexpr const char* kHostOrigin = "--host ";
constexpr int kMaxDevices = 1 << 24;
constexpr auto kCallbackInterval = std::chrono::milliseconds(100);

// Each setting's name (the header's text) and its range.
struct OptionRange {
  const char* name;
  double lowest;
  double highest;
  bool whole;
};

std::optional<OptionRange> RangeOf(int option) {
  switch (option) {
    case YOT_FLEET_PARALLEL:
      return OptionRange{"parallel", 0, 4294967295.0, true};
    case YOT_FLEET_RETRIES:
      return OptionRange{"retries", 0, static_cast<double>(kMaxRetries), true};
    case YOT_FLEET_RETRY_DELAY:
      return OptionRange{"retry delay", 0, kMaxRetryDelaySeconds, false};
    case YOT_FLEET_CONNECT_TIMEOUT:
      return OptionRange{"connect timeout", 1, 3600, true};
    case YOT_FLEET_SILENCE_TIMEOUT:
      // The agent counts a connection's silence in 32-bit milliseconds.
      return OptionRange{"silence timeout", 0, 4294967, true};
    case YOT_FLEET_KEEP_PARTIAL:
      return OptionRange{"keep partial", 0, 1, true};
    case YOT_FLEET_STRICT:
      return OptionRange{"strict", 0, 1, true};
    case YOT_FLEET_FILE_BY_DEVICE:
      return OptionRange{"file by device", 0, 1, true};
    case YOT_FLEET_CHECK_ONLY:
      return OptionRange{"check only", 0, 1, true};
    case YOT_FLEET_REPLACE:
      return OptionRange{"replace", 0, 1, true};
    default:
      return std::nullopt;
  }
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

Fleet::Fleet() = default;

Fleet::~Fleet() {
  stop_.Request();
  const std::lock_guard<std::mutex> starting(startMutex_);
  if (thread_.joinable()) thread_.join();
}

template <typename Result, typename Operation>
Result Fleet::Refusing(Result failed, Operation&& operation) {
  try {
    return operation();
  } catch (const FleetError& e) {
    Fail(e.what());
    return failed;
  }
}

void Fleet::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_ = message;
}

// Called with mutex_ held.
void Fleet::RefuseWhileRunning() {
  if (state_ == YOT_FLEET_RUNNING) throw FleetError(kRunning);
}

bool Fleet::AddDevice(const std::string& name, const char* address, unsigned port) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    const std::string origin = kDeviceOrigin + std::to_string(settings_.devices.size() + 1);
    if (settings_.devices.size() >= kMaxDevices) throw FleetError(kTooManyDevices);
    settings_.devices.push_back(MakeDevice(name, address ? address : "", port, origin));
    return true;
  });
}

bool Fleet::AddHost(const char* text) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    if (settings_.devices.size() >= kMaxDevices) throw FleetError(kTooManyDevices);
    settings_.devices.push_back(ParseHostOption(text ? text : ""));
    return true;
  });
}

int Fleet::AddHostsText(const char* bytes, int length, const std::string& source) {
  return Refusing(-1, [&] {
    if (length < 0 || (bytes == nullptr && length > 0)) throw FleetError(kBadLength);
    std::vector<DeviceEntry> listed = ParseHostsText(
        std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length)), source);
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    if (settings_.devices.size() + listed.size() > kMaxDevices) throw FleetError(kTooManyDevices);
    settings_.devices.insert(settings_.devices.end(), std::make_move_iterator(listed.begin()),
                             std::make_move_iterator(listed.end()));
    return static_cast<int>(listed.size());
  });
}

int Fleet::AddHostsFile(const char* path) {
  return Refusing(-1, [&] {
    if (path == nullptr || *path == '\0') throw FleetError(kNoPath);
    const std::string bytes = ReadFileBytes(path);
    return AddHostsText(bytes.data(), static_cast<int>(bytes.size()), path);
  });
}

int Fleet::DeviceCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(settings_.devices.size());
}

bool Fleet::CheckDevices() {
  return Refusing(false, [&] {
    std::vector<DeviceEntry> devices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices = settings_.devices;
    }
    RefuseDuplicates(devices);
    return true;
  });
}

bool Fleet::SetCommand(int command, int category) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    if (command < YOT_FLEET_DOWNLOAD || command > YOT_FLEET_CHECK) {
      throw FleetError(kUnknownCommand + std::to_string(command));
    }
    const int of = category > 0 ? CategoryOf(category) : 0;
    if (of < 1 || of > kCategoryCount)
      throw FleetError(kUnknownCategory + std::to_string(category));
    settings_.command = static_cast<Command>(command);
    settings_.category = of;
    return true;
  });
}

bool Fleet::SetFile(const char* path, const char* name) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    if (path == nullptr || *path == '\0') throw FleetError(kNoPath);
    // Held as UTF-8, as the device names that make upload file names are.
    settings_.file = platform::Utf8PathOf(path);
    settings_.fileName = name ? name : "";
    return true;
  });
}

bool Fleet::SetOption(int option, double value) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    const std::optional<OptionRange> range = RangeOf(option);
    if (!range) throw FleetError(kUnknownOption + std::to_string(option));
    if (!(value >= range->lowest && value <= range->highest) ||
        (range->whole && std::floor(value) != value)) {
      throw FleetError(std::string(range->name) + ": " + NumberText(range->lowest) + " to " +
                       NumberText(range->highest) + (range->whole ? " (a whole number)" : "") +
                       ", not " + NumberText(value));
    }
    switch (option) {
      case YOT_FLEET_PARALLEL:
        settings_.parallel = static_cast<std::size_t>(value);
        break;
      case YOT_FLEET_RETRIES:
        settings_.retry.retries = static_cast<unsigned>(value);
        break;
      case YOT_FLEET_RETRY_DELAY:
        settings_.retry.delaySeconds = value;
        break;
      case YOT_FLEET_CONNECT_TIMEOUT:
        settings_.connectTimeoutSeconds = static_cast<unsigned>(value);
        break;
      case YOT_FLEET_SILENCE_TIMEOUT:
        settings_.silenceTimeoutSeconds = static_cast<unsigned>(value);
        break;
      case YOT_FLEET_KEEP_PARTIAL:
        settings_.keepPartial = value != 0;
        break;
      case YOT_FLEET_STRICT:
        settings_.strict = value != 0;
        break;
      case YOT_FLEET_FILE_BY_DEVICE:
        settings_.fileByDevice = value != 0;
        break;
      case YOT_FLEET_CHECK_ONLY:
        settings_.checkOnly = value != 0;
        break;
      case YOT_FLEET_REPLACE:
        settings_.replace = value != 0;
        break;
      default:
        break;
    }
    return true;
  });
}

double Fleet::GetOption(int option) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (option) {
    case YOT_FLEET_PARALLEL:
      return static_cast<double>(settings_.parallel);
    case YOT_FLEET_RETRIES:
      return settings_.retry.retries;
    case YOT_FLEET_RETRY_DELAY:
      return settings_.retry.delaySeconds;
    case YOT_FLEET_CONNECT_TIMEOUT:
      return settings_.connectTimeoutSeconds;
    case YOT_FLEET_SILENCE_TIMEOUT:
      return settings_.silenceTimeoutSeconds;
    case YOT_FLEET_KEEP_PARTIAL:
      return settings_.keepPartial ? 1 : 0;
    case YOT_FLEET_STRICT:
      return settings_.strict ? 1 : 0;
    case YOT_FLEET_FILE_BY_DEVICE:
      return settings_.fileByDevice ? 1 : 0;
    case YOT_FLEET_CHECK_ONLY:
      return settings_.checkOnly ? 1 : 0;
    case YOT_FLEET_REPLACE:
      return settings_.replace ? 1 : 0;
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

bool Fleet::SetCallback(YOTFleetCallback callback, void* context) {
  return Refusing(false, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    callback_ = callback;
    context_ = context;
    return true;
  });
}

bool Fleet::Start() {
  return Refusing(false, [&] {
    if (runner_.load() == std::this_thread::get_id()) throw FleetError(kFromCallback);
    const std::lock_guard<std::mutex> starting(startMutex_);
    RunSettings settings;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      RefuseWhileRunning();
      settings = settings_;
    }
    if (settings.devices.empty()) throw FleetError(kNoDevice);
    if ((settings.command == Command::kDownload ||
         (settings.command == Command::kUpload && !settings.checkOnly)) &&
        settings.file.empty()) {
      throw FleetError(std::string(CommandName(settings.command)) + kNoFile);
    }
    // Two exchanges with one device would clash on it (and, for an upload,
    // on the file): a device named twice is refused before any contact.
    RefuseDuplicates(settings.devices);
    // Devices from a hosts list of several each write their own file.
    if (settings.devices.size() > 1) settings.fileByDevice = true;
    std::vector<std::string> files;
    if (settings.command == Command::kUpload && !settings.checkOnly) {
      for (const DeviceEntry& entry : settings.devices) {
        files.push_back(UploadFileFor(settings.file, FileLabel(entry), settings.fileByDevice));
      }
      // Long names cut to fit a file name may meet.
      RefuseSharedFiles(settings.devices, files);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileRunning();
    lastError_.clear();
    check_.clear();
    notices_.clear();
    temporaries_.clear();
    document_.clear();
    files_.clear();
    exitCode_ = -1;
    runDevices_ = settings.devices;
    files_ = std::move(files);
    std::vector<std::string> labels;
    for (const DeviceEntry& entry : settings.devices) labels.push_back(Label(entry));
    board_.Reset(labels);
    stop_.Clear();
    state_ = YOT_FLEET_RUNNING;
    thread_ = std::thread([this, settings = std::move(settings)]() mutable { Run(settings); });
    return true;
  });
}

void Fleet::Tick() {
  YOTFleetCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
    context = context_;
  }
  if (callback != nullptr) callback(reinterpret_cast<YOTFleet*>(this), context);
}

void Fleet::Run(RunSettings settings) {
  runner_.store(std::this_thread::get_id());
  RunReport report;
  report.check = [this](const std::string& told) {
    std::lock_guard<std::mutex> lock(mutex_);
    check_ += told;
  };
  report.notice = [this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_ += text + "\n";
  };
  report.temporaries = [this](const std::vector<std::string>& paths) {
    std::string lines;
    for (const std::string& path : paths) lines += path + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    temporaries_ = std::move(lines);
  };
  auto lastTick = std::chrono::steady_clock::now() - kCallbackInterval;
  report.tick = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTick < kCallbackInterval) return;
    lastTick = now;
    Tick();
  };
  int state = YOT_FLEET_ENDED;
  std::string document;
  int exitCode = 1;
  std::string failure;
  try {
    const RunEnd end = RunFleet(settings, board_, stop_, report);
    if (end.refused) {
      state = YOT_FLEET_REFUSED;
    } else {
      document = ResultDocument(end.result);
      exitCode = end.result.exitCode;
    }
  } catch (const std::exception& e) {
    // A fault of the run's own before any device was contacted: the run is
    // refused with its reason.
    state = YOT_FLEET_REFUSED;
    failure = e.what();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure.empty()) lastError_ = failure;
    document_ = std::move(document);
    temporaries_.clear();
    exitCode_ = exitCode;
    state_ = state;
  }
  Tick();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runner_.store(std::thread::id());
  }
  ended_.notify_all();
}

bool Fleet::Wait(std::uint32_t ms) {
  if (runner_.load() == std::this_thread::get_id()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ended = [this] {
    return state_ != YOT_FLEET_RUNNING && runner_.load() == std::thread::id();
  };
  if (ms == 0xFFFFFFFFu) {
    ended_.wait(lock, ended);
    return true;
  }
  return ended_.wait_for(lock, std::chrono::milliseconds(ms), ended);
}

bool Fleet::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != YOT_FLEET_RUNNING) return false;
  stop_.Request();
  return true;
}

int Fleet::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int Fleet::Count(int deviceState) {
  if (deviceState < YOT_DEVICE_WAITING || deviceState > YOT_DEVICE_INTERRUPTED) return -1;
  {
    // Before a first run every device added waits.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == YOT_FLEET_READY) {
      return deviceState == YOT_DEVICE_WAITING ? static_cast<int>(settings_.devices.size()) : 0;
    }
  }
  int count = 0;
  for (const DeviceProgress& progress : board_.Snapshot()) {
    if (fleet::DeviceState(progress) == deviceState) ++count;
  }
  return count;
}

int Fleet::ExitCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return exitCode_;
}

int Fleet::DeviceValue(int index, int value) {
  if (index < 0 || value < YOT_FLEET_VALUE_STATE || value > YOT_FLEET_VALUE_PORT) return -1;
  const auto i = static_cast<std::size_t>(index);
  bool ran = false;
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ran = state_ != YOT_FLEET_READY;
    const std::vector<DeviceEntry>& devices = ran ? runDevices_ : settings_.devices;
    if (i >= devices.size()) return -1;
    port = devices[i].port;
  }
  if (value == YOT_FLEET_VALUE_PORT) return port;
  if (!ran) return value == YOT_FLEET_VALUE_STATE ? YOT_DEVICE_WAITING : 0;
  if (i >= board_.Size()) return -1;
  return board_.With(i, [value](const DeviceProgress& progress) {
    switch (value) {
      case YOT_FLEET_VALUE_STATE:
        return fleet::DeviceState(progress);
      case YOT_FLEET_VALUE_TASK_STATE:
        return progress.state;
      case YOT_FLEET_VALUE_REACHED:
        return progress.reached;
      case YOT_FLEET_VALUE_LINES:
        return progress.count;
      case YOT_FLEET_VALUE_TOTAL:
        return progress.total;
      case YOT_FLEET_VALUE_ATTEMPTS:
        return static_cast<int>(progress.attempts);
      case YOT_FLEET_VALUE_ERROR:
        return progress.error;
      case YOT_FLEET_VALUE_CLOSE_CODE:
        return progress.closeError;
      case YOT_FLEET_VALUE_MILLISECONDS:
        return static_cast<int>(std::llround(progress.seconds * 1000));
      case YOT_FLEET_VALUE_FINISHED:
        return Finished(progress) ? 1 : 0;
      default:
        return -1;
    }
  });
}

std::optional<std::string> Fleet::DeviceText(int index, int text) {
  if (index < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(index);
  DeviceEntry entry;
  std::string file;
  bool ran = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before a run the devices as added, with the files they would write.
    ran = state_ != YOT_FLEET_READY;
    const std::vector<DeviceEntry>& devices = ran ? runDevices_ : settings_.devices;
    if (i >= devices.size()) return std::nullopt;
    entry = devices[i];
    if (ran && i < files_.size()) {
      file = files_[i];
    } else if (!ran && settings_.command == Command::kUpload && !settings_.file.empty()) {
      file = UploadFileFor(settings_.file, FileLabel(entry),
                           settings_.fileByDevice || settings_.devices.size() > 1);
    }
  }
  const DeviceProgress progress = ran ? board_.Device(i) : DeviceProgress{};
  switch (text) {
    case YOT_FLEET_DEVICE_NAME:
      return entry.name;
    case YOT_FLEET_DEVICE_ADDRESS:
      return AddressText(entry);
    case YOT_FLEET_DEVICE_LABEL:
      return Label(entry);
    case YOT_FLEET_DEVICE_REASON:
      return progress.closed && !progress.retryWait ? Reason(progress) : std::string();
    case YOT_FLEET_DEVICE_CLOSE_TEXT:
      return progress.closeError != 0 || progress.resolveFailed
                 ? CloseCodeText(progress.closeError, progress.resolveFailed)
                 : std::string();
    case YOT_FLEET_DEVICE_ERROR_TEXT:
      return progress.error != 0 ? TaskErrorText(progress.error) : std::string();
    case YOT_FLEET_DEVICE_FILE:
      return file;
    case YOT_FLEET_DEVICE_STATE_NAME:
      return StateName(progress.state);
    case YOT_FLEET_DEVICE_HOST:
      return entry.host;
    case YOT_FLEET_DEVICE_PLACE:
      return entry.origin;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Fleet::Text(int text) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (text) {
    case YOT_FLEET_TEXT_DOCUMENT:
      return document_;
    case YOT_FLEET_TEXT_CHECK:
      return check_;
    case YOT_FLEET_TEXT_NOTICES:
      return notices_;
    case YOT_FLEET_TEXT_TEMPORARY:
      return temporaries_;
    default:
      return std::nullopt;
  }
}

const char* Fleet::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_.c_str();
}

}  // namespace yot::fleet
