// yotsync device: the device simulator in the foreground. Its records live in
// a data folder between runs (one file TAG.txt per category, the records'
// line bytes in the device's order), each finished exchange is logged on one
// line, and SIGINT or SIGTERM (Ctrl-C) stops it with the records saved.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "device/device_simulator.h"
#include "stop_signal.h"
#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the simulator until a stop request, while its own loop reports what happened. The listen
// text is parsed and the data folder prepared first, then the simulator is created and seeded from
// the folder. From there the loop polls for ended exchanges, prints a line for each and saves the
// records after each batch. Once the simulator has been stopped, a last round of logging and
// saving picks up what the loop had not yet seen. Faults in the arguments or the files leave as
// ToolError.
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr const char* kBadPort = "bad port in --listen '";
constexpr const char* kBadAddress = "cannot listen on ";
constexpr const char* kBadDataDir = "cannot use data folder ";
constexpr int kLastCategory = 21;

struct ListenAddress {
  std::string address = kDefaultAddress;
  std::uint16_t port = 0;
};

// ADDR:PORT, [IPv6]:PORT, :PORT, ADDR or [IPv6].
ListenAddress ParseListen(const std::string& text) {
  ListenAddress listen;
  if (text.empty()) return listen;
  std::string host = text;
  std::string port;
  // The brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:80"
  // gives the host "::1" and the port "80". Without brackets the last colon is the split.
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
  if (!host.empty()) listen.address = host;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses trailing bytes, as in "80x". The range check must come before the
    // cast, which would turn 65536 into port 0.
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
    // A category without a file is left unseeded, which matches SaveRecords writing no file for an
    // empty category.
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
    // An old file has to go, or the next run would load records the device no longer holds. Having
    // no file to remove is the usual case and no error.
    if (bytes.empty()) {
      fs::remove(file, ec);
      continue;
    }
    fs::path partial = file;
    // The partial file lies in the same folder, so the rename stays within one file system and
    // needs no copy.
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
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "?";
}

// One line per exchange: what was asked, what moved, how it ended.
std::string ExchangeLine(std::size_t number, const device::ExchangeLog& log) {
  std::string line = "exchange " + std::to_string(number) + ": ";
  const std::string tag(TagOfCategory(log.category));
  if (log.command >= eDWL_INF && log.command <= eDWL_ORP) {
    line += "download " + tag + ", " + std::to_string(log.dataLinesReceived) + " records received";
  } else if (log.command >= eUPL_INF && log.command <= eUPL_ORP) {
    line += "upload " + tag + ", " + std::to_string(log.linesSent) + " lines sent";
  } else if (log.command >= eCLR_INF && log.command <= eCLR_ORP) {
    line += "clear " + tag;
  } else {
    line += "no command";
  }
  line += log.answered ? ", answered, " : ", not answered, ";
  line += EndText(log.end);
  return line + "\n";
}

}  // namespace

int RunDevice(const DeviceArguments& arguments) {
  // Parsed before the folder is touched, so a bad address creates no folder.
  const ListenAddress listen = ParseListen(arguments.listen);
  fs::path folder;
  if (!arguments.dataDir.empty()) {
    folder = arguments.dataDir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second call sets the error code anew: a path that exists but is no folder leaves it
    // clear, and the message then says "not a folder".
    if (ec || !fs::is_directory(folder, ec)) {
      throw ToolError(kBadDataDir + arguments.dataDir + ": " +
                      (ec ? ec.message() : std::string("not a folder")));
    }
  }

  StopSignal stop;  // before the simulator's thread starts
  device::DeviceOptions options;
  options.address = listen.address;
  options.port = listen.port;
  std::unique_ptr<device::DeviceSimulator> simulator;
  try {
    simulator = std::make_unique<device::DeviceSimulator>(options);
  } catch (const std::system_error& e) {
    throw ToolError(kBadAddress + listen.address + ":" + std::to_string(listen.port) + ": " +
                    e.what());
  }
  if (!folder.empty()) LoadRecords(*simulator, folder);

  // The port is asked of the simulator, because with port 0 the system picks a free one. The flush
  // lets a program reading through a pipe learn it at once.
  WriteOut(stdout,
           "listening on " + listen.address + ":" + std::to_string(simulator->Port()) + "\n");
  std::fflush(stdout);

  std::vector<bool> logged;
  std::size_t ended = 0;
  // Goes through all exchanges each time, as they can end out of order: if the second ends first,
  // its line comes first and still says "exchange 2". The flags keep a line from being printed
  // twice, and the records are saved only when something new ended.
  auto logEnded = [&] {
    const std::vector<device::ExchangeLog> logs = simulator->Exchanges();
    // Growing keeps the flags already set and adds new ones as false.
    logged.resize(logs.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      if (logged[i] || logs[i].end == device::ExchangeEnd::kOpen) continue;
      logged[i] = true;
      ++ended;
      any = true;
      WriteOut(stdout, ExchangeLine(i + 1, logs[i]));
    }
    if (any) {
      std::fflush(stdout);
      if (!folder.empty()) SaveRecords(*simulator, folder);
    }
  };

  while (!stop.Wait(100ms)) {
    // Asks for one more ended exchange than was logged. The short limit returns control to the
    // stop check even when no exchange ends.
    if (simulator->WaitForEnded(ended + 1, 100ms)) logEnded();
  }
  simulator->Stop();
  // Logs exchanges that ended since the last round or through the stop itself.
  logEnded();
  // Saves even when no exchange was newly logged, a case in which logEnded skips its save.
  if (!folder.empty()) SaveRecords(*simulator, folder);
  WriteOut(stdout, "stopped\n");
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace yot::cli
