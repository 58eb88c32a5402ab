// The engine on standalone Asio: one io_context per worker thread, each
// connection pinned to one of them, so that a connection's input, output and
// closing all run on one thread; events are raised under the connection's
// own lock so that a caller's thread (synchronous connect) or a host thread
// holding that lock never overlaps them.
#include "engine/tcp_agent.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace yot::engine {

namespace {

using asio::ip::tcp;

constexpr std::size_t kReadBufferSize = 4096;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The close code of a failed operation: the platform's own code where Asio
// carries one; 0 for the peer's orderly close.
int CloseCodeOf(const asio::error_code& ec) {
  if (!ec || ec == asio::error::eof) return 0;
  if (ec.category() == asio::system_category()) return platform::SocketErrorOf(ec.value());
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return platform::ErrorHostNotFound();
  }
  return platform::kErrorCancelled;
}

// Runs one event handler; a handler that throws fails its connection.
template <typename Handler>
HandleResult Raise(Handler&& handler) {
  try {
    return handler();
  } catch (...) {
    return HandleResult::Error;
  }
}

struct Connection {
  Connection(ConnectionId connectionId, asio::io_context& ioContext)
      : id(connectionId),
        context(ioContext),
        strand(asio::make_strand(ioContext)),
        socket(strand),
        timer(strand) {}

  const ConnectionId id;
  asio::io_context& context;
  // Every completion and every posted step of the connection runs through
  // its strand: on a context of its own thread that costs next to nothing,
  // on a context shared by all workers it keeps the connection's steps apart.
  asio::strand<asio::io_context::executor_type> strand;
  // Touched only on the connection's context thread, or on the caller's
  // thread while callerOwns is set (synchronous connect).
  tcp::socket socket;
  asio::steady_timer timer;
  std::vector<tcp::endpoint> endpoints;
  std::size_t nextEndpoint = 0;
  int lastConnectCode = 0;
  bool timedOut = false;
  // Counts the connect attempts and their ends. A connect time-out that has
  // expired can no longer be cancelled: its handler still runs, and when the
  // connect completed in the same round of the worker (a worker held past
  // the time-out), it runs right after the connection was set up. The timer
  // acts only while the attempt it was armed for is still waiting.
  std::uint32_t connectAttempt = 0;
  std::array<std::uint8_t, kReadBufferSize> readBuffer{};

  mutable std::recursive_mutex eventLock;
  std::atomic<void*> extra{nullptr};
  std::atomic<void*> reserved{nullptr};
  std::atomic<std::int64_t> openedAt{0};
  std::atomic<std::int64_t> lastActive{0};
  std::atomic<bool> connected{false};  // set-up raised and not closing
  std::atomic<bool> closing{false};

  // The send queue and the close reason, under stateLock (never held while a
  // handler runs).
  std::mutex stateLock;
  bool callerOwns = false;
  bool writing = false;
  bool directWrites = false;  // the socket is non-blocking: StartWrite may write at once
  bool closeAfterSend = false;
  bool raiseClose = true;
  SocketOperation closeOperation = SocketOperation::Close;
  int closeCode = 0;
  std::deque<std::vector<std::uint8_t>> queue;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct TcpAgent::Core {
  explicit Core(TcpAgent& agent) : owner(agent), slotTaken(kMaxConnectionCount, false) {}

  TcpAgent& owner;
  std::atomic<std::uint32_t> keepAliveTime{kDefaultKeepAliveTime};
  std::atomic<std::uint32_t> keepAliveInterval{kDefaultKeepAliveInterval};
  std::atomic<std::uint32_t> connectTimeout{kDefaultConnectTimeout};
  std::atomic<int> state{static_cast<int>(ServiceState::Stopped)};
  std::atomic<int> lastError{0};
  std::string bindAddress;  // written by Start while stopped
  std::atomic<bool> asyncConnect{true};
  std::atomic<bool> sharedContext{false};

  mutable std::mutex mutex;  // state changes, the table, the thread lists
  std::condition_variable changed;
  std::unordered_map<ConnectionId, ConnectionPtr> table;
  std::vector<bool> slotTaken;
  ConnectionId lastId = 0;
  std::vector<std::thread::id> workerIds;
  std::vector<std::thread::id> syncCallers;
  std::size_t nextContext = 0;

  // Kept until the next Start or the engine's end, so that a connection
  // still referenced by a late completion never outlives its context.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> workers;
  std::thread finisher;

  void Fail(EngineError error) { lastError.store(static_cast<int>(error)); }
  ServiceState State() const { return static_cast<ServiceState>(state.load()); }
  void SetState(ServiceState value) {
    state.store(static_cast<int>(value));
    changed.notify_all();
  }

  ConnectionPtr Find(ConnectionId id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  }

  std::vector<ConnectionPtr> Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ConnectionPtr> all;
    all.reserve(table.size());
    for (const auto& entry : table) all.push_back(entry.second);
    return all;
  }

