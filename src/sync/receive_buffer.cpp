// Receive buffers: a byte queue per open connection and the pool that lends
// them out, with the slot table the pull operations look them up in.
#include "sync/receive_buffer.h"

#include <cstring>

namespace yot::sync {

namespace {

// Released buffers kept for the next connections; more are freed.
constexpr std::size_t kMaxIdleBuffers = 256;
// A buffer that grew beyond this (a long unfinished line) gives its memory
// back when released.
constexpr std::size_t kKeptCapacity = 16384;

}  // namespace

void ReceiveBuffer::Append(const std::uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  bytes_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

void ReceiveBuffer::Consume(std::size_t count) {
  // The smaller of count and the queue's size is erased, so a count past the end just empties the
  // queue. Pointers taken from Bytes() before this call no longer hold.
  bytes_.erase(0, count < bytes_.size() ? count : bytes_.size());
}

int ReceiveBuffer::Fetch(std::uint8_t* data, int length) {
  const int result = Peek(data, length);
  // Peek also answers YOT_PULL_DONE for a negative length; cast to std::size_t, -1 would become a
  // huge count and empty the queue, hence the second test.
  if (result == YOT_PULL_DONE && length > 0) Consume(static_cast<std::size_t>(length));
  return result;
}

int ReceiveBuffer::Peek(std::uint8_t* data, int length) const {
  if (length <= 0) return YOT_PULL_DONE;
  // All or nothing: with 5 bytes queued, a request for 8 copies none. A null destination gets the
  // same answer, so Fetch then consumes nothing.
  if (Length() < length || data == nullptr) return YOT_PULL_SHORT;
  std::memcpy(data, bytes_.data(), static_cast<std::size_t>(length));
  return YOT_PULL_DONE;
}

int ReceiveBuffer::Reduce(int length) {
  if (length <= 0) return YOT_PULL_DONE;
  if (Length() < length) return YOT_PULL_SHORT;
  Consume(static_cast<std::size_t>(length));
  return YOT_PULL_DONE;
}

void ReceiveBuffer::Reset(std::uint32_t connectionId) {
  connectionId_ = connectionId;
  bytes_.clear();
  scratch_.clear();
  // clear() keeps the capacity; swapping with a temporary string is what hands the memory back.
  if (bytes_.capacity() > kKeptCapacity) std::string().swap(bytes_);
  if (scratch_.capacity() > kKeptCapacity) std::string().swap(scratch_);
}

void ReceiveBufferPool::Prepare(std::uint32_t slotCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.size() != slotCount) {
    slots_.clear();
    slots_.resize(slotCount == 0 ? 1 : slotCount);
  }
  idle_.reserve(kMaxIdleBuffers);
}

std::size_t ReceiveBufferPool::SlotOf(std::uint32_t connectionId) const noexcept {
  // With 4 slots, ids 1 to 4 map to slots 0 to 3 and id 5 to slot 0 again. Callers hold mutex_ and
  // have made sure the table is not empty.
  return (static_cast<std::size_t>(connectionId) - 1u) % slots_.size();
}

// The pool's lock is shared by every connection's begin and close: memory is
// allocated, cleared and freed outside it, so that no connection waits on
// another's trip through the allocator.
ReceiveBuffer* ReceiveBufferPool::Take(std::uint32_t connectionId) {
  std::unique_ptr<ReceiveBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (buffer == nullptr) buffer = std::make_unique<ReceiveBuffer>();
  buffer->Reset(connectionId);
  ReceiveBuffer* taken = buffer.get();
  std::unique_ptr<ReceiveBuffer> previous;  // none while the engine keeps slots apart
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_.empty()) slots_.resize(1);
    std::unique_ptr<ReceiveBuffer>& slot = slots_[SlotOf(connectionId)];
    previous = std::move(slot);
    slot = std::move(buffer);
  }
  return taken;
}

void ReceiveBufferPool::Give(ReceiveBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  std::unique_ptr<ReceiveBuffer> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_.empty()) return;
    std::unique_ptr<ReceiveBuffer>& slot = slots_[SlotOf(buffer->ConnectionId())];
    if (slot.get() != buffer) return;
    released = std::move(slot);
  }
  try {
    released->Reset(0);
  } catch (...) {
    return;  // not kept: released frees it
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room reserved by Prepare: keeping a buffer allocates nothing here.
    if (idle_.size() < kMaxIdleBuffers && idle_.size() < idle_.capacity()) {
      idle_.push_back(std::move(released));
    }
  }
  // A buffer not kept is freed here, with the lock let go.
}

ReceiveBuffer* ReceiveBufferPool::Find(std::uint32_t connectionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.empty() || connectionId == 0) return nullptr;
  ReceiveBuffer* buffer = slots_[SlotOf(connectionId)].get();
  // Ids share slots, so the id is compared too: with 4 slots, asking for id 1 while id 5 holds
  // slot 0 gives null.
  return buffer != nullptr && buffer->ConnectionId() == connectionId ? buffer : nullptr;
}

void ReceiveBufferPool::Clear() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.clear();
  slots_.clear();
  slots_.shrink_to_fit();
}

}  // namespace yot::sync
