// Runs the yotsync tool (the program beside the running test program) as a
// real child process, its stdout and stderr going to files of a temporary
// folder; on POSIX systems it can be signalled, as a person's Ctrl-C would.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace yot::test {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// What a test sets up around one run of the tool.
struct ToolSetup {
  std::filesystem::path standardInput;   // empty: no input
  std::filesystem::path standardOutput;  // empty: captured (Out()); else this file, e.g. /dev/full
  bool appendStandardOutput = false;     // POSIX: standardOutput opened as a shell's >> does
  // Standard output a pipe whose reader has gone before the tool starts, as
  // after `... | head` ends (standardOutput is then ignored).
  bool closedPipeOutput = false;
  // POSIX systems: limits set in the child before the tool starts (-1: none).
  // SIGXFSZ keeps its default action (ending the process), as in a shell:
  // the tool itself must make a write beyond the limit an error.
  long long fileSizeLimit = -1;
  long long addressSpaceLimit = -1;
  // The open-file limit, soft and hard (-1: the hard one stays), as `ulimit
  // -Sn` and `ulimit -Hn` set it.
  long long openFileSoftLimit = -1;
  long long openFileHardLimit = -1;
};

class ToolProcess {
 public:
  // Starts the tool with `arguments`; its output goes to files in `folder`.
  // On Windows the tool gets a process group of its own, for Interrupt.
  ToolProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder);
  ToolProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
              const ToolSetup& setup);
  ~ToolProcess();  // kills a tool that is still running and waits for it
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  std::string Out() const;  // what the tool has written to stdout so far
  std::string Err() const;
  // Waits until stdout holds `text`; false when the time is up or the tool ended.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);
#if !defined(_WIN32)
  void Signal(int signal);
#endif
  // A person's Ctrl-C: SIGINT on POSIX systems, Ctrl-Break to the tool's
  // process group on Windows (the console event Ctrl-C cannot be sent to a
  // single group). False when it could not be sent: Wine run without a
  // terminal gives its programs no console that takes control events.
  bool Interrupt();
  // The exit code, or -1 (the tool is killed) when the time is up.
  int Wait(std::chrono::milliseconds timeout);

 private:
  std::filesystem::path outFile_;
  std::filesystem::path errFile_;
  bool running_ = false;
#if defined(_WIN32)
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

// Runs the tool to its end (at most `timeout`) in a folder of its own.
ToolRun RunTool(const std::vector<std::string>& arguments,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
ToolRun RunTool(const std::vector<std::string>& arguments, const ToolSetup& setup,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace yot::test
