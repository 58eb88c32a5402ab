// The options of `yotsync device`: where the devices listen, how many, the
// log, and the faults they commit on purpose (each with an example in the
// help), and the faults as the simulator's Misbehaviour.
#include "commands/simulate_options.h"

#include <CLI/CLI.hpp>
#include <chrono>

#include "io/option_checks.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kFaultGroup = "Faults (every connection, or the first N with --faulty N)";
constexpr const char* kDeviceFooter =
    "A point N of a fault counts progress lines: the data lines received in a download, the\n"
    "record lines sent in an upload; 0 is right after the command line, and a point beyond\n"
    "the exchange falls just before the end line. Byte texts take the escapes \\t \\r \\n \\\\\n"
    "and \\xHH. Example: a device that resets an upload after 2 records, logging the bytes:\n"
    "  yotsync device --listen 127.0.0.1:4001 --reset-after 2 --log ex.jsonl --log-bytes";
constexpr unsigned kMostDevices = 1000;

constexpr const char* kBadEscape = ": a backslash starts \\t \\r \\n \\\\ or \\xHH in ";
constexpr const char* kPausedNothing = "--piece-pause needs --split-at or --trickle";
constexpr const char* kFaultyNothing = "--faulty needs a fault to commit";

// The largest count, offset or time a fault option takes: what 32 bits
// hold, on both builds (a plain conversion would take -1 as the largest).
constexpr unsigned long long kMostPoints = 4294967295u;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename T>
void AddOptional(CLI::App& command, const char* name, std::optional<T>& target,
                 const std::string& help) {
  command
      .add_option_function<T>(
          name, [&target](const T& value) { target = value; }, help)
      ->check(WholeNumber(kMostPoints))
      ->group(kFaultGroup);
}

}  // namespace

std::string UnescapeBytes(std::string_view text, std::string_view option) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    i += 1;
    switch (next) {
      case 't':
        bytes += '\t';
        continue;
      case 'r':
        bytes += '\r';
        continue;
      case 'n':
        bytes += '\n';
        continue;
      case '\\':
        bytes += '\\';
        continue;
      case 'x':
        if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
          bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
          i += 2;
          continue;
        }
        break;
      default:
        break;
    }
    throw ToolError(std::string(option) + kBadEscape + "'" + std::string(text) + "'");
  }
  return bytes;
}

device::Misbehaviour MisbehaviourOf(const DeviceFaults& faults) {
  using std::chrono::milliseconds;
  device::Misbehaviour m;
  m.splitAt = faults.splitAt;
  m.trickle = faults.trickle;
  if (faults.piecePauseMs) {
    if (faults.splitAt.empty() && !faults.trickle) throw ToolError(kPausedNothing);
    m.piecePause = milliseconds(*faults.piecePauseMs);
  }
  m.answerDelay = milliseconds(faults.answerDelayMs);
  if (faults.closeAfter) {
    m.cut = device::Cut::kClose;
    m.cutAfter = *faults.closeAfter;
  } else if (faults.resetAfter) {
    m.cut = device::Cut::kReset;
    m.cutAfter = *faults.resetAfter;
  }
  m.foreignLineAt = faults.foreignLineAt;
  m.foreignLine = UnescapeBytes(faults.foreignLine, "--foreign-line");
  m.overflowAt = faults.overflowAt;
  m.overflowBytes = faults.overflowBytes;
  m.afterEndLine = UnescapeBytes(faults.afterEnd, "--after-end");
  m.echoDataLine = faults.echoLine;
  m.silent = faults.silent;
  DeviceFaults withoutCount = faults;
  withoutCount.faulty.reset();
  if (faults.faulty && withoutCount == DeviceFaults{}) throw ToolError(kFaultyNothing);
  return m;
}

