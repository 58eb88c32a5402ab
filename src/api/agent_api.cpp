// The exported agent functions: each answers its failure result for a null
// agent handle and otherwise runs one operation of the agent.
#include "api/entry.h"
#include "engine/engine_errors.h"
#include "sync/pull_agent.h"

namespace {

using yot::engine::EngineError;
using yot::engine::ServiceState;
using Agent = yot::sync::PullAgent;
using Handle = ::YOT_TcpPullAgent;  // the host's opaque view of an agent

// Runs operation on the agent behind handle; onFailure for a null handle or
// anything thrown.
template <typename Result, typename Operation>
Result OnAgent(Handle* handle, Result onFailure, Operation&& operation) noexcept {
  Agent* agent = yot::api::Unwrap(handle);
  // Tested before the lambda dereferences the pointer, so operations take the agent by reference
  // and need no null test of their own.
  if (agent == nullptr) return onFailure;
  return yot::api::Guard<Result>(onFailure, [&]() -> Result { return operation(*agent); });
}

// The exported functions report success as int 1 or 0, so every bool of the agent passes through
// here before it reaches the host.
int Flag(bool value) noexcept { return value ? 1 : 0; }

}  // namespace

extern "C" {

// Gives null when the allocation or the constructor throws. The agent belongs to the host, which
// gives it back through Destroy_YOT_TcpAgent.
YOT_API Handle* YOT_CALL Create_YOT_TcpAgent(void) {
  return yot::api::Guard<Handle*>(nullptr, [] { return yot::api::Wrap<Handle>(new Agent()); });
}

YOT_API void YOT_CALL Destroy_YOT_TcpAgent(Handle* pAgent) {
  Agent* agent = yot::api::Unwrap(pAgent);
  if (agent == nullptr) return;
  yot::api::Guard([&] {
    if (agent->GetState() != ServiceState::kStopped) agent->Stop();
    // From inside a callback the agent cannot wait for its own threads: it
    // stays alive rather than be released under them.
    if (!agent->Wait()) return;
    delete agent;
  });
}

// Any nonzero bAsyncConnect counts as true, so 2 acts like 1. The result 0 covers a null handle, a
// refused start and an exception alike.
YOT_API int YOT_CALL YOT_Agent_Start(Handle* pAgent, const char* lpszBindAddress,
                                     int bAsyncConnect) {
  return OnAgent(pAgent, 0, [&](Agent& agent) {
    return Flag(agent.Start(lpszBindAddress, bAsyncConnect != 0));
  });
}

YOT_API int YOT_CALL YOT_Agent_Stop(Handle* pAgent) {
  return OnAgent(pAgent, 0, [](Agent& agent) { return Flag(agent.Stop()); });
}

// Passes on the host's own limit, whereas Destroy_YOT_TcpAgent calls Wait without an argument and
// takes its default.
YOT_API int YOT_CALL YOT_Agent_Wait(Handle* pAgent, unsigned int dwMilliseconds) {
  return OnAgent(pAgent, 0, [&](Agent& agent) { return Flag(agent.Wait(dwMilliseconds)); });
}

// Does not go through OnAgent, because a null agent needs more than a failure result here: the
// task may have to be released and the connection ID must be set.
YOT_API int YOT_CALL YOT_Agent_Connect(Handle* pAgent, unsigned int* pdwConnID, YOTTask* pTask) {
  yot::sync::Task* task = yot::api::Unwrap(pTask);
  Agent* agent = yot::api::Unwrap(pAgent);
  // A task marked autoFree is destroyed on this path although no connection was made, so the host
  // must not use pTask afterwards. A task without the mark remains the host's to release.
  if (agent == nullptr) {
    // As an agent that has not started.
    if (task != nullptr && task->autoFree) yot::api::NoThrow<&yot::sync::DestroyTask>(task);
    // With a null agent the host reads 0 rather than whatever its variable held before the call.
    if (pdwConnID != nullptr) *pdwConnID = 0;
    return 0;
  }
  // A null task is not filtered here: ConnectTask receives it as null. If ConnectTask throws, the
  // result is 0 and this entry writes nothing to *pdwConnID itself.
  return yot::api::Guard<int>(0, [&] { return Flag(agent->ConnectTask(task, pdwConnID)); });
}

// The last argument of the agent's Send is fixed at 0; a host cannot choose it through this entry.
YOT_API int YOT_CALL YOT_Agent_Send(Handle* pAgent, unsigned int dwConnID,
                                    const unsigned char* pData, int iLength) {
  return OnAgent(pAgent, 0,
                 [&](Agent& agent) { return Flag(agent.Send(dwConnID, pData, iLength, 0)); });
}

YOT_API int YOT_CALL YOT_Agent_Disconnect(Handle* pAgent, unsigned int dwConnID, int bForce) {
  return OnAgent(pAgent, 0,
                 [&](Agent& agent) { return Flag(agent.Disconnect(dwConnID, bForce != 0)); });
}

YOT_API int YOT_CALL YOT_Agent_DisconnectLongConnections(Handle* pAgent, unsigned int dwPeriod,
                                                         int bForce) {
  return OnAgent(pAgent, 0, [&](Agent& agent) {
    return Flag(agent.DisconnectLongConnections(dwPeriod, bForce != 0));
  });
}

YOT_API int YOT_CALL YOT_Agent_DisconnectSilenceConnections(Handle* pAgent, unsigned int dwPeriod,
                                                            int bForce) {
  return OnAgent(pAgent, 0, [&](Agent& agent) {
    return Flag(agent.DisconnectSilenceConnections(dwPeriod, bForce != 0));
  });
}

// With a null agent *ppTask is left as it was, so the host must check for a result of 1 before
// reading it.
YOT_API int YOT_CALL YOT_Agent_GetConnectionYotTask(Handle* pAgent, unsigned int dwConnID,
                                                    YOTTask** ppTask) {
  return OnAgent(pAgent, 0,
                 [&](Agent& agent) { return Flag(agent.GetConnectionTask(dwConnID, ppTask)); });
}

YOT_API int YOT_CALL YOT_Agent_GetLastError(Handle* pAgent) {
  return OnAgent(pAgent, static_cast<int>(EngineError::kInvalidParameter),
                 [](Agent& agent) { return static_cast<int>(agent.GetLastError()); });
}

YOT_API const char* YOT_CALL YOT_Agent_GetLastErrorDesc(Handle* pAgent) {
  // The cast fixes Result as const char*; a bare nullptr would deduce std::nullptr_t, which cannot
  // hold the text pointer.
  return OnAgent(pAgent, static_cast<const char*>(nullptr),
                 [](Agent& agent) { return agent.GetLastErrorDesc(); });
}

YOT_API int YOT_CALL YOT_Agent_IsConnected(Handle* pAgent, unsigned int dwConnID) {
  return OnAgent(pAgent, 0, [&](Agent& agent) { return Flag(agent.IsConnected(dwConnID)); });
}

YOT_API unsigned int YOT_CALL YOT_Agent_GetConnectionCount(Handle* pAgent) {
  // The suffix in 0u makes Result unsigned int, matching the exported type. Zero means no
  // connections or a null handle.
  return OnAgent(pAgent, 0u, [](Agent& agent) { return agent.GetConnectionCount(); });
}

YOT_API int YOT_CALL YOT_Agent_HasStarted(Handle* pAgent) {
  return OnAgent(pAgent, 0, [](Agent& agent) { return Flag(agent.HasStarted()); });
}

YOT_API int YOT_CALL YOT_Agent_GetState(Handle* pAgent) {
  return OnAgent(pAgent, static_cast<int>(ServiceState::kStopped),
                 [](Agent& agent) { return static_cast<int>(agent.GetState()); });
}

YOT_API int YOT_CALL YOT_Agent_GetAllConnectionIDs(Handle* pAgent, unsigned int* pIDs,
                                                   unsigned int* pdwCount) {
  // Unwraps the handle itself instead of using OnAgent, since the count behind pdwCount has to be
  // cleared for a null agent too.
  Agent* agent = yot::api::Unwrap(pAgent);
  if (agent == nullptr) {
    if (pdwCount != nullptr) *pdwCount = 0;
    return 0;
  }
  return yot::api::Guard<int>(0, [&] { return Flag(agent->GetAllConnectionIDs(pIDs, pdwCount)); });
}

YOT_API int YOT_CALL YOT_Agent_Fetch(Handle* pAgent, unsigned int dwConnID, unsigned char* pData,
                                     int iLength) {
  // The braces turn the constant into an int, so Result is int. The agent's own result code is
  // returned unchanged, not reduced to 1 or 0 by Flag.
  return OnAgent(pAgent, int{YOT_PULL_NO_BUFFER},
                 [&](Agent& agent) { return agent.Fetch(dwConnID, pData, iLength); });
}

YOT_API int YOT_CALL YOT_Agent_Peek(Handle* pAgent, unsigned int dwConnID, unsigned char* pData,
                                    int iLength) {
  return OnAgent(pAgent, int{YOT_PULL_NO_BUFFER},
                 [&](Agent& agent) { return agent.Peek(dwConnID, pData, iLength); });
}

YOT_API int YOT_CALL YOT_Agent_Reduce(Handle* pAgent, unsigned int dwConnID, int iLength) {
  // Shares its failure result with Fetch and Peek, so a host can test all three calls the same
  // way.
  return OnAgent(pAgent, int{YOT_PULL_NO_BUFFER},
                 [&](Agent& agent) { return agent.Reduce(dwConnID, iLength); });
}

}  // extern "C"
