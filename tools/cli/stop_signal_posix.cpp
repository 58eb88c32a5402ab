// StopSignal on POSIX systems: SIGINT and SIGTERM are blocked in every
// thread and taken synchronously with sigtimedwait, so no handler and no
// shared flag is needed.
#include <csignal>
#include <ctime>

#include "stop_signal.h"

namespace yot::cli {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignal::StopSignal() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignal::~StopSignal() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) {
  const sigset_t set = StopSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds.count());
  wait.tv_nsec = static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count());
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

}  // namespace yot::cli
