// Fuzz target: the receive side of an exchange. A task of any code the input
// picks (download, upload, clear, or one that cannot start) runs against a
// real file in a temporary folder; the input's device bytes, cut into
// receive events, go to ReceiveBytes, and the completions of what the task
// sent drive its download stream, as the agent's handlers would. After each
// event the task, its receive buffer, its file and its callbacks are checked
// against a plain model of the exchange decoded here.
//
// Input: a kind byte (download, upload, clear: then a category byte; or any
// code: then a number as ByteReader::Number reads it), a send refusal byte
// (0: the engine takes every send; n: it refuses from the n-th one on, the
// command line being the first), a flags byte (bit 0: auto-free), the task
// file's text (length byte, then bytes), then events until the input ends. An event byte e:
//   e % 4 == 0  the completion of one send, when one is outstanding;
//   e % 4 == 1  one receive event: a text (length byte, then bytes);
//   e % 4 == 2  one receive event: a head text, then a body text repeated
//               to 32 (n + 1) bytes more (head, body, n);
//   e % 4 == 3  the rest of the input, cut into receive events of
//               e / 4 + 1 bytes, each followed by one completion.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "fuzz_support.h"
#include "support/temp_folder.h"
#include "sync/exchange.h"
#include "sync/receive_buffer.h"
#include "sync/task.h"

namespace {

using yot::sync::ConnectionId;
using yot::sync::ReceiveBuffer;
using yot::sync::ReceiveBufferPool;
using yot::sync::StepResult;
using yot::sync::Task;

constexpr ConnectionId kId = 3;
constexpr std::size_t kLimit = 4096;  // bytes that may stay queued after an event
// Close codes the agent's engine reports: an orderly close, the code of a
// handler that answered error, a device that reset the connection.
constexpr int kOrderlyClose = 0;
constexpr int kHandlerError = 1223;
constexpr int kDeviceReset = 10054;

// The folder of this process's task file, removed when the process ends
// normally.
const yot::test::TempFolder& TheFolder() {
  static const yot::test::TempFolder folder("yot-fuzz-exchange");
  return folder;
}

// One progress callback as the host saw it.
struct Call {
  int state = 0;
  std::optional<std::string> line;
  int length = 0;
  int error = 0;
  int count = 0;
  int total = 0;
};

// The callbacks of the task being run, and the input for failure messages.
struct Run {
  std::vector<Call> calls;
  std::string_view input;
};

Run*& CurrentRun() {
  static Run* run = nullptr;
  return run;
}

void YOT_CALL Callback(unsigned int id, int state, YOTTask* task, const char* line, int length) {
  Run& run = *CurrentRun();
  YOT_FUZZ_CHECK(id == kId, run.input);
  YOT_FUZZ_CHECK(state == yot::sync::StateOf(*yot::sync::TaskOf(task)), run.input);
  YOT_FUZZ_CHECK(line != nullptr ? length > 0 : length == 0, run.input);
  Call call;
  call.state = state;
  if (line != nullptr) call.line = std::string(line, static_cast<std::size_t>(length));
  call.length = length;
  call.error = task->error;
  call.count = task->count;
  call.total = task->total;
  run.calls.push_back(std::move(call));
}

// Records what the task hands to the engine; refuses from the n-th send on.
class Sender final : public yot::sync::LineSender {
 public:
  explicit Sender(int refuseFrom) : refuseFrom_(refuseFrom) {}
  bool Send(std::string_view bytes) override {
    ++attempts_;
    if (refuseFrom_ > 0 && attempts_ >= refuseFrom_) {
      refused = true;
      return false;
    }
    sent.emplace_back(bytes);
    ++outstanding;
    return true;
  }
  std::vector<std::string> sent;
  int outstanding = 0;  // sends whose completion has not come yet
  bool refused = false;

 private:
  int refuseFrom_;
  int attempts_ = 0;
};

// ---- the model -------------------------------------------------------------------

// The lines of a download data file: cut at LF, a CR right before the LF
// dropped, a last line without LF kept.
std::vector<std::string> FileLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = lf + 1;
  }
  return lines;
}

int Classify(std::string_view line) { return yot::ClassifyLine(line.data(), line.size()); }

bool IsDataOf(int lineCode, int category) {
  return lineCode >= 151 && lineCode <= 239 && yot::CategoryOf(lineCode) == category;
}

