// The agent's event handlers: each finds the connection's task and receive
// buffer and hands the bytes to the exchange functions, then carries out
// what they ask of the connection (the pause and disconnect after the end,
// the error answer that breaks it).
#include "sync/pull_agent.h"

#include <string_view>

#include "platform/socket_options.h"

namespace yot::sync {

namespace {

using engine::HandleResult;

// Sends on one connection of the agent.
class ConnectionSender final : public LineSender {
 public:
  ConnectionSender(engine::TcpAgent& agent, ConnectionId id) : agent_(agent), id_(id) {}
  bool Send(std::string_view bytes) override {
    return agent_.Send(id_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       static_cast<int>(bytes.size()));
  }

 private:
  engine::TcpAgent& agent_;
  ConnectionId id_;
};

}  // namespace

YOT_TcpPullAgent::YOT_TcpPullAgent() {
  SetKeepAliveTime(kAgentKeepAliveTime);
  SetKeepAliveInterval(kAgentKeepAliveInterval);
}

YOT_TcpPullAgent::~YOT_TcpPullAgent() {
  Stop();
  Wait();
}

bool YOT_TcpPullAgent::ConnectTask(Task* task, ConnectionId* id) {
  if (!HasStarted()) {
    if (task != nullptr && task->autoFree) DestroyTask(task);
    if (id != nullptr) *id = 0;
    return false;
  }
  if (task == nullptr) {
    if (id != nullptr) *id = 0;
    return false;
  }
  // An auto-free task may be gone once Connect has returned (a quick failure,
  // or a refused handshake on this thread): the id comes from a local.
  ConnectionId newId = 0;
  bool connected = false;
  if (IsAsyncConnect()) {
    std::lock_guard<std::mutex> gate(connectGate_);
    connected = Connect(task->address, static_cast<std::uint16_t>(task->port), &newId, task);
    task->connectionId = newId;
  } else {
    // The handshake runs on this thread; the prepare-connect handler stores
    // the id into the task first.
    connected = Connect(task->address, static_cast<std::uint16_t>(task->port), &newId, task);
  }
  if (id != nullptr) *id = newId;
  return connected;
}

bool YOT_TcpPullAgent::GetConnectionTask(ConnectionId id, YOTTask** task) const {
  if (task == nullptr) return false;
  void* extra = nullptr;
  if (!GetConnectionExtra(id, &extra)) return false;
  *task = static_cast<Task*>(extra);
  return true;
}

Task* YOT_TcpPullAgent::TaskOfConnection(ConnectionId id) const {
  void* extra = nullptr;
  return GetConnectionExtra(id, &extra) ? static_cast<Task*>(extra) : nullptr;
}

ReceiveBuffer* YOT_TcpPullAgent::BufferOfConnection(ConnectionId id) const {
  void* reserved = nullptr;
  return GetConnectionReserved(id, &reserved) ? static_cast<ReceiveBuffer*>(reserved) : nullptr;
}

void YOT_TcpPullAgent::ReleaseBuffer(ConnectionId id) {
  ReceiveBuffer* buffer = BufferOfConnection(id);
  if (buffer == nullptr) return;
  SetConnectionReserved(id, nullptr);
  pool_.Give(buffer);
}

template <typename Operation>
int YOT_TcpPullAgent::Pull(ConnectionId id, Operation&& operation) {
  int result = YOT_PULL_NO_BUFFER;
  WithConnectionLock(id, [&] {
    ReceiveBuffer* buffer = pool_.Find(id);
    if (buffer != nullptr) result = operation(*buffer);
  });
  return result;
}

int YOT_TcpPullAgent::Fetch(ConnectionId id, std::uint8_t* data, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Fetch(data, length); });
}

int YOT_TcpPullAgent::Peek(ConnectionId id, std::uint8_t* data, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Peek(data, length); });
}

int YOT_TcpPullAgent::Reduce(ConnectionId id, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Reduce(length); });
}

HandleResult YOT_TcpPullAgent::OnPrepareStart() {
  pool_.Prepare(GetMaxConnectionCount());
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnPrepareConnect(ConnectionId id, engine::NativeSocket socket) {
  platform::SetSendBufferSize(socket, kAgentSendBufferSize);  // a refusal changes nothing
  { std::lock_guard<std::mutex> gate(connectGate_); }
  if (!IsAsyncConnect()) {
    if (Task* task = TaskOfConnection(id)) task->connectionId = id;
  }
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnConnect(ConnectionId id) {
  SetConnectionReserved(id, pool_.Take(id));
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnHandShake(ConnectionId id) {
  Task* task = TaskOfConnection(id);
  if (task == nullptr) return HandleResult::Error;
  ConnectionSender sender(*this, id);
  if (StartExchange(*task, id, sender)) return HandleResult::Ok;
  // Refused: this callback is the task's last, the engine closes the socket
  // without a close event.
  SetConnectionExtra(id, nullptr);
  EndTask(task, id, nullptr);
  ReleaseBuffer(id);
  return HandleResult::Error;
}

HandleResult YOT_TcpPullAgent::OnReceive(ConnectionId id, const std::uint8_t* data, int length) {
  ReceiveBuffer* buffer = BufferOfConnection(id);
  if (buffer == nullptr) return HandleResult::Error;
  Task* task = TaskOfConnection(id);
  if (task == nullptr) {
    buffer->Append(data, length);
    return HandleResult::Error;
  }
  const ReceiveOutcome outcome = ReceiveBytes(*buffer, *task, id, data, length);
  if (outcome.ended) {
    platform::Pause(kEndPauseMs);
    Disconnect(id, true);
  }
  if (!outcome.failed) return HandleResult::Ok;
  // A broken exchange is no platform failure: the close reports the
  // engine's code for a failed handler, not a stray code of this thread.
  platform::ClearLastErrorCode();
  return HandleResult::Error;
}

HandleResult YOT_TcpPullAgent::OnSend(ConnectionId id, const std::uint8_t*, int) {
  Task* task = TaskOfConnection(id);
  ConnectionSender sender(*this, id);
  if (task == nullptr || ContinueDownload(*task, id, sender)) Disconnect(id, true);
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnClose(ConnectionId id, engine::SocketOperation, int errorCode) {
  // A connect that failed before its first socket event closes here first.
  { std::lock_guard<std::mutex> gate(connectGate_); }
  ReleaseBuffer(id);
  Task* task = TaskOfConnection(id);
  if (task == nullptr) return HandleResult::Ok;
  SetConnectionExtra(id, nullptr);
  EndTask(task, id, &errorCode);
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnShutdown() {
  pool_.Clear();
  return HandleResult::Ok;
}

}  // namespace yot::sync