  // True on a worker thread, or on a thread inside a synchronous connect's
  // events: there Stop must not join and Wait must not block.
  bool OnEngineThread() const {
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(workerIds.begin(), workerIds.end(), self) != workerIds.end() ||
           std::find(syncCallers.begin(), syncCallers.end(), self) != syncCallers.end();
  }

  // ---- start and stop ----------------------------------------------------

  bool Start(const char* address, bool async) {
    std::thread previousFinisher;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (State() != ServiceState::Stopped) {
        Fail(EngineError::IllegalState);
        return false;
      }
      SetState(ServiceState::Starting);
      previousFinisher = std::move(finisher);
    }
    if (previousFinisher.joinable()) previousFinisher.join();
    contexts.clear();  // the previous run's contexts, with any late completions
    bindAddress = address != nullptr ? address : "";
    asio::error_code invalid;
    if (!bindAddress.empty()) asio::ip::make_address(bindAddress, invalid);
    if (invalid) return AbortStart(EngineError::InvalidParameter);
    asyncConnect = async;

    if (Raise([&] { return owner.OnPrepareStart(); }) == HandleResult::Error) {
      return AbortStart(EngineError::SocketPrepare);
    }
    const std::uint32_t count = WorkerCountFor(platform::ProcessorCount());
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (sharedContext && !contexts.empty()) break;
        contexts.push_back(std::make_unique<asio::io_context>(sharedContext ? count : 1));
        guards.push_back(asio::make_work_guard(*contexts.back()));
      }
    } catch (...) {
      return AbortStart(EngineError::CompletionPortCreate);
    }
    std::vector<std::thread::id> ids;
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        asio::io_context* ioContext = contexts[i % contexts.size()].get();
        workers.emplace_back([ioContext] { RunWorker(*ioContext); });
        ids.push_back(workers.back().get_id());
      }
    } catch (...) {
      return AbortStart(EngineError::WorkerThreadCreate);
    }
    std::lock_guard<std::mutex> lock(mutex);
    workerIds = std::move(ids);
    nextContext = 0;
    SetState(ServiceState::Started);
    return true;
  }

  bool AbortStart(EngineError error) {
    StopWorkers();
    contexts.clear();
    Fail(error);
    std::lock_guard<std::mutex> lock(mutex);
    SetState(ServiceState::Stopped);
    return false;
  }

  static void RunWorker(asio::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
        // A failure inside a completion must not end the worker.
      }
    }
  }

  void StopWorkers() {
    guards.clear();
    for (auto& context : contexts) context->stop();
    for (auto& worker : workers) {
      if (worker.joinable()) worker.join();
    }
    workers.clear();
  }

  bool Stop() {
    std::vector<ConnectionPtr> all;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (State() != ServiceState::Started) {
        Fail(EngineError::IllegalState);
        return false;
      }
      SetState(ServiceState::Stopping);
      all.reserve(table.size());
      for (const auto& entry : table) all.push_back(entry.second);
    }
    for (const auto& connection : all) {
      RequestClose(connection, SocketOperation::Close, 0, true, true);
    }
    if (OnEngineThread()) {
      // Called from a handler: the workers cannot be joined from one of
      // them, so another thread finishes the stop.
      std::lock_guard<std::mutex> lock(mutex);
      finisher = std::thread([this] { FinishStop(); });
    } else {
      FinishStop();
    }
    return true;
  }

  void FinishStop() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return table.empty(); });
    }
    StopWorkers();
    Raise([&] { return owner.OnShutdown(); });
    std::lock_guard<std::mutex> lock(mutex);
    workerIds.clear();
    SetState(ServiceState::Stopped);
  }

  bool Wait(std::uint32_t ms) {
    if (OnEngineThread()) {
      if (State() == ServiceState::Stopped) return true;
      Fail(EngineError::IllegalState);
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    auto stopped = [&] { return State() == ServiceState::Stopped; };
    if (ms == kInfiniteWait) {
      changed.wait(lock, stopped);
      return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(ms), stopped);
  }

  // Ends the engine's life: stops, waits and joins whatever is left.
  void Shutdown() {
    Stop();
    Wait(kInfiniteWait);
    std::thread last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = std::move(finisher);
    }
    if (last.joinable()) last.join();
    contexts.clear();
  }

  // ---- connections -------------------------------------------------------

  // A new connection with an id whose slot no open connection holds, in the
  // table from now on; null when not started or full.
  ConnectionPtr Allocate(bool callerOwns) {
    std::lock_guard<std::mutex> lock(mutex);
    if (State() != ServiceState::Started) {
      Fail(EngineError::IllegalState);
      return nullptr;
    }
    if (table.size() >= kMaxConnectionCount) {
      Fail(EngineError::ConnectServer);
      return nullptr;
    }
    do {
      ++lastId;
      if (lastId == 0) lastId = 1;
    } while (slotTaken[(lastId - 1) % kMaxConnectionCount]);
    auto& context = *contexts[nextContext];
    nextContext = (nextContext + 1) % contexts.size();
    auto connection = std::make_shared<Connection>(lastId, context);
    connection->callerOwns = callerOwns;
    slotTaken[(lastId - 1) % kMaxConnectionCount] = true;
    table.emplace(lastId, connection);
    return connection;
  }

  void Remove(const ConnectionPtr& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    if (table.erase(connection->id) != 0) {
      slotTaken[(connection->id - 1) % kMaxConnectionCount] = false;
    }
    if (table.empty()) changed.notify_all();
  }

  // Resolves address:port into endpoints; 0 or the platform's code.
  static int Resolve(asio::io_context& context, const std::string& address, std::uint16_t port,
                     std::vector<tcp::endpoint>& endpoints) {
    asio::error_code ec;
    const auto numeric = asio::ip::make_address(address, ec);
    if (!ec) {
      endpoints.emplace_back(numeric, port);
      return 0;
    }
    tcp::resolver resolver(context);
    const auto results = resolver.resolve(address, std::to_string(port), ec);
    if (ec || results.empty()) return platform::ErrorHostNotFound();
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return 0;
  }

  // Opens the socket for one endpoint, sets keep-alive, binds and raises
  // prepare-connect; 0 or the close code of the failure.
  int OpenAndPrepare(const ConnectionPtr& connection, const tcp::endpoint& endpoint,
                     const std::string& localAddress, std::uint16_t localPort) {
    asio::error_code ec;
    if (connection->socket.is_open()) connection->socket.close(ec);
    connection->socket.open(endpoint.protocol(), ec);
    if (ec) return CloseCodeOf(ec);
    const auto native = static_cast<NativeSocket>(connection->socket.native_handle());
    platform::SetKeepAlive(native, keepAliveTime.load(), keepAliveInterval.load());
    if (!localAddress.empty() || localPort != 0) {
      asio::ip::address local = endpoint.protocol() == tcp::v4()
                                    ? asio::ip::address(asio::ip::address_v4::any())
                                    : asio::ip::address(asio::ip::address_v6::any());
      if (!localAddress.empty()) {
        local = asio::ip::make_address(localAddress, ec);
        if (ec) return platform::ErrorHostNotFound();
      }
      if (localPort == 0) platform::DeferLocalPortChoice(native);
      connection->socket.bind(tcp::endpoint(local, localPort), ec);
      if (ec) return CloseCodeOf(ec);
    }
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    if (Raise([&] { return owner.OnPrepareConnect(connection->id, native); }) ==
        HandleResult::Error) {
      return platform::kErrorCancelled;
    }
    return 0;
  }

  // Raises set-up and handshake; false when either failed (the connection
  // then closes without close event).
  bool RaiseEstablished(const ConnectionPtr& connection) {
    // Connected: from now on a write is first tried directly (see StartWrite).
    asio::error_code nonBlocking;
    connection->socket.non_blocking(true, nonBlocking);
    connection->directWrites = !nonBlocking;
    connection->openedAt = NowMs();
    connection->lastActive = NowMs();
    std::lock_guard<std::recursive_mutex> events(connection->eventLock);
    if (connection->closing) return true;  // the close already requested follows
    connection->connected = true;
    HandleResult result = Raise([&] { return owner.OnConnect(connection->id); });
    if (result != HandleResult::Error) {
      result = Raise([&] { return owner.OnHandShake(connection->id); });
    }
    if (result != HandleResult::Error) return true;
    std::lock_guard<std::mutex> lock(connection->stateLock);
    connection->raiseClose = false;
    return false;
  }

  std::string LocalAddressFor(const char* localAddress) const {
    return localAddress != nullptr && *localAddress != '\0' ? localAddress : bindAddress;
  }

  bool Connect(const char* address, std::uint16_t port, ConnectionId* id, void* extra,
               std::uint16_t localPort, const char* localAddress) {
    if (address == nullptr || *address == '\0') {
      Fail(EngineError::InvalidParameter);
      return false;
    }
    const bool async = asyncConnect.load();
    ConnectionPtr connection = Allocate(!async);
    if (connection == nullptr) return false;
    connection->extra = extra;
    if (id != nullptr) *id = connection->id;
    std::string target = address;
    std::string local = LocalAddressFor(localAddress);
    if (async) {
      asio::post(connection->strand,
                 [this, connection, target = std::move(target), port, local = std::move(local),
                  localPort] { BeginConnect(connection, target, port, local, localPort); });
      return true;
    }
    return ConnectOnCaller(connection, target, port, local, localPort);
  }

  // Synchronous connect: resolve, connect, set-up and handshake on this
  // thread, then hand the socket over to the connection's context.
  bool ConnectOnCaller(const ConnectionPtr& connection, const std::string& address,
                       std::uint16_t port, const std::string& local, std::uint16_t localPort) {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      syncCallers.push_back(self);
    }
    const bool ok = ConnectAndEstablish(connection, address, port, local, localPort);
    {
      std::lock_guard<std::mutex> lock(mutex);
      syncCallers.erase(std::find(syncCallers.begin(), syncCallers.end(), self));
    }
    return ok;
  }

  bool ConnectAndEstablish(const ConnectionPtr& connection, const std::string& address,
                           std::uint16_t port, const std::string& local, std::uint16_t localPort) {
    bool connected = false;
    if (Resolve(connection->context, address, port, connection->endpoints) == 0) {
      for (const auto& endpoint : connection->endpoints) {
        if (connection->closing) break;
        if (OpenAndPrepare(connection, endpoint, local, localPort) != 0) continue;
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
      Remove(connection);
      Fail(EngineError::ConnectServer);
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
      asio::post(connection->strand, [this, connection] { StartWrite(connection); });
    }
    return true;
  }

  // Asynchronous connect, on the connection's context thread.
  void BeginConnect(const ConnectionPtr& connection, const std::string& address, std::uint16_t port,
                    const std::string& local, std::uint16_t localPort) {
    if (connection->closing) return;
    const int code = Resolve(connection->context, address, port, connection->endpoints);
    if (code != 0) {
      RequestClose(connection, SocketOperation::Connect, code, true, true);
      return;
    }
    TryNextEndpoint(connection, local, localPort);
  }

  void TryNextEndpoint(const ConnectionPtr& connection, const std::string& local,
                       std::uint16_t localPort) {
    while (!connection->closing) {
      if (connection->nextEndpoint >= connection->endpoints.size()) {
        RequestClose(connection, SocketOperation::Connect, connection->lastConnectCode, true, true);
        return;
      }
      const tcp::endpoint endpoint = connection->endpoints[connection->nextEndpoint++];
      const int code = OpenAndPrepare(connection, endpoint, local, localPort);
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
      connection->socket.async_connect(
          endpoint, [this, connection, local, localPort](const asio::error_code& ec) {
            connection->timer.cancel();
            ++connection->connectAttempt;  // over: a late time-out finds nothing to cut
            if (connection->closing) return;
            if (ec) {
              connection->lastConnectCode =
                  connection->timedOut ? platform::ErrorTimedOut() : CloseCodeOf(ec);
              TryNextEndpoint(connection, local, localPort);
              return;
            }
            if (!RaiseEstablished(connection)) {
              RequestClose(connection, SocketOperation::Connect, 0, false, true);
              return;
            }
            StartRead(connection);
          });
      return;
    }
  }

  // ---- input and output (on the connection's context thread) -------------

  void StartRead(const ConnectionPtr& connection) {
    if (connection->closing) return;
    connection->socket.async_read_some(
        asio::buffer(connection->readBuffer),
        [this, connection](const asio::error_code& ec, std::size_t length) {
          OnRead(connection, ec, length);
        });
  }

  void OnRead(const ConnectionPtr& connection, const asio::error_code& ec, std::size_t length) {
    if (connection->closing) return;
    if (ec) {
      RequestClose(connection, SocketOperation::Receive, CloseCodeOf(ec), true, true);
      return;
    }
    connection->lastActive = NowMs();
    int code = 0;
    {
      std::lock_guard<std::recursive_mutex> events(connection->eventLock);
      if (connection->closing) return;
      platform::ClearLastErrorCode();
      const HandleResult result = Raise([&] {
        return owner.OnReceive(connection->id, connection->readBuffer.data(),
                               static_cast<int>(length));
      });
      if (result == HandleResult::Error) {
        code = platform::LastErrorCode();
        if (code == 0) code = platform::kErrorCancelled;
      }
    }
    if (code != 0) {
      RequestClose(connection, SocketOperation::Receive, code, true, true);
      return;
    }
    StartRead(connection);
  }

  // Writes the queue's front block. A block the socket takes whole at once is
  // completed right here: a round through the io_context for every block
  // would cost a poll of the reactor each, which for one short line per send
  // completion is as much as the write. A block the socket cannot take whole
  // goes on as an asynchronous write. At most kDirectWrites blocks in a row,
  // so that a busy connection does not hold its worker thread.
  static constexpr int kDirectWrites = 64;

  void StartWrite(const ConnectionPtr& connection) {
    for (int direct = 0;; ++direct) {
      const std::vector<std::uint8_t>* front = nullptr;
      {
        std::lock_guard<std::mutex> lock(connection->stateLock);
        if (connection->closing) return;
        if (connection->queue.empty()) {
          connection->writing = false;
          return;
        }
        front = &connection->queue.front();  // deque: stays in place while others append
      }
      std::size_t written = 0;
      if (connection->directWrites && direct < kDirectWrites) {
        asio::error_code ec;
        written = connection->socket.write_some(asio::buffer(*front), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          ec.clear();
          written = 0;
        }
        if (ec) {
          RequestClose(connection, SocketOperation::Send, CloseCodeOf(ec), true, true);
          return;
        }
        if (written == front->size()) {
          if (!CompleteWrite(connection)) return;
          continue;
        }
      } else if (direct >= kDirectWrites) {
        // Let the connection's other work (and the worker's other
        // connections) run before the next block.
        asio::post(connection->strand, [this, connection] { StartWrite(connection); });
        return;
      }
      asio::async_write(connection->socket, asio::buffer(*front) + written,
                        [this, connection](const asio::error_code& ec, std::size_t) {
                          OnWritten(connection, ec);
                        });
      return;
    }
  }

  void OnWritten(const ConnectionPtr& connection, const asio::error_code& ec) {
    if (connection->closing) return;
    if (ec) {
      RequestClose(connection, SocketOperation::Send, CloseCodeOf(ec), true, true);
      return;
    }
    if (CompleteWrite(connection)) StartWrite(connection);
  }

  // The front block has been sent: raises the send completion, then closes a
  // connection whose close waited for its queue. True when another block is
  // waiting to be written.
  bool CompleteWrite(const ConnectionPtr& connection) {
    std::vector<std::uint8_t> sent;
    {
      std::lock_guard<std::mutex> lock(connection->stateLock);
      sent = std::move(connection->queue.front());
      connection->queue.pop_front();
    }
    connection->lastActive = NowMs();
    {
      std::lock_guard<std::recursive_mutex> events(connection->eventLock);
      if (connection->closing) return false;
      Raise(
          [&] { return owner.OnSend(connection->id, sent.data(), static_cast<int>(sent.size())); });
    }
    bool closeNow = false;
    SocketOperation operation = SocketOperation::Close;
    int code = 0;
    {
      std::lock_guard<std::mutex> lock(connection->stateLock);
      if (connection->closing) return false;
      if (!connection->queue.empty()) return true;
      connection->writing = false;
      closeNow = connection->closeAfterSend;
      operation = connection->closeOperation;
      code = connection->closeCode;
    }
    if (closeNow) RequestClose(connection, operation, code, true, true);
    return false;
  }

  // ---- closing -----------------------------------------------------------

  // Marks the connection closing with its reason and has its context close
  // it; the first request wins. A request without force waits until the
  // queue has been sent.
  bool RequestClose(const ConnectionPtr& connection, SocketOperation operation, int code,
                    bool raiseEvent, bool force) {
    std::lock_guard<std::mutex> lock(connection->stateLock);
    if (connection->closing) return false;
    if (!force && (connection->writing || !connection->queue.empty())) {
      if (connection->closeAfterSend) return false;
      connection->closeAfterSend = true;
      connection->closeOperation = operation;
      connection->closeCode = code;
      return true;
    }
    connection->closing = true;
    connection->connected = false;
    connection->raiseClose = raiseEvent;
    connection->closeOperation = operation;
    connection->closeCode = code;
    if (!connection->callerOwns) {
      asio::post(connection->strand, [this, connection] { DoClose(connection); });
    }
    return true;
  }

  // Cancel, then close, then the close event, then the slot is free again.
  void DoClose(const ConnectionPtr& connection) {
    asio::error_code ignored;
    connection->timer.cancel();
    connection->socket.cancel(ignored);
    connection->socket.close(ignored);
    bool raise = false;
    SocketOperation operation = SocketOperation::Close;
    int code = 0;
    {
      std::lock_guard<std::mutex> lock(connection->stateLock);
      raise = connection->raiseClose;
      operation = connection->closeOperation;
      code = connection->closeCode;
      // The queue stays until the connection itself goes: an aborted write
      // may still refer to its front block until its completion has run.
    }
    if (raise) {
      std::lock_guard<std::recursive_mutex> events(connection->eventLock);
      Raise([&] { return owner.OnClose(connection->id, operation, code); });
    }
    Remove(connection);
  }

  // ---- operations on open connections -------------------------------------

  bool Send(ConnectionId id, const std::uint8_t* data, int length, int offset) {
    if (data == nullptr || length <= 0 || offset < 0) {
      Fail(EngineError::InvalidParameter);
      return false;
    }
    ConnectionPtr connection = Find(id);
    if (connection == nullptr) {
      Fail(EngineError::InvalidParameter);
      return false;
    }
    std::lock_guard<std::mutex> lock(connection->stateLock);
    if (!connection->connected || connection->closing || connection->closeAfterSend) {
      Fail(EngineError::DataSend);
      return false;
    }
    connection->queue.emplace_back(data + offset, data + offset + length);
    if (!connection->writing && !connection->callerOwns) {
      connection->writing = true;
      asio::post(connection->strand, [this, connection] { StartWrite(connection); });
    }
    return true;
  }

  bool Disconnect(ConnectionId id, bool force) {
    ConnectionPtr connection = Find(id);
    if (connection == nullptr || connection->closing) {
      Fail(EngineError::InvalidParameter);
      return false;
    }
    RequestClose(connection, SocketOperation::Close, 0, true, force);
    return true;
  }

  template <typename Since>
  bool DisconnectOlderThan(std::uint32_t period, bool force, Since since) {
    if (State() != ServiceState::Started) {
      Fail(EngineError::IllegalState);
      return false;
    }
    const std::int64_t now = NowMs();
    for (const auto& connection : Snapshot()) {
      if (connection->connected && now - since(*connection) >= static_cast<std::int64_t>(period)) {
        RequestClose(connection, SocketOperation::Close, 0, true, force);
      }
    }
    return true;
  }
};

