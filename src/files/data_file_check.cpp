// The data file check: one pass over the file's lines, read and tested by
// the functions the download exchange itself reads and sends them with,
// each line sent read back as an upload would bring it; and the same tests
// over the records of a data pack.
#include "files/data_file_check.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string_view>
#include <tuple>

#include "codes/codes.h"
#include "records/data_pack.h"
#include "records/line_fields.h"
#include "records/read_back.h"
#include "records/record_layouts.h"
#include "sync/line_reader.h"
#include "yotsync.h"

namespace yot::files {
namespace {

static_assert(DataFileCheck::kKeptIssues == YOT_ISSUE_LIMIT);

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
constexpr const char* kSortKey = "sort key ";
constexpr const char* kRepeats = " repeats the key of ";
constexpr const char* kKeepsLast = ": the device keeps only the last";
constexpr const char* kLineWord = "line ";
constexpr const char* kRecordWord = "record ";

std::size_t FieldCount(std::string_view line) {
  std::size_t fields = 0;
  for (const char c : line) fields += c == '\t' ? 1 : 0;
  return fields;
}

std::string TooLongText(const std::string& tag, std::size_t bytes) {
  return tag + kTooLong + std::to_string(bytes) + kTooLongEnd;
}

DataFileCheck::Issue RepeatedKey(unsigned line, std::int32_t key, unsigned earlier,
                                 const char* earlierWord) {
  std::string keyText = std::to_string(key);
  std::string text =
      kSortKey + keyText + kRepeats + earlierWord + std::to_string(earlier) + kKeepsLast;
  return DataFileCheck::Issue{
      line, YOT_LINE_REPEATED_KEY, std::move(text), kSortKeyField, earlier, keyText, keyText};
}

// The reasons that refuse a file: it cannot arrive whole, or a record of
// it would not come back from a device at all. A repeated key and a
// decimal that reads back as another are the host's to weigh.
bool IsRefusal(int reason) {
  return reason != YOT_LINE_OTHER_CATEGORY && reason != YOT_LINE_NO_CATEGORY &&
         reason != YOT_LINE_REPEATED_KEY && reason != YOT_LINE_READS_BACK_OTHERWISE;
}

}  // namespace

DataFileCheck::DataFileCheck(int code) : category_(CategoryOf(code)) {}

bool DataFileCheck::Count(int reason) noexcept {
  ++total_;
  if (reason > 0 && static_cast<std::size_t>(reason) < counts_.size())
    ++counts_[static_cast<std::size_t>(reason)];
  return issues_.size() < kKeptIssues;
}

void DataFileCheck::Add(Issue issue) {
  // The file's own issue (line 0: no line sent, unreadable) is kept after
  // the lines' whatever their number: it is the one that says why.
  if (Count(issue.reason) || issue.line == 0) issues_.push_back(std::move(issue));
}

void DataFileCheck::Clear() noexcept {
  issues_.clear();
  counts_.fill(0);
  total_ = 0;
  keys_.clear();
}

std::size_t DataFileCheck::ReasonCount(int reason) const noexcept {
  if (reason == 0) return total_;
  return reason > 0 && static_cast<std::size_t>(reason) < counts_.size()
             ? counts_[static_cast<std::size_t>(reason)]
             : 0;
}

bool DataFileCheck::GetIssue(std::size_t index, unsigned* line, int* reason) const noexcept {
  if (index >= issues_.size()) return false;
  if (line != nullptr) *line = issues_[index].line;
  if (reason != nullptr) *reason = issues_[index].reason;
  return true;
}

bool DataFileCheck::GetIssueDetail(std::size_t index, int* field,
                                   unsigned* earlier) const noexcept {
  if (index >= issues_.size()) return false;
  if (field != nullptr) *field = issues_[index].field;
  if (earlier != nullptr) *earlier = issues_[index].earlier;
  return true;
}

const char* DataFileCheck::IssueValue(std::size_t index, bool readBack) const noexcept {
  if (index >= issues_.size()) return nullptr;
  const Issue& issue = issues_[index];
  if (issue.value.empty() && issue.readBack.empty()) return nullptr;
  return readBack ? issue.readBack.c_str() : issue.value.c_str();
}

bool DataFileCheck::Refuses() const noexcept {
  for (std::size_t reason = 1; reason < counts_.size(); ++reason) {
    if (counts_[reason] > 0 && IsRefusal(static_cast<int>(reason))) return true;
  }
  return false;
}

void DataFileCheck::AddRepeatedKeys(const char* earlierWord) {
  if (keys_.size() < 2) return;
  // Equal keys side by side, each group in line order: every line after a
  // group's first repeats its key.
  std::sort(keys_.begin(), keys_.end());
  std::vector<std::tuple<unsigned, std::int32_t, unsigned>> repeats;  // line, key, earlier
  for (std::size_t first = 0, i = 1; i < keys_.size(); ++i) {
    if (keys_[i].first != keys_[first].first) {
      first = i;
      continue;
    }
    ++total_;
    ++counts_[YOT_LINE_REPEATED_KEY];
    repeats.emplace_back(keys_[i].second, keys_[i].first, keys_[first].second);
  }
  keys_.clear();
  keys_.shrink_to_fit();
  if (repeats.empty()) return;
  // Only the first of them can be among the issues kept.
  const std::size_t kept = std::min(repeats.size(), kKeptIssues);
  std::partial_sort(repeats.begin(), repeats.begin() + static_cast<std::ptrdiff_t>(kept),
                    repeats.end());
  repeats.resize(kept);
  std::vector<Issue> merged;
  merged.reserve(std::min(issues_.size() + kept, kKeptIssues));
  std::size_t next = 0;
  for (Issue& issue : issues_) {
    // A line's own issues first, then its key; the file's own (line 0) last.
    while (next < repeats.size() && issue.line != 0 && std::get<0>(repeats[next]) < issue.line) {
      const auto& [line, key, earlier] = repeats[next++];
      merged.push_back(RepeatedKey(line, key, earlier, earlierWord));
    }
    merged.push_back(std::move(issue));
  }
  for (; next < repeats.size(); ++next) {
    const auto& [line, key, earlier] = repeats[next];
    merged.push_back(RepeatedKey(line, key, earlier, earlierWord));
  }
  // The lines' first issues; the file's own comes last and stays.
  if (merged.size() > kKeptIssues) {
    const bool own = merged.back().line == 0;
    Issue last = std::move(merged.back());
    merged.resize(kKeptIssues);
    if (own) merged.push_back(std::move(last));
  }
  issues_ = std::move(merged);
}

int DataFileCheck::Run(const char* path) {
  Clear();
  const auto buffer = std::make_unique<char[]>(kReadBuffer);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kReadBuffer));
  if (path != nullptr) in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    Add({0, YOT_LINE_UNREADABLE, kUnreadable});
    return -1;
  }
  const std::string tag(CategoryTag(category_));
  const RecordLayout* layout = FindLayout(category_);
  const bool keyed = IsKeyedCategory(category_);
  int sent = 0;
  unsigned number = 0;
  std::string line;
  bool ended = false;
  while (sync::ReadLine(in, line, &ended)) {
    ++number;
    if (number == 1 && line.starts_with(kByteOrderMark)) {
      Add({number, YOT_LINE_BYTE_ORDER_MARK, kBom});
      if (!ended) Add({number, YOT_LINE_CUT_SHORT, kCutShort});
      continue;
    }
    const std::size_t content = line.size();
    if (content == 0 && ended) continue;  // a blank line: nothing is lost
    // The line as the download sends it, with its CR LF.
    line.append(kLineEnd);
    const int code = ClassifyLine(line.data(), line.size());
    const std::string_view bytes(line.data(), content);
    const bool sends = sync::IsSentLine(category_, code);
    if (sends && keyed && code < eDAT_ROS) keys_.emplace_back(SortKeyOfLine(bytes), number);
    if (!ended) {
      // The line the download would end with: whatever it is, the file has
      // lost at least its last line end.
      if (sends) ++sent;
      Add({number, YOT_LINE_CUT_SHORT, kCutShort});
      continue;
    }
    if (!sends) {
      // Words only for the issues kept: a file of wrong lines costs counts.
      const int reason = IsDataLine(code) ? YOT_LINE_OTHER_CATEGORY : YOT_LINE_NO_CATEGORY;
      if (!Count(reason)) continue;
      issues_.push_back(Issue{number, reason,
                              reason == YOT_LINE_OTHER_CATEGORY
                                  ? std::string(bytes.substr(0, 3)) + kOther + tag
                                  : kNoCategory + QuotedLineStart(bytes)});
      continue;
    }
    ++sent;
    if (line.size() > YOT_LINE_LIMIT) {
      Add({number, YOT_LINE_TOO_LONG, TooLongText(tag, line.size())});
    } else if (layout != nullptr && code < eDAT_ROS &&
               FieldCount(bytes) != static_cast<std::size_t>(layout->fieldCount)) {
      Add({number, YOT_LINE_FIELD_COUNT,
           std::to_string(FieldCount(bytes)) + kFields + tag + kFieldsOf +
               std::to_string(layout->fieldCount)});
    } else {
      ReadBack(category_, number, bytes, false);
    }
  }
  if (in.bad()) {
    Clear();
    Add({0, YOT_LINE_UNREADABLE, kUnreadable});
    return -1;
  }
  AddRepeatedKeys(kLineWord);
  if (sent == 0) Add({0, YOT_LINE_NO_RECORD, number == 0 ? std::string(kEmpty) : kNoRecord + tag});
  return sent;
}

