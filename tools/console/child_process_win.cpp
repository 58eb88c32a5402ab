// Child processes on Windows: CreateProcess with pipes for standard output
// and standard error, the child in a process group of its own so that a
// Ctrl-Break can be sent to it alone.
#include <winsock2.h>
// windows.h after winsock2.h
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace yot::console {
namespace {

// Starts a program, passes its standard output on line by line, collects its standard error as one
// text and returns its exit code. The constructor launches the child, and Finish drains both pipes
// and then waits for the process. Interrupt may come from another thread while Finish blocks. The
// handles stay open in State until the destructor closes them.
constexpr const char* kCannotStart = "cannot start ";

// One argument as the C runtime splits a command line back into arguments.
std::string Quoted(const std::string& argument) {
  // An empty argument must become "" or it would vanish from the command line. Backslashes alone
  // need no quotes, as they are literal unless a quote follows.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b has one, so
    // three are written before the quote. Before other characters they stay as they are.
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string ReadAll(HANDLE handle) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

}  // namespace

struct ChildProcess::State {
  PROCESS_INFORMATION process{};
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  std::mutex mutex;
  bool ended = false;
  int exitCode = -1;
  std::string errorText;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& folder)
    : state_(std::make_unique<State>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0))
    throw std::runtime_error(kCannotStart + program);
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    throw std::runtime_error(kCannotStart + program);
  }
  // The child must inherit the write ends only, not the parent's read ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::string commandLine = Quoted(program);
  for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
  // The new group's id is the child's process id, which Interrupt relies on.
  const BOOL started = CreateProcessA(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &state_->process);
  // While the parent held a write end, ReadFile would never report the end of the output and
  // Finish would hang.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    throw std::runtime_error(kCannotStart + program);
  }
  state_->out = outRead;
  state_->err = errRead;
}

ChildProcess::~ChildProcess() {
  if (state_->process.hProcess != nullptr && !state_->ended) {
    Interrupt();
    Finish([](const std::string&) {});
  }
  if (state_->out) CloseHandle(state_->out);
  if (state_->err) CloseHandle(state_->err);
  if (state_->process.hThread) CloseHandle(state_->process.hThread);
  if (state_->process.hProcess) CloseHandle(state_->process.hProcess);
}

int ChildProcess::Finish(const std::function<void(const std::string&)>& onLine) {
  if (state_->ended) return state_->exitCode;
  // Both pipes are drained at once: a child blocked on a full error pipe would never close its
  // output.
  std::thread errors([this] { state_->errorText = ReadAll(state_->err); });
  OutputLines lines;
  char buffer[8192];
  DWORD n = 0;
  while (ReadFile(state_->out, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    lines.Feed(buffer, static_cast<std::size_t>(n), onLine);
  }
  lines.End(onLine);
  errors.join();
  WaitForSingleObject(state_->process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(state_->process.hProcess, &code);
  // Locked only now, so that Interrupt is not held up during the reading and waiting above.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->ended = true;
  state_->exitCode = static_cast<int>(code);
  return state_->exitCode;
}

// Empty until Finish has run, and complete once it returns.
const std::string& ChildProcess::ErrorText() const { return state_->errorText; }

void ChildProcess::Interrupt() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->ended && state_->process.hProcess != nullptr) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->process.dwProcessId);
  }
}

std::string OwnProgramPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short.
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("cannot find the program's own path");
  return std::string(path, n);
}

}  // namespace yot::console
