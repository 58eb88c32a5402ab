// The yotsync command-line tool: a person's way to the library's main jobs
// (building download data files, reading uploaded ones, the declarations,
// the categories and their fields, simulated devices). Arguments are parsed
// by CLI11; every fault ends the tool with one line on stderr and a non-zero
// exit code.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>
#else
#include <sys/resource.h>
#endif
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "io/option_checks.h"
#include "io/path_text.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace {

using yot::cli::kToolName;
constexpr const char* kLibraryVersion = " (library ";
constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    every device ok; build, parse: the file written\n"
    "  1    data refused (a value, a CSV syntax error, a line parse or download would\n"
    "       not take: before any device is contacted) or a device failed (download,\n"
    "       upload, clear; an upload file that cannot be written, a full disk included)\n"
    "  2    usage (an unknown subcommand or option, a bad value, an address that is\n"
    "       none: --host 256.1.1.1, a port out of range), or the tool's own files: one\n"
    "       that cannot be read or written (build -o, parse -o, --json, a hosts file,\n"
    "       standard output), two names of one file (- included: build --csv - -o a.csv\n"
    "       < a.csv), two results on standard output (upload --json - -); out of memory\n"
    "  130  interrupted by Ctrl-C, SIGINT or SIGTERM (download, upload, clear: after the\n"
    "       summary; a second one quits at once, writing no summary and no --json)\n"
    "  141  standard output's reader ended first (parse ... | head): no word (Windows;\n"
    "       on Linux SIGPIPE ends the tool, which a shell reports as 141)\n"
    "device and serve run until Ctrl-C, SIGINT or SIGTERM stops them: that is their\n"
    "normal end, with exit code 0 (a service manager's stop is no failure).\n"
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
    "--strict: build refuses values that read back different, empty number cells and\n"
    "negative numbers in fields that take none, parse exits 1 on any\n"
    "line that is not a record, download refuses lines it would not send.\n"
    "- is standard input for build --csv, parse's file and download's file (read whole\n"
    "and checked before any device is contacted), standard output for parse -o, --json\n"
    "and the file of an upload from one device.";
// The end of each subcommand's help: the block above is said once.
constexpr const char* kSeeTopHelp = "Exit codes and how files are written: yotsync --help";
constexpr const char* kNoSubcommand = "name a subcommand: ";
constexpr const char* kSeeHelp = " (yotsync --help tells what each does)";

// The line is put together first and handed to WriteOut in one call, prefix and newline included.
void PrintError(const std::string& message) {
  yot::cli::WriteOut(stderr, std::string(kToolName) + ": " + message + "\n");
}

int Run(int argc, char** argv) {
  using namespace yot::cli;
  CLI::App app{"yotsync " YOTSYNC_VERSION ": data files and devices of the YOTSYNC library",
               kToolName};
  app.require_subcommand(1);
  // The tool's version and the version of the library it loaded, which is
  // another file and may have been replaced by one of another version.
  app.set_version_flag("--version",
                       std::string(YOTSYNC_VERSION) + kLibraryVersion + YOT_GetVersion() + ")");
  // A file argument such as /tmp/up.txt is a file on Windows too.
  app.allow_windows_style_options(false);

  std::vector<std::pair<CLI::App*, CommandRun>> runs;
  for (const Command& command : Commands()) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.description);
    runs.emplace_back(subcommand, command.addOptions(*subcommand));
    const std::string own = subcommand->get_footer();
    subcommand->footer(own.empty() ? kSeeTopHelp : own + "\n\n" + kSeeTopHelp);
  }
  app.footer(kExitCodes);

  CheckArgumentNames(app, argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    if (!app.get_subcommands().empty()) {
      PrintError(e.what());
      return kExitToolError;
    }
    std::string names;
    for (const Command& command : Commands())
      names += (names.empty() ? "" : ", ") + std::string(command.name);
    PrintError(kNoSubcommand + names + kSeeHelp);
    return kExitToolError;
  } catch (const CLI::ParseError& e) {
    PrintError(e.what());
    return kExitToolError;
  }

  for (const auto& [subcommand, run] : runs) {
    if (*subcommand) return run();
  }
  return kExitToolError;
}

// Raises the soft limit of open files to the hard one (the C library's
// streams to their most on Windows). A fleet run raises it by itself in the
// library; the simulator's listeners and connections need it too.
void RaiseOpenFileLimit() {
#if defined(_WIN32)
  _setmaxstdio(2048);
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

#if defined(_WIN32)
// The arguments as UTF-8, read from the wide command line: the narrow argv
// holds the ANSI code page's form, which has no Chinese name under 1252.
class Utf8Arguments {
 public:
  Utf8Arguments(int& argc, char**& argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;
    try {
      for (int i = 0; i < count; ++i) texts_.push_back(yot::cli::Utf8OfWide(wide[i]));
    } catch (...) {
      LocalFree(wide);
      throw;
    }
    LocalFree(wide);
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    argc = count;
    argv = pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  const Utf8Arguments utf8Arguments(argc, argv);
#endif
  yot::cli::SetBinaryOutput();
  // A fleet run holds a connection and a file per device, the simulator a
  // listener and a connection: the stock soft limit would fail devices.
  RaiseOpenFileLimit();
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
  } catch (const yot::cli::ReaderGone&) {
    // `... | head`: what the reader wanted it has; nothing to say.
    return yot::cli::kExitReaderGone;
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
