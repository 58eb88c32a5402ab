// The synchronisation task: the public YOTTask record followed by what only
// the library uses, its creation from the host's arguments and its release.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/tcp_agent.h"
#include "sync/task_file.h"
#include "yotsync.h"

namespace yot::sync {

class ReceiveBuffer;

// The task's own record. The host sees its address as a YOTTask*, so the
// public fields come first, exactly as the header lays them out. It is also
// the context of the connection it runs on: the agent attaches it at the
// connect and gets it back with every event of that connection.
struct Task : YOTTask, engine::ConnectionContext {
  TaskFile file;     // download: open for reading; upload: for writing; clear: closed
  std::string line;  // download: the line being streamed, its memory reused line after line
  // The receive buffer of the task's connection, from the connection's begin
  // to its close (the agent's pool owns it).
  ReceiveBuffer* buffer = nullptr;
  // What the reason text tells once the task is closed (YOT_Task_GetReasonText,
  // YOT_Task_CanRetry).
  bool endReceived = false;    // state 5 was reached
  bool resolveFailed = false;  // the device address did not resolve
  int fileErrno = 0;           // the C library's errno of the failed open or write (errors 1, 7)
};

// The task's states and errors are the header's (YOT_TASK_STATE_MAP,
// YOT_TASK_ERROR_MAP).

// The size of an upload file's write buffer: about a hundred lines per
// system write, small enough for many thousands of uploads at once in a
// 32-bit host.
inline constexpr std::size_t kUploadFileBufferSize = 8192;
// The size of a download file's read buffer: some 27 lines of 600 bytes per
// system read, twice the stream's own default.
inline constexpr std::size_t kDownloadFileBufferSize = 16384;

// Kinds of task by command code.
enum class TaskKind { kDownload, kUpload, kClear, kNoCommand };
TaskKind KindOfCode(int code) noexcept;

// Creates a task; null for code 0, a null file path or a null address.
Task* CreateTask(int code, const char* filePath, const char* address, unsigned short port,
                 unsigned int userValue, YOTTaskCallback callback, bool autoFree);

// Closes the task's file (writing out what is buffered) and releases it;
// null is ignored.
void DestroyTask(Task* task) noexcept;

// The task's outcome in words (YOT_Task_GetReasonText's text).
std::string ReasonText(const Task& task);
// The text into `buffer` with a NUL, cut to fit `capacity`; the length
// written, or the length needed for a null buffer or no capacity.
int WriteReasonText(const Task& task, char* buffer, int capacity);
// Whether a new attempt may mend the closed task's failed exchange
// (YOT_Task_CanRetry's answer).
bool CanRetry(const Task& task) noexcept;

inline Task* TaskOf(YOTTask* task) noexcept { return static_cast<Task*>(task); }

}  // namespace yot::sync
