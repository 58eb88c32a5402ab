// Closing a connection: the first request wins and fixes the reason; the
// close itself (cancel, close, the one close event, the slot freed) always
// runs on the connection's own strand. A close may also be asked for after a
// delay, by a timer on that strand, so that no thread waits for it.
#include "engine/engine_core.h"

namespace yot::engine {

// Marks the connection closing with its reason and has its strand close it
// (closeHere: a step on the strand that runs inside none of the connection's
// events closes it at once). A request that waits for the queue leaves the
// connection open until the queue has been written.
bool EngineCore::RequestClose(const ConnectionPtr& connection, int code, CloseKind kind,
                              bool closeHere) {
  std::unique_lock<std::mutex> lock(connection->stateLock);
  if (connection->closing) return false;
  if (kind == CloseKind::kAfterQueue && (connection->writing || !connection->queue.empty())) {
    if (connection->closeAfterSend) return false;
    connection->closeAfterSend = true;
    connection->closeCode = code;
    return true;
  }
  connection->closing = true;
  connection->connected = false;
  connection->raiseClose = kind != CloseKind::kSilent;
  connection->closeCode = code;
  connection->closeInOrder = kind == CloseKind::kAfterQueue || connection->orderlyClose;
  if (connection->callerOwns) return true;
  lock.unlock();
  if (closeHere) {
    DoClose(connection);
  } else {
    asio::post(connection->strand, [this, connection] { DoClose(connection); });
  }
  return true;
}

void EngineCore::SetOrderlyClose(Connection& connection) {
  std::lock_guard<std::mutex> lock(connection.stateLock);
  connection.orderlyClose = true;
  if (connection.closing) connection.closeInOrder = true;
}

// Cancel, then close (abortive unless the close is an orderly one), then the
// close event, then the slot is free again. The close code is the one the
// request fixed, whichever way the socket goes.
void EngineCore::DoClose(const ConnectionPtr& connection) {
  bool raise = false;
  bool inOrder = false;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(connection->stateLock);
    raise = connection->raiseClose;
    inOrder = connection->closeInOrder;
    code = connection->closeCode;
    // The queue stays until the connection itself goes: an aborted write
    // may still refer to its front block until its completion has run.
  }
  asio::error_code ignored;
  connection->timer.cancel();
  connection->closeTimer.cancel();
  connection->socket.cancel(ignored);
  if (!inOrder && connection->socket.is_open()) {
    // A refusal (a socket the peer has reset already) changes nothing.
    platform::SetAbortiveClose(static_cast<NativeSocket>(connection->socket.native_handle()));
  }
  connection->socket.close(ignored);
  if (raise) {
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    EventConnection view = ViewOf(*connection);
    Raise([&] { return owner.OnClose(view, code); });
  }
  Remove(*connection);
}

bool EngineCore::Disconnect(ConnectionId id, bool force) {
  ConnectionPtr connection = Find(id);
  if (connection == nullptr || connection->closing) {
    Fail(EngineError::kInvalidParameter);
    return false;
  }
  RequestClose(connection, 0, force ? CloseKind::kNow : CloseKind::kAfterQueue);
  return true;
}

bool EngineCore::DisconnectAfter(const ConnectionPtr& connection, std::uint32_t ms) {
  if (connection->closing) {
    Fail(EngineError::kInvalidParameter);
    return false;
  }
  // From the connection's own handlers (on its strand) the timer is set at
  // once, from elsewhere by a step on the strand. When it fires no event of
  // the connection runs: the close is done right there rather than by one
  // more step behind the worker's other work.
  asio::dispatch(connection->strand, [this, connection, ms] {
    if (connection->closing) return;
    const std::uint32_t set = ++connection->closeTimerSet;
    connection->closeTimer.expires_after(std::chrono::milliseconds(ms));
    connection->closeTimer.async_wait([this, connection, set](const asio::error_code& ec) {
      if (ec || connection->closing || connection->closeTimerSet != set) return;
      RequestClose(connection, 0, CloseKind::kNow, true);
    });
  });
  return true;
}

}  // namespace yot::engine
