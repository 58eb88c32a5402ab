// yotsync device: one or more simulated devices in the foreground, on
// consecutive ports, misbehaving as the fault options say. Their records live
// in a data folder between runs (one file TAG.txt per category, the records'
// line bytes in the device's order), each finished exchange is printed on one
// line and, with --log, written as one JSON line, and SIGINT or SIGTERM
// (Ctrl-C) stops them with the records saved and every line complete.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "codes/codes.h"
#include "commands/commands.h"
#include "commands/simulate_options.h"
#include "device/device_simulator.h"
#include "io/address_text.h"
#include "io/error_output.h"
#include "io/gbk_text.h"
#include "io/output_file.h"
#include "io/path_text.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "runs/targets.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr const char* kBadPort = "bad port in --listen '";
constexpr const char* kBadListen = "bad --listen '";
constexpr const char* kBadAddress = "cannot listen on ";
constexpr const char* kNoSuchHost = ": no address has this name";
constexpr const char* kBadDataDir = "cannot use data folder ";
constexpr const char* kBadLog = "cannot open log ";
constexpr const char* kLogWriteFailed = "cannot write log ";
constexpr const char* kNoPortRun = "no free run of consecutive ports found on ";
constexpr const char* kPortRunTooLong = "the ports of --count run past 65535 from ";
constexpr int kLastCategory = 21;
// A run of free consecutive ports is looked for from this many random
// starts between these ports (see StartDevices).
constexpr int kPortRunAttempts = 200;
constexpr unsigned kRunSearchFirst = 10000;
constexpr unsigned kRunSearchLast = 32767;
constexpr unsigned kLastPort = 65535;

struct ListenAddress {
  std::string address = kDefaultAddress;
  std::uint16_t port = 0;
};

// The address a listener takes for `host`: a number address as it is, a
// host name (localhost) as the first address it has.
std::string ListenHost(const std::string& host, const std::string& text) {
  const std::vector<std::string> addresses = device::ListenAddresses(host);
  if (addresses.empty()) throw ToolError(kBadAddress + text + kNoSuchHost);
  return addresses.front();
}

// ADDR:PORT, [IPv6]:PORT, :PORT, ADDR or [IPv6].
ListenAddress ParseListen(const std::string& text) {
  ListenAddress listen;
  if (text.empty()) return listen;
  if (const std::string problem = AddressProblem(text, true); !problem.empty()) {
    throw ToolError(kBadListen + text + "': " + problem);
  }
  std::string host = text;
  std::string port;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) throw ToolError(kBadAddress + text);
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw ToolError(kBadAddress + text);
      port = rest.substr(1);
      if (port.empty()) throw ToolError(kBadPort + text + "'");
    }
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) throw ToolError(kBadPort + text + "'");
  }
  if (!host.empty()) listen.address = ListenHost(host, text);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      throw ToolError(kBadPort + text + "'");
    }
    listen.port = static_cast<std::uint16_t>(value);
  }
  return listen;
}

fs::path CategoryFile(const fs::path& folder, int category) {
  return folder / (std::string(TagOfCategory(category)) + ".txt");
}

void LoadRecords(device::DeviceSimulator& simulator, const fs::path& folder) {
  for (int category = 1; category <= kLastCategory; ++category) {
    const fs::path file = CategoryFile(folder, category);
    std::error_code ec;
    if (fs::exists(file, ec)) {
      simulator.Seed(category, ReadFileBytes(file.string()));
    }
  }
}

// Every category's records into its file (written beside it and renamed over
// it, so an interrupted save leaves the old file); no records, no file.
void SaveRecords(const device::DeviceSimulator& simulator, const fs::path& folder) {
  for (int category = 1; category <= kLastCategory; ++category) {
    const fs::path file = CategoryFile(folder, category);
    std::string bytes;
    for (const std::string& record : simulator.Records(category)) bytes += record;
    std::error_code ec;
    if (bytes.empty()) {
      fs::remove(file, ec);
      continue;
    }
    fs::path partial = file;
    partial += ".partial";
    WriteFileBytes(partial.string(), bytes);
    fs::rename(partial, file, ec);
    if (ec) throw ToolError(file.string() + ": cannot be written: " + ec.message());
  }
}

std::string_view EndText(device::ExchangeEnd end) {
  using device::ExchangeEnd;
  switch (end) {
    case ExchangeEnd::kOpen:
      return "open";
    case ExchangeEnd::kPeerClosed:
      return "peer closed";
    case ExchangeEnd::kPeerFailed:
      return "peer failed";
    case ExchangeEnd::kDeviceClosed:
      return "device closed";
    case ExchangeEnd::kDeviceReset:
      return "device reset";
    case ExchangeEnd::kIdleTimeout:
      return "idle time-out";
    case ExchangeEnd::kStopped:
      return "stopped";
  }
  return "?";
}

// The word of a command code: download, upload or clear; empty for none.
std::string_view CommandWord(int command) {
  if (IsDownloadCommand(command)) return "download";
  if (IsUploadCommand(command)) return "upload";
  if (IsClearCommand(command)) return "clear";
  return {};
}

