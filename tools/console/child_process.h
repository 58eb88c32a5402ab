// The yotsync tool started as a child of the console: the console runs the
// command line's own commands (build, parse, download, upload, clear), so a
// run in the browser is the command line's run, not a copy of it. Standard
// output and standard error are read through pipes as the child writes them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yot::console {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (without the program name) in its own
  // process group, so that a Ctrl-C at the console's terminal reaches only
  // the console, which then asks each child to stop once. Throws
  // std::runtime_error when it cannot be started.
  // `folder`: the child's working folder; empty for the console's own.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder = "");
  ~ChildProcess();  // waits for the child (after asking it to stop when still running)
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output line by line (without the line end) until the
  // child closes it, calling `onLine` for each; standard error is collected
  // on a thread of its own meanwhile. Then waits for the child and returns
  // its exit code (128 + the signal's number when a signal ended it).
  int Finish(const std::function<void(const std::string&)>& onLine);
  // What the child wrote to standard error; complete once Finish returned.
  const std::string& ErrorText() const;

  // Asks the child to stop as a Ctrl-C would: SIGINT, or Ctrl-Break to its
  // process group on Windows. Harmless once it has ended.
  void Interrupt();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Cuts what a child writes into lines without their line end (LF or CR LF),
// as the bytes arrive in pieces; both platforms' Finish read through it.
class OutputLines {
 public:
  template <typename OnLine>
  void Feed(const char* data, std::size_t length, const OnLine& onLine) {
    pending_.append(data, length);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = pending_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      onLine(line);
    }
    pending_.erase(0, start);
  }
  // The last line, when the output did not end with a line end.
  template <typename OnLine>
  void End(const OnLine& onLine) {
    if (!pending_.empty()) onLine(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

// The path of the running program, for starting the tool's own commands.
std::string OwnProgramPath();

}  // namespace yot::console
