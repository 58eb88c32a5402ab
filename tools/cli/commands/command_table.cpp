// The table of the tool's subcommands: each one's options, bound to its own
// arguments, and its run.
#include "commands/command_table.h"

#include <CLI/CLI.hpp>
#include <array>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "io/option_checks.h"
#include "runs/retry_policy.h"
#include "serve_command.h"

namespace yot::cli {
namespace {

constexpr const char* kHostsHelp =
    "A file naming devices, one a line: ADDRESS[:PORT] and an optional name (in double "
    "quotes when it holds blanks, \"\" a quote inside), # comments; - for standard input";
constexpr const char* kParallelHelp =
    "Run at most N exchanges at once, the next device starting as one ends (0, the "
    "default: all at once)";
constexpr const char* kRetriesHelp =
    "Try a device again up to N times after a refused or timed-out connect, a reset, a "
    "dead link or a silence cut (default 0)";
constexpr const char* kRetryDelayHelp =
    "Seconds before the first retry, doubled for each next, with jitter (default 1)";
constexpr const char* kJsonHelp =
    "Write the result as one JSON document to FILE (- for standard output alone)";
constexpr const char* kQuietHelp = "Print nothing but errors";
constexpr const char* kCheckHelp =
    "Check every input and connect to each device, then close without a command: nothing is "
    "sent or written";
constexpr const char* kFailedHostsHelp =
    "Write a hosts file of the devices that did not finish, for a rerun with --hosts FILE";
constexpr const char* kDownloadAdds =
    "A download adds to what the device holds: a record of a key the device has replaces it,\n"
    "every other record stays (an item deleted from the sheet stays on the device). To make\n"
    "the device hold the file alone, clear the category first (yotsync clear).";
constexpr const char* kKeepPartialHelp =
    "On failure keep what was written as FILE.partial (FILE keeps its content)";

constexpr const char* kBuildEncodingHelp =
    "The CSV's text: auto (the default: a UTF-16 or UTF-8 byte-order mark, else UTF-8 when the "
    "whole file is UTF-8, else GBK as it is), utf-8 or gbk; UTF-8 and UTF-16 are converted to "
    "GBK, the devices' encoding";
constexpr const char* kDelimiterHelp =
    "The byte between fields: , (the default), tab (the default for .tsv and UTF-16 files, "
    "Excel's Unicode text), ; or another";
constexpr const char* kParseEncodingHelp =
    "The output's text: utf-8 (the default: the device's GBK converted, bytes that are no GBK "
    "shown as \\xHH and warned about) or gbk (the device's bytes as they are)";
constexpr const char* kRawHelp = "The declaration text's GBK bytes as they are, also to a terminal";

CommandRun AddBuild(CLI::App& command) {
  auto build = std::make_shared<BuildArguments>();
  command.add_option("--category", build->category, "Category tag (PLU, TMT, ...)")->required();
  command.add_option("--csv", build->csvPath, "The CSV file; - for standard input")->required();
  command.add_option("-o,--output", build->outputPath, "The download data file to write")
      ->required();
  command.add_flag("--strict", build->strict,
                   "Refuse a value that reads back different from the record, an empty cell "
                   "and a negative number in a field that takes none");
  command.add_flag("--allow-duplicate-keys", build->allowDuplicateKeys,
                   "Keep rows of one sort key (the device keeps the last)");
  command.add_flag("--keep-partial", build->keepPartial, kKeepPartialHelp);
  command.add_option("--encoding", build->encoding, kBuildEncodingHelp);
  command.add_option("--delimiter", build->delimiter, kDelimiterHelp);
  return [build] { return RunBuild(*build); };
}

CommandRun AddParse(CLI::App& command) {
  auto parse = std::make_shared<ParseArguments>();
  command.add_option("--category", parse->category, "Category tag (PLU, LAB, ...)")->required();
  command.add_option("file", parse->filePath, "The uploaded file; - for standard input")
      ->required();
  command.add_option(
      "--format", parse->format,
      "csv (the default), tsv or jsonl; tsv writes a backslash as \\\\ and a tab, CR, LF "
      "as \\t, \\r, \\n");
  command.add_option("-o,--output", parse->outputPath,
                     "The file to write (default: standard output)");
  command.add_flag("--strict", parse->strict, "Exit 1 when any line is not read as a record");
  command.add_flag("--keep-partial", parse->keepPartial, kKeepPartialHelp);
  command.add_flag("--header", parse->header,
                   "With --format csv: a first row of field numbers and no tag column, "
                   "so that yotsync build takes the file back");
  command.add_option("--encoding", parse->encoding, kParseEncodingHelp);
  return [parse] { return RunParse(*parse); };
}

CommandRun AddConstants(CLI::App& command) {
  struct Sections {
    bool e = false;
    bool c = false;
    bool raw = false;
  };
  auto sections = std::make_shared<Sections>();
  CLI::Option* eFlag = command.add_flag("--e", sections->e, "Only the E-language section");
  CLI::Option* cFlag = command.add_flag("--c", sections->c, "Only the two C sections");
  eFlag->excludes(cFlag);
  command.add_flag("--raw", sections->raw, kRawHelp);
  return [sections] {
    return RunConstants(sections->e   ? ConstantSection::kELanguage
                        : sections->c ? ConstantSection::kC
                                      : ConstantSection::kAll,
                        sections->raw);
  };
}

CommandRun AddDevice(CLI::App& command) {
  auto device = std::make_shared<DeviceArguments>();
  AddDeviceOptions(command, *device);
  return [device] { return RunDevice(*device); };
}

CommandRun AddCategories(CLI::App&) {
  return [] { return RunCategories(); };
}

CommandRun AddFields(CLI::App& command) {
  auto tag = std::make_shared<std::string>();
  command.add_option("tag", *tag, "Category tag (PLU, TMT, ...)")->required();
  return [tag] { return RunFields(*tag); };
}

// The options download, upload and clear share; `fileHelp` null: no file.
std::shared_ptr<ExchangeArguments> AddExchange(CLI::App& command, ExchangeKind kind,
                                               const char* fileHelp) {
  auto exchange = std::make_shared<ExchangeArguments>();
  exchange->kind = kind;
  const std::string hostHelp = "A device: HOST, HOST:PORT or [IPv6]:PORT (default port " +
                               std::to_string(kDefaultDevicePort) + "); repeat for several";
  const std::string timeoutHelp =
      "Cut a device's connection after this many seconds in which no line moved (default 30, "
      "0: never, at most 4294967)";
  command.add_option("--category", exchange->category, "Category tag (PLU, TMT, ...)")->required();
  command.add_option("--host", exchange->hosts, hostHelp)
      ->allow_extra_args(false)
      ->check(DeviceAddress());
  command.add_option("--hosts", exchange->hostsFiles, kHostsHelp)->allow_extra_args(false);
  command.add_option("--timeout", exchange->silenceTimeoutSeconds, timeoutHelp)
      ->check(WholeNumber(kMaxSilenceTimeoutSeconds));
  command.add_option("--parallel", exchange->parallel, kParallelHelp)
      ->check(WholeNumber(kMaxParallel));
  command.add_option("--retries", exchange->retry.retries, kRetriesHelp)
      ->check(WholeNumber(kMaxRetries));
  command.add_option("--retry-delay", exchange->retry.delaySeconds, kRetryDelayHelp)
      ->check(FiniteNumber(0.0, kMaxRetryDelaySeconds));
  command.add_option("--json", exchange->jsonPath, kJsonHelp);
  command.add_flag("--quiet", exchange->quiet, kQuietHelp);
  command.add_flag("--check", exchange->check, kCheckHelp);
  command.add_option("--failed-hosts", exchange->failedHostsPath, kFailedHostsHelp);
  if (fileHelp != nullptr) command.add_option("file", exchange->file, fileHelp)->required();
  return exchange;
}

CommandRun AddDownload(CLI::App& command) {
  auto exchange = AddExchange(command, ExchangeKind::kDownload, "The download data file");
  command.footer(kDownloadAdds);
  command.add_flag("--strict", exchange->strict,
                   "Refuse a file with lines of another category or unrecognised lines");
  command.add_flag("--replace", exchange->replace,
                   "Clear the category on each device first, then download: a device whose "
                   "clear fails is not downloaded to; one whose download fails after its clear "
                   "holds none of the category's records");
  return [exchange] { return RunExchange(*exchange); };
}

CommandRun AddUpload(CLI::App& command) {
  auto exchange =
      AddExchange(command, ExchangeKind::kUpload,
                  "The file to write; with several devices one file per device, STEM.LABEL.EXT "
                  "(LABEL the device's name or HOST_PORT)");
  command.add_flag("--keep-partial", exchange->keepPartial, kKeepPartialHelp);
  return [exchange] { return RunExchange(*exchange); };
}

CommandRun AddClear(CLI::App& command) {
  auto exchange = AddExchange(command, ExchangeKind::kClear, nullptr);
  return [exchange] { return RunExchange(*exchange); };
}

CommandRun AddServe(CLI::App& command) {
  auto serve = std::make_shared<console::ServeArguments>();
  console::AddServeOptions(command, *serve);
  return [serve] { return console::RunServe(*serve); };
}

const std::array kCommands{
    Command{"build",
            "Build a download data file from a CSV file whose header "
            "row holds field numbers (UTF-8, UTF-16 or GBK; the file is GBK)",
            AddBuild},
    Command{"parse",
            "Print the records of an uploaded file, sub-items included (the "
            "device's GBK as UTF-8, or as it is with --encoding gbk)",
            AddParse},
    Command{"constants",
            "Print the code catalogue's declaration text (GBK; converted for a "
            "terminal)",
            AddConstants},
    Command{"device", "Run simulated devices in the foreground until Ctrl-C, faults on demand",
            AddDevice},
    Command{"categories", "List the category tags and what the library builds and parses of each",
            AddCategories},
    Command{"fields", "List the fields of a category's record: kind, limit, default, meaning",
            AddFields},
    Command{"download", "Send a download data file to every device at once", AddDownload},
    Command{"upload", "Fetch a category's records from every device at once", AddUpload},
    Command{"clear", "Clear a category on every device at once", AddClear},
    Command{"serve", "Serve the console in the browser: devices, files, runs and their history",
            AddServe},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace yot::cli
