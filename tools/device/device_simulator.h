// A simulated retail device for tests and tools: a TCP server on a given
// address (port 0 for an ephemeral one) that speaks the device side of the
// exchange protocol, one exchange per connection, on its own thread. It keeps
// records per category, logs every exchange with the raw bytes on the wire,
// and can be told to misbehave in the ways a real device or network does.
//
//   DeviceSimulator device;                      // 127.0.0.1, ephemeral port
//   device.Seed(eDWL_PLU, "PLU\t1\t...\t\r\n");  // what an upload returns
//   Misbehaviour m;
//   m.splitAt = {5};
//   device.QueueMisbehaviour(m);                 // for the next connection
//   ... connect to device.Port() ...
//   device.WaitForEnded(1, 10s);
//   device.Exchanges()[0].received;              // the bytes on the wire
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "device_store.h"

namespace yot::device {

struct ExchangeLog;

struct DeviceOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port, see DeviceSimulator::Port
  // A connection on which nothing moves for this long is closed by the device.
  std::chrono::milliseconds idleTimeout{10000};
  // Keep every byte of an exchange in its log (the counts are always kept).
  bool recordBytes = true;
  // Called once per connection when it is gone (every byte of it logged),
  // with its number (1 for the first accepted) and its log, on the
  // simulator's thread or, for connections still open then, on Stop's
  // caller. The log's bytes go to this call: the simulator's own copy keeps
  // the counts only, so that a device that runs for long holds no traffic.
  std::function<void(std::size_t number, const ExchangeLog& log)> onEnded;
  // Records held from the first connection on, each a category and its
  // record lines as Seed takes them: a peer that connects the moment the
  // device listens (a host already retrying) finds them there.
  std::vector<std::pair<int, std::string>> records;
};

enum class Cut {
  kNone,
  kClose,  // orderly: the device stops sending (FIN), reads on until the peer closes
  kReset,  // abortive: SO_LINGER 0 and close, the peer sees a reset
};

// How the device misbehaves on one connection. Points in an exchange are
// counted in progress lines: the data lines received so far in a download,
// the record lines sent so far in an upload; 0 is right after the command
// line. A point beyond the end of the exchange takes effect just before the
// device's end line or clear confirmation.
struct Misbehaviour {
  // Byte offsets in everything the device sends on the connection at which a
  // write is cut; the next piece follows after piecePause.
  std::vector<std::size_t> splitAt;
  bool trickle = false;  // every byte its own write, piecePause apart
  std::chrono::milliseconds piecePause{20};

  // Before the answer's first byte. The device reads nothing meanwhile, so a
  // peer's close shows in the log once the pause is over.
  std::chrono::milliseconds answerDelay{0};

  Cut cut = Cut::kNone;
  std::size_t cutAfter = 0;

  // A data line of another category (foreignLine, or ForeignDataLine of the
  // exchange's category when empty), sent at that point.
  std::optional<std::size_t> foreignLineAt;
  std::string foreignLine;

  // At that point, overflowBytes bytes without CR LF; the device then sends
  // nothing more on the connection.
  std::optional<std::size_t> overflowAt;
  std::size_t overflowBytes = 0;

  // Bytes sent right after the end line, in the same write.
  std::string afterEndLine;
  // How the device ends the connection right after that write (kNone: it
  // waits for the peer to close).
  Cut cutAfterAnswer = Cut::kNone;

  // Sends the n-th received data line of a download (1 for the first) back
  // as soon as it arrives.
  std::optional<std::size_t> echoDataLine;

  bool silent = false;  // accepts and reads, never sends a byte
};

enum class ExchangeEnd {
  kOpen,          // the connection is still open
  kPeerClosed,    // the peer closed its side (orderly)
  kPeerFailed,    // a reset or another error on the connection
  kDeviceClosed,  // the device cut the connection in an orderly way (Cut::kClose)
  kDeviceReset,   // the device reset the connection (Cut::kReset)
  kIdleTimeout,   // nothing moved for DeviceOptions::idleTimeout
  kStopped,       // the simulator was stopped
};

// One connection's exchange as the device saw it.
struct ExchangeLog {
  int command = 0;  // code of the command line (eDWL_PLU, eUPL_PLU, eCLR_PLU), 0 if none came
  int category = 0;
  std::size_t linesReceived = 0;      // every complete line, empty ones included
  std::size_t dataLinesReceived = 0;  // a download's data lines of its category
  std::size_t linesSent = 0;          // records, foreign and echoed lines, the end line
                                      // (bytes after the end line and overflows are not lines)
  bool answered = false;              // the end line or clear confirmation went out
  ExchangeEnd end = ExchangeEnd::kOpen;
  std::size_t bytesReceived = 0;
  std::size_t bytesSent = 0;
  std::chrono::system_clock::time_point accepted{};
  std::chrono::system_clock::time_point ended{};  // when `end` was decided
  std::string received;  // every byte received, in order (DeviceOptions::recordBytes)
  std::string sent;      // every byte sent, in order
};

// The addresses a listener can take for `host`: a number address as it is
// (IPv4-mapped IPv6 as its IPv4 form), a host name (localhost) as the
// addresses it resolves to, in the resolver's order; empty when it does not
// resolve.
std::vector<std::string> ListenAddresses(const std::string& host);

class DeviceSimulator {
 public:
  // Binds, listens and starts serving; throws std::system_error when the
  // address cannot be bound.
  explicit DeviceSimulator(const DeviceOptions& options = {});
  ~DeviceSimulator();  // stops
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  std::uint16_t Port() const noexcept { return port_; }

  // Closes the listener and every connection and joins the thread. The log
  // and the records stay readable. Idempotent; call it from one thread.
  void Stop();

  // The misbehaviour of every later connection (the default: none).
  void SetMisbehaviour(Misbehaviour misbehaviour);
  // A misbehaviour for the next connection only; several queue up in order
  // and take precedence over SetMisbehaviour's.
  void QueueMisbehaviour(Misbehaviour misbehaviour);

  // Seeds records of a category as if downloaded: `lines` are record lines
  // ending in CR LF; lines of other categories are ignored. Returns the
  // number of data lines taken.
  std::size_t Seed(int category, std::string_view lines);
  // The stored records of a category in key order, each as its line bytes.
  std::vector<std::string> Records(int category) const;
  void ClearRecords(int category);

  // Every connection accepted so far, in order of acceptance.
  std::vector<ExchangeLog> Exchanges() const;
  // Waits until at least `count` connections have been accepted; false on time-out.
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` connections have ended; false on time-out.
  bool WaitForEnded(std::size_t count, std::chrono::milliseconds timeout) const;

  // Used by the connections, on the simulator's thread.
  struct Shared;

 private:
  class Server;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::future<void> ranOut_;  // ready once the thread's io_context has run out of work
};

}  // namespace yot::device
