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

// The agent attaches tasks, and only tasks, as its connections' contexts.
Task* TaskOf(engine::ConnectionContext* context) { return static_cast<Task*>(context); }
Task* TaskOf(const engine::EventConnection& link) { return TaskOf(link.Context()); }

// Once the device has ended the exchange (state 5), the connection only
// waits for its close: nothing more is streamed, and what arrives is read
// and dropped like any bytes behind an end line.
bool HasEnded(const Task& task) { return StateOf(task) == YOT_TASK_END_RECEIVED; }

}  // namespace

PullAgent::PullAgent() {
  SetKeepAliveTime(kAgentKeepAliveTime);
  SetKeepAliveInterval(kAgentKeepAliveInterval);
}

PullAgent::~PullAgent() {
  Stop();
  Wait();
}

bool PullAgent::ConnectTask(Task* task, ConnectionId* id) {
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
  // or a refused start on this thread): the id comes from a local.
  // The task's own id is stored by OnCreate, before the connection's first
  // event.
  ConnectionId newId = 0;
  const bool connected =
      Connect(task->address, static_cast<std::uint16_t>(task->port), &newId, task);
  if (id != nullptr) *id = newId;
  return connected;
}

bool PullAgent::GetConnectionTask(ConnectionId id, YOTTask** task) const {
  if (task == nullptr) return false;
  engine::ConnectionContext* context = nullptr;
  if (!GetConnectionContext(id, &context)) return false;
  *task = TaskOf(context);
  return true;
}

void PullAgent::ReleaseBuffer(Task& task) {
  if (task.buffer == nullptr) return;
  pool_.Give(task.buffer);
  task.buffer = nullptr;
}

template <typename Operation>
int PullAgent::Pull(ConnectionId id, Operation&& operation) {
  int result = YOT_PULL_NO_BUFFER;
  WithConnectionLock(id, [&] {
    ReceiveBuffer* buffer = pool_.Find(id);
    if (buffer != nullptr) result = operation(*buffer);
  });
  return result;
}

int PullAgent::Fetch(ConnectionId id, std::uint8_t* data, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Fetch(data, length); });
}

int PullAgent::Peek(ConnectionId id, std::uint8_t* data, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Peek(data, length); });
}

int PullAgent::Reduce(ConnectionId id, int length) {
  return Pull(id, [&](ReceiveBuffer& buffer) { return buffer.Reduce(length); });
}

HandleResult PullAgent::OnPrepareStart() {
  pool_.Prepare(GetMaxConnectionCount());
  return HandleResult::kOk;
}

void PullAgent::OnCreate(Link& link) {
  if (Task* task = TaskOf(link)) task->connectionId = link.Id();
}

HandleResult PullAgent::OnPrepareConnect(Link&, engine::NativeSocket socket) {
  platform::SetSendBufferSize(socket, kAgentSendBufferSize);  // a refusal changes nothing
  return HandleResult::kOk;
}

HandleResult PullAgent::OnBegin(Link& link) {
  Task* task = TaskOf(link);
  if (task == nullptr) return HandleResult::kError;
  task->buffer = pool_.Take(link.Id());
  ConnectionSender sender(link);
  if (StartExchange(*task, link.Id(), sender) == StepResult::kGoOn) return HandleResult::kOk;
  // Refused: this callback is the task's last, the engine closes the socket
  // without a close event. The buffer stays until the callback has run (the
  // task may be gone after it).
  ReceiveBuffer* buffer = task->buffer;
  task->buffer = nullptr;
  link.SetContext(nullptr);
  EndTask(task, link.Id(), nullptr);
  pool_.Give(buffer);
  return HandleResult::kError;
}

HandleResult PullAgent::OnReceive(Link& link, const std::uint8_t* data, int length) {
  Task* task = TaskOf(link);
  if (task == nullptr || task->buffer == nullptr) return HandleResult::kError;
  if (HasEnded(*task)) return HandleResult::kOk;
  switch (ReceiveBytes(*task->buffer, *task, link.Id(), data, length)) {
    case StepResult::kEnded:
      // The device's last bytes settle while the connection stays served:
      // the close comes from a timer, not from this thread waiting. An
      // exchange that ended with its end line closes in order, however its
      // connection goes from here (the timer, a stop, the device's close);
      // every other end is abortive, so that nothing of an exchange the
      // host gave up on reaches the device after the host has reported it.
      link.SetOrderlyClose();
      link.DisconnectAfter(kEndPauseMs);
      return HandleResult::kOk;
    case StepResult::kClose:
      link.Disconnect(true);
      return HandleResult::kOk;
    case StepResult::kBroken:
      // The close reports the engine's code for a failed handler.
      return HandleResult::kError;
    case StepResult::kGoOn:
      break;
  }
  return HandleResult::kOk;
}

HandleResult PullAgent::OnSend(Link& link, const std::uint8_t*, int) {
  Task* task = TaskOf(link);
  if (task != nullptr && HasEnded(*task)) return HandleResult::kOk;
  ConnectionSender sender(link);
  if (task == nullptr || ContinueDownload(*task, link.Id(), sender) != StepResult::kGoOn) {
    link.Disconnect(true);
  }
  return HandleResult::kOk;
}

HandleResult PullAgent::OnClose(Link& link, int errorCode) {
  Task* task = TaskOf(link);
  if (task == nullptr) return HandleResult::kOk;
  ReleaseBuffer(*task);
  link.SetContext(nullptr);
  if (link.ResolveFailed()) task->resolveFailed = true;
  EndTask(task, link.Id(), &errorCode);
  return HandleResult::kOk;
}

HandleResult PullAgent::OnShutdown() {
  pool_.Clear();
  return HandleResult::kOk;
}

}  // namespace yot::sync
