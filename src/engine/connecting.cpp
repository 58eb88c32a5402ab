// Connecting: by hand, endpoint by endpoint (open, options, bind,
// prepare-connect, then the member connect, which keeps the options), with a
// time-out timer per attempt for the asynchronous form and the whole set-up
// on the caller's thread for the synchronous one; then the begin event.
#include <algorithm>

#include "engine/engine_core.h"

namespace yot::engine {

int EngineCore::Resolve(asio::io_context& context, const std::string& address, std::uint16_t port,
                        std::vector<tcp::endpoint>& endpoints) {
  asio::error_code ec;
  const auto numeric = asio::ip::make_address(address, ec);
  if (!ec) {
    endpoints.emplace_back(numeric, port);
    return 0;
  }
  tcp::resolver resolver(context);
  // Every address the name stands for, in the resolver's order (localhost:
  // 127.0.0.1 and ::1), tried one by one: without the default "addresses
  // configured" rule, which leaves ::1 out on a host with no global IPv6
  // address.
  const auto results = resolver.resolve(address, std::to_string(port), tcp::resolver::flags(), ec);
  if (ec || results.empty()) return platform::ErrorHostNotFound();
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return 0;
}

// Opens the socket for one endpoint, sets keep-alive, binds to the bind
// address (if any, on a port the system chooses at the connect) and raises
// prepare-connect; 0 or the close code of the failure.
int EngineCore::OpenAndPrepare(const ConnectionPtr& connection, const tcp::endpoint& endpoint) {
  asio::error_code ec;
  if (connection->socket.is_open()) connection->socket.close(ec);
  connection->socket.open(endpoint.protocol(), ec);
  if (ec) return CloseCodeOf(ec);
  const auto native = static_cast<NativeSocket>(connection->socket.native_handle());
  platform::SetKeepAlive(native, keepAliveTime.load(), keepAliveInterval.load());
  if (!bindAddress.empty()) {
    const asio::ip::address local = asio::ip::make_address(bindAddress, ec);
    if (ec) return platform::ErrorHostNotFound();
    platform::DeferLocalPortChoice(native);
    connection->socket.bind(tcp::endpoint(local, 0), ec);
    if (ec) return CloseCodeOf(ec);
  }
  std::lock_guard<std::recursive_mutex> events(connection->eventLock);
  EventConnection view = ViewOf(*connection);
  if (Raise([&] { return owner.OnPrepareConnect(view, native); }) == HandleResult::kError) {
    return platform::kErrorCancelled;
  }
  return 0;
}

// Raises the begin event; false when its handler failed (the connection
// then closes without close event).
bool EngineCore::RaiseEstablished(const ConnectionPtr& connection) {
  // Connected: from now on a write is first tried directly (see StartWrite).
  asio::error_code nonBlocking;
  connection->socket.non_blocking(true, nonBlocking);
  connection->directWrites = !nonBlocking;
  connection->openedAt = NowMs();
  connection->lastActive = connection->openedAt.load();
  std::lock_guard<std::recursive_mutex> events(connection->eventLock);
  if (connection->closing) return true;  // the close already requested follows
  connection->connected = true;
  EventConnection view = ViewOf(*connection);
  if (Raise([&] { return owner.OnBegin(view); }) != HandleResult::kError) return true;
  std::lock_guard<std::mutex> lock(connection->stateLock);
  connection->raiseClose = false;
  return false;
}

bool EngineCore::Connect(const char* address, std::uint16_t port, ConnectionId* id,
                         ConnectionContext* context) {
  if (address == nullptr || *address == '\0') {
    Fail(EngineError::kInvalidParameter);
    return false;
  }
  const bool async = asyncConnect.load();
  ConnectionPtr connection = Allocate(!async);
  if (connection == nullptr) return false;
  connection->context = context;
  if (id != nullptr) *id = connection->id;
  {
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    EventConnection view = ViewOf(*connection);
    try {
      owner.OnCreate(view);
    } catch (...) {
      // Nothing to refuse: the connection goes on.
    }
  }
  std::string target = address;
  if (async) {
    asio::post(connection->strand, [this, connection, target = std::move(target), port] {
      BeginConnect(connection, target, port);
    });
    return true;
  }
  return ConnectOnCaller(connection, target, port);
}

// Synchronous connect: resolve, connect and the begin event on this thread,
// then hand the socket over to the connection's context.
bool EngineCore::ConnectOnCaller(const ConnectionPtr& connection, const std::string& address,
                                 std::uint16_t port) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(mutex);
    syncCallers.push_back(self);
  }
  const bool ok = ConnectAndEstablish(connection, address, port);
  {
    std::lock_guard<std::mutex> lock(mutex);
    syncCallers.erase(std::find(syncCallers.begin(), syncCallers.end(), self));
  }
  return ok;
}