// The exchange as the device's lines should leave it.
struct Model {
  int code = 0;
  int category = 0;
  bool upload = false;    // takes data lines into its file
  bool download = false;  // streams its file
  std::string pending;    // bytes queued in the receive buffer
  std::string written;    // the upload file
  int count = 0;
  int total = 0;
  int state = 0;
  int error = 0;
  bool ended = false;
  bool failed = false;
  std::vector<Call> calls;  // expected callbacks of the current receive event
};

// One receive event. Lines are cut at CR LF; each line handled leaves the
// queue at the next data or end line or at the end of the event, so that a
// foreign line and the skipped lines right before it stay queued.
void ModelReceive(Model& m, std::string_view data) {
  m.calls.clear();
  m.pending.append(data);
  std::size_t pos = 0;
  std::size_t removed = 0;
  for (;;) {
    const std::size_t crlf = m.pending.find("\r\n", pos);
    if (crlf == std::string::npos) break;
    const std::string line = m.pending.substr(pos, crlf + 2 - pos);
    pos = crlf + 2;
    const int c = Classify(line);
    if (c == -1 || (c != 0 && yot::CategoryOf(c) != m.category && c != 112)) {
      m.error = 4;
      m.failed = true;
      m.pending.erase(0, removed);
      return;
    }
    if (c == 0) continue;
    if (yot::CategoryOf(c) != m.category) {  // "CLR" TAB "END" TAB
      removed = pos;
      m.state = 5;
      m.calls.push_back({5, std::nullopt, 0, m.error, m.count, m.total});
      m.ended = true;
      break;
    }
    if (c >= 151 && c <= 239) {
      removed = pos;
      m.state = 3;
      if (m.upload) {
        m.written += line;
        if (m.category < 19 || c >= 229) ++m.count;
        m.calls.push_back({3, line, static_cast<int>(line.size()), m.error, m.count, m.total});
      }
      continue;
    }
    if (c >= 121 && c <= 149) {
      removed = pos;
      m.state = 5;
      if (m.code > 30) m.total = m.count;
      m.calls.push_back({5, line, static_cast<int>(line.size()), m.error, m.count, m.total});
      m.ended = true;
      break;
    }
    // a command line of the category: skipped
  }
  if (!m.ended) removed = pos;
  m.pending.erase(0, removed);
  if (!m.ended && m.pending.size() > kLimit) {
    m.error = 5;
    m.failed = true;
  }
}

bool SameCall(const Call& a, const Call& b) {
  return a.state == b.state && a.line == b.line && a.length == b.length && a.error == b.error &&
         a.count == b.count && a.total == b.total;
}

// ---- one exchange ------------------------------------------------------------------

class Exchange {
 public:
  Exchange(Task& task, Model& model, Sender& sender, const std::vector<std::string>& dataLines,
           std::string_view input)
      : task_(task), m_(model), sender_(sender), dataLines_(dataLines), input_(input) {
    pool_.Prepare(16);
    buffer_ = pool_.Take(kId);
  }
  ~Exchange() { pool_.Give(buffer_); }

  bool Over() const { return m_.ended || m_.failed || closeByEngine_; }
  bool Closing() const { return closeByEngine_; }

  void Receive(std::string_view data) {
    if (Over()) return;
    Run& run = *CurrentRun();
    const std::size_t callsBefore = run.calls.size();
    const int countBefore = task_.count, totalBefore = task_.total;
    const StepResult outcome = yot::sync::ReceiveBytes(
        *buffer_, task_, kId, reinterpret_cast<const std::uint8_t*>(data.data()),
        static_cast<int>(data.size()));
    ModelReceive(m_, data);
    Check((outcome == StepResult::kEnded) == m_.ended,
          "the exchange ends exactly at the end line or the clear confirmation");
    Check((outcome == StepResult::kBroken) == m_.failed,
          "the exchange breaks exactly at a foreign line or an overflow");
    Check(outcome != StepResult::kClose, "a receive never asks for an orderly close");
    Check(buffer_->Bytes() == m_.pending,
          "the receive buffer holds exactly the bytes not yet handled");
    Check(task_.error == m_.error,
          "error 4 at a foreign line, 5 at an overflow, unchanged otherwise");
    Check(yot::sync::StateOf(task_) == m_.state,
          "state 3 at a data line, 5 at the end, else unchanged");
    Check(task_.count >= countBefore, "the count never goes down");
    Check(task_.count == m_.count && task_.total == m_.total, "the counts of the lines received");
    if (m_.download)
      Check(task_.count == countBefore && task_.total == totalBefore,
            "a download's counts are its stream's");
    Check(run.calls.size() - callsBefore == m_.calls.size(), "one callback per line reported");
    for (std::size_t i = 0; i < m_.calls.size(); ++i)
      Check(SameCall(run.calls[callsBefore + i], m_.calls[i]), "each callback as the model has it");
    if (outcome == StepResult::kGoOn) {
      Check(buffer_->Length() <= static_cast<int>(kLimit), "at most 4096 bytes stay queued");
      Check(buffer_->Bytes().find("\r\n") == std::string::npos, "every complete line is handled");
    }
    if (m_.upload) {
      // Written through a buffer: a beginning of the lines so far, and all
      // of them once the end line has arrived.
      const std::string file = yot::test::ReadBytes(task_.filePath);
      Check(m_.written.compare(0, file.size(), file) == 0 && file.size() <= m_.written.size(),
            "the upload file holds a beginning of the lines received");
      if (outcome == StepResult::kEnded)
        Check(file == m_.written, "the upload file holds the lines received");
    }
  }

