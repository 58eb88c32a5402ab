// Child processes for the tool's tests: posix_spawn on POSIX systems,
// CreateProcess on Windows (under Wine for the Win32 build), with the
// standard outputs redirected to files so that no pipe can fill up.
#include "support/tool_process.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Both ways of starting the tool on POSIX pass this on, so the child sees the same environment as
// the test program.
extern char** environ;
#endif

namespace yot::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Built from the running test program's own location, not the current folder, so tests can be
// started from anywhere: /build/tests gives /build/yotsync.
fs::path ToolPath() {
#if defined(_WIN32)
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return fs::path(std::string(self, length)).parent_path() / "yotsync.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "yotsync";
#endif
}

#if defined(_WIN32)
// One argument as the C runtime splits a command line: quoted, backslashes
// before a quote doubled.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  // Length of the run of backslashes read but not yet written; how many to write depends on the
  // character that follows.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, one pending backslash becomes 1 * 2 + 1 = 3: two stand for the backslash
    // itself and the third escapes the quote. Before any other character the run is written
    // unchanged.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // A run at the end stands before the closing quote, so it is doubled too; otherwise that quote
  // would be taken as part of the argument.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The handle is inheritable, and sharing for reading and writing lets Out() and Err() read the
// file while the tool still has it open. The caller closes it.
HANDLE OpenForChild(const fs::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle =
      CreateFileA(file.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + file.string());
  return handle;
}