// ---- TcpAgent ---------------------------------------------------------------

TcpAgent::TcpAgent() : core_(std::make_unique<Core>(*this)) {}

TcpAgent::~TcpAgent() { core_->Shutdown(); }

bool TcpAgent::Start(const char* bindAddress, bool asyncConnect) {
  return core_->Start(bindAddress, asyncConnect);
}

bool TcpAgent::Stop() { return core_->Stop(); }

bool TcpAgent::Wait(std::uint32_t ms) { return core_->Wait(ms); }

bool TcpAgent::Connect(const char* address, std::uint16_t port, ConnectionId* id, void* extra,
                       std::uint16_t localPort, const char* localAddress) {
  return core_->Connect(address, port, id, extra, localPort, localAddress);
}

bool TcpAgent::Send(ConnectionId id, const std::uint8_t* data, int length, int offset) {
  return core_->Send(id, data, length, offset);
}

bool TcpAgent::Disconnect(ConnectionId id, bool force) { return core_->Disconnect(id, force); }

bool TcpAgent::DisconnectLongConnections(std::uint32_t period, bool force) {
  return core_->DisconnectOlderThan(period, force,
                                    [](const Connection& c) { return c.openedAt.load(); });
}

bool TcpAgent::DisconnectSilenceConnections(std::uint32_t period, bool force) {
  return core_->DisconnectOlderThan(period, force,
                                    [](const Connection& c) { return c.lastActive.load(); });
}