bool EngineCore::ConnectAndEstablish(const ConnectionPtr& connection, const std::string& address,
                                     std::uint16_t port) {
  bool connected = false;
  if (Resolve(connection->ioContext, address, port, connection->endpoints) == 0) {
    for (const auto& endpoint : connection->endpoints) {
      if (connection->closing) break;
      if (OpenAndPrepare(connection, endpoint) != 0) continue;
      asio::error_code ec;
      connection->socket.connect(endpoint, ec);
      if (!ec) {
        connected = true;
        break;
      }
    }
  }
  if (!connected || connection->closing || !RaiseEstablished(connection)) {
    asio::error_code ignored;
    connection->socket.close(ignored);
    Remove(*connection);
    Fail(EngineError::kConnectServer);
    return false;
  }
  std::lock_guard<std::mutex> lock(connection->stateLock);
  connection->callerOwns = false;
  if (connection->closing) {
    asio::post(connection->strand, [this, connection] { DoClose(connection); });
    return true;
  }
  asio::post(connection->strand, [this, connection] { StartRead(connection); });
  if (!connection->queue.empty()) {
    connection->writing = true;
    PostWrite(connection);
  }
  return true;
}

// Asynchronous connect, on the connection's strand.
void EngineCore::BeginConnect(const ConnectionPtr& connection, const std::string& address,
                              std::uint16_t port) {
  if (connection->closing) return;
  const int code = Resolve(connection->ioContext, address, port, connection->endpoints);
  if (code != 0) {
    connection->resolveFailed = true;
    RequestClose(connection, code, CloseKind::kNow);
    return;
  }
  TryNextEndpoint(connection);
}

void EngineCore::TryNextEndpoint(const ConnectionPtr& connection) {
  while (!connection->closing) {
    if (connection->nextEndpoint >= connection->endpoints.size()) {
      RequestClose(connection, connection->lastConnectCode, CloseKind::kNow);
      return;
    }
    const tcp::endpoint endpoint = connection->endpoints[connection->nextEndpoint++];
    const int code = OpenAndPrepare(connection, endpoint);
    if (code != 0) {
      connection->lastConnectCode = code;
      continue;
    }
    connection->timedOut = false;
    const std::uint32_t attempt = ++connection->connectAttempt;
    connection->timer.expires_after(std::chrono::milliseconds(connectTimeout.load()));
    connection->timer.async_wait([connection, attempt](const asio::error_code& ec) {
      if (ec || connection->closing || connection->connectAttempt != attempt) return;
      connection->timedOut = true;
      asio::error_code ignored;
      connection->socket.cancel(ignored);
    });
    connection->socket.async_connect(endpoint, [this, connection](const asio::error_code& ec) {
      connection->timer.cancel();
      ++connection->connectAttempt;  // over: a late time-out finds nothing to cut
      if (connection->closing) return;
      if (ec) {
        connection->lastConnectCode =
            connection->timedOut ? platform::ErrorTimedOut() : CloseCodeOf(ec);
        TryNextEndpoint(connection);
        return;
      }
      if (!RaiseEstablished(connection)) {
        RequestClose(connection, 0, CloseKind::kSilent);
        return;
      }
      StartRead(connection);
    });
    return;
  }
}

}  // namespace yot::engine
