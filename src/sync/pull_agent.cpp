// The agent's event handlers: each finds the connection's task and receive
// buffer and hands the bytes to the exchange functions, then carries out
// what they ask of the connection (the timed close after the end, the error
// answer that breaks it).
#include "sync/pull_agent.h"

#include <string_view>

#include "platform/socket_options.h"

namespace yot::sync {

namespace {

using engine::HandleResult;

// Sends on the connection an event handler runs for.
class ConnectionSender final : public LineSender {
 public:
  explicit ConnectionSender(engine::EventConnection& link) : link_(link) {}
  bool Send(std::string_view bytes) override {
    return link_.Send(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  }

 private:
  engine::EventConnection& link_;
};

Task* TaskOf(const engine::EventConnection& link) { return static_cast<Task*>(link.Extra()); }

ReceiveBuffer* BufferOf(const engine::EventConnection& link) {
  return static_cast<ReceiveBuffer*>(link.Reserved());
}

// Once the device has ended the exchange (state 5), the connection only
// waits for its close: nothing more is streamed, and what arrives is read
// and dropped like any bytes behind an end line.
bool HasEnded(const Task& task) { return StateOf(task) == YOT_TASK_END_RECEIVED; }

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
  // The task's own id is stored by OnCreate, before the connection's first
  // event.
  ConnectionId newId = 0;
  const bool connected =
      Connect(task->address, static_cast<std::uint16_t>(task->port), &newId, task);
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

void YOT_TcpPullAgent::ReleaseBuffer(Link& link) {
  ReceiveBuffer* buffer = BufferOf(link);
  if (buffer == nullptr) return;
  link.SetReserved(nullptr);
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

void YOT_TcpPullAgent::OnCreate(Link& link) {
  if (Task* task = TaskOf(link)) task->connectionId = link.Id();
}

HandleResult YOT_TcpPullAgent::OnPrepareConnect(Link&, engine::NativeSocket socket) {
  platform::SetSendBufferSize(socket, kAgentSendBufferSize);  // a refusal changes nothing
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnConnect(Link& link) {
  link.SetReserved(pool_.Take(link.Id()));
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnHandShake(Link& link) {
  Task* task = TaskOf(link);
  if (task == nullptr) return HandleResult::Error;
  ConnectionSender sender(link);
  if (StartExchange(*task, link.Id(), sender)) return HandleResult::Ok;
  // Refused: this callback is the task's last, the engine closes the socket
  // without a close event.
  link.SetExtra(nullptr);
  EndTask(task, link.Id(), nullptr);
  ReleaseBuffer(link);
  return HandleResult::Error;
}

HandleResult YOT_TcpPullAgent::OnReceive(Link& link, const std::uint8_t* data, int length) {
  ReceiveBuffer* buffer = BufferOf(link);
  if (buffer == nullptr) return HandleResult::Error;
  Task* task = TaskOf(link);
  if (task == nullptr) {
    buffer->Append(data, length);
    return HandleResult::Error;
  }
  if (HasEnded(*task)) return HandleResult::Ok;
  const ReceiveOutcome outcome = ReceiveBytes(*buffer, *task, link.Id(), data, length);
  // The device's last bytes settle while the connection stays served: the
  // close comes from a timer, not from this thread waiting.
  if (outcome.ended) link.DisconnectAfter(kEndPauseMs);
  if (!outcome.failed) return HandleResult::Ok;
  // A broken exchange is no platform failure: the close reports the
  // engine's code for a failed handler, not a stray code of this thread.
  platform::ClearLastErrorCode();
  return HandleResult::Error;
}

HandleResult YOT_TcpPullAgent::OnSend(Link& link, const std::uint8_t*, int) {
  Task* task = TaskOf(link);
  if (task != nullptr && HasEnded(*task)) return HandleResult::Ok;
  ConnectionSender sender(link);
  if (task == nullptr || ContinueDownload(*task, link.Id(), sender)) link.Disconnect(true);
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnClose(Link& link, engine::SocketOperation operation,
                                       int errorCode) {
  ReleaseBuffer(link);
  Task* task = TaskOf(link);
  if (task == nullptr) return HandleResult::Ok;
  link.SetExtra(nullptr);
  if (operation == engine::SocketOperation::Resolve) task->resolveFailed = true;
  EndTask(task, link.Id(), &errorCode);
  return HandleResult::Ok;
}

HandleResult YOT_TcpPullAgent::OnShutdown() {
  pool_.Clear();
  return HandleResult::Ok;
}

}  // namespace yot::sync
