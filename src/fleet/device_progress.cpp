// The fleet's words for each device's outcome.
#include "fleet/device_progress.h"

#include "platform/socket_options.h"
#include "yotsync.h"

namespace yot::fleet {
namespace {

// YOT_Task_GetReasonText's words for a finished exchange.
constexpr const char* kTaskReasonOk = "ok";
constexpr const char* kClosedByExchangeText = "the library ended the exchange";
constexpr const char* kNotResolvedText = "the address did not resolve";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kNoTraffic = "no traffic for ";
constexpr const char* kAgentRefused = "the agent refused the connect: ";
constexpr const char* kFileFailure = "the upload file was not saved: ";
constexpr const char* kClosedBeforeEnd = "the device closed the connection before the end";
constexpr const char* kEndNotReached = "the exchange did not reach its end";
constexpr const char* kClearFailed = "the clear failed: ";
constexpr const char* kDownloadAfterClearFailed = "cleared, then the download failed: ";

// Why the exchange did not finish, before the step of a replacing download.
std::string ReasonOfExchange(const DeviceProgress& progress);

}  // namespace

bool ExchangeFinished(const DeviceProgress& progress) {
  return progress.endReceived && progress.error == YOT_TASK_ERROR_NONE &&
         progress.fileFailure.empty();
}

bool Finished(const DeviceProgress& progress) {
  return ExchangeFinished(progress) && progress.step != Step::kClear;
}

// The header's text of a task error; no error, or one the header does not
// list, by its number.
std::string TaskErrorText(int error) {
  if (error != YOT_TASK_ERROR_NONE) {
    switch (error) {
#define YOT_FLEET_TASK_ERROR_TEXT_(name, value, text) \
  case name:                                          \
    return text;
      YOT_TASK_ERROR_MAP(YOT_FLEET_TASK_ERROR_TEXT_)
#undef YOT_FLEET_TASK_ERROR_TEXT_
      default:
        break;
    }
  }
  return "task error " + std::to_string(error);
}

std::string CloseCodeText(int closeError, bool resolveFailed) {
  if (resolveFailed) return kNotResolvedText;
  if (closeError == platform::kErrorCancelled) return kClosedByExchangeText;
  return platform::SocketErrorText(closeError);
}

std::string Reason(const DeviceProgress& progress) {
  if (Finished(progress)) return "";
  const std::string reason = ReasonOfExchange(progress);
  // A stop is an interrupt whatever the step; otherwise the step says what
  // the device holds now.
  if (progress.cut == Cut::kInterrupt) return reason;
  if (progress.step == Step::kClear) return kClearFailed + reason;
  if (progress.step == Step::kDownload) return kDownloadAfterClearFailed + reason;
  return reason;
}

namespace {

std::string ReasonOfExchange(const DeviceProgress& progress) {
  if (!progress.fileFailure.empty()) return kFileFailure + progress.fileFailure;
  switch (progress.cut) {
    case Cut::kInterrupt:
      return kInterrupted;
    case Cut::kSilence:
      return kNoTraffic + std::to_string(progress.silenceSeconds) + " s";
    case Cut::kNone:
      break;
  }
  if (!progress.connectRefused.empty()) return kAgentRefused + progress.connectRefused;
  if (!progress.taskReason.empty() && progress.taskReason != kTaskReasonOk) {
    return progress.taskReason;
  }
  if (progress.error != YOT_TASK_ERROR_NONE) {
    return "error " + std::to_string(progress.error) + ": " + TaskErrorText(progress.error);
  }
  if (progress.closeError != 0) {
    return "close " + std::to_string(progress.closeError) + ": " +
           CloseCodeText(progress.closeError, progress.resolveFailed);
  }
  return progress.closed ? kClosedBeforeEnd : kEndNotReached;
}

}  // namespace

// The short words for the task states, as tables and result documents
// show them.
std::string StateName(int state) {
  switch (state) {
    case YOT_TASK_CREATED:
      return "created";
    case YOT_TASK_COMMAND_SENT:
      return "sent";
    case YOT_TASK_STREAMING:
      return "streaming";
    case YOT_TASK_RECEIVING:
      return "receiving";
    case YOT_TASK_END_SENT:
      return "end sent";
    case YOT_TASK_END_RECEIVED:
      return "finished";
    case YOT_TASK_CLOSED:
      return "closed";
    default:
      return "state " + std::to_string(state);
  }
}

int DeviceState(const DeviceProgress& progress) {
  if (progress.attempts == 0) {
    return progress.cut == Cut::kInterrupt ? YOT_DEVICE_INTERRUPTED : YOT_DEVICE_WAITING;
  }
  if (!progress.closed) return YOT_DEVICE_RUNNING;
  if (progress.retryWait) return YOT_DEVICE_RETRY_WAIT;
  // A replacing download's clear finished: its download follows at once.
  if (progress.step == Step::kClear && ExchangeFinished(progress)) return YOT_DEVICE_RUNNING;
  if (Finished(progress)) return YOT_DEVICE_OK;
  return progress.cut == Cut::kInterrupt ? YOT_DEVICE_INTERRUPTED : YOT_DEVICE_FAILED;
}

}  // namespace yot::fleet
