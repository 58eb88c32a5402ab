// StopSignal on Windows: a console control handler, which the system calls
// on a thread of its own, counts the request and sets an event. The second
// request removes the quit files and ends the process at once. Closing the
// console (or the session ending) ends the process as soon as the handler
// returns, so for those the handler waits while the command finishes.
#include <windows.h>

#include <atomic>
#include <string>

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

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (stop_state::NoteRequest() >= 2) {
        stop_state::RemoveQuitFiles(stop_state::RemoveQuitFile);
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

void stop_state::RemoveQuitFile(const char* path) {
  constexpr DWORD kPause = 10;
  // The tool's paths are UTF-8: removed by their wide names.
  std::wstring wide;
  try {
    const int units = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0) return;
    wide.resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), units);
  } catch (...) {
    return;
  }
  for (DWORD waited = 0;; waited += kPause) {
    if (DeleteFileW(wide.c_str())) return;
    const DWORD error = GetLastError();
    // Open elsewhere in the process (a sharing violation), or removed but
    // still open (access denied while the removal is pending).
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held || waited >= kQuitFileWaitMs) return;
    Sleep(kPause);
  }
}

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