bool TcpAgent::SetConnectionExtra(ConnectionId id, void* extra) {
  auto connection = core_->Find(id);
  if (connection == nullptr) return false;
  connection->extra = extra;
  return true;
}

bool TcpAgent::GetConnectionExtra(ConnectionId id, void** extra) const {
  auto connection = core_->Find(id);
  if (connection == nullptr || extra == nullptr) return false;
  *extra = connection->extra;
  return true;
}

bool TcpAgent::SetConnectionReserved(ConnectionId id, void* reserved) {
  auto connection = core_->Find(id);
  if (connection == nullptr) return false;
  connection->reserved = reserved;
  return true;
}

bool TcpAgent::GetConnectionReserved(ConnectionId id, void** reserved) const {
  auto connection = core_->Find(id);
  if (connection == nullptr || reserved == nullptr) return false;
  *reserved = connection->reserved;
  return true;
}

bool TcpAgent::GetAllConnectionIDs(ConnectionId ids[], std::uint32_t* count) const {
  if (count == nullptr) {
    core_->Fail(EngineError::InvalidParameter);
    return false;
  }
  std::vector<ConnectionId> all;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    all.reserve(core_->table.size());
    for (const auto& entry : core_->table) all.push_back(entry.first);
  }
  std::sort(all.begin(), all.end());
  if (ids == nullptr || *count == 0) {
    *count = static_cast<std::uint32_t>(all.size());
    return false;
  }
  const std::size_t copied = std::min<std::size_t>(*count, all.size());
  std::copy_n(all.begin(), copied, ids);
  *count = static_cast<std::uint32_t>(copied);
  return true;
}

