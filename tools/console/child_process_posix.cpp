// Child processes on POSIX systems: posix_spawn with pipes for standard
// output and standard error, the child in a process group of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "child_process.h"

// Starts a program with posix_spawn, its input empty and its output and errors on two pipes, and
// turns the result into lines, error text and an exit code. The constructor leaves the read ends
// and the process id in State; Finish drains both pipes and only then reaps the child. Interrupt
// may come from another thread meanwhile, so it shares a mutex with the step that records the end.
// The destructor runs whatever of this is still outstanding.
extern char** environ;

namespace yot::console {
namespace {

constexpr const char* kCannotStart = "cannot start ";

// Reads until end of file; a read cut short by a signal is repeated, while any other error ends
// the loop and keeps the text so far.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::mutex mutex;
  // Set under the mutex once the child is reaped: from then on its process id may belong to
  // another process and must not be signalled.
  bool ended = false;
  int exitCode = -1;
  std::string errorText;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& folder)
    : state_(std::make_unique<State>()) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error(kCannotStart + program);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error(kCannotStart + program);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added, so both copies must come before the closing of 3 and up,
  // which takes the pipes' original descriptors.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Nothing else of the console's: the connections of the browsers it serves
  // are not marked close-on-exec, and a child holding one would keep it open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program starts after this change of folder, so a relative `program` is looked up from
  // `folder`.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The console's own signal mask and handlers are not the child's.
  sigset_t none;
  // A child inherits the signal mask; with SIGINT blocked, as StopSignal leaves it, Interrupt
  // would have no effect.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without its flag, each attribute set above is ignored.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int failed =
      posix_spawn(&state_->pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the console held a write end itself, reading would never meet end of file and Finish
  // would hang.
  close(outPipe[1]);
  close(errPipe[1]);
  if (failed != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error(kCannotStart + program + ": " + std::strerror(failed));
  }
  state_->out = outPipe[0];
  state_->err = errPipe[0];
}

ChildProcess::~ChildProcess() {
  if (state_->pid > 0 && !state_->ended) {
    Interrupt();
    Finish([](const std::string&) {});
  }
  if (state_->out >= 0) close(state_->out);
  if (state_->err >= 0) close(state_->err);
}

int ChildProcess::Finish(const std::function<void(const std::string&)>& onLine) {
  if (state_->ended) return state_->exitCode;
  // Both pipes are drained at once: a child blocked on a full error pipe would never close its
  // output.
  std::thread errors([this] { state_->errorText = ReadAll(state_->err); });
  OutputLines lines;
  char buffer[8192];
  while (true) {
    const ssize_t n = read(state_->out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.Feed(buffer, static_cast<std::size_t>(n), onLine);
  }
  lines.End(onLine);
  errors.join();
  int status = 0;
  while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->ended = true;
  // A child ended by SIGINT (2) gives 130.
  state_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return state_->exitCode;
}

const std::string& ChildProcess::ErrorText() const { return state_->errorText; }

void ChildProcess::Interrupt() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->ended && state_->pid > 0) kill(state_->pid, SIGINT);
}

std::string OwnProgramPath() {
  char path[4096];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the program's own path");
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace yot::console
