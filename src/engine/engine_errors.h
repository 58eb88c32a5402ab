// The engine's error codes: the header's YOT_AGENT_ERROR_MAP, whose fixed
// texts the agent returns, named for the engine's own code.
#pragma once

#include "yotsync.h"

namespace yot::engine {

enum class EngineError : int {
  Ok = YOT_AGENT_ERROR_NONE,
  IllegalState = YOT_AGENT_ERROR_ILLEGAL_STATE,
  InvalidParameter = YOT_AGENT_ERROR_INVALID_PARAMETER,
  SocketCreate = YOT_AGENT_ERROR_SOCKET_CREATE,
  SocketBind = YOT_AGENT_ERROR_SOCKET_BIND,
  SocketPrepare = YOT_AGENT_ERROR_SOCKET_PREPARE,
  SocketListen = YOT_AGENT_ERROR_SOCKET_LISTEN,
  CompletionPortCreate = YOT_AGENT_ERROR_COMPLETION_PORT_CREATE,
  WorkerThreadCreate = YOT_AGENT_ERROR_WORKER_THREAD_CREATE,
  DetectThreadCreate = YOT_AGENT_ERROR_DETECTOR_THREAD_CREATE,
  SocketAttach = YOT_AGENT_ERROR_SOCKET_ATTACH,
  ConnectServer = YOT_AGENT_ERROR_CONNECT_SERVER,
  Network = YOT_AGENT_ERROR_NETWORK,
  DataProcess = YOT_AGENT_ERROR_DATA_PROCESS,
  DataSend = YOT_AGENT_ERROR_DATA_SEND,
  SslEnvironment = YOT_AGENT_ERROR_SSL_ENVIRONMENT,
};

inline constexpr const char kUnknownErrorText[] = "UNKNOWN ERROR";

// The fixed text of a code; "UNKNOWN ERROR" for a code that is not listed.
constexpr const char* EngineErrorText(int code) noexcept {
  switch (code) {
#define YOT_ENGINE_ERROR_CASE_(name, value, text) \
  case value:                                     \
    return text;
    YOT_AGENT_ERROR_MAP(YOT_ENGINE_ERROR_CASE_)
#undef YOT_ENGINE_ERROR_CASE_
    default:
      return kUnknownErrorText;
  }
}

}  // namespace yot::engine
