// The engine's error codes with their fixed texts, each listed once and
// expanded into the enumeration and the text look-up.
#pragma once

namespace yot::engine {

#define YOT_ENGINE_ERROR_MAP(XX)                           \
  XX(Ok, 0, "SUCCESS")                                     \
  XX(IllegalState, 1, "Illegal State")                     \
  XX(InvalidParameter, 2, "Invalid Parameter")             \
  XX(SocketCreate, 3, "Create SOCKET Fail")                \
  XX(SocketBind, 4, "Bind SOCKET Fail")                    \
  XX(SocketPrepare, 5, "Prepare SOCKET Fail")              \
  XX(SocketListen, 6, "Listen SOCKET Fail")                \
  XX(CompletionPortCreate, 7, "Create IOCP Fail")          \
  XX(WorkerThreadCreate, 8, "Create Worker Thread Fail")   \
  XX(DetectThreadCreate, 9, "Create Detector Thread Fail") \
  XX(SocketAttach, 10, "Attach SOCKET to IOCP Fail")       \
  XX(ConnectServer, 11, "Connect to Server Fail")          \
  XX(Network, 12, "Network Error")                         \
  XX(DataProcess, 13, "Process Data Error")                \
  XX(DataSend, 14, "Send Data Fail")                       \
  XX(SslEnvironment, 101, "SSL environment not ready")

enum class EngineError : int {
#define YOT_ENGINE_ERROR_ENUMERATOR_(name, value, text) name = value,
  YOT_ENGINE_ERROR_MAP(YOT_ENGINE_ERROR_ENUMERATOR_)
#undef YOT_ENGINE_ERROR_ENUMERATOR_
};

inline constexpr const char kUnknownErrorText[] = "UNKNOWN ERROR";

// The fixed text of a code; "UNKNOWN ERROR" for a code that is not listed.
constexpr const char* EngineErrorText(int code) noexcept {
  switch (code) {
#define YOT_ENGINE_ERROR_CASE_(name, value, text) \
  case value:                                     \
    return text;
    YOT_ENGINE_ERROR_MAP(YOT_ENGINE_ERROR_CASE_)
#undef YOT_ENGINE_ERROR_CASE_
    default:
      return kUnknownErrorText;
  }
}

}  // namespace yot::engine