// One line per exchange: what was asked, what moved, how it ended. `device`
// names the device when several run.
std::string ExchangeLine(const std::string& device, std::size_t number,
                         const device::ExchangeLog& log) {
  std::string line = device + "exchange " + std::to_string(number) + ": ";
  const std::string_view word = CommandWord(log.command);
  if (word.empty()) {
    line += "no command";
  } else {
    line += std::string(word) + " " + std::string(TagOfCategory(log.category));
    if (word == "download") {
      line += ", " + CountOf(log.dataLinesReceived, "record", "records") + " received";
    } else if (word == "upload") {
      line += ", " + CountOf(log.linesSent, "line", "lines") + " sent";
    }
  }
  line += log.answered ? ", answered, " : ", not answered, ";
  line += EndText(log.end);
  return line + "\n";
}

// UTC with milliseconds: 2026-12-25T10:48:22.123Z.
std::string IsoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  const hh_mm_ss clock(millis - day);
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

// Bytes as a JSON text: each byte as the character of the same number
// (U+0000 to U+00FF), so that any bytes make valid JSON and a reader gets
// them back by taking each character's number (Python: .encode("latin-1")).
std::string BytesAsText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

struct DeviceSlot {
  std::unique_ptr<device::DeviceSimulator> simulator;
  std::string address;
  std::filesystem::path folder;  // empty: records are not kept
  bool changed = false;          // an exchange ended since the records were saved
};

// The device's address in the form --host takes: HOST:PORT, [IPv6]:PORT.
std::string HostText(const DeviceSlot& slot) {
  DeviceEntry entry;
  entry.host = slot.address;
  entry.port = slot.simulator->Port();
  return AddressText(entry);
}

// One exchange of the log as one JSON object (the field names are kept
// stable for the scripts that read them).
std::string ExchangeJson(std::size_t device, const DeviceSlot& slot, std::size_t number,
                         const device::ExchangeLog& log, bool withBytes) {
  using Json = nlohmann::ordered_json;
  const std::string_view word = CommandWord(log.command);
  const std::string_view tag = log.category != 0 ? TagOfCategory(log.category) : "";
  Json line = {
      {"time", IsoTime(log.accepted)},
      {"seconds",
       std::round(std::chrono::duration<double>(log.ended - log.accepted).count() * 1000) / 1000},
      {"device", device},
      {"address", slot.address},
      {"port", slot.simulator->Port()},
      {"exchange", number},
      {"command", word.empty() ? Json() : Json(std::string(word))},
      {"category", tag.empty() ? Json() : Json(std::string(tag))},
      {"lines_received", log.linesReceived},
      {"data_lines_received", log.dataLinesReceived},
      {"lines_sent", log.linesSent},
      {"bytes_received", log.bytesReceived},
      {"bytes_sent", log.bytesSent},
      {"answered", log.answered},
      {"outcome", std::string(EndText(log.end))},
  };
  if (withBytes) {
    line["received"] = BytesAsText(log.received);
    line["sent"] = BytesAsText(log.sent);
    // The same bytes as text to read: the device's GBK as UTF-8, bytes that
    // are no GBK as \xHH.
    line["received_text"] = GbkToUtf8(log.received);
    line["sent_text"] = GbkToUtf8(log.sent);
  }
  return line.dump(-1, ' ', true);
}

// The exchanges that ended, handed over by the simulators' threads.
struct EndedExchange {
  std::size_t device;  // index into the slots
  std::size_t number;
  device::ExchangeLog log;
};
class EndedQueue {
 public:
  void Push(EndedExchange ended) {
    const std::lock_guard lock(mutex_);
    ended_.push_back(std::move(ended));
  }
  std::vector<EndedExchange> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ended_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<EndedExchange> ended_;
};

