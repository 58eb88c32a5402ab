// A closed task's outcome in words, for every host that shows one (the
// tool's summary and result document, the Python package, the console):
// one table of texts here instead of one per host; and whether a new attempt
// may mend it, for every host that retries.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/socket_options.h"
#include "sync/exchange.h"
#include "sync/task.h"

namespace yot::sync {
namespace {

constexpr const char* kOk = "ok";
constexpr const char* kNotEnded = "the exchange has not ended";
constexpr const char* kNotResolved = "could not resolve ";
constexpr const char* kLibraryEnded = "the library ended the exchange";
constexpr const char* kClosedBeforeEnd = "the device closed the connection before the end";

const char* ErrorText(int error) {
  switch (error) {
#define YOT_SYNC_ERROR_TEXT_(name, value, text) \
  case name:                                    \
    return text;
    YOT_TASK_ERROR_MAP(YOT_SYNC_ERROR_TEXT_)
#undef YOT_SYNC_ERROR_TEXT_
    default:
      return "task error";
  }
}

}  // namespace

std::string ReasonText(const Task& task) {
  if (StateOf(task) != YOT_TASK_CLOSED) return kNotEnded;
  if (task.error != YOT_TASK_ERROR_NONE) {
    std::string text = "error " + std::to_string(task.error) + ": " + ErrorText(task.error);
    const bool fileError =
        task.error == YOT_TASK_ERROR_FILE_NOT_OPEN || task.error == YOT_TASK_ERROR_UPLOAD_WRITE;
    if (fileError && task.fileErrno != 0) text += ": " + platform::FileErrorText(task.fileErrno);
    return text;
  }
  if (task.endReceived) return kOk;
  if (task.resolveFailed) return kNotResolved + std::string(task.address ? task.address : "");
  if (task.closeError == platform::kErrorCancelled) {
    return "close " + std::to_string(task.closeError) + ": " + kLibraryEnded;
  }
  if (task.closeError != 0) {
    return "close " + std::to_string(task.closeError) + ": " +
           platform::SocketErrorText(task.closeError);
  }
  return kClosedBeforeEnd;
}

bool CanRetry(const Task& task) noexcept {
  if (StateOf(task) != YOT_TASK_CLOSED) return false;
  // A refused send is a line the engine would not send because the
  // connection was going down; the close code then says why. Every other
  // error comes again with the same file, code or device.
  if (task.error != YOT_TASK_ERROR_NONE && task.error != YOT_TASK_ERROR_SEND_REFUSED) {
    return false;
  }
  if (task.error == YOT_TASK_ERROR_NONE && task.endReceived) return false;  // finished
  return platform::IsPassingCloseCode(task.closeError);
}

int WriteReasonText(const Task& task, char* buffer, int capacity) {
  const std::string text = ReasonText(task);
  const int length = static_cast<int>(text.size());
  if (buffer == nullptr || capacity <= 0) return length;
  const int written = std::min(length, capacity - 1);
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(written));
  buffer[written] = '\0';
  return written;
}

}  // namespace yot::sync
