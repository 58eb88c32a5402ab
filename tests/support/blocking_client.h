// A plain blocking TCP client for the device tests: connects to 127.0.0.1,
// sends bytes and reads with a time-out on every wait, telling an orderly
// end from a reset (under Wine a reset reads as an orderly end, so an end is
// checked with a probe byte while the client's sending side is open).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yot::test {

enum class ReadEnd { kEof, kReset, kError, kTimeout };

struct ReadResult {
  std::string bytes;                // everything read, in order
  std::vector<std::string> pieces;  // what each read returned
  ReadEnd end = ReadEnd::kTimeout;
};

class BlockingClient {
 public:
  explicit BlockingClient(std::uint16_t port);  // throws std::runtime_error
  ~BlockingClient();
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  void Send(std::string_view bytes);  // throws on failure
  void ShutdownSend();
  // Reads until the peer ends the connection or `timeout` has passed in all.
  ReadResult ReadToEnd(std::chrono::milliseconds timeout);
  // Reads until `count` bytes have come, the connection ends or the time is up.
  ReadResult ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout);

 private:
  std::uintptr_t socket_;
  bool sendShut_ = false;
};

}  // namespace yot::test