HANDLE OpenInputForChild(const fs::path& file) {
  if (file.empty()) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileA(file.string().c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + file.string());
  return handle;
}
#else
// The child's side of a run with limits: only async-signal-safe calls
// between fork and exec.
[[noreturn]] void StartLimitedChild(const char* tool, char* const* argv, const char* input,
                                    const char* output, const char* error, const ToolSetup& setup) {
  if (setup.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                       static_cast<rlim_t>(setup.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // An ignored signal stays ignored across exec, so the default action is put back in case the
    // test program ignores this one.
    signal(SIGXFSZ, SIG_DFL);
  }
  if (setup.addressSpaceLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.addressSpaceLimit),
                       static_cast<rlim_t>(setup.addressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (setup.openFileSoftLimit >= 0) {
    rlimit limit{};
    // The current limits are read first, so that a setup giving just a soft limit keeps the hard
    // one.
    getrlimit(RLIMIT_NOFILE, &limit);
    if (setup.openFileHardLimit >= 0) limit.rlim_max = static_cast<rlim_t>(setup.openFileHardLimit);
    limit.rlim_cur = static_cast<rlim_t>(setup.openFileSoftLimit);
    // A soft limit above the hard one is refused; 126 tells that apart from the 127 of a failed
    // open or exec.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  const int in = open(input, O_RDONLY);
  const int out =
      open(output, O_WRONLY | O_CREAT | (setup.appendStandardOutput ? O_APPEND : O_TRUNC), 0600);
  const int err = open(error, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Must follow the dup2 calls: in, out and err normally lie in this range themselves, and just
  // their copies at 0 to 2 are to survive.
  close_range(3, ~0U, 0);  // the test's own sockets and files stay the test's
  execve(tool, argv, environ);
  // Reached when execve fails. _exit skips the exit handlers and stream buffers that fork copied
  // from the test program.
  _exit(127);
}
#endif

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& arguments, const fs::path& folder)
    : ToolProcess(arguments, folder, ToolSetup{}) {}

// The folder must already exist, since opening the output files creates no directories. When the
// start fails this throws with running_ still false.
ToolProcess::ToolProcess(const std::vector<std::string>& arguments, const fs::path& folder,
                         const ToolSetup& setup)
    : outFile_(setup.standardOutput.empty() ? folder / "tool-stdout.txt" : setup.standardOutput),
      errFile_(folder / "tool-stderr.txt") {
  const fs::path tool = ToolPath();
#if defined(_WIN32)
  std::string commandLine = Quote(tool.string());
  for (const std::string& argument : arguments) commandLine += " " + Quote(argument);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (setup.closedPipeOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reader, &out, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    // With the one reading end closed before the tool starts, its very first write to standard
    // output already fails.
    CloseHandle(reader);
  } else {
    out = OpenForChild(outFile_);
  }
  HANDLE err = OpenForChild(errFile_);
  // The arguments are UTF-8: the tool reads its command line as wide text.
  std::wstring wideCommandLine(
      static_cast<std::size_t>(MultiByteToWideChar(
          CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                      wideCommandLine.data(), static_cast<int>(wideCommandLine.size()));
  // The conversion was given an explicit length and so wrote no terminator, which CreateProcessW
  // needs, in a buffer it may modify.
  wideCommandLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE in = OpenInputForChild(setup.standardInput);
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(tool.wstring().c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  // The child has its own inherited handles; these are closed before the result is checked, so a
  // failed start releases them as well.
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + tool.string());
  CloseHandle(info.hThread);
  process_ = info.hProcess;
#else
  std::vector<std::string> argv{tool.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Filled only once argv is complete: a later insertion could move the strings and leave these
  // pointers dangling.
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const std::string input =
      setup.standardInput.empty() ? "/dev/null" : setup.standardInput.string();
  if (setup.fileSizeLimit >= 0 || setup.addressSpaceLimit >= 0 || setup.appendStandardOutput ||
      setup.openFileSoftLimit >= 0) {
    // Everything the child needs is built before the fork, so it allocates nothing. A tool that
    // cannot be executed shows here as exit code 127 from Wait, not as an exception.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + tool.string());
    if (pid_ == 0) {
      StartLimitedChild(tool.c_str(), pointers.data(), input.c_str(), outFile_.c_str(),
                        errFile_.c_str(), setup);
    }
    running_ = true;
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (setup.closedPipeOutput) {
    if (pipe(pipeEnds) != 0) throw std::runtime_error("cannot make a pipe");
    close(pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Standard input, output and error only: a child that inherited a test's
  // socket would keep its port taken after the test lets it go.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawn returns the error number itself, so any nonzero value means no child was started.
  const int failed = posix_spawn(&pid_, tool.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (failed != 0) throw std::runtime_error("cannot start " + tool.string());
#endif
  running_ = true;
}

ToolProcess::~ToolProcess() {
  if (running_) {
#if defined(_WIN32)
    TerminateProcess(static_cast<HANDLE>(process_), 255);
#else
    kill(pid_, SIGKILL);
#endif
    // After the kill, Wait collects the child, so no zombie stays behind; on Windows it still
    // needs the process handle, which is closed afterwards.
    Wait(10s);
  }
#if defined(_WIN32)
  if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
#endif
}

std::string ToolProcess::Out() const { return ReadBytes(outFile_); }
std::string ToolProcess::Err() const { return ReadBytes(errFile_); }

bool ToolProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again on each round, so a text the tool wrote in several pieces is
    // found too.
    if (Out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

#if !defined(_WIN32)
void ToolProcess::Signal(int signal) {
  // Once Wait has collected the child, its process id may belong to another program, so nothing is
  // sent then.
  if (running_) kill(pid_, signal);
}
#endif

bool ToolProcess::Interrupt() {
  if (!running_) return false;
#if defined(_WIN32)
  // A process started with CREATE_NEW_PROCESS_GROUP leads a group whose id is its own process id.
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(static_cast<HANDLE>(process_))) !=
         0;
#else
  return kill(pid_, SIGINT) == 0;
#endif
}

// The result is handed out once: running_ is cleared on each way out, and a further call returns
// -1 at once.
int ToolProcess::Wait(std::chrono::milliseconds timeout) {
  if (!running_) return -1;
#if defined(_WIN32)
  HANDLE process = static_cast<HANDLE>(process_);
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process, 255);
    // TerminateProcess only requests the end; this waits until the process is really gone.
    WaitForSingleObject(process, INFINITE);
    running_ = false;
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  running_ = false;
  return static_cast<int>(code);
#else
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Returns 0 while the child runs; once it has ended, the same call collects it and fills in
  // status.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      running_ = false;
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  running_ = false;
  // An exit with 3 gives 3, while an end by SIGKILL (9) gives 128 + 9 = 137, as a shell reports
  // it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

ToolRun RunTool(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
  return RunTool(arguments, ToolSetup{}, timeout);
}

ToolRun RunTool(const std::vector<std::string>& arguments, const ToolSetup& setup,
                std::chrono::milliseconds timeout) {
  // Declared before the tool so that it is destroyed after it: the process is gone before its
  // output folder is removed.
  TempFolder folder;
  ToolProcess tool(arguments, folder.Path(), setup);
  ToolRun run;
  run.exitCode = tool.Wait(timeout);
  // Read after Wait, so the output is complete. A file the test named itself is left unread:
  // /dev/full, for one, would yield zero bytes without end.
  run.out = setup.standardOutput.empty() ? tool.Out() : std::string();
  run.err = tool.Err();
  return run;
}

}  // namespace yot::test