  // The completion of one outstanding send; a download streams on.
  void Complete() {
    if (Over() || sender_.outstanding == 0) return;
    --sender_.outstanding;
    Run& run = *CurrentRun();
    const std::size_t callsBefore = run.calls.size();
    const std::size_t sentBefore = sender_.sent.size();
    const int countBefore = task_.count, totalBefore = task_.total;
    const int stateBefore = yot::sync::StateOf(task_);
    const int errorBefore = task_.error;
    const bool refusedBefore = sender_.refused;
    const StepResult step = yot::sync::ContinueDownload(task_, kId, sender_);
    Check(step == StepResult::kGoOn || step == StepResult::kClose,
          "a send completion goes on or closes");
    const bool close = step == StepResult::kClose;
    const bool refusedNow = sender_.refused && !refusedBefore;
    const int state = yot::sync::StateOf(task_);

    if (!m_.download) {
      Check(!close && sender_.sent.size() == sentBefore && run.calls.size() == callsBefore &&
                state == stateBefore && task_.count == countBefore && task_.total == totalBefore,
            "an upload or a clear sends nothing after its command");
      return;
    }
    Check(task_.count >= countBefore, "the count never goes down");
    Check(task_.total <= totalBefore && task_.count <= task_.total,
          "the total only shrinks, never below count");
    CheckStream();
    const bool streamed = countBefore < totalBefore;
    if (close) {
      Check(totalBefore == 0 && task_.error == YOT_TASK_ERROR_EMPTY_FILE,
            "the connection closes for a file without lines only");
      closeByEngine_ = true;
    } else if (refusedNow) {
      Check(task_.error == YOT_TASK_ERROR_SEND_REFUSED, "a refused send is error 3");
    } else {
      Check(task_.error == errorBefore, "a completion leaves the error as it was");
    }
    if (!streamed) {
      Check(state == stateBefore && sender_.sent.size() == sentBefore &&
                run.calls.size() == callsBefore,
            "a completion after the last line does nothing");
    } else {
      const bool endSent = sender_.sent.size() > sentBefore && sender_.sent.back() == EndLines();
      Check(state == (endSent ? 4 : 2), "state 2 while streaming, 4 once the end lines are out");
      Check(sender_.sent.size() - sentBefore <= 2,
            "at most one data line and the end lines per completion");
      for (std::size_t i = callsBefore; i < run.calls.size(); ++i) {
        const Call& call = run.calls[i];
        if (call.state == YOT_TASK_END_SENT) {
          Check(!call.line && i + 1 == run.calls.size(), "state 4 comes last, without a line");
          continue;
        }
        Check(call.state == YOT_TASK_STREAMING && call.line,
              "a streamed or skipped line is reported with state 2");
        const bool data = IsDataOf(Classify(*call.line), m_.category);
        Check(call.error == (data ? 0 : 4), "a skipped line is reported with error 4");
        Check(call.line->size() >= 2 && call.line->ends_with("\r\n"),
              "each line goes with its CR LF");
      }
    }
    m_.count = task_.count;
    m_.total = task_.total;
    m_.state = state;
    m_.error = task_.error;
  }

 private:
  std::string EndLines() const {
    const std::string tag(yot::CategoryTag(m_.category));
    std::string lines = "END\t" + tag + "\t\r\n";
    if (m_.category != 1) lines += "\r\nXXX\t" + tag + "\t\r\n";
    return lines;
  }

