// The engine's private core, shared by its parts: the connection object, the
// engine state behind a TcpAgent, and the steps each part provides (the
// worker pool, the connection table, connecting, reading and writing,
// closing). Only src/engine/ includes this header.
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/tcp_agent.h"

namespace yot::engine {

using asio::ip::tcp;

inline constexpr std::size_t kReadBufferSize = 4096;

inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The close code of a failed operation: the platform's own code where Asio
// carries one; 0 for the peer's orderly close.
int CloseCodeOf(const asio::error_code& ec);

// Runs one event handler; a handler that throws fails its connection.
template <typename Handler>
HandleResult Raise(Handler&& handler) {
  try {
    return handler();
  } catch (...) {
    return HandleResult::kError;
  }
}

// How a close request ends a connection.
enum class CloseKind {
  kNow,         // at once, dropping what is queued, with the close event; abortive
                // unless the client asked for an orderly close
  kAfterQueue,  // once the queue has been written, with the close event; orderly
  kSilent,      // at once, without close event (the begin handler refused); abortive
};

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(ConnectionId connectionId, asio::io_context& context)
      : id(connectionId),
        ioContext(context),
        strand(asio::make_strand(context)),
        socket(strand),
        timer(strand),
        closeTimer(strand) {}

  const ConnectionId id;
  asio::io_context& ioContext;
  // Every completion and every posted step of the connection runs through
  // its strand: on a context of its own thread that costs next to nothing,
  // and it lets a step tell whether it already runs on the connection's
  // side (DisconnectAfter) or must be posted there (a synchronous connect).
  asio::strand<asio::io_context::executor_type> strand;
  // Touched only on the connection's strand, or on the caller's thread while
  // callerOwns is set (synchronous connect).
  tcp::socket socket;
  asio::steady_timer timer;       // the connect time-out
  asio::steady_timer closeTimer;  // a close asked for after a delay (DisconnectAfter)
  std::vector<tcp::endpoint> endpoints;
  std::size_t nextEndpoint = 0;
  int lastConnectCode = 0;
  bool timedOut = false;
  bool resolveFailed = false;  // the address did not resolve: no connect was tried
  // Counts the connect attempts and their ends. A connect time-out that has
  // expired can no longer be cancelled: its handler still runs, and when the
  // connect completed in the same round of the worker (a worker held past
  // the time-out), it runs right after the connection was set up. The timer
  // acts only while the attempt it was armed for is still waiting.
  std::uint32_t connectAttempt = 0;
  // Counts the times the close timer was set: an expired wait whose handler
  // is already queued when the timer is set anew finds a later count.
  std::uint32_t closeTimerSet = 0;
  // How much of the queue's front block has been written (strand only).
  std::size_t frontWritten = 0;
  std::array<std::uint8_t, kReadBufferSize> readBuffer{};

  mutable std::recursive_mutex eventLock;
  std::atomic<ConnectionContext*> context{nullptr};  // the client's, never looked into
  std::atomic<std::int64_t> openedAt{0};
  std::atomic<std::int64_t> lastActive{0};
  std::atomic<bool> connected{false};  // begin raised and not closing
  std::atomic<bool> closing{false};

  // The send queue and the close reason, under stateLock (never held while a
  // handler runs).
  std::mutex stateLock;
  bool callerOwns = false;
  bool writing = false;       // a write step is posted or running
  bool directWrites = false;  // the socket is non-blocking: the write step writes at once
  bool closeAfterSend = false;
  bool raiseClose = true;
  int closeCode = 0;
  // Whether the close delivers what the system still holds to send, in
  // order behind it: so for a close that waited for the queue, and for every
  // close once the client has asked for it (SetOrderlyClose). Every other
  // close is abortive (the system's send buffer discarded, the peer reset):
  // a connection given up on sends nothing more.
  bool closeInOrder = false;
  bool orderlyClose = false;
  // A deque: the front block stays in place while Send appends behind it.
  std::deque<std::vector<std::uint8_t>> queue;
  // A written block's memory, kept for the next Send so that a steady stream
  // of blocks allocates none.
  std::vector<std::uint8_t> spare;
};

using ConnectionPtr = std::shared_ptr<Connection>;

struct EngineCore {
  explicit EngineCore(TcpAgent& agent) : owner(agent), slotTaken(kMaxConnectionCount, false) {}

