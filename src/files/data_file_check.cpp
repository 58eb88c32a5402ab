// The data file check: one pass over the file's lines, read and tested by
// the functions the download exchange itself reads and sends them with.
#include "files/data_file_check.h"

#include <fstream>
#include <memory>
#include <string_view>

#include "codes/codes.h"
#include "records/line_fields.h"
#include "records/record_layouts.h"
#include "sync/line_reader.h"
#include "yotsync.h"

namespace yot::files {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kReadBuffer = 64u << 10;

// The issues in words.
constexpr const char* kUnreadable = "the file could not be read";
constexpr const char* kBom =
    "the file starts with a byte-order mark: its first line would not be sent";
constexpr const char* kEmpty = "the file is empty";
constexpr const char* kOther = " line not sent: not of category ";
constexpr const char* kNoCategory = "line not sent: no record line: ";
constexpr const char* kTooLong = " line of ";
constexpr const char* kTooLongEnd =
    " bytes with its CR LF: a device sends back at most " YOT_LINE_LIMIT_TEXT;
constexpr const char* kCutShort = "the last line has no CR LF: the file is cut short";
constexpr const char* kFields = " fields, ";
constexpr const char* kFieldsOf = " has ";
constexpr const char* kNoRecord = "no line of category ";

std::size_t FieldCount(std::string_view line) {
  std::size_t fields = 0;
  for (const char c : line) fields += c == '\t' ? 1 : 0;
  return fields;
}

}  // namespace

DataFileCheck::DataFileCheck(int code) : category_(CategoryOf(code)) {}

void DataFileCheck::Add(unsigned line, int reason, std::string text) {
  issues_.push_back(Issue{line, reason, std::move(text)});
}

bool DataFileCheck::GetIssue(std::size_t index, unsigned* line, int* reason) const noexcept {
  if (index >= issues_.size()) return false;
  if (line != nullptr) *line = issues_[index].line;
  if (reason != nullptr) *reason = issues_[index].reason;
  return true;
}

bool DataFileCheck::Refuses() const noexcept {
  for (const Issue& issue : issues_) {
    if (issue.reason != YOT_LINE_OTHER_CATEGORY && issue.reason != YOT_LINE_NO_CATEGORY)
      return true;
  }
  return false;
}

int DataFileCheck::Run(const char* path) {
  issues_.clear();
  const auto buffer = std::make_unique<char[]>(kReadBuffer);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kReadBuffer));
  if (path != nullptr) in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    Add(0, YOT_LINE_UNREADABLE, kUnreadable);
    return -1;
  }
  const std::string tag(CategoryTag(category_));
  const RecordLayout* layout = FindLayout(category_);
  int sent = 0;
  unsigned number = 0;
  std::string line;
  bool ended = false;
  while (sync::ReadLine(in, line, &ended)) {
    ++number;
    if (number == 1 && line.starts_with(kByteOrderMark)) {
      Add(number, YOT_LINE_BYTE_ORDER_MARK, kBom);
      if (!ended) Add(number, YOT_LINE_CUT_SHORT, kCutShort);
      continue;
    }
    const std::size_t content = line.size();
    if (content == 0 && ended) continue;  // a blank line: nothing is lost
    // The line as the download sends it, with its CR LF.
    line.append(kLineEnd);
    const int code = ClassifyLine(line.data(), line.size());
    const std::string_view bytes(line.data(), content);
    if (!ended) {
      // The line the download would end with: whatever it is, the file has
      // lost at least its last line end.
      if (sync::IsSentLine(category_, code)) ++sent;
      Add(number, YOT_LINE_CUT_SHORT, kCutShort);
      continue;
    }
    if (!sync::IsSentLine(category_, code)) {
      if (IsDataLine(code)) {
        Add(number, YOT_LINE_OTHER_CATEGORY, std::string(bytes.substr(0, 3)) + kOther + tag);
      } else {
        Add(number, YOT_LINE_NO_CATEGORY, kNoCategory + QuotedLineStart(bytes));
      }
      continue;
    }
    ++sent;
    if (line.size() > YOT_LINE_LIMIT) {
      Add(number, YOT_LINE_TOO_LONG, tag + kTooLong + std::to_string(line.size()) + kTooLongEnd);
    } else if (layout != nullptr && code < eDAT_ROS &&
               FieldCount(bytes) != static_cast<std::size_t>(layout->fieldCount)) {
      Add(number, YOT_LINE_FIELD_COUNT,
          std::to_string(FieldCount(bytes)) + kFields + tag + kFieldsOf +
              std::to_string(layout->fieldCount));
    }
  }
  if (in.bad()) {
    issues_.clear();
    Add(0, YOT_LINE_UNREADABLE, kUnreadable);
    return -1;
  }
  if (sent == 0) Add(0, YOT_LINE_NO_RECORD, number == 0 ? std::string(kEmpty) : kNoRecord + tag);
  return sent;
}

}  // namespace yot::files