  // What went out: the command, the file's data lines in order, each once,
  // then the end lines once, after the last of them.
  void CheckStream() {
    const std::vector<std::string>& sent = sender_.sent;
    std::size_t lines = 0;
    bool end = false;
    for (std::size_t i = 1; i < sent.size(); ++i) {
      Check(!end, "nothing goes out after the end lines");
      if (lines == dataLines_.size()) {
        Check(sent[i] == EndLines(), "the end lines follow the last data line");
        end = true;
        continue;
      }
      Check(sent[i] == dataLines_[lines] + "\r\n", "the file's data lines go out in order");
      ++lines;
    }
    Check(static_cast<int>(lines) == task_.count, "the count is the number of data lines sent");
    if (end) Check(task_.total == task_.count, "the end lines go out when count reaches total");
  }

  void Check(bool condition, const char* what) const {
    if (!condition) yot::fuzz::Fail(what, input_);
  }

  Task& task_;
  Model& m_;
  Sender& sender_;
  const std::vector<std::string>& dataLines_;
  std::string_view input_;
  ReceiveBufferPool pool_;
  ReceiveBuffer* buffer_ = nullptr;
  bool closeByEngine_ = false;
};

int CodeOf(yot::fuzz::ByteReader& in) {
  const int kind = in.Byte() % 4;
  if (kind == 3) return in.Number();             // any code at all
  const int category = in.Byte() % 24;           // 0 and 22, 23 are no categories
  constexpr int kCommandBlocks[] = {0, 60, 90};  // download, upload, clear
  return kCommandBlocks[kind] + category;
}

