// Task creation and release: the copies of the address and the path, the
// file that the command reads or writes, and the line count of a download.
#include "sync/task.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "codes/codes.h"
#include "sync/line_reader.h"

namespace yot::sync {

// The public layout is part of the interface of the 32-bit DLL.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(YOTTask, code) == 0);
static_assert(offsetof(YOTTask, total) == 4);
static_assert(offsetof(YOTTask, count) == 8);
static_assert(offsetof(YOTTask, state) == 12);
static_assert(offsetof(YOTTask, error) == 16);
static_assert(offsetof(YOTTask, closeError) == 20);
static_assert(offsetof(YOTTask, port) == 24);
static_assert(offsetof(YOTTask, connectionId) == 28);
static_assert(offsetof(YOTTask, address) == 32);
static_assert(offsetof(YOTTask, filePath) == 36);
static_assert(offsetof(YOTTask, userValue) == 40);
static_assert(offsetof(YOTTask, autoFree) == 44);
static_assert(offsetof(YOTTask, callback) == 48);
static_assert(sizeof(YOTTask) == 52);
#endif

namespace {

char* CopyText(const char* text) {
  // The terminating zero is copied as well, so text must not be null. DestroyTask releases the
  // copy with delete[].
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

TaskKind KindOfCode(int code) noexcept {
  if (code < eACK_NIL) return TaskKind::kDownload;  // also 22..29 and negative codes
  if (IsUploadCommand(code)) return TaskKind::kUpload;
  if (IsClearCommand(code)) return TaskKind::kClear;
  return TaskKind::kNoCommand;
}

Task* CreateTask(int code, const char* filePath, const char* address, unsigned short port,
                 unsigned int userValue, YOTTaskCallback callback, bool autoFree) {
  if (code == 0 || filePath == nullptr || address == nullptr) return nullptr;
  auto task = std::make_unique<Task>();
  YOTTask& pub = *task;
  pub.code = code;
  pub.total = pub.count = pub.state = pub.error = pub.closeError = 0;
  pub.port = port;
  pub.connectionId = 0;
  pub.address = nullptr;
  pub.filePath = nullptr;
  pub.userValue = userValue;
  pub.autoFree = autoFree;
  pub.callback = callback;
  std::unique_ptr<char[]> addressCopy(CopyText(address));
  std::unique_ptr<char[]> pathCopy(CopyText(filePath));

  switch (KindOfCode(code)) {
    case TaskKind::kDownload:
      if (task->file.OpenForReading(filePath, kDownloadFileBufferSize)) {
        errno = 0;
        const int lines = CountLines(filePath);
        pub.total = lines < 0 ? 0 : lines;
        if (lines < 0) {
          // The count's second open failed (no descriptor left): the file
          // did not open, rather than "the download data file has no lines".
          const int failure = errno;
          task->file.Close();
          task->fileErrno = failure;
          pub.error = YOT_TASK_ERROR_FILE_NOT_OPEN;
        }
      } else {
        task->fileErrno = errno;
        pub.error = YOT_TASK_ERROR_FILE_NOT_OPEN;
      }
      break;
    case TaskKind::kUpload:
      if (!task->file.OpenForWriting(filePath, kUploadFileBufferSize)) {
        task->fileErrno = errno;
        pub.error = YOT_TASK_ERROR_FILE_NOT_OPEN;
      }
      break;
    case TaskKind::kClear:
      break;
    case TaskKind::kNoCommand:
      pub.error = YOT_TASK_ERROR_NO_COMMAND;
      break;
  }
  pub.address = addressCopy.release();
  pub.filePath = pathCopy.release();
  return task.release();
}

void DestroyTask(Task* task) noexcept {
  if (task == nullptr) return;
  delete[] task->address;
  delete[] task->filePath;
  task->address = nullptr;
  task->filePath = nullptr;
  task->file.Close();
  delete task;
}

}  // namespace yot::sync
