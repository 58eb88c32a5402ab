// A test engine that records every event it receives, with the thread that
// raised it, and runs optional hooks from inside the handlers.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/tcp_agent.h"

namespace yot::test {

using engine::ConnectionId;
using engine::HandleResult;
using engine::NativeSocket;

// A context a test attaches to a connection.
struct TestContext : engine::ConnectionContext {
  int value = 0;
};

// One handler call; length and code stay 0 for the kinds that do not use them.
struct Event {
  ConnectionId id;
  std::string kind;  // prepare, begin, receive, send, close
  int length = 0;    // receive, send: bytes
  int code = 0;      // close: error code
  std::thread::id thread;
};

class RecordingAgent : public engine::TcpAgent {
 public:
  ~RecordingAgent() override {
    // Done here and not left to the base class: the hooks, events_ and mutex_ are destroyed once
    // this body ends, and a handler running later would still use them.
    Stop();
    Wait();
  }

  // Hooks, set before the first connect.
  std::function<void(ConnectionId, NativeSocket)> onPrepare;
  // The hook's result is handed back to the engine; with no hook set the handler answers kOk.
  std::function<HandleResult(ConnectionId)> onBegin;
  std::function<HandleResult(ConnectionId, const std::uint8_t*, int)> onReceive;
  std::function<void(ConnectionId)> onSend;
  std::function<void(ConnectionId)> onClose;

  // Returns a copy made under the lock, so a test can go through it while handlers keep adding
  // events.
  std::vector<Event> EventsOf(ConnectionId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> of;
    for (const auto& e : events_) {
      if (e.id == id) of.push_back(e);
    }
    return of;
  }
  std::vector<std::string> KindsOf(ConnectionId id) const {
    std::vector<std::string> kinds;
    for (const auto& e : EventsOf(id)) {
      // For example, receive, receive, send, receive gives receive, send, receive. Other kinds are
      // kept even when repeated, so a second close in a row would show up in a test.
      if (kinds.empty() || kinds.back() != e.kind || (e.kind != "receive" && e.kind != "send")) {
        kinds.push_back(e.kind);  // runs of receive or send events count once
      }
    }
    return kinds;
  }
  int Count(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Counts single events over all connections, without merging runs as KindsOf does.
    for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
    return n;
  }
  long Bytes(ConnectionId id, const std::string& kind) const {
    long n = 0;
    // Two receive events of 100 and 50 bytes give 150; a kind recorded without a length gives 0.
    for (const auto& e : EventsOf(id)) n += e.kind == kind ? e.length : 0;
    return n;
  }
  int shutdowns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutdowns_;
  }

 protected:
  HandleResult OnPrepareConnect(engine::EventConnection& link, NativeSocket socket) override {
    Record(link.Id(), "prepare");
    // The event is recorded first and the lock released before the hook runs, as in the other
    // handlers. A hook may therefore call EventsOf or Count and finds its own event there; with
    // mutex_ still held, that call would deadlock.
    if (onPrepare) onPrepare(link.Id(), socket);
    return HandleResult::kOk;
  }
  HandleResult OnBegin(engine::EventConnection& link) override {
    Record(link.Id(), "begin");
    return onBegin ? onBegin(link.Id()) : HandleResult::kOk;
  }
  HandleResult OnReceive(engine::EventConnection& link, const std::uint8_t* data,
                         int length) override {
    Record(link.Id(), "receive", length);
    return onReceive ? onReceive(link.Id(), data, length) : HandleResult::kOk;
  }
  HandleResult OnSend(engine::EventConnection& link, const std::uint8_t*, int length) override {
    Record(link.Id(), "send", length);
    if (onSend) onSend(link.Id());
    return HandleResult::kOk;
  }
  HandleResult OnClose(engine::EventConnection& link, int code) override {
    Record(link.Id(), "close", 0, code);
    if (onClose) onClose(link.Id());
    return HandleResult::kOk;
  }
  HandleResult OnShutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A shutdown belongs to no connection, so it is counted apart and does not appear in events_.
    ++shutdowns_;
    return HandleResult::kOk;
  }

 private:
  void Record(ConnectionId id, const char* kind, int length = 0, int code = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs on the thread that called the handler, so get_id() names the thread that raised the
    // event.
    events_.push_back({id, kind, length, code, std::this_thread::get_id()});
  }

  // Mutable so that the const readers can lock it. It is not recursive, so KindsOf and Bytes leave
  // the locking to EventsOf.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int shutdowns_ = 0;
};

}  // namespace yot::test