// The states the callbacks report, over the whole exchange, in their
// documented order: 1 first; for a download 2 (and 3) until 4, once, then 3
// or 4; for an upload or a clear 3 only; 5 at most once; 6 once, last.
bool InDocumentedOrder(const std::vector<Call>& calls, bool download) {
  if (calls.size() < 2 || calls.front().state != YOT_TASK_COMMAND_SENT ||
      calls.back().state != YOT_TASK_CLOSED)
    return false;
  bool endSent = false;
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    const int state = calls[i].state;
    if (state == YOT_TASK_END_RECEIVED)
      return i + 2 == calls.size();  // only the close after the end
    if (state == YOT_TASK_STREAMING && (!download || endSent)) return false;
    if (state == YOT_TASK_END_SENT && (!download || endSent)) return false;
    if (state == YOT_TASK_END_SENT) endSent = true;
    if (state != YOT_TASK_STREAMING && state != YOT_TASK_RECEIVING && state != YOT_TASK_END_SENT)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  yot::fuzz::ByteReader in(data, size);
  const int code = CodeOf(in);
  const int refuseFrom = in.Byte();
  const bool autoFree = (in.Byte() & 1) != 0;
  const std::string fileText = in.Text();
  const std::string path = TheFolder().File("task_file");
  try {
    yot::test::WriteBytes(path, fileText);
  } catch (const std::exception&) {
    yot::fuzz::Fail("cannot write the task file", input);
  }

  Run run;
  run.input = input;
  CurrentRun() = &run;
  Task* task = yot::sync::CreateTask(code, path.c_str(), "127.0.0.1", 1, 0, &Callback, autoFree);
  if (code == 0) {
    YOT_FUZZ_CHECK(task == nullptr, input);
    CurrentRun() = nullptr;
    return 0;
  }
  YOT_FUZZ_CHECK(task != nullptr, input);

  const yot::sync::TaskKind kind = yot::sync::KindOfCode(code);
  Model m;
  m.code = code;
  m.category = yot::CategoryOf(code);
  m.upload = kind == yot::sync::TaskKind::kUpload;
  m.download = kind == yot::sync::TaskKind::kDownload;
  const std::vector<std::string> fileLines = FileLines(fileText);
  std::vector<std::string> dataLines;
  if (m.download) {
    YOT_FUZZ_CHECK(task->total == static_cast<int>(fileLines.size()), input);
    for (const std::string& line : fileLines)
      if (IsDataOf(Classify(line + "\r\n"), m.category)) dataLines.push_back(line);
  }
  if (m.upload) YOT_FUZZ_CHECK(yot::test::ReadBytes(path).empty(), input);  // truncated at creation
  m.total = task->total;

  Sender sender(refuseFrom);
  const StepResult start = yot::sync::StartExchange(*task, kId, sender);
  YOT_FUZZ_CHECK(start == StepResult::kGoOn || start == StepResult::kBroken, input);
  if (start == StepResult::kBroken) {
    // Refused at its start: no command, no callback but the last.
    YOT_FUZZ_CHECK(
        task->error == YOT_TASK_ERROR_FILE_NOT_OPEN || task->error == YOT_TASK_ERROR_NO_COMMAND,
        input);
    YOT_FUZZ_CHECK(sender.sent.empty() && run.calls.empty(), input);
    YOT_FUZZ_CHECK(
        yot::sync::CommandLineFor(code).empty() || task->error == YOT_TASK_ERROR_FILE_NOT_OPEN,
        input);
    yot::sync::EndTask(task, kId, nullptr);
    YOT_FUZZ_CHECK(
        run.calls.size() == 1 && run.calls[0].state == YOT_TASK_CLOSED && !run.calls[0].line,
        input);
    if (!autoFree) yot::sync::DestroyTask(task);
    YOT_FUZZ_CHECK(yot::test::ReadBytes(path) == fileText || m.upload, input);
    CurrentRun() = nullptr;
    return 0;
  }
  YOT_FUZZ_CHECK(
      task->error == YOT_TASK_ERROR_NONE && yot::sync::StateOf(*task) == YOT_TASK_COMMAND_SENT,
      input);
  YOT_FUZZ_CHECK(
      run.calls.size() == 1 && run.calls[0].state == YOT_TASK_COMMAND_SENT && !run.calls[0].line,
      input);
  // A refused command line shows as a silent device.
  if (refuseFrom == 1)
    YOT_FUZZ_CHECK(sender.sent.empty(), input);
  else
    YOT_FUZZ_CHECK(sender.sent.size() == 1 && sender.sent[0] == yot::sync::CommandLineFor(code),
                   input);
  m.state = 1;

  {
    Exchange exchange(*task, m, sender, dataLines, input);
    while (!in.Empty() && !exchange.Over()) {
      const std::uint8_t e = in.Byte();
      switch (e % 4) {
        case 0:
          exchange.Complete();
          break;
        case 1:
          exchange.Receive(in.Text());
          break;
        case 2: {
          std::string bytes = in.Text();
          const std::string body = in.Text();
          const std::size_t size = bytes.size() + 32 * (std::size_t{in.Byte()} + 1);
          while (!body.empty() && bytes.size() < size) bytes += body;
          if (bytes.size() > size) bytes.resize(size);
          exchange.Receive(bytes);
          break;
        }
        default: {
          const std::size_t cut = e / 4 + 1;
          while (!in.Empty() && !exchange.Over()) {
            std::string chunk;
            while (chunk.size() < cut && !in.Empty()) chunk.push_back(static_cast<char>(in.Byte()));
            exchange.Receive(chunk);
            exchange.Complete();
          }
        }
      }
    }
    // The close: the agent's own after an end line or a file without lines,
    // the engine's after a handler's error, else the device's.
    const int closeCode = m.ended || exchange.Closing() ? kOrderlyClose
                          : m.failed                    ? kHandlerError
                                                        : kDeviceReset;
    const std::size_t callsBefore = run.calls.size();
    yot::sync::EndTask(task, kId, &closeCode);
    YOT_FUZZ_CHECK(run.calls.size() == callsBefore + 1, input);
    const Call& last = run.calls.back();
    YOT_FUZZ_CHECK(last.state == YOT_TASK_CLOSED && !last.line && last.count == m.count &&
                       last.total == m.total,
                   input);
    if (!autoFree) {
      YOT_FUZZ_CHECK(task->closeError == closeCode && yot::sync::StateOf(*task) == 6, input);
      YOT_FUZZ_CHECK(!task->file.IsOpen(), input);
      yot::sync::DestroyTask(task);
    }
  }
  YOT_FUZZ_CHECK(InDocumentedOrder(run.calls, m.download), input);
  // The upload file holds the lines reported as received, in order, and
  // nothing after the end; the other tasks' files are as they were.
  std::string reported;
  for (const Call& call : run.calls)
    if (call.state == YOT_TASK_RECEIVING && call.line) reported += *call.line;
  const std::string file = yot::test::ReadBytes(path);
  if (m.upload) {
    YOT_FUZZ_CHECK(file == m.written && file == reported, input);
  } else {
    YOT_FUZZ_CHECK(file == fileText && reported.empty(), input);
  }
  CurrentRun() = nullptr;
  return 0;
}
