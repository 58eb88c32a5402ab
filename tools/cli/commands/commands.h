// The subcommands of the yotsync tool, each a function that main calls once
// its arguments are parsed. Each returns the tool's exit code and throws
// ToolError for faults of the tool's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runs/fleet_run.h"
#include "runs/retry_policy.h"
#include "runs/targets.h"

namespace CLI {
class App;
}

namespace yot::cli {

struct BuildArguments {
  std::string category;  // tag
  std::string csvPath;   // "-": standard input
  std::string outputPath;
  bool strict = false;              // a value that reads back different is refused
  bool allowDuplicateKeys = false;  // records of one key are all kept
  bool keepPartial = false;
  std::string encoding = "auto";  // auto, utf-8 or gbk: the CSV's text
  std::string delimiter;          // empty: TAB for .tsv and UTF-16 files, else a comma
};
// A CSV file (header row of field numbers) into a download data file,
// written complete or not at all.
int RunBuild(const BuildArguments& arguments);

struct ParseArguments {
  std::string category;        // tag
  std::string filePath;        // "-": standard input
  std::string format = "csv";  // csv, tsv or jsonl
  std::string outputPath;      // empty or "-": standard output
  bool strict = false;         // a line that is no record refuses the file
  bool keepPartial = false;
  bool header = false;  // csv: a row of field numbers first, no tag column (build's input)
  std::string encoding = "utf-8";  // the output's texts: utf-8 (converted) or gbk (as they are)
};
// An uploaded file's records, sub-items included, on stdout or into a file.
int RunParse(const ParseArguments& arguments);

enum class ConstantSection { kAll, kELanguage, kC };
// The declaration text, or one section of it, on stdout: its GBK bytes to a
// file or pipe (and with `raw`), converted for a terminal.
int RunConstants(ConstantSection section, bool raw);

// How the simulated devices misbehave, as given on the command line. A
// point N counts progress lines: the data lines received in a download, the
// record lines sent in an upload; 0 is right after the command line.
struct DeviceFaults {
  std::vector<std::size_t> splitAt;  // byte offsets of everything sent
  bool trickle = false;
  std::optional<unsigned> piecePauseMs;  // default: the simulator's
  unsigned answerDelayMs = 0;
  std::optional<std::size_t> closeAfter;
  std::optional<std::size_t> resetAfter;
  std::optional<std::size_t> foreignLineAt;
  std::string foreignLine;  // with escapes (\t \r \n \\ \xHH); empty: another category's line
  std::optional<std::size_t> overflowAt;
  std::size_t overflowBytes = 8192;
  std::string afterEnd;  // with escapes
  std::optional<std::size_t> echoLine;
  bool silent = false;
  std::optional<unsigned> faulty;  // only the first N connections of each device misbehave
  bool operator==(const DeviceFaults&) const = default;
};

struct DeviceArguments {
  std::string listen;   // ADDR:PORT, :PORT or ADDR; empty for 127.0.0.1 and an ephemeral port
  std::string dataDir;  // empty: records are not kept between runs
  unsigned count = 1;   // devices on consecutive ports
  std::string logPath;  // empty: no JSON log
  bool logBytes = false;
  unsigned idleTimeoutSeconds = 10;
  DeviceFaults faults;
};
// The options of `yotsync device` on its subcommand, filling `arguments`.
void AddDeviceOptions(CLI::App& command, DeviceArguments& arguments);
// The device simulators in the foreground until SIGINT or SIGTERM (Ctrl-C).
int RunDevice(const DeviceArguments& arguments);

// The categories with what the library does with each.
int RunCategories();
// Every field of a category's record layout.
int RunFields(const std::string& tag);

struct ExchangeArguments {
  ExchangeKind kind = ExchangeKind::kDownload;
  std::string category;                 // tag
  std::vector<std::string> hosts;       // HOST[:PORT] or [IPv6][:PORT]
  std::vector<std::string> hostsFiles;  // hosts files: one device a line, with an optional name
  std::string file;                     // download: the data file; upload: the file or its pattern
  unsigned silenceTimeoutSeconds = 30;  // 0: never cut a silent connection
  bool keepPartial = false;             // upload: an unfinished file is kept as FILE.partial
  // download: lines the download leaves out refuse the file
  bool strict = false;
  bool replace = false;         // download: each device cleared first, then downloaded to
  std::size_t parallel = 0;     // exchanges open at once; 0: all
  RetryPolicy retry;            // attempts after a failure a retry can mend
  std::string jsonPath;         // the result document; "-" standard output; empty: none
  bool quiet = false;           // nothing but errors
  bool check = false;           // check the inputs and reach each device; send nothing
  std::string failedHostsPath;  // a hosts file of the devices that did not finish; empty: none
};
// The longest --timeout: the agent counts a connection's silence in 32-bit
// milliseconds.
constexpr unsigned kMaxSilenceTimeoutSeconds = 4294967;
// The largest --parallel (0: every device at once).
constexpr std::size_t kMaxParallel = 4294967295u;
// One exchange per device, at most `parallel` at once, failures a retry can
// mend tried again; progress and a summary on stdout, the result document
// with --json. Returns kExitOk only when every device finished its exchange
// (and every upload file is in place), kExitInterrupted after a stop request.
int RunExchange(const ExchangeArguments& arguments);

}  // namespace yot::cli
