// The engine's error codes: the header's YOT_AGENT_ERROR_MAP, whose fixed
// texts the agent returns, named for the engine's own code.
#pragma once

#include "yotsync.h"

namespace yot::engine {

enum class EngineError : int {
  kOk = YOT_AGENT_ERROR_NONE,
  kIllegalState = YOT_AGENT_ERROR_ILLEGAL_STATE,
  kInvalidParameter = YOT_AGENT_ERROR_INVALID_PARAMETER,
  kSocketCreate = YOT_AGENT_ERROR_SOCKET_CREATE,
  kSocketBind = YOT_AGENT_ERROR_SOCKET_BIND,
  kSocketPrepare = YOT_AGENT_ERROR_SOCKET_PREPARE,
  kSocketListen = YOT_AGENT_ERROR_SOCKET_LISTEN,
  kCompletionPortCreate = YOT_AGENT_ERROR_COMPLETION_PORT_CREATE,
  kWorkerThreadCreate = YOT_AGENT_ERROR_WORKER_THREAD_CREATE,
  kDetectThreadCreate = YOT_AGENT_ERROR_DETECTOR_THREAD_CREATE,
  kSocketAttach = YOT_AGENT_ERROR_SOCKET_ATTACH,
  kConnectServer = YOT_AGENT_ERROR_CONNECT_SERVER,
  kNetwork = YOT_AGENT_ERROR_NETWORK,
  kDataProcess = YOT_AGENT_ERROR_DATA_PROCESS,
  kDataSend = YOT_AGENT_ERROR_DATA_SEND,
  kSslEnvironment = YOT_AGENT_ERROR_SSL_ENVIRONMENT,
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
