// The yotsync command-line tool: a person's way to the library's main jobs
// (building download data files, reading uploaded ones, the declarations,
// the categories and their fields, simulated devices). Arguments are parsed
// by CLI11; every fault ends the tool with one line on stderr and a non-zero
// exit code.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "open_files.h"
#include "option_checks.h"
#include "retry_policy.h"
#include "serve_command.h"
#include "stop_signal.h"
#include "tool_support.h"
#include "yotsync.h"

namespace {

using yot::cli::kToolName;
constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    every device ok; build, parse: the file written\n"
    "  1    data refused (a value, a CSV syntax error, a line parse or download would\n"
    "       not take: before any device is contacted) or a device failed (download,\n"
    "       upload, clear; an upload file that cannot be written, a full disk included)\n"
    "  2    usage (an unknown subcommand or option, a bad value), or the tool's own\n"
    "       files: one that cannot be read or written (build -o, parse -o, --json, a\n"
    "       hosts file, standard output), two names of one file; out of memory\n"
    "  130  interrupted by Ctrl-C, SIGINT or SIGTERM (download, upload, clear: after the\n"
    "       summary; a second one quits at once)\n"
    "Every file a run writes (--json, each upload file's folder) and every file it\n"
    "reads is checked before the first device is contacted.\n"
    "Files the tool writes (build -o, parse -o, --json, each upload file) are complete\n"
    "or absent: written beside the target as .NAME.XXXXXX.tmp and renamed over it once\n"
    "whole (an upload file once its device finished); on any failure the target keeps\n"
    "its content (--keep-partial keeps what was written as FILE.partial). A target\n"
    "that is no regular file (-, /dev/stdout, a pipe) is written as a stream, after\n"
    "the whole result is known; when standard output carries data, every other line\n"
    "goes to standard error.\n"
    "download, upload and clear end with a summary: per device its result and, when it\n"
    "did not finish, the reason in words (the task error, the system's message for the\n"
    "close code, or the tool's own cut).\n"
    "--strict: build refuses values that read back different, parse exits 1 on any\n"
    "line that is not a record, download refuses lines it would not send.\n"
    "- is standard input for build --csv, parse's file and download's file (read whole\n"
    "and checked before any device is contacted), standard output for parse -o, --json\n"
    "and the file of an upload from one device.";

constexpr const char* kHostsHelp =
    "A file naming devices, one a line: ADDRESS[:PORT] and an optional name, # comments";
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

void PrintError(const std::string& message) {
  yot::cli::WriteOut(stderr, std::string(kToolName) + ": " + message + "\n");
}

int Run(int argc, char** argv) {
  using namespace yot::cli;
  CLI::App app{"yotsync " YOTSYNC_VERSION ": data files and devices of the YOTSYNC library",
               kToolName};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.set_version_flag("--version", YOTSYNC_VERSION);
  // A file argument such as /tmp/up.txt is a file on Windows too.
  app.allow_windows_style_options(false);

  BuildArguments build;
  CLI::App* buildCommand =
      app.add_subcommand("build",
                         "Build a download data file from a CSV file whose header "
                         "row holds field numbers (UTF-8, UTF-16 or GBK; the file is GBK)");
  buildCommand->add_option("--category", build.category, "Category tag (PLU, TMT, ...)")
      ->required();
  buildCommand->add_option("--csv", build.csvPath, "The CSV file; - for standard input")
      ->required();
  buildCommand->add_option("-o,--output", build.outputPath, "The download data file to write")
      ->required();
  buildCommand->add_flag("--strict", build.strict,
                         "Refuse a value that reads back different from the record");
  buildCommand->add_flag("--allow-duplicate-keys", build.allowDuplicateKeys,
                         "Keep rows of one sort key (the device keeps the last)");
  buildCommand->add_flag("--keep-partial", build.keepPartial, kKeepPartialHelp);
  buildCommand->add_option("--encoding", build.encoding, kBuildEncodingHelp);
  buildCommand->add_option("--delimiter", build.delimiter, kDelimiterHelp);

  ParseArguments parse;
  CLI::App* parseCommand =
      app.add_subcommand("parse",
                         "Print the records of an uploaded file, sub-items included (the "
                         "device's GBK as UTF-8, or as it is with --encoding gbk)");
  parseCommand->add_option("--category", parse.category, "Category tag (PLU, LAB, ...)")
      ->required();
  parseCommand->add_option("file", parse.filePath, "The uploaded file; - for standard input")
      ->required();
  parseCommand->add_option("--format", parse.format, "csv (the default), tsv or jsonl");
  parseCommand->add_option("-o,--output", parse.outputPath,
                           "The file to write (default: standard output)");
  parseCommand->add_flag("--strict", parse.strict, "Exit 1 when any line is not read as a record");
  parseCommand->add_flag("--keep-partial", parse.keepPartial, kKeepPartialHelp);
  parseCommand->add_flag("--header", parse.header,
                         "With --format csv: a first row of field numbers and no tag column, "
                         "so that yotsync build takes the file back");
  parseCommand->add_option("--encoding", parse.encoding, kParseEncodingHelp);

  bool eSection = false;
  bool cSection = false;
  CLI::App* constantsCommand =
      app.add_subcommand("constants",
                         "Print the code catalogue's declaration text (GBK; converted for a "
                         "terminal)");
  CLI::Option* eFlag = constantsCommand->add_flag("--e", eSection, "Only the E-language section");
  CLI::Option* cFlag = constantsCommand->add_flag("--c", cSection, "Only the two C sections");
  eFlag->excludes(cFlag);
  bool rawConstants = false;
  constantsCommand->add_flag("--raw", rawConstants, kRawHelp);

  DeviceArguments device;
  CLI::App* deviceCommand = app.add_subcommand(
      "device", "Run simulated devices in the foreground until Ctrl-C, faults on demand");
  AddDeviceOptions(*deviceCommand, device);

  CLI::App* categoriesCommand = app.add_subcommand(
      "categories", "List the category tags and what the library builds and parses of each");
  std::string fieldsTag;
  CLI::App* fieldsCommand = app.add_subcommand(
      "fields", "List the fields of a category's record: kind, limit, default, meaning");
  fieldsCommand->add_option("tag", fieldsTag, "Category tag (PLU, TMT, ...)")->required();

  ExchangeArguments exchange;
  const std::string hostHelp = "A device: HOST, HOST:PORT or [IPv6]:PORT (default port " +
                               std::to_string(kDefaultDevicePort) + "); repeat for several";
  const std::string timeoutHelp =
      "Cut a device's connection after this many seconds in which no line moved (default 30, "
      "0: never, at most 4294967)";
  auto addExchange = [&](const char* name, const char* description,
                         const char* fileHelp) -> CLI::App* {
    CLI::App* command = app.add_subcommand(name, description);
    command->add_option("--category", exchange.category, "Category tag (PLU, TMT, ...)")
        ->required();
    command->add_option("--host", exchange.hosts, hostHelp)->allow_extra_args(false);
    command->add_option("--hosts", exchange.hostsFiles, kHostsHelp)->allow_extra_args(false);
    command->add_option("--timeout", exchange.silenceTimeoutSeconds, timeoutHelp)
        ->check(WholeNumber(kMaxSilenceTimeoutSeconds));
    command->add_option("--parallel", exchange.parallel, kParallelHelp)
        ->check(WholeNumber(kMaxParallel));
    command->add_option("--retries", exchange.retry.retries, kRetriesHelp)
        ->check(WholeNumber(kMaxRetries));
    command->add_option("--retry-delay", exchange.retry.delaySeconds, kRetryDelayHelp)
        ->check(FiniteNumber(0.0, kMaxRetryDelaySeconds));
    command->add_option("--json", exchange.jsonPath, kJsonHelp);
    command->add_flag("--quiet", exchange.quiet, kQuietHelp);
    command->add_flag("--check", exchange.check, kCheckHelp);
    command->add_option("--failed-hosts", exchange.failedHostsPath, kFailedHostsHelp);
    if (fileHelp != nullptr) command->add_option("file", exchange.file, fileHelp)->required();
    return command;
  };
  CLI::App* downloadCommand = addExchange(
      "download", "Send a download data file to every device at once", "The download data file");
  downloadCommand->add_flag("--strict", exchange.strict,
                            "Refuse a file with lines of another category or unrecognised lines");
  CLI::App* uploadCommand =
      addExchange("upload", "Fetch a category's records from every device at once",
                  "The file to write; with several devices one file per device, STEM.LABEL.EXT "
                  "(LABEL the device's name or HOST_PORT)");
  uploadCommand->add_flag("--keep-partial", exchange.keepPartial, kKeepPartialHelp);
  CLI::App* clearCommand =
      addExchange("clear", "Clear a category on every device at once", nullptr);

  yot::console::ServeArguments serve;
  CLI::App* serveCommand = app.add_subcommand(
      "serve", "Serve the console in the browser: devices, files, runs and their history");
  yot::console::AddServeOptions(*serveCommand, serve);

  CheckArgumentNames(app, argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    PrintError(e.what());
    return kExitToolError;
  }

  if (*buildCommand) return RunBuild(build);
  if (*downloadCommand || *uploadCommand || *clearCommand) {
    exchange.kind = *downloadCommand ? ExchangeKind::kDownload
                    : *uploadCommand ? ExchangeKind::kUpload
                                     : ExchangeKind::kClear;
    return RunExchange(exchange);
  }
  if (*parseCommand) return RunParse(parse);
  if (*constantsCommand) {
    return RunConstants(eSection   ? ConstantSection::kELanguage
                        : cSection ? ConstantSection::kC
                                   : ConstantSection::kAll,
                        rawConstants);
  }
  if (*categoriesCommand) return RunCategories();
  if (*fieldsCommand) return RunFields(fieldsTag);
  if (*serveCommand) return yot::console::RunServe(serve);
  return RunDevice(device);
}

}  // namespace

int main(int argc, char** argv) {
  yot::cli::SetBinaryOutput();
  // A fleet run holds a connection and a file per device, the simulator a
  // listener and a connection: the stock soft limit would fail devices.
  yot::cli::RaiseOpenFileLimit();
#if defined(SIGXFSZ)
  // A write beyond the file-size limit (ulimit -f) fails with EFBIG, as on
  // a full disk, instead of killing the tool with its temporary files left
  // and no summary.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    const int code = Run(argc, argv);
    yot::cli::FinishStandardOutput();
    return code;
  } catch (const yot::cli::Interrupted& e) {
    PrintError(e.what());
    return yot::cli::kExitInterrupted;
  } catch (const yot::cli::DataRefused& e) {
    PrintError(e.what());
    return yot::cli::kExitRefused;
  } catch (const yot::cli::ToolError& e) {
    PrintError(e.what());
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
  } catch (const std::exception& e) {
    PrintError(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    PrintError("unexpected failure");
  }
  return yot::cli::kExitToolError;
}