  TcpAgent& owner;
  std::atomic<std::uint32_t> keepAliveTime{kDefaultKeepAliveTime};
  std::atomic<std::uint32_t> keepAliveInterval{kDefaultKeepAliveInterval};
  std::atomic<std::uint32_t> connectTimeout{kDefaultConnectTimeout};
  std::atomic<int> state{static_cast<int>(ServiceState::kStopped)};
  std::atomic<int> lastError{0};
  std::string bindAddress;  // written by Start while stopped
  std::atomic<bool> asyncConnect{true};

  mutable std::mutex mutex;  // state changes, the table, the thread lists
  std::condition_variable changed;
  std::unordered_map<ConnectionId, ConnectionPtr> table;
  std::vector<bool> slotTaken;
  // Ids given out whose connection Allocate is still building (outside the
  // lock): their slots are taken and they count against the cap.
  std::size_t reserved = 0;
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

  // The view of a connection its handlers get.
  EventConnection ViewOf(Connection& connection) { return EventConnection(*this, connection); }

  // ---- the worker pool (worker_pool.cpp) ---------------------------------
  bool Start(const char* address, bool async);
  bool AbortStart(EngineError error);
  static void RunWorker(asio::io_context& context);
  void StopWorkers();
  bool Stop();
  void FinishStop();
  bool Wait(std::uint32_t ms);
  void Shutdown();
  // True on a worker thread, or on a thread inside a synchronous connect's
  // events: there Stop must not join and Wait must not block.
  bool OnEngineThread() const;

  // ---- the connection table (connection_table.cpp) -----------------------
  ConnectionPtr Find(ConnectionId id) const;
  std::vector<ConnectionPtr> Snapshot() const;
  ConnectionPtr Allocate(bool callerOwns);
  void Remove(const Connection& connection);

  // ---- connecting (connecting.cpp) ---------------------------------------
  bool Connect(const char* address, std::uint16_t port, ConnectionId* id,
               ConnectionContext* context);
  static int Resolve(asio::io_context& context, const std::string& address, std::uint16_t port,
                     std::vector<tcp::endpoint>& endpoints);
  int OpenAndPrepare(const ConnectionPtr& connection, const tcp::endpoint& endpoint);
  bool RaiseEstablished(const ConnectionPtr& connection);
  bool ConnectOnCaller(const ConnectionPtr& connection, const std::string& address,
                       std::uint16_t port);
  bool ConnectAndEstablish(const ConnectionPtr& connection, const std::string& address,
                           std::uint16_t port);
  void BeginConnect(const ConnectionPtr& connection, const std::string& address,
                    std::uint16_t port);
  void TryNextEndpoint(const ConnectionPtr& connection);

  // ---- reading and writing (reading_writing.cpp) -------------------------
  void StartRead(const ConnectionPtr& connection);
  void OnRead(const ConnectionPtr& connection, const asio::error_code& ec, std::size_t length);
  bool Send(Connection& connection, const std::uint8_t* data, int length);
  void PostWrite(const ConnectionPtr& connection);
  void StartWrite(const ConnectionPtr& connection);
  void OnWritten(const ConnectionPtr& connection, const asio::error_code& ec);
  const std::vector<std::uint8_t>* CompleteWrite(const ConnectionPtr& connection,
                                                 const std::vector<std::uint8_t>& sent,
                                                 std::int64_t now);

  // ---- closing (closing.cpp) ---------------------------------------------
  bool RequestClose(const ConnectionPtr& connection, int code, CloseKind kind,
                    bool closeHere = false);
  void DoClose(const ConnectionPtr& connection);
  static void SetOrderlyClose(Connection& connection);
  bool Disconnect(ConnectionId id, bool force);
  bool DisconnectAfter(const ConnectionPtr& connection, std::uint32_t ms);
  template <typename Since>
  bool DisconnectOlderThan(std::uint32_t period, bool force, Since since) {
    if (State() != ServiceState::kStarted) {
      Fail(EngineError::kIllegalState);
      return false;
    }
    const std::int64_t now = NowMs();
    for (const auto& connection : Snapshot()) {
      if (connection->connected && now - since(*connection) >= static_cast<std::int64_t>(period)) {
        RequestClose(connection, 0, force ? CloseKind::kNow : CloseKind::kAfterQueue);
      }
    }
    return true;
  }
};

}  // namespace yot::engine
