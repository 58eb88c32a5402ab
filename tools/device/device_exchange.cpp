// The device side of one exchange over received lines.
#include "device_exchange.h"

#include "codes/codes.h"

namespace yot::device {

namespace {

constexpr std::string_view kClearConfirmation = "CLR\tEND\t\r\n";
constexpr std::string_view kForeignFields = "1\tforeign\t\r\n";

}  // namespace

bool DeviceExchange::IsUpload() const noexcept { return IsUploadCommand(command_); }

LineEffect DeviceExchange::OnLine(std::string_view line) {
  // Nothing resets answerDue_ or command_, so one object serves a single exchange and the next
  // needs a new one.
  if (answerDue_) return LineEffect::kIgnored;
  const int code = ClassifyLine(line.data(), line.size());
  // Only positive codes get past here, which lets 0 in command_ mean that no command has come yet.
  if (code <= 0) return LineEffect::kIgnored;

  if (command_ == 0) {
    if (!IsDownloadCommand(code) && !IsUploadCommand(code) && !IsClearCommand(code))
      return LineEffect::kIgnored;
    command_ = code;
    category_ = CategoryOf(code);
    // An upload has no further lines to wait for, yet the effect is still kCommand, so the caller
    // checks IsUpload() to know that it must answer now.
    if (IsUploadCommand(code)) answerDue_ = true;
    return LineEffect::kCommand;
  }

  if (IsClearCommand(command_)) {
    if (code != eCLR_END) return LineEffect::kIgnored;
    store_.Clear(category_);
    answerDue_ = true;
    return LineEffect::kAnswer;
  }

  // A download.
  if (IsDataLine(code) && CategoryOf(code) == category_) {
    Keep(code, line);
    return LineEffect::kData;
  }
  if (code == EndLineOf(category_)) {
    // The last record may still lack its closing line; it has to reach the store here, since later
    // lines are ignored.
    FlushPending();
    answerDue_ = true;
    return LineEffect::kAnswer;
  }
  return LineEffect::kIgnored;
}

void DeviceExchange::Keep(int code, std::string_view line) {
  if (!IsMultiLineCategory(category_)) {
    store_.Put(category_, std::string(line));
    return;
  }
  // A head line starts a new record; an unfinished one before it is kept as
  // it stands rather than merged into the next.
  if (BlockOf(code) == BlockOf(eDAT_NIL)) FlushPending();
  pending_.append(line);
  if (IsGroupEndLine(code)) FlushPending();
}

void DeviceExchange::FlushPending() {
  if (pending_.empty()) return;
  store_.Put(category_, std::move(pending_));
  // A moved-from string has an unspecified value, and the empty() test above relies on a truly
  // empty one.
  pending_.clear();
}

std::string DeviceExchange::AnswerLine() const {
  if (IsClearCommand(command_)) return std::string(kClearConfirmation);
  std::string line = "END\t";
  line.append(CategoryTag(category_));
  line.append("\t\r\n");
  return line;
}

std::string ForeignDataLine(int category) {
  // For eDWL_PLU the line carries the eDWL_TMT tag, for any other category the eDWL_PLU tag, so it
  // never matches the category passed in.
  const int other = category == eDWL_PLU ? eDWL_TMT : eDWL_PLU;
  std::string line(CategoryTag(other));
  line.push_back('\t');
  line.append(kForeignFields);
  return line;
}

}  // namespace yot::device
