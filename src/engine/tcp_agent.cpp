// The engine's public face: TcpAgent's operations and the view of a
// connection its handlers get, each passing to the engine's core. The core's
// parts live beside this file: worker_pool.cpp, connection_table.cpp,
// connecting.cpp, reading_writing.cpp and closing.cpp (engine_core.h).
#include "engine/tcp_agent.h"

#include <algorithm>

#include "engine/engine_core.h"

namespace yot::engine {

// ---- EventConnection ----------------------------------------------------------

EventConnection::EventConnection(EngineCore& core, Connection& connection) noexcept
    : core_(core), connection_(connection), id_(connection.id) {}

ConnectionContext* EventConnection::Context() const noexcept { return connection_.context; }
bool EventConnection::ResolveFailed() const noexcept { return connection_.resolveFailed; }
void EventConnection::SetContext(ConnectionContext* context) noexcept {
  connection_.context = context;
}

bool EventConnection::Send(const std::uint8_t* data, int length) {
  if (data == nullptr || length <= 0) {
    core_.Fail(EngineError::kInvalidParameter);
    return false;
  }
  return core_.Send(connection_, data, length);
}

bool EventConnection::Disconnect(bool force) {
  if (connection_.closing) {
    core_.Fail(EngineError::kInvalidParameter);
    return false;
  }
  core_.RequestClose(connection_.shared_from_this(), 0,
                     force ? CloseKind::kNow : CloseKind::kAfterQueue);
  return true;
}

void EventConnection::SetOrderlyClose() { EngineCore::SetOrderlyClose(connection_); }

bool EventConnection::DisconnectAfter(std::uint32_t ms) {
  return core_.DisconnectAfter(connection_.shared_from_this(), ms);
}

// ---- TcpAgent ---------------------------------------------------------------

TcpAgent::TcpAgent() : core_(std::make_unique<EngineCore>(*this)) {}

// Shutdown runs in the body, before core_ is destroyed, because worker threads and a finishing
// stop still use the core until they are joined.
TcpAgent::~TcpAgent() { core_->Shutdown(); }

bool TcpAgent::Start(const char* bindAddress, bool asyncConnect) {
  return core_->Start(bindAddress, asyncConnect);
}

bool TcpAgent::Stop() { return core_->Stop(); }

bool TcpAgent::Wait(std::uint32_t ms) { return core_->Wait(ms); }

bool TcpAgent::Connect(const char* address, std::uint16_t port, ConnectionId* id,
                       ConnectionContext* context) {
  return core_->Connect(address, port, id, context);
}

bool TcpAgent::Send(ConnectionId id, const std::uint8_t* data, int length, int offset) {
  if (data == nullptr || length <= 0 || offset < 0) {
    core_->Fail(EngineError::kInvalidParameter);
    return false;
  }
  ConnectionPtr connection = core_->Find(id);
  if (connection == nullptr) {
    core_->Fail(EngineError::kInvalidParameter);
    return false;
  }
  return core_->Send(*connection, data + offset, length);
}

bool TcpAgent::Disconnect(ConnectionId id, bool force) { return core_->Disconnect(id, force); }

bool TcpAgent::DisconnectAfter(ConnectionId id, std::uint32_t ms) {
  ConnectionPtr connection = core_->Find(id);
  if (connection == nullptr) {
    core_->Fail(EngineError::kInvalidParameter);
    return false;
  }
  return core_->DisconnectAfter(connection, ms);
}

// This and the silence variant share one routine and differ only in the time stamp they hand it:
// openedAt here, lastActive there.
bool TcpAgent::DisconnectLongConnections(std::uint32_t period, bool force) {
  return core_->DisconnectOlderThan(period, force,
                                    [](const Connection& c) { return c.openedAt.load(); });
}

bool TcpAgent::DisconnectSilenceConnections(std::uint32_t period, bool force) {
  return core_->DisconnectOlderThan(period, force,
                                    [](const Connection& c) { return c.lastActive.load(); });
}

bool TcpAgent::SetConnectionContext(ConnectionId id, ConnectionContext* context) {
  auto connection = core_->Find(id);
  if (connection == nullptr) return false;
  connection->context = context;
  return true;
}

bool TcpAgent::GetConnectionContext(ConnectionId id, ConnectionContext** context) const {
  auto connection = core_->Find(id);
  if (connection == nullptr || context == nullptr) return false;
  *context = connection->context;
  return true;
}

bool TcpAgent::GetAllConnectionIDs(ConnectionId ids[], std::uint32_t* count) const {
  if (count == nullptr) {
    core_->Fail(EngineError::kInvalidParameter);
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

// Being in the table is not enough: an entry whose connect has not completed, or whose close has
// begun, answers false.
bool TcpAgent::IsConnected(ConnectionId id) const {
  auto connection = core_->Find(id);
  return connection != nullptr && connection->connected && !connection->closing;
}

// Counts table entries whatever their state, so the number can be higher than that of the ids for
// which IsConnected is true.
std::uint32_t TcpAgent::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return static_cast<std::uint32_t>(core_->table.size());
}

bool TcpAgent::HasStarted() const {
  const ServiceState state = core_->State();
  return state == ServiceState::kStarting || state == ServiceState::kStarted;
}

ServiceState TcpAgent::GetState() const { return core_->State(); }

EngineError TcpAgent::GetLastError() const {
  return static_cast<EngineError>(core_->lastError.load());
}

// Reads the error code afresh: a failure recorded after a call to GetLastError changes the text
// returned here.
const char* TcpAgent::GetLastErrorDesc() const { return EngineErrorText(core_->lastError.load()); }

// The look-up is finished before the event lock is taken, and waiting for that lock can last as
// long as a running handler. The operation may therefore find the connection already closing. The
// shared pointer keeps the connection alive until the operation returns, and the lock is released
// even if it throws.
bool TcpAgent::WithConnectionLock(ConnectionId id, const std::function<void()>& operation) const {
  auto connection = core_->Find(id);
  if (connection == nullptr) return false;
  std::lock_guard<std::recursive_mutex> events(connection->eventLock);
  operation();
  return true;
}

void TcpAgent::SetKeepAliveTime(std::uint32_t ms) {
  if (core_->State() == ServiceState::kStopped) core_->keepAliveTime = ms;
}

void TcpAgent::SetKeepAliveInterval(std::uint32_t ms) {
  if (core_->State() == ServiceState::kStopped) core_->keepAliveInterval = ms;
}

void TcpAgent::SetConnectTimeout(std::uint32_t ms) {
  if (core_->State() == ServiceState::kStopped) core_->connectTimeout = ms;
}

std::uint32_t TcpAgent::GetKeepAliveTime() const { return core_->keepAliveTime; }
std::uint32_t TcpAgent::GetKeepAliveInterval() const { return core_->keepAliveInterval; }
std::uint32_t TcpAgent::GetConnectTimeout() const { return core_->connectTimeout; }

// Computed from the processor count rather than from running threads, so it answers while stopped
// too: 4 processors give 10.
std::uint32_t TcpAgent::GetWorkerThreadCount() const {
  return WorkerCountFor(platform::ProcessorCount());
}

bool TcpAgent::IsAsyncConnect() const { return core_->asyncConnect; }

}  // namespace yot::engine
