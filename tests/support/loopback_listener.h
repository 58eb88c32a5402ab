// A listening TCP socket on 127.0.0.1 at an ephemeral port, for the tests and
// benches that play a device's or a receiver's end with plain sockets
// (POSIX systems only).
#pragma once

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace yot::test {

struct Listening {
  int fd = -1;             // -1: none (errno says why)
  std::uint16_t port = 0;  // the port it listens on
};

// Opens, binds to 127.0.0.1 at a port the system picks, and listens with
// `backlog`; the caller owns and closes the descriptor.
inline Listening ListenOnLoopback(int backlog) {
  Listening listening;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return listening;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return listening;
  }
  listening.fd = fd;
  listening.port = ntohs(address.sin_port);
  return listening;
}

}  // namespace yot::test
#endif
