// StopSignal on Windows: a console control handler sets an event. The
// handler is a plain function called on a thread of the system's, so the
// event it sets lives in one process-wide slot while a StopSignal exists.
#include <windows.h>

#include <atomic>

#include "stop_signal.h"

namespace yot::cli {
namespace {

std::atomic<HANDLE>& StopEvent() {
  static std::atomic<HANDLE> event{nullptr};
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (HANDLE event = StopEvent().load()) SetEvent(event);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignal::StopSignal() {
  StopEvent().store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (HANDLE event = StopEvent().exchange(nullptr)) CloseHandle(event);
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) {
  HANDLE event = StopEvent().load();
  if (event == nullptr) return false;
  return WaitForSingleObject(event, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace yot::cli
