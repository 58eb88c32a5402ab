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

// The codes are numbers that hosts store and compare: pinned.
static_assert(YOT_AGENT_ERROR_NONE == 0 && YOT_AGENT_ERROR_ILLEGAL_STATE == 1 &&
              YOT_AGENT_ERROR_INVALID_PARAMETER == 2 && YOT_AGENT_ERROR_SOCKET_CREATE == 3 &&
              YOT_AGENT_ERROR_SOCKET_BIND == 4 && YOT_AGENT_ERROR_SOCKET_PREPARE == 5 &&
              YOT_AGENT_ERROR_SOCKET_LISTEN == 6 && YOT_AGENT_ERROR_COMPLETION_PORT_CREATE == 7 &&
              YOT_AGENT_ERROR_WORKER_THREAD_CREATE == 8 &&
              YOT_AGENT_ERROR_DETECTOR_THREAD_CREATE == 9 && YOT_AGENT_ERROR_SOCKET_ATTACH == 10 &&
              YOT_AGENT_ERROR_CONNECT_SERVER == 11 && YOT_AGENT_ERROR_NETWORK == 12 &&
              YOT_AGENT_ERROR_DATA_PROCESS == 13 && YOT_AGENT_ERROR_DATA_SEND == 14 &&
              YOT_AGENT_ERROR_SSL_ENVIRONMENT == 101);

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
