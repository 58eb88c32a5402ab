// The agent: the TCP engine with the exchange handlers of a device
// connection, the receive buffers of its connections, and the pull
// interface through which a host reads what a connection left in its buffer.
#pragma once

#include <cstdint>

#include "engine/tcp_agent.h"
#include "sync/exchange.h"
#include "sync/receive_buffer.h"
#include "sync/task.h"

namespace yot::sync {

// The settings the agent gives its engine and its sockets.
inline constexpr std::uint32_t kAgentKeepAliveTime = 10000;
inline constexpr std::uint32_t kAgentKeepAliveInterval = 3000;
inline constexpr int kAgentSendBufferSize = 2920;
// How long the agent lets the device's last bytes settle after the end of an
// exchange before it closes the connection (a timer: no thread waits).
inline constexpr std::uint32_t kEndPauseMs = 100;

class PullAgent : public engine::TcpAgent {
 public:
  PullAgent();
  ~PullAgent() override;

  // Opens a connection for the task and attaches the task to it; its
  // connectionId is set before the connection's first event, and the same
  // id goes into *id (when given). Not started: releases an auto-free task
  // (no callback), id 0, false. A null task: id 0, false.
  bool ConnectTask(Task* task, ConnectionId* id);
  // The task attached to an open connection (null once detached); false for
  // an id that is not open or a null destination.
  bool GetConnectionTask(ConnectionId id, YOTTask** task) const;

  // Reading a connection's receive buffer: the bytes of a line whose CR LF
  // has not arrived yet, and those that came behind the device's end line.
  // Results: the header's YOT_PULL_RESULT_MAP. Under
  // the connection's lock, so never in the middle of its receive event.
  int Fetch(ConnectionId id, std::uint8_t* data, int length);
  int Peek(ConnectionId id, std::uint8_t* data, int length);
  int Reduce(ConnectionId id, int length);

 protected:
  using Link = engine::EventConnection;
  engine::HandleResult OnPrepareStart() override;
  void OnCreate(Link& link) override;
  engine::HandleResult OnPrepareConnect(Link& link, engine::NativeSocket socket) override;
  // The connection is up: its receive buffer, then the exchange's start.
  engine::HandleResult OnBegin(Link& link) override;
  engine::HandleResult OnReceive(Link& link, const std::uint8_t* data, int length) override;
  engine::HandleResult OnSend(Link& link, const std::uint8_t* data, int length) override;
  engine::HandleResult OnClose(Link& link, int errorCode) override;
  engine::HandleResult OnShutdown() override;

 private:
  void ReleaseBuffer(Task& task);
  template <typename Operation>
  int Pull(ConnectionId id, Operation&& operation);

  ReceiveBufferPool pool_;
};

}  // namespace yot::sync
