// StopSignal on Windows: a console control handler, which the system calls
// on a thread of its own, counts the request and sets an event. The second
// request removes the quit files and ends the process at once. Closing the
// console (or the session ending) ends the process as soon as the handler
// returns, so for those the handler waits while the command finishes.
#include <windows.h>

#include <atomic>

#include "io/stop_signal.h"
#include "io/stop_signal_state.h"

namespace yot::cli {
namespace {

// The system allows a handler of a closing console about 5 s.
constexpr DWORD kClosingGrace = 4500;

std::atomic<HANDLE>& StopEvent() {
  static std::atomic<HANDLE> event{nullptr};
  return event;
}

void RemovePath(const char* path) { DeleteFileA(path); }

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (stop_state::NoteRequest() >= 2) {
        stop_state::RemoveQuitFiles(RemovePath);
        TerminateProcess(GetCurrentProcess(), kExitInterrupted);
      }
      if (HANDLE event = StopEvent().load()) SetEvent(event);
      if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(kClosingGrace);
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
  stop_state::ClearState();
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) {
  if (StopRequested()) return true;
  if (HANDLE event = StopEvent().load()) {
    WaitForSingleObject(event, static_cast<DWORD>(timeout.count()));
  } else {
    Sleep(static_cast<DWORD>(timeout.count()));
  }
  return StopRequested();
}

}  // namespace yot::cli
