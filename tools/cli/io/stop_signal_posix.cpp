// StopSignal on POSIX systems: a handler for SIGINT and SIGTERM counts the
// request and wakes Wait through a pipe; the second request removes the
// quit files and ends the process with _exit, both safe in a handler.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "io/stop_signal.h"
#include "io/stop_signal_state.h"

namespace yot::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

struct Installed {
  int wake[2] = {-1, -1};  // read end, write end
  struct sigaction previous[2] = {};
};

Installed& Current() {
  static Installed installed;
  return installed;
}

void OnStopSignal(int) {
  const int saved = errno;
  if (stop_state::NoteRequest() >= 2) {
    stop_state::RemoveQuitFiles(stop_state::RemoveQuitFile);
    _exit(kExitInterrupted);
  }
  const char byte = 1;
  if (write(Current().wake[1], &byte, 1) < 0) {
    // The pipe is full: Wait wakes anyway, the request is counted.
  }
  errno = saved;
}

}  // namespace

void stop_state::RemoveQuitFile(const char* path) { unlink(path); }

StopSignal::StopSignal() {
  Installed& installed = Current();
  if (pipe(installed.wake) == 0) {
    for (int fd : installed.wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &installed.previous[i]);
  }
}

StopSignal::~StopSignal() {
  Installed& installed = Current();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &installed.previous[i], nullptr);
  }
  for (int& fd : installed.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  stop_state::ClearState();
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) {
  if (StopRequested()) return true;
  pollfd wake{Current().wake[0], POLLIN, 0};
  if (poll(&wake, 1, static_cast<int>(timeout.count())) > 0) {
    char bytes[16];
    while (read(wake.fd, bytes, sizeof bytes) > 0) {
    }
  }
  return StopRequested();
}

}  // namespace yot::cli