// The JSON log, one complete line per write, flushed at once so that a
// stopped or killed device leaves whole lines only.
class LogFile {
 public:
  explicit LogFile(const std::string& path) : path_(path) {
    if (path.empty()) return;
    file_ = OpenFileUtf8(path, "ab");
    if (file_ == nullptr) throw ToolError(kBadLog + path + ": " + std::strerror(errno));
  }
  ~LogFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  void Write(std::string line) {
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
      throw ToolError(kLogWriteFailed + path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// A device at `port` whose ended exchanges go to the queue under `index`.
std::unique_ptr<device::DeviceSimulator> StartDevice(device::DeviceOptions options,
                                                     std::uint16_t port, std::size_t index,
                                                     EndedQueue& ended) {
  options.port = port;
  options.onEnded = [&ended, index](std::size_t number, const device::ExchangeLog& log) {
    ended.Push({index, number, log});
  };
  return std::make_unique<device::DeviceSimulator>(std::move(options));
}

std::string CannotListen(const std::string& address, unsigned port, const std::system_error& e) {
  return kBadAddress + address + ":" + std::to_string(port) + ": " + e.what();
}

// `count` devices on consecutive ports: from the given port; one device
// without a port on an ephemeral one; several from a free run of ports
// below the range the systems hand out for outgoing connections (Linux
// 32768 and up, Windows 49152 and up), so that no client socket of this
// machine takes a port of the run while it is being bound.
std::vector<std::unique_ptr<device::DeviceSimulator>> StartDevices(
    const device::DeviceOptions& options, std::uint16_t firstPort, unsigned count,
    EndedQueue& ended) {
  std::vector<std::unique_ptr<device::DeviceSimulator>> devices;
  if (firstPort != 0 || count == 1) {
    if (firstPort + count - 1 > kLastPort)
      throw ToolError(kPortRunTooLong + options.address + ":" + std::to_string(firstPort));
    for (unsigned i = 0; i < count; ++i) {
      const unsigned port = firstPort != 0 ? firstPort + i : 0;
      try {
        devices.push_back(StartDevice(options, static_cast<std::uint16_t>(port), i, ended));
      } catch (const std::system_error& e) {
        throw ToolError(CannotListen(options.address, port, e));
      }
    }
    return devices;
  }
  std::random_device seed;
  std::minstd_rand random(seed());
  std::uniform_int_distribution<unsigned> start(kRunSearchFirst, kRunSearchLast - count + 1);
  for (int attempt = 0; attempt < kPortRunAttempts; ++attempt) {
    // The devices of a failed attempt are stopped, and whatever they
    // reported (a stray connection) is dropped with them.
    devices.clear();
    ended.Take();
    const unsigned first = start(random);
    try {
      for (unsigned i = 0; i < count; ++i)
        devices.push_back(StartDevice(options, static_cast<std::uint16_t>(first + i), i, ended));
      return devices;
    } catch (const std::system_error&) {
      // That port is taken: another start.
    }
  }
  throw ToolError(kNoPortRun + options.address + " for --count " + std::to_string(count));
}

}  // namespace

int RunDevice(const DeviceArguments& arguments) {
  const ListenAddress listen = ParseListen(arguments.listen);
  const device::Misbehaviour misbehaviour = MisbehaviourOf(arguments.faults);
  const bool several = arguments.count > 1;
  // The queue outlives the devices that report into it, also when a fault
  // ends this function early.
  EndedQueue ended;
  std::vector<DeviceSlot> slots(arguments.count);
  if (!arguments.dataDir.empty()) {
    for (unsigned i = 0; i < arguments.count; ++i) {
      fs::path folder = FileSystemPathOf(arguments.dataDir);
      if (several) folder /= std::to_string(i + 1);
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec || !fs::is_directory(folder, ec)) {
        throw ToolError(kBadDataDir + folder.string() + ": " +
                        (ec ? ec.message() : std::string("not a folder")));
      }
      slots[i].folder = folder;
    }
  }
  LogFile log(arguments.logPath);

  StopSignal stop;  // before the simulators' threads start
  device::DeviceOptions options;
  options.address = listen.address;
  options.idleTimeout = std::chrono::seconds(arguments.idleTimeoutSeconds);
  options.recordBytes = arguments.logBytes;
  std::vector<std::unique_ptr<device::DeviceSimulator>> devices =
      StartDevices(options, listen.port, arguments.count, ended);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    DeviceSlot& slot = slots[i];
    slot.simulator = std::move(devices[i]);
    slot.address = listen.address;
    if (arguments.faults.faulty) {
      for (unsigned n = 0; n < *arguments.faults.faulty; ++n)
        slot.simulator->QueueMisbehaviour(misbehaviour);
    } else {
      slot.simulator->SetMisbehaviour(misbehaviour);
    }
    if (!slot.folder.empty()) LoadRecords(*slot.simulator, slot.folder);
  }

  // Each address as --host takes it (an IPv6 address in brackets).
  for (const DeviceSlot& slot : slots) {
    WriteOut(stdout, "listening on " + HostText(slot) + "\n");
  }
  std::fflush(stdout);

  // Every ended exchange on one line of stdout and one of the log, each
  // flushed whole. The records of the devices that changed are saved first,
  // so that whoever reads a line finds the device's records as it left them.
  auto report = [&] {
    const std::vector<EndedExchange> batch = ended.Take();
    for (const EndedExchange& exchange : batch) slots[exchange.device].changed = true;
    for (DeviceSlot& slot : slots) {
      if (slot.changed && !slot.folder.empty()) SaveRecords(*slot.simulator, slot.folder);
      slot.changed = false;
    }
    for (const EndedExchange& exchange : batch) {
      const DeviceSlot& slot = slots[exchange.device];
      const std::string name = several ? HostText(slot) + " " : "";
      WriteOut(stdout, ExchangeLine(name, exchange.number, exchange.log));
      std::fflush(stdout);
      if (log.IsOpen()) {
        log.Write(ExchangeJson(exchange.device + 1, slot, exchange.number, exchange.log,
                               arguments.logBytes));
      }
    }
  };

  while (!stop.Wait(50ms)) report();
  for (DeviceSlot& slot : slots) slot.simulator->Stop();
  report();
  for (const DeviceSlot& slot : slots) {
    if (!slot.folder.empty()) SaveRecords(*slot.simulator, slot.folder);
  }
  WriteOut(stdout, "stopped\n");
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace yot::cli
