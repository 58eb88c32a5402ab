// A server in a forked child process (Linux only): it accepts on 127.0.0.1
// and holds every connection open, so that the server's ends of many
// connections count against the child's open-file limit, not the caller's.
#pragma once

#if !defined(_WIN32)
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "support/loopback_listener.h"

namespace yot::test {

// A server in a forked child: accepts on 127.0.0.1 and holds every
// connection open until the parent closes its end of the pipe.
class ChildHoldServer {
 public:
  ChildHoldServer() {
    const test::Listening listening = test::ListenOnLoopback(SOMAXCONN);
    listener_ = listening.fd;
    if (listener_ < 0 || pipe(pipe_) != 0) return;
    port_ = listening.port;
    child_ = fork();
    if (child_ == 0) HoldUntilParentLeaves();
    close(pipe_[0]);
    close(listener_);
  }
  ~ChildHoldServer() {
    if (child_ <= 0) return;
    close(pipe_[1]);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  std::uint16_t Port() const { return port_; }
  bool Running() const { return child_ > 0; }

 private:
  [[noreturn]] void HoldUntilParentLeaves() {
    close(pipe_[1]);
    pollfd fds[2] = {{listener_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) _exit(0);  // the parent closed the pipe or ended
      if (fds[0].revents & POLLIN) accept(listener_, nullptr, nullptr);  // kept open
    }
  }

  int listener_ = -1;
  int pipe_[2] = {-1, -1};
  pid_t child_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace yot::test
#endif
