// The socket and thread details that differ between Windows and Linux: the
// keep-alive option calls, the send buffer option, the platform's own error
// codes, sleeping and the processor count. The engine and the agent reach the
// operating system for these only through here.
#pragma once

#include <cstdint>
#include <string>

namespace yot::platform {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// Whether a socket can be waited on until it takes more bytes at a cost like
// that of any other completion: so on Linux (the reactor), not on Windows,
// where completions come from overlapped operations and a wait needs a
// reactor thread of its own; there an asynchronous write sends what the
// socket did not take at once.
#if defined(_WIN32)
inline constexpr bool kWaitsForWritable = false;
#else
inline constexpr bool kWaitsForWritable = true;
#endif

// The code a close reports when an event handler failed (the Windows code
// for a cancelled operation, on both).
constexpr int kErrorCancelled = 1223;

// The platform's code for a connect that did not finish in time, and for an
// address that did not resolve (errno values on Linux, WSA codes on Windows).
int ErrorTimedOut() noexcept;
int ErrorHostNotFound() noexcept;

// Whether a close code is one the network or a device passing through a
// restart gives, a failure that a new connection may not meet again: a
// refused or timed-out connect, a reset, aborted or broken connection, an
// unreachable host or network, a network that was reset or went down. Not an
// orderly close (0), the library's own end (kErrorCancelled) nor an address
// that did not resolve.
bool IsPassingCloseCode(int code) noexcept;

// The system's message for a close code (a socket error: strerror on Linux,
// FormatMessage on Windows, without its trailing line end and full stop),
// and for a C library errno value of a failed file operation (the C
// library's strerror on both). "system error N" when the system has none.
std::string SocketErrorText(int code);
std::string FileErrorText(int errnoValue);

// The socket error number for a code that a socket operation completed
// with. On Windows a dead link's time-out can complete as ERROR_SEM_TIMEOUT
// (121, the code Wine gives a keep-alive time-out), which is WSAETIMEDOUT;
// every other code, and every code on Linux, is returned unchanged.
int SocketErrorOf(int code) noexcept;

// How long a connection with keep-alive may go without any answer from its
// peer before it ends: the idle time and ten probe intervals (milliseconds,
// at most 2^32 - 1).
constexpr std::uint32_t kDeadLinkProbes = 10;
constexpr std::uint32_t DeadLinkTimeoutMs(std::uint32_t idleMs, std::uint32_t intervalMs) noexcept {
  const std::uint64_t ms = std::uint64_t{idleMs} + std::uint64_t{kDeadLinkProbes} * intervalMs;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

// Switches TCP keep-alive on with the given idle time and probe interval
// (milliseconds), or off when idleMs is 0. Returns false when the system
// refused.
//
// Keep-alive probes only a connection with nothing unacknowledged: while sent
// data waits for its acknowledgement the system retransmits for a quarter of
// an hour or more. So with keep-alive on, the connection's user time-out
// (TCP_USER_TIMEOUT on Linux, TCP_MAXRT on Windows) is set to
// DeadLinkTimeoutMs as well, and a dead link ends within that time in either
// case with the system's time-out code (ETIMEDOUT, WSAETIMEDOUT). Switching
// keep-alive off gives Linux its default user time-out back and leaves
// Windows' as it is. A system without the option keeps its default, which
// does not count as a refusal.
bool SetKeepAlive(NativeSocket socket, std::uint32_t idleMs, std::uint32_t intervalMs) noexcept;

// Before binding a local address with port 0 for an outgoing connection:
// lets the system pick the port at connect rather than at bind, where the
// search for a free port is slow and stricter. Nothing where unsupported.
void DeferLocalPortChoice(NativeSocket socket) noexcept;

// Sets SO_SNDBUF. Returns false when the system refused.
bool SetSendBufferSize(NativeSocket socket, int bytes) noexcept;

// Makes the socket's next close abortive: SO_LINGER on with a time of 0, so
// that the close discards what the system still holds to send and resets
// the connection, rather than delivering it in order behind the close.
// Returns false when the system refused (the close then stays orderly).
bool SetAbortiveClose(NativeSocket socket) noexcept;

// What the system reports for a socket's keep-alive, user time-out and send
// buffer; a value that the system cannot report is -1.
struct SocketOptionValues {
  int keepAlive = -1;      // SO_KEEPALIVE: 0 or 1
  int idleMs = -1;         // keep-alive idle time
  int intervalMs = -1;     // keep-alive probe interval
  int sendBuffer = -1;     // SO_SNDBUF as the system reports it
  int userTimeoutMs = -1;  // the user time-out; 0: the system's default
};
SocketOptionValues ReadSocketOptions(NativeSocket socket) noexcept;

// Blocks the calling thread for the given time.
void Pause(std::uint32_t ms) noexcept;

// Raises the calling process's limit of open files (sockets) to at least
// count where the system allows it; true when the limit is now at least count.
// Windows has no such limit and answers true.
bool RaiseOpenFileLimit(unsigned count) noexcept;

// The number of processors the system reports, at least 1.
unsigned ProcessorCount() noexcept;

}  // namespace yot::platform
