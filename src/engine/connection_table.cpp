// The engine's table of open connections: giving out ids whose slot no open
// connection holds, finding a connection by id for the operations a host
// calls with an id, and letting the stop wait until the table is empty.
// Event handlers get their own connection handed in and do not come here.
#include "engine/engine_core.h"

namespace yot::engine {

ConnectionPtr EngineCore::Find(ConnectionId id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

std::vector<ConnectionPtr> EngineCore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<ConnectionPtr> all;
  all.reserve(table.size());
  for (const auto& entry : table) all.push_back(entry.second);
  return all;
}

// A new connection with an id whose slot no open connection holds, in the
// table from now on; null when not started or full. The table's lock is
// shared by every connection's start and close: the id and the slot are
// reserved under it, the connection object is built outside it.
ConnectionPtr EngineCore::Allocate(bool callerOwns) {
  ConnectionId id = 0;
  asio::io_context* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (State() != ServiceState::kStarted) {
      Fail(EngineError::kIllegalState);
      return nullptr;
    }
    if (table.size() + reserved >= kMaxConnectionCount) {
      Fail(EngineError::kConnectServer);
      return nullptr;
    }
    do {
      ++lastId;
      if (lastId == 0) lastId = 1;
    } while (slotTaken[SlotOf(lastId)]);
    id = lastId;
    slotTaken[SlotOf(id)] = true;
    ++reserved;
    context = contexts[nextContext].get();
    nextContext = (nextContext + 1) % contexts.size();
  }
  ConnectionPtr connection;
  try {
    connection = std::make_shared<Connection>(id, *context);
    connection->callerOwns = callerOwns;
  } catch (...) {
    connection = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex);
  --reserved;
  // A stop that came meanwhile closed the table without this connection.
  if (connection == nullptr || State() != ServiceState::kStarted) {
    slotTaken[SlotOf(id)] = false;
    if (table.empty() && reserved == 0) changed.notify_all();
    Fail(connection == nullptr ? EngineError::kConnectServer : EngineError::kIllegalState);
    return nullptr;
  }
  table.emplace(id, connection);
  return connection;
}

void EngineCore::Remove(const Connection& connection) {
  std::lock_guard<std::mutex> lock(mutex);
  if (table.erase(connection.id) != 0) slotTaken[SlotOf(connection.id)] = false;
  if (table.empty() && reserved == 0) changed.notify_all();
}

}  // namespace yot::engine
