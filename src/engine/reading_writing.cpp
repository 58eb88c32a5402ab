// A connection's input and output on its strand: exactly one read
// outstanding, and a send queue written by one write step at a time, which
// writes directly to the non-blocking socket and waits for the socket to take
// more only when it took less than a whole block.
#include "engine/engine_core.h"

namespace yot::engine {

int CloseCodeOf(const asio::error_code& ec) {
  if (!ec || ec == asio::error::eof) return 0;
  if (ec.category() == asio::system_category()) return platform::SocketErrorOf(ec.value());
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return platform::ErrorHostNotFound();
  }
  return platform::kErrorCancelled;
}

// ---- reading ----------------------------------------------------------------

void EngineCore::StartRead(const ConnectionPtr& connection) {
  if (connection->closing) return;
  connection->socket.async_read_some(
      asio::buffer(connection->readBuffer),
      [this, connection](const asio::error_code& ec, std::size_t length) {
        OnRead(connection, ec, length);
      });
}

void EngineCore::OnRead(const ConnectionPtr& connection, const asio::error_code& ec,
                        std::size_t length) {
  if (connection->closing) return;
  if (ec) {
    RequestClose(connection, CloseCodeOf(ec), CloseKind::kNow);
    return;
  }
  connection->lastActive.store(NowMs(), std::memory_order_relaxed);
  HandleResult result = HandleResult::kOk;
  {
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    if (connection->closing) return;
    EventConnection view = ViewOf(*connection);
    result = Raise([&] {
      return owner.OnReceive(view, connection->readBuffer.data(), static_cast<int>(length));
    });
  }
  if (result == HandleResult::kError) {
    RequestClose(connection, kHandlerFailedCode, CloseKind::kNow);
    return;
  }
  StartRead(connection);
}

// ---- writing ------------------------------------------------------------------

bool EngineCore::Send(Connection& connection, const std::uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(connection.stateLock);
  if (!connection.connected || connection.closing || connection.closeAfterSend) {
    Fail(EngineError::kDataSend);
    return false;
  }
  std::vector<std::uint8_t> block = std::move(connection.spare);
  block.assign(data, data + length);
  connection.queue.push_back(std::move(block));
  if (!connection.writing && !connection.callerOwns) {
    connection.writing = true;
    PostWrite(connection.shared_from_this());
  }
  return true;
}

void EngineCore::PostWrite(const ConnectionPtr& connection) {
  asio::post(connection->strand, [this, connection] { StartWrite(connection); });
}

// The write step. A block the socket takes whole at once is completed right
// here: a round through the io_context for every block would cost a poll of
// the reactor each, which for one short line per send completion is as much
// as the write. When the socket takes less (its buffer is full), the step
// waits until the socket can take more and goes on from there; on a platform
// without such a wait, an asynchronous write sends the rest. At most
// kDirectWrites blocks in a row, so that a busy connection does not hold its
// worker thread. The clock is read once per step.
namespace {
constexpr int kDirectWrites = 64;
// A written block larger than this gives its memory back rather than being
// kept for the next Send.
constexpr std::size_t kKeptBlockCapacity = 16384;
}  // namespace

void EngineCore::StartWrite(const ConnectionPtr& connection) {
  const std::vector<std::uint8_t>* front = nullptr;
  {
    std::lock_guard<std::mutex> lock(connection->stateLock);
    if (connection->closing) return;
    if (connection->queue.empty()) {
      connection->writing = false;
      return;
    }
    // Stays in place while others append: only this step removes blocks.
    front = &connection->queue.front();
  }
  const std::int64_t now = NowMs();
  for (int direct = 0;;) {
    if (connection->frontWritten == front->size()) {
      front = CompleteWrite(connection, *front, now);
      if (front == nullptr) return;
      continue;
    }
    if (!connection->directWrites) {
      asio::async_write(connection->socket, asio::buffer(*front) + connection->frontWritten,
                        [this, connection](const asio::error_code& ec, std::size_t) {
                          OnWritten(connection, ec);
                        });
      return;
    }
    if (direct >= kDirectWrites) {
      // Let the connection's other work (and the worker's other
      // connections) run before the next block.
      PostWrite(connection);
      return;
    }
    ++direct;
    asio::error_code ec;
    const std::size_t written =
        connection->socket.write_some(asio::buffer(*front) + connection->frontWritten, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (ec == asio::error::broken_pipe) {
      // The socket is dead and its cause (a time-out, a reset) went to the
      // read that is always outstanding, in the same round of the reactor
      // that woke this step: that read's completion, already queued, closes
      // the connection with the cause rather than with this write's EPIPE.
      return;
    }
    if (ec) {
      RequestClose(connection, CloseCodeOf(ec), CloseKind::kNow);
      return;
    }
    connection->frontWritten += written;
    if (connection->frontWritten == front->size()) continue;
    // The socket's buffer is full: writing again now would only fail again.
    if (platform::kWaitsForWritable) {
      connection->socket.async_wait(
          tcp::socket::wait_write, [this, connection](const asio::error_code& waitError) {
            if (connection->closing) return;
            if (waitError) {
              RequestClose(connection, CloseCodeOf(waitError), CloseKind::kNow);
              return;
            }
            StartWrite(connection);
          });
    } else {
      asio::async_write(connection->socket, asio::buffer(*front) + connection->frontWritten,
                        [this, connection](const asio::error_code& writeError, std::size_t) {
                          OnWritten(connection, writeError);
                        });
    }
    return;
  }
}

// The asynchronous write of the front block's rest has completed.
void EngineCore::OnWritten(const ConnectionPtr& connection, const asio::error_code& ec) {
  if (connection->closing) return;
  if (ec) {
    RequestClose(connection, CloseCodeOf(ec), CloseKind::kNow);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(connection->stateLock);
    connection->frontWritten = connection->queue.front().size();
  }
  StartWrite(connection);
}

// The front block (sent) has been written: raises its send completion, then
// takes it off the queue (its memory kept for the next Send) and closes a
// connection whose close waited for its queue. The next block to write, or
// null when there is none.
const std::vector<std::uint8_t>* EngineCore::CompleteWrite(const ConnectionPtr& connection,
                                                           const std::vector<std::uint8_t>& sent,
                                                           std::int64_t now) {
  connection->lastActive.store(now, std::memory_order_relaxed);
  {
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    if (connection->closing) return nullptr;
    EventConnection view = ViewOf(*connection);
    Raise([&] { return owner.OnSend(view, sent.data(), static_cast<int>(sent.size())); });
  }
  bool closeNow = false;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(connection->stateLock);
    if (connection->queue.front().capacity() <= kKeptBlockCapacity) {
      connection->spare = std::move(connection->queue.front());
      connection->spare.clear();
    }
    connection->queue.pop_front();
    connection->frontWritten = 0;
    if (connection->closing) return nullptr;
    if (!connection->queue.empty()) return &connection->queue.front();
    connection->writing = false;
    closeNow = connection->closeAfterSend;
    code = connection->closeCode;
  }
  // The queue has been written: the close that waited for it is orderly.
  if (closeNow) RequestClose(connection, code, CloseKind::kAfterQueue);
  return nullptr;
}

}  // namespace yot::engine
