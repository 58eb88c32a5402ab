// TcpAgent: a general TCP client engine. It opens and keeps connections,
// runs their input and output on a pool of worker threads, and raises the
// events of each connection into the class that derives from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/engine_errors.h"
#include "platform/socket_options.h"

namespace yot::engine {

using ConnectionId = std::uint32_t;
using NativeSocket = platform::NativeSocket;

// The answer of an event handler: go on, or fail the connection.
enum class HandleResult { kOk, kError };

enum class ServiceState : int {
  kStarting = YOT_AGENT_STARTING,
  kStarted = YOT_AGENT_STARTED,
  kStopping = YOT_AGENT_STOPPING,
  kStopped = YOT_AGENT_STOPPED,
};

inline constexpr std::uint32_t kMaxConnectionCount = 10000;

// Connection ids start at 1 and count up. The slot of an id is
// (id - 1) mod kMaxConnectionCount, and the engine never gives out an id
// whose slot an open connection holds: no two open connections share a
// slot. A table of kMaxConnectionCount entries indexed by slot (the agent's
// receive buffers) therefore holds each open connection's entry alone.
constexpr std::uint32_t SlotOf(std::uint32_t id) noexcept { return (id - 1) % kMaxConnectionCount; }
inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDefaultKeepAliveTime = 60000;
inline constexpr std::uint32_t kDefaultKeepAliveInterval = 20000;
inline constexpr std::uint32_t kDefaultConnectTimeout = 10000;
// The close code of a connection whose receive handler failed (the
// platform's code for an operation cancelled by the program).
inline constexpr int kHandlerFailedCode = platform::kErrorCancelled;

// The worker thread count for a processor count: 2 per processor and 2 more,
// at most 512.
constexpr std::uint32_t WorkerCountFor(unsigned processors) noexcept {
  const std::uint32_t count = 2u * processors + 2u;
  return count > 512u ? 512u : count;
}

struct Connection;
struct EngineCore;

// What the engine's client keeps with each of its connections: the client
// derives its own record from this, attaches it by Connect and gets it back
// with every event of the connection. The engine stores the pointer and
// never looks inside.
class ConnectionContext {
 protected:
  ConnectionContext() = default;
  ~ConnectionContext() = default;
  ConnectionContext(const ConnectionContext&) = default;
  ConnectionContext& operator=(const ConnectionContext&) = default;
};

// The connection an event is raised for, as its handler gets it: the
// connection's id, its context and the operations on it, reached without a
// look-up in the engine's table of connections (which is shared by all
// connections). Valid only during the handler call that got it.
class EventConnection {
 public:
  ConnectionId Id() const noexcept { return id_; }
  ConnectionContext* Context() const noexcept;
  void SetContext(ConnectionContext* context) noexcept;
  // TcpAgent::Send, Disconnect and DisconnectAfter for this connection.
  bool Send(const std::uint8_t* data, int length);
  bool Disconnect(bool force = true);
  bool DisconnectAfter(std::uint32_t ms);
  // Makes every close of the connection from now on orderly, whatever ends
  // it: what the system still holds to send is delivered before the end.
  // Without it only a close that waits for the queue is orderly, and every
  // other (a forced disconnect, a stop, a failed handler, an error) is
  // abortive: the system's send buffer is discarded and the peer reset, so
  // that nothing more of a connection given up on reaches the peer.
  void SetOrderlyClose();
  // The connection ended because its address did not resolve (for the close
  // event: the close code alone cannot tell it from a local bind failure).
  bool ResolveFailed() const noexcept;

 private:
  friend struct EngineCore;
  EventConnection(EngineCore& core, Connection& connection) noexcept;
  EngineCore& core_;
  Connection& connection_;
  ConnectionId id_;
};

// The engine. Every event of one connection (creation, prepare-connect,
// begin, receive, send completion, close) is raised under that connection's
// lock, so the handlers of one connection never overlap; close is raised
// exactly once per connection, after all its other events, except when the
// begin handler failed or a synchronous connect failed (then no close
// event). Handlers may call every operation of the engine, Stop and Wait
// included.
//
// A derived class must call Stop() and Wait() in its own destructor: the
// engine's destructor stops too, but by then the derived handlers are gone.
class TcpAgent {
 public:
  TcpAgent();
  virtual ~TcpAgent();
  TcpAgent(const TcpAgent&) = delete;
  TcpAgent& operator=(const TcpAgent&) = delete;

  // Starts the worker threads, one io_context each. bindAddress (null or
  // empty: any) is the local address of every connection; asyncConnect chooses whether Connect
  // opens connections on the workers (true) or on the caller's thread (false). Fails with
  // IllegalState unless stopped, with InvalidParameter for a bind address that is no IPv4 or IPv6
  // address.
  bool Start(const char* bindAddress, bool asyncConnect);
  // Closes every connection (each raises its close event) and stops. From
  // inside an event handler the stop completes on another thread.
  bool Stop();
  // True once stopped; false when ms ran out first, or at once when called
  // from inside an event handler of a running engine (IllegalState).
  bool Wait(std::uint32_t ms = kInfiniteWait);

