// The protocol side of an exchange: which lines go out at its start and
// during a download, and what each line that arrives from the device does
// to the task.
#include "sync/exchange.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "codes/codes.h"
#include "sync/line_reader.h"

namespace yot::sync {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClearEnd = "CLR\tEND\t\r\n";
constexpr std::string_view kClearTerminator = "\r\nXXX\tCLR\t\r\n";
// The devices expect one more LF before the clear terminator for every
// category but the single-record INF and the multi-line LAB, REP and ORP.
constexpr std::string_view kClearExtraLineFeed = "\n";

// "\r\n" WORD TAB TAG TAB "\r\n"
std::string CommandOf(std::string_view word, int category) {
  std::string line;
  line.reserve(12);
  line.append(kLineEnd).append(word).push_back('\t');
  line.append(CategoryTag(category)).push_back('\t');
  line.append(kLineEnd);
  return line;
}

void Report(Task& task, ConnectionId id, int state, const char* line, int length) {
  if (task.callback != nullptr) task.callback(id, state, &task, line, length);
}

// The upload task's file is the one a received data line goes into; every
// other task has no such file (a download's file is the one it streams).
bool TakesUploadLines(const Task& task) { return IsUploadCommand(task.code) && task.file.IsOpen(); }

// Closes an upload's file, writing out what its buffer still holds. False
// when that failed: the task then has error 7, unless it failed before.
// True for any other task.
bool CloseUploadFile(Task& task) noexcept {
  if (!TakesUploadLines(task)) return true;
  errno = 0;
  if (task.file.Close()) return true;
  if (task.error == YOT_TASK_ERROR_NONE) {
    task.error = YOT_TASK_ERROR_UPLOAD_WRITE;
    task.fileErrno = errno;
  }
  return false;
}

// Applies the data line rule: state 3, and for an upload the line written
// unchanged (into the file's buffer), counted and reported. False when the
// file could not take it (error 7): the exchange breaks, since every line
// after it would be lost as well.
bool OnDataLine(Task& task, ConnectionId id, int lineCode, const char* line, int length) {
  PublishState(task, YOT_TASK_RECEIVING);
  if (!TakesUploadLines(task)) return true;
  errno = 0;
  if (!task.file.Write(line, static_cast<std::size_t>(length))) {
    task.error = YOT_TASK_ERROR_UPLOAD_WRITE;
    task.fileErrno = errno;
    return false;
  }
  // A record of several lines counts at its closing line (block 7).
  if (!IsMultiLineCategory(CategoryOf(task.code)) || lineCode > eDAT_ROE) ++task.count;
  Report(task, id, YOT_TASK_RECEIVING, line, length);
  return true;
}

// The first CR LF pair at or after from inside bytes; npos when none.
std::size_t FindLineEnd(std::string_view bytes, std::size_t from) {
  while (from + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + from + 1, '\n', bytes.size() - from - 1);
    if (found == nullptr) return std::string_view::npos;
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (bytes[lf - 1] == '\r') return lf - 1;
    from = lf;
  }
  return std::string_view::npos;
}

}  // namespace

std::string CommandLineFor(int code) {
  const int category = CategoryOf(code);
  if (IsDownloadCommand(code)) return CommandOf("DWL", category);
  if (IsUploadCommand(code)) return CommandOf("UPL", category);
  if (!IsClearCommand(code)) return {};
  std::string line = CommandOf("CLR", category);
  line.append(kClearEnd);
  if (category != eDWL_INF && !IsMultiLineCategory(category)) line.append(kClearExtraLineFeed);
  line.append(kClearTerminator);
  return line;
}

std::string EndLinesFor(int category) {
  const std::string_view tag = CategoryTag(category);
  std::string lines;
  lines.append("END\t").append(tag).append("\t\r\n");
  if (category != eDWL_INF) lines.append("\r\nXXX\t").append(tag).append("\t\r\n");
  return lines;
}

void PublishState(Task& task, int state) noexcept {
  std::atomic_ref<int>(task.state).store(state, std::memory_order_release);
}

int StateOf(const Task& task) noexcept {
  return std::atomic_ref<int>(const_cast<int&>(task.state)).load(std::memory_order_acquire);
}

StepResult StartExchange(Task& task, ConnectionId id, LineSender& sender) {
  if (task.error != YOT_TASK_ERROR_NONE) return StepResult::kBroken;
  PublishState(task, YOT_TASK_COMMAND_SENT);
  const std::string command = CommandLineFor(task.code);
  if (command.empty()) {
    task.error = YOT_TASK_ERROR_NO_COMMAND;
    return StepResult::kBroken;
  }
  sender.Send(command);  // a refused command line shows as a silent device
  Report(task, id, YOT_TASK_COMMAND_SENT, nullptr, 0);
  return StepResult::kGoOn;
}

