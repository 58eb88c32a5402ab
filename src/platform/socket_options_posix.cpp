// Linux: keep-alive through SO_KEEPALIVE, TCP_KEEPIDLE and TCP_KEEPINTVL (in
// whole seconds, at least 1) with TCP_USER_TIMEOUT (milliseconds), errno
// codes.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "platform/socket_options.h"

namespace yot::platform {

namespace {

// Carries the socket interface over to setsockopt, getsockopt and errno, and adds the process
// calls for pauses, open files and processors. SetKeepAlive writes the probe times in whole
// seconds but the user time-out in milliseconds, and ReadSocketOptions turns the seconds back. A
// time therefore reads back rounded: 1500 ms is set as 1 s and read as 1000, and 200 ms also
// becomes 1 s, because the system refuses 0.
int WholeSeconds(std::uint32_t ms) { return ms < 1000 ? 1 : static_cast<int>(ms / 1000); }

// A refused read gives -1, the value SocketOptionValues uses for "cannot report".
int ReadInt(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

}  // namespace

int ErrorTimedOut() noexcept { return ETIMEDOUT; }
int ErrorHostNotFound() noexcept { return EADDRNOTAVAIL; }

bool IsPassingCloseCode(int code) noexcept {
  constexpr std::array kPassing = {
      ECONNREFUSED, ETIMEDOUT,   ECONNRESET, ECONNABORTED, EPIPE,
      EHOSTUNREACH, ENETUNREACH, ENETRESET,  ENETDOWN,
  };
  return std::find(kPassing.begin(), kPassing.end(), code) != kPassing.end();
}

int SocketErrorOf(int code) noexcept { return code; }

std::string SocketErrorText(int code) { return FileErrorText(code); }

std::string FileErrorText(int errnoValue) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text (maybe a static one), the XSI one 0.
  const auto result = strerror_r(errnoValue, buffer, sizeof buffer);
  // The const of result is part of its type, so the comparison is with char* const; plain char*
  // would never match.
  if constexpr (std::is_same_v<decltype(result), char* const>) {
    return result != nullptr ? std::string(result) : "system error " + std::to_string(errnoValue);
  } else {
    // NOLINTNEXTLINE(modernize-use-nullptr): the XSI strerror_r returns an int
    return result == 0 ? std::string(buffer) : "system error " + std::to_string(errnoValue);
  }
}

bool SetKeepAlive(NativeSocket socket, std::uint32_t idleMs, std::uint32_t intervalMs) noexcept {
  const int on = idleMs != 0 ? 1 : 0;
  if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
  // With keep-alive off, 0 gives the system's default back.
  const unsigned int userTimeout = on == 0 ? 0 : DeadLinkTimeoutMs(idleMs, intervalMs);
  // Set before the early return, so that switching off resets it too. Idle 30000 and interval 5000
  // give 30000 + 10 * 5000 = 80000 ms. The result is ignored because a system without the option
  // still counts as success.
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  if (on == 0) return true;
  const int idle = WholeSeconds(idleMs);
  const int interval = WholeSeconds(intervalMs);
  // When one of these is refused the answer is false, but keep-alive itself stays switched on.
  return setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

void DeferLocalPortChoice(NativeSocket socket) noexcept {
#if defined(IP_BIND_ADDRESS_NO_PORT)
  const int on = 1;
  setsockopt(socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#else
  (void)socket;
#endif
}

bool SetSendBufferSize(NativeSocket socket, int bytes) noexcept {
  return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool SetAbortiveClose(NativeSocket socket) noexcept {
  const linger abortive{1, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
}

SocketOptionValues ReadSocketOptions(NativeSocket socket) noexcept {
  SocketOptionValues values;
  values.keepAlive = ReadInt(socket, SOL_SOCKET, SO_KEEPALIVE);
  const int idle = ReadInt(socket, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = ReadInt(socket, IPPROTO_TCP, TCP_KEEPINTVL);
  // The -1 is passed on as it is; multiplied it would read as -1000.
  values.idleMs = idle < 0 ? -1 : idle * 1000;
  values.intervalMs = interval < 0 ? -1 : interval * 1000;
  // Linux reports twice the size that was set, as it counts its own bookkeeping.
  values.sendBuffer = ReadInt(socket, SOL_SOCKET, SO_SNDBUF);
  values.userTimeoutMs = ReadInt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT);
  return values;
}

void Pause(std::uint32_t ms) noexcept {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool RaiseOpenFileLimit(unsigned count) noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // A limit that is already high enough is left alone, so the call never lowers it.
  if (limit.rlim_cur >= count) return true;
  limit.rlim_cur = count;
  if (limit.rlim_max < count) limit.rlim_max = count;  // possible as root only
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
  // The refused attempt left its wanted values in the struct, so the real ones are read again and
  // the soft limit goes up to the hard one. With soft 1024, hard 4096 and count 10000, a process
  // without privileges ends at 4096 and gets false.
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= count;
}

unsigned ProcessorCount() noexcept {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the number is not known.
  return count == 0 ? 1 : count;
}

}  // namespace yot::platform