  // Opens a connection to address:port from the bind address and a port the
  // system chooses. The new id is stored into *id (when given) and context
  // attached before any event of the connection. The synchronous form
  // returns false when the connection failed (no close event); the
  // asynchronous form reports a failed connect by the close event.
  bool Connect(const char* address, std::uint16_t port, ConnectionId* id = nullptr,
               ConnectionContext* context = nullptr);
  // Queues length bytes from data + offset. True when queued.
  bool Send(ConnectionId id, const std::uint8_t* data, int length, int offset = 0);
  // Closes the connection: force drops what is still queued and closes
  // abortively (unless SetOrderlyClose was called), otherwise the queue is
  // sent first and the close is orderly. True if the id is an open
  // connection.
  bool Disconnect(ConnectionId id, bool force = true);
  // Closes the connection (forced: abortive unless SetOrderlyClose was
  // called) ms from now, by a timer on the
  // connection's own strand: no thread waits meanwhile, the connection's
  // input goes on and its handlers, Send and the other operations work as
  // before. A close that comes first (Disconnect, Stop, the peer's close or
  // an error) is the one close event, and the timer then does nothing; a
  // second call sets the time anew. True if the id is an open connection.
  bool DisconnectAfter(ConnectionId id, std::uint32_t ms);
  // Disconnects every connection open for at least period ms, or silent (no
  // byte received or sent) for at least period ms.
  bool DisconnectLongConnections(std::uint32_t period, bool force = true);
  bool DisconnectSilenceConnections(std::uint32_t period, bool force = true);

  // The context of a connection; false for an id that is not a connection of
  // this engine (any more).
  bool SetConnectionContext(ConnectionId id, ConnectionContext* context);
  bool GetConnectionContext(ConnectionId id, ConnectionContext** context) const;

  // With a null array or *count 0: stores the number of open connections into
  // *count and returns false. With no open connection: stores 0, returns true.
  // Otherwise copies at most *count ids (ascending), stores how many, true.
  bool GetAllConnectionIDs(ConnectionId ids[], std::uint32_t* count) const;
  bool IsConnected(ConnectionId id) const;
  std::uint32_t GetConnectionCount() const;
  bool HasStarted() const;  // starting or started
  ServiceState GetState() const;
  EngineError GetLastError() const;
  const char* GetLastErrorDesc() const;

  // Runs operation under the connection's event lock, serialised with the
  // connection's handlers. False (operation not run) for an unknown id. The
  // lock is recursive: a handler may call this for its own connection.
  bool WithConnectionLock(ConnectionId id, const std::function<void()>& operation) const;

  // Settings, changed only while stopped.
  void SetKeepAliveTime(std::uint32_t ms);
  void SetKeepAliveInterval(std::uint32_t ms);
  void SetConnectTimeout(std::uint32_t ms);
  std::uint32_t GetKeepAliveTime() const;
  std::uint32_t GetKeepAliveInterval() const;
  std::uint32_t GetConnectTimeout() const;
  std::uint32_t GetMaxConnectionCount() const { return kMaxConnectionCount; }
  std::uint32_t GetWorkerThreadCount() const;
  bool IsAsyncConnect() const;

 protected:
  // Before the workers start; Error refuses the start.
  virtual HandleResult OnPrepareStart() { return HandleResult::kOk; }
  // The events of a connection, each handed the connection it is raised for.
  // The connection has its id and context: raised by Connect on the
  // caller's thread before Connect returns and before any other event of
  // the connection, for what those events need in place.
  virtual void OnCreate(EventConnection&) {}
  // The socket is open, its options set and bound; the connect follows.
  virtual HandleResult OnPrepareConnect(EventConnection&, NativeSocket) {
    return HandleResult::kOk;
  }
  // Connected: the client begins its conversation on the connection (what
  // it sends first, what the connection needs from it). Error closes
  // without close event.
  virtual HandleResult OnBegin(EventConnection&) { return HandleResult::kOk; }
  // Bytes arrived; Error closes the connection with close code
  // kHandlerFailedCode.
  virtual HandleResult OnReceive(EventConnection&, const std::uint8_t*, int) {
    return HandleResult::kOk;
  }
  // One queued block has been sent; the answer is ignored.
  virtual HandleResult OnSend(EventConnection&, const std::uint8_t*, int) {
    return HandleResult::kOk;
  }
  // The connection ended; errorCode 0 for an orderly close, else the
  // platform's code. The last event of the connection.
  virtual HandleResult OnClose(EventConnection&, int) { return HandleResult::kOk; }
  // After the workers have stopped.
  virtual HandleResult OnShutdown() { return HandleResult::kOk; }

 private:
  friend struct EngineCore;
  std::unique_ptr<EngineCore> core_;
};

}  // namespace yot::engine
