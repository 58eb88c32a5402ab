// Windows: keep-alive through SIO_KEEPALIVE_VALS (milliseconds) with
// TCP_MAXRT (whole seconds), WSA codes, and Sleep for pauses.
#include <winsock2.h>
// after winsock2.h, which it builds on
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/socket_options.h"

namespace yot::platform {

namespace {

// TCP_KEEPALIVE and TCP_KEEPINTVL (seconds), readable on current Windows;
// older systems and some emulations refuse them, which reads as -1.
constexpr int kTcpKeepIdleOption = 3;
constexpr int kTcpKeepIntervalOption = 17;
// TCP_MAXRT: how long unacknowledged data is retransmitted before the
// connection fails, in seconds. Not in every system's headers.
constexpr int kTcpMaxRetransmitTimeOption = 5;

// Reads one option as an int, or -1 when the system refuses it. The value starts at 0 so that an
// option that fills fewer bytes than a DWORD still reads correctly.
int ReadInt(NativeSocket socket, int level, int name) {
  DWORD value = 0;
  int size = sizeof value;
  if (getsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<char*>(&value),
                 &size) != 0) {
    return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

int ErrorTimedOut() noexcept { return WSAETIMEDOUT; }
int ErrorHostNotFound() noexcept { return WSAHOST_NOT_FOUND; }

bool IsPassingCloseCode(int code) noexcept {
  // ERROR_SEM_TIMEOUT is not in this list, so a completion code has to pass through SocketErrorOf
  // first: 121 becomes WSAETIMEDOUT and is then found.
  constexpr std::array kPassing = {
      WSAECONNREFUSED, WSAETIMEDOUT,   WSAECONNRESET, WSAECONNABORTED,
      WSAEHOSTUNREACH, WSAENETUNREACH, WSAENETRESET,  WSAENETDOWN,
  };
  return std::find(kPassing.begin(), kPassing.end(), code) != kPassing.end();
}

int SocketErrorOf(int code) noexcept { return code == ERROR_SEM_TIMEOUT ? WSAETIMEDOUT : code; }

std::string SocketErrorText(int code) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `text`, hence the cast of a pointer to a pointer. FORMAT_MESSAGE_IGNORE_INSERTS leaves marks
  // such as %1 as they are, since no arguments are passed for them.
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = size > 0 && text != nullptr ? std::string(text, size) : std::string();
  // The buffer came from the system and is given back with LocalFree, after its text was copied.
  if (text != nullptr) LocalFree(text);
  // "Access is denied.\r\n" loses its line end first and then the full stop. A message of nothing
  // but such characters ends up empty and gets the numbered text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

std::string FileErrorText(int errnoValue) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, errnoValue) != 0 || buffer[0] == '\0') {
    return "system error " + std::to_string(errnoValue);
  }
  return buffer;
}

bool SetKeepAlive(NativeSocket socket, std::uint32_t idleMs, std::uint32_t intervalMs) noexcept {
  // One call carries the switch and both times, in milliseconds and without rounding, so a refusal
  // is answered before TCP_MAXRT is touched.
  tcp_keepalive values{};
  values.onoff = idleMs != 0 ? 1 : 0;
  values.keepalivetime = idleMs;
  values.keepaliveinterval = intervalMs;
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
               &returned, nullptr, nullptr) != 0) {
    return false;
  }
  // Switching off ends here and leaves TCP_MAXRT with its earlier value.
  if (idleMs == 0) return true;
  // Whole seconds, rounded up so that it never ends a link before keep-alive.
  const DWORD seconds = static_cast<DWORD>((DeadLinkTimeoutMs(idleMs, intervalMs) + 999ull) / 1000);
  // Idle 30500 and interval 5000 give 80500 ms, and (80500 + 999) / 1000 = 81 s. The 999ull widens
  // the sum to 64 bits, so that a time-out near 2^32 - 1 does not wrap. The result is ignored, as
  // systems without the option keep their default.
  setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, kTcpMaxRetransmitTimeOption,
             reinterpret_cast<const char*>(&seconds), sizeof seconds);
  return true;
}

void DeferLocalPortChoice(NativeSocket) noexcept {}

bool SetSendBufferSize(NativeSocket socket, int bytes) noexcept {
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF,
                    reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

bool SetAbortiveClose(NativeSocket socket) noexcept {
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
                    reinterpret_cast<const char*>(&abortive), sizeof abortive) == 0;
}

SocketOptionValues ReadSocketOptions(NativeSocket socket) noexcept {
  SocketOptionValues values;
  values.keepAlive = ReadInt(socket, SOL_SOCKET, SO_KEEPALIVE);
  if (values.keepAlive > 1) values.keepAlive = 1;  // a BOOL may read back as any non-zero value
  const int idle = ReadInt(socket, IPPROTO_TCP, kTcpKeepIdleOption);
  const int interval = ReadInt(socket, IPPROTO_TCP, kTcpKeepIntervalOption);
  // Read in whole seconds, so a reported time is a multiple of 1000; -1 stays -1.
  values.idleMs = idle < 0 ? -1 : idle * 1000;
  values.intervalMs = interval < 0 ? -1 : interval * 1000;
  values.sendBuffer = ReadInt(socket, SOL_SOCKET, SO_SNDBUF);
  const int maxRetransmit = ReadInt(socket, IPPROTO_TCP, kTcpMaxRetransmitTimeOption);
  // Shows the rounding up of SetKeepAlive: 80500 ms was set as 81 s and reads as 81000.
  values.userTimeoutMs = maxRetransmit < 0 ? -1 : maxRetransmit * 1000;
  return values;
}

void Pause(std::uint32_t ms) noexcept { Sleep(ms); }

bool RaiseOpenFileLimit(unsigned) noexcept { return true; }

unsigned ProcessorCount() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Keeps the promise of at least 1.
  return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

}  // namespace yot::platform