void AddDeviceOptions(CLI::App& command, DeviceArguments& arguments) {
  command.footer(kDeviceFooter);
  command.add_option("--listen", arguments.listen,
                     "ADDR:PORT, :PORT or ADDR (default 127.0.0.1, an ephemeral port); with "
                     "--count N the devices take PORT to PORT+N-1");
  command.add_option("--data", arguments.dataDir,
                     "Folder that keeps the device's records between runs (with --count N "
                     "one folder 1..N in it per device)");
  command
      .add_option("--count", arguments.count,
                  "Run N devices on consecutive ports, e.g. --count 5; without a port in "
                  "--listen a free run between 10000 and 32767 is taken; every port is printed")
      ->check(WholeNumber(1, kMostDevices));
  command.add_option("--log", arguments.logPath,
                     "Append one JSON line per exchange to FILE, e.g. --log exchanges.jsonl");
  command
      .add_flag("--log-bytes", arguments.logBytes,
                "Put every byte received and sent in the --log lines (received, sent: bytes "
                "as U+0000-U+00FF; received_text, sent_text: GBK read as UTF-8)")
      ->needs(command.get_option("--log"));
  command
      .add_option("--idle-timeout", arguments.idleTimeoutSeconds,
                  "Close a connection on which nothing moved for this many seconds (default 10)")
      ->check(WholeNumber(1, 86400));

  DeviceFaults& faults = arguments.faults;
  command
      .add_option("--split-at", faults.splitAt,
                  "Cut the device's writes at these offsets of all it sends, e.g. --split-at 3,9")
      ->delimiter(',')
      ->check(WholeNumber(kMostPoints))
      ->group(kFaultGroup);
  command.add_flag("--trickle", faults.trickle, "Send every byte as its own write, e.g. --trickle")
      ->group(kFaultGroup);
  AddOptional(command, "--piece-pause", faults.piecePauseMs,
              "Milliseconds between the pieces of --split-at or --trickle (default 20), "
              "e.g. --piece-pause 100");
  command
      .add_option("--answer-delay", faults.answerDelayMs,
                  "Wait this many milliseconds before answering, e.g. --answer-delay 3000")
      ->check(WholeNumber(kMostPoints))
      ->group(kFaultGroup);
  AddOptional(command, "--close-after", faults.closeAfter,
              "Stop sending (orderly close) at point N, e.g. --close-after 2");
  AddOptional(command, "--reset-after", faults.resetAfter,
              "Reset the connection at point N, e.g. --reset-after 0");
  command.get_option("--close-after")->excludes(command.get_option("--reset-after"));
  AddOptional(command, "--foreign-line-at", faults.foreignLineAt,
              "Send a data line of another category at point N, e.g. --foreign-line-at 1");
  command
      .add_option("--foreign-line", faults.foreignLine,
                  "The line --foreign-line-at sends, e.g. --foreign-line 'TMT\\t1\\tx\\t\\r\\n'")
      ->needs(command.get_option("--foreign-line-at"))
      ->group(kFaultGroup);
  AddOptional(command, "--overflow-at", faults.overflowAt,
              "Send bytes without a line end at point N and then nothing, e.g. --overflow-at 0");
  command
      .add_option("--overflow-bytes", faults.overflowBytes,
                  "How many bytes --overflow-at sends (default 8192), e.g. --overflow-bytes 5000")
      ->needs(command.get_option("--overflow-at"))
      ->check(WholeNumber(kMostPoints))
      ->group(kFaultGroup);
  command
      .add_option("--after-end", faults.afterEnd,
                  "Bytes sent right behind the end line, e.g. --after-end 'PLU\\t9\\t\\r\\n'")
      ->group(kFaultGroup);
  AddOptional(command, "--echo-line", faults.echoLine,
              "Send the N-th data line of a download back, e.g. --echo-line 1");
  command.add_flag("--silent", faults.silent, "Accept and read, never answer, e.g. --silent")
      ->group(kFaultGroup);
  AddOptional(command, "--faulty", faults.faulty,
              "Only the first N connections of each device misbehave, e.g. --faulty 1");
}

}  // namespace yot::cli
