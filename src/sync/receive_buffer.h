// The receive buffer of a connection (the bytes that arrived and were not
// yet consumed) and the agent's pool of them, with the table of slots in
// which the buffer of connection id lives at (id - 1) mod slot count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yotsync.h"

namespace yot::sync {

// The pull operations answer the header's YOT_PULL_RESULT_MAP codes.

class ReceiveBuffer {
 public:
  std::uint32_t ConnectionId() const noexcept { return connectionId_; }
  // The number of bytes queued, as a 32-bit signed count.
  int Length() const noexcept { return static_cast<int>(bytes_.size()); }
  const std::string& Bytes() const noexcept { return bytes_; }

  void Append(const std::uint8_t* data, int length);
  // Removes up to count bytes from the front.
  void Consume(std::size_t count);

  // The pull operations: a length of 0 or less does nothing and answers
  // YOT_PULL_DONE; fewer queued bytes than length answer YOT_PULL_SHORT.
  int Fetch(std::uint8_t* data, int length);
  int Peek(std::uint8_t* data, int length) const;
  int Reduce(int length);

  // A work area of the receive handler, kept with the buffer so that its
  // memory is reused from one receive event to the next.
  std::string& Scratch() noexcept { return scratch_; }

 private:
  friend class ReceiveBufferPool;
  void Reset(std::uint32_t connectionId);

  std::uint32_t connectionId_ = 0;
  std::string bytes_;
  std::string scratch_;
};

// Owned by the agent. Take and Give run in a connection's begin and close
// handlers, Find in the pull operations of host threads. With the engine's
// most connections as its slot count, a slot holds at most one open
// connection's buffer: the engine gives out no id whose slot an open
// connection holds (engine::SlotOf).
class ReceiveBufferPool {
 public:
  // Sets up the slot table; at the agent's start.
  void Prepare(std::uint32_t slotCount);
  // An empty buffer for the connection, put into its slot.
  ReceiveBuffer* Take(std::uint32_t connectionId);
  // Takes the buffer out of its slot and keeps it for reuse.
  void Give(ReceiveBuffer* buffer) noexcept;
  // The buffer of an open connection; null when its slot holds none.
  ReceiveBuffer* Find(std::uint32_t connectionId) const;
  // Releases every buffer and the table; after the agent has stopped.
  void Clear() noexcept;

 private:
  std::size_t SlotOf(std::uint32_t connectionId) const noexcept;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ReceiveBuffer>> slots_;  // the buffers in use
  std::vector<std::unique_ptr<ReceiveBuffer>> idle_;   // released ones kept for reuse
};

}  // namespace yot::sync