void DataFileCheck::ReadBack(int category, unsigned number, std::string_view line, bool pack) {
  // Held by the check, made again only for another category.
  if (!readBack_ || readBackCategory_ != category) {
    readBack_.reset();
    readBack_ = std::make_unique<RecordReadBack>(category);
    readBackCategory_ = category;
  }
  findings_.clear();
  // A line of a data file whose number field does not convert is sent as
  // it stands, as it always was; only a pack's record is refused for it.
  readBack_->Check(line, findings_, pack);
  for (ReadBackFinding& finding : findings_) {
    Add(Issue{number, finding.reason, std::move(finding.text), finding.field, 0,
              std::move(finding.value), std::move(finding.readBack)});
  }
}

int DataFileCheck::RunPack(const DataPack& pack, unsigned from) {
  Clear();
  if (from == 0) from = 1;
  const std::vector<PackEntry>& entries = pack.Entries();
  const int category = pack.Category();
  const std::string tag(CategoryTag(category));
  const auto check = [&](const PackEntry& entry) {
    const std::string& line = entry.line;
    if (line.size() > YOT_LINE_LIMIT) {
      Add({entry.number, YOT_LINE_TOO_LONG, TooLongText(tag, line.size())});
    }
    if (entry.firstOfKey != 0) {
      Add(RepeatedKey(entry.number, entry.key, entry.firstOfKey, kRecordWord));
    }
    ReadBack(category, entry.number, line, true);
  };
  // The records from `from` on, in push order (the pack keeps them so; a
  // save writes them in key order without moving them).
  for (std::size_t i = from - 1; i < entries.size(); ++i) check(entries[i]);
  return static_cast<int>(entries.size());
}

}  // namespace yot::files