StepResult ContinueDownload(Task& task, ConnectionId id, LineSender& sender) {
  if (task.code < eDWL_INF || task.code >= eACK_NIL) return StepResult::kGoOn;
  if (task.count >= task.total) {
    if (task.total != 0) return StepResult::kGoOn;
    task.error = YOT_TASK_ERROR_EMPTY_FILE;
    return StepResult::kClose;
  }
  const int category = CategoryOf(task.code);
  std::string& line = task.line;
  for (;;) {
    PublishState(task, YOT_TASK_STREAMING);
    task.file.ReadLine(line);  // an exhausted or failed file reads as an empty line
    line.append(kLineEnd);
    const int code = ClassifyLine(line.data(), line.size());
    const int length = static_cast<int>(line.size());
    if (IsSentLine(category, code)) {
      if (!sender.Send(line)) {
        task.error = YOT_TASK_ERROR_SEND_REFUSED;
        return StepResult::kGoOn;
      }
      ++task.count;
      Report(task, id, YOT_TASK_STREAMING, line.data(), length);
      if (task.count != task.total) return StepResult::kGoOn;  // the next completion goes on
      break;
    }
    // Not a line of this download: reported once and left out of the total.
    if (task.total > 0) --task.total;
    task.error = YOT_TASK_ERROR_FOREIGN_LINE;
    Report(task, id, YOT_TASK_STREAMING, line.data(), length);
    task.error = YOT_TASK_ERROR_NONE;
    if (task.count >= task.total) break;
  }
  if (StateOf(task) == YOT_TASK_END_SENT) return StepResult::kGoOn;
  if (!sender.Send(EndLinesFor(category))) {
    task.error = YOT_TASK_ERROR_SEND_REFUSED;
    return StepResult::kGoOn;
  }
  PublishState(task, YOT_TASK_END_SENT);
  Report(task, id, YOT_TASK_END_SENT, nullptr, 0);
  return StepResult::kGoOn;
}

LineRule RuleFor(int taskCode, int lineCode) noexcept {
  if (lineCode == eDWL_ERR) return LineRule::kForeign;
  if (lineCode == 0) return LineRule::kSkip;
  if (CategoryOf(taskCode) != CategoryOf(lineCode)) {
    return lineCode == eCLR_END ? LineRule::kClearConfirmed : LineRule::kForeign;
  }
  if (IsDataLine(lineCode)) return LineRule::kData;
  if (IsEndLine(lineCode)) return LineRule::kEnd;
  return LineRule::kSkip;
}

StepResult ReceiveBytes(ReceiveBuffer& buffer, Task& task, ConnectionId id,
                        const std::uint8_t* data, int length) {
  buffer.Append(data, length);
  // The lines are read from a copy: a host may pull bytes out of the buffer
  // from inside a callback. Each line leaves the queue before the callback
  // that reports it, so such a pull sees the bytes not yet handled.
  std::string& scratch = buffer.Scratch();
  scratch.assign(buffer.Bytes());
  const std::string_view bytes(scratch);
  bool ended = false;
  std::size_t consumed = 0;
  std::size_t removed = 0;
  auto removeHandled = [&] {
    buffer.Consume(consumed - removed);
    removed = consumed;
  };
  for (std::size_t end; (end = FindLineEnd(bytes, consumed)) != std::string_view::npos;) {
    const char* line = bytes.data() + consumed;
    const int n = static_cast<int>(end + kLineEnd.size() - consumed);
    consumed += static_cast<std::size_t>(n);
    const int code = ClassifyLine(line, static_cast<std::size_t>(n));
    const LineRule rule = RuleFor(task.code, code);
    switch (rule) {
      case LineRule::kForeign:
        task.error = YOT_TASK_ERROR_FOREIGN_LINE;
        return StepResult::kBroken;  // the foreign line and what follows stay queued
      case LineRule::kSkip:
        continue;
      case LineRule::kData:
        removeHandled();
        if (OnDataLine(task, id, code, line, n)) continue;
        return StepResult::kBroken;
      case LineRule::kClearConfirmed:
      case LineRule::kEnd: {
        removeHandled();
        // State 5 tells the host that the whole upload is in its file.
        if (!CloseUploadFile(task)) return StepResult::kBroken;
        task.endReceived = true;
        PublishState(task, YOT_TASK_END_RECEIVED);
        const bool endLine = rule == LineRule::kEnd;
        if (endLine && task.code > eACK_NIL) task.total = task.count;
        Report(task, id, YOT_TASK_END_RECEIVED, endLine ? line : nullptr, endLine ? n : 0);
        ended = true;
        break;
      }
    }
    break;  // the lines behind the end stay in the buffer
  }
  removeHandled();
  // The bytes behind an end line are not looked at: they are no unfinished
  // line, and an exchange that has ended does not break on them.
  if (ended) return StepResult::kEnded;
  if (buffer.Length() > kMaxPendingBytes) {
    task.error = YOT_TASK_ERROR_LINE_TOO_LONG;
    return StepResult::kBroken;
  }
  return StepResult::kGoOn;
}

void EndTask(Task* task, ConnectionId id, const int* closeError) noexcept {
  if (task == nullptr) return;
  const YOTTaskCallback callback = task->callback;
  const bool autoFree = task->autoFree;
  if (closeError != nullptr) task->closeError = *closeError;
  // The exchange is over: the file is let go now, not when the task is
  // released, so that a host keeping its task can move, remove or reopen it.
  // An upload that ended without its end line still writes out what it
  // received, and a failure to do so is its error.
  CloseUploadFile(*task);
  task->file.Close();
  PublishState(*task, YOT_TASK_CLOSED);
  // From here a task without auto-free may already be gone.
  if (callback != nullptr) {
    try {
      callback(id, YOT_TASK_CLOSED, task, nullptr, 0);
    } catch (...) {
      // The task ends all the same.
    }
  }
  if (autoFree) DestroyTask(task);
}

}  // namespace yot::sync