bool TcpAgent::IsConnected(ConnectionId id) const {
  auto connection = core_->Find(id);
  return connection != nullptr && connection->connected && !connection->closing;
}

std::uint32_t TcpAgent::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return static_cast<std::uint32_t>(core_->table.size());
}

bool TcpAgent::HasStarted() const {
  const ServiceState state = core_->State();
  return state == ServiceState::Starting || state == ServiceState::Started;
}

ServiceState TcpAgent::GetState() const { return core_->State(); }

EngineError TcpAgent::GetLastError() const {
  return static_cast<EngineError>(core_->lastError.load());
}

const char* TcpAgent::GetLastErrorDesc() const { return EngineErrorText(core_->lastError.load()); }

bool TcpAgent::WithConnectionLock(ConnectionId id, const std::function<void()>& operation) const {
  auto connection = core_->Find(id);
  if (connection == nullptr) return false;
  std::lock_guard<std::recursive_mutex> events(connection->eventLock);
  operation();
  return true;
}

void TcpAgent::SetKeepAliveTime(std::uint32_t ms) {
  if (core_->State() == ServiceState::Stopped) core_->keepAliveTime = ms;
}

void TcpAgent::SetKeepAliveInterval(std::uint32_t ms) {
  if (core_->State() == ServiceState::Stopped) core_->keepAliveInterval = ms;
}

void TcpAgent::SetConnectTimeout(std::uint32_t ms) {
  if (core_->State() == ServiceState::Stopped) core_->connectTimeout = ms;
}

void TcpAgent::SetSharedIoContext(bool shared) {
  if (core_->State() == ServiceState::Stopped) core_->sharedContext = shared;
}

bool TcpAgent::IsSharedIoContext() const { return core_->sharedContext; }

std::uint32_t TcpAgent::GetKeepAliveTime() const { return core_->keepAliveTime; }
std::uint32_t TcpAgent::GetKeepAliveInterval() const { return core_->keepAliveInterval; }
std::uint32_t TcpAgent::GetConnectTimeout() const { return core_->connectTimeout; }

std::uint32_t TcpAgent::GetWorkerThreadCount() const {
  return WorkerCountFor(platform::ProcessorCount());
}

bool TcpAgent::IsAsyncConnect() const { return core_->asyncConnect; }

}  // namespace yot::engine
