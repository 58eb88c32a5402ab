// The device tests' blocking client over BSD sockets or Windows Sockets.
#include "support/blocking_client.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace yot::test {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
// Reads the calling thread's last socket error, so it has to run right after the failed call,
// before another socket call replaces the value.
bool WasReset() { return WSAGetLastError() == WSAECONNRESET; }
constexpr int kNoSignal = 0;
void CloseNative(Native s) { closesocket(s); }
constexpr int kShutdownSend = SD_SEND;

// Each client holds the socket layer for as long as it lives.
struct SocketLayer {
  SocketLayer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLayer() { WSACleanup(); }
};
#else
using Native = int;
constexpr Native kInvalid = -1;
// EPIPE counts too: once a reset has been reported by an earlier call, a later send on the same
// socket fails with EPIPE instead of ECONNRESET.
bool WasReset() { return errno == ECONNRESET || errno == EPIPE; }
// Without this flag, sending to a connection the peer has ended would raise SIGPIPE, which by
// default kills the whole test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
void CloseNative(Native s) { close(s); }
constexpr int kShutdownSend = SHUT_WR;
struct SocketLayer {};
#endif

Native AsNative(std::uintptr_t s) { return static_cast<Native>(s); }

// Waits until the socket is readable; false when the time is up.
bool WaitReadable(Native s, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  // A deadline already past would give select a negative time, which it rejects as invalid.
  if (left <= Clock::duration::zero()) return false;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  timeval tv{};
  // Whole seconds and the rest go into separate fields: 1500000 microseconds become tv_sec 1 and
  // tv_usec 500000.
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(us / 1000000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us % 1000000);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  return select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &tv) > 0;
}

}  // namespace

BlockingClient::BlockingClient(std::uint16_t port) {
  static_assert(sizeof(Native) <= sizeof(std::uintptr_t));
  // Built once, by the first client, and kept until the process exits; later clients share it.
  [[maybe_unused]] static SocketLayer layer;
  const Native s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalid) throw std::runtime_error("socket failed");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // The destructor does not run for a constructor that throws, so the socket has to be closed
    // here.
    CloseNative(s);
    throw std::runtime_error("connect failed");
  }
  socket_ = static_cast<std::uintptr_t>(s);
}

BlockingClient::~BlockingClient() { CloseNative(AsNative(socket_)); }

void BlockingClient::Send(std::string_view bytes) {
  // send may take only part of the bytes; the loop drops what was taken and offers the rest. Empty
  // input sends nothing.
  while (!bytes.empty()) {
    const auto n = send(AsNative(socket_), bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void BlockingClient::ShutdownSend() {
  shutdown(AsNative(socket_), kShutdownSend);
  // ReadAtLeast checks this flag: a probe sent after the shutdown would fail locally and make an
  // orderly end look like a reset.
  sendShut_ = true;
}

ReadResult BlockingClient::ReadToEnd(std::chrono::milliseconds timeout) {
  // The largest size_t is a count no read reaches, so only the connection's end, an error or the
  // deadline stops the loop.
  return ReadAtLeast(static_cast<std::size_t>(-1), timeout);
}

ReadResult BlockingClient::ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout) {
  ReadResult result;
  // One deadline covers all the waits together, so a peer that trickles bytes cannot stretch the
  // time.
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  // Reaching the count leaves end at its default, kTimeout. The result may hold more than asked
  // for: with count 10 and 25 bytes waiting, one recv returns all 25.
  while (result.bytes.size() < count) {
    if (!WaitReadable(AsNative(socket_), deadline)) {
      result.end = ReadEnd::kTimeout;
      return result;
    }
    const auto n = recv(AsNative(socket_), buffer, static_cast<int>(sizeof buffer), 0);
    if (n == 0) {
      // A peer that reset the connection refuses the probe; one that closed
      // in order takes it (its system answers the byte with a reset later).
      const char probe = 0;
      const bool refused = !sendShut_ && send(AsNative(socket_), &probe, 1, kNoSignal) < 0;
      result.end = refused && WasReset() ? ReadEnd::kReset : ReadEnd::kEof;
      return result;
    }
    if (n < 0) {
      result.end = WasReset() ? ReadEnd::kReset : ReadEnd::kError;
      return result;
    }
    result.pieces.emplace_back(buffer, static_cast<std::size_t>(n));
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace yot::test
