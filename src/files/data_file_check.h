// The check of a download data file before any device is contacted, and of
// a data pack before it is saved: the lines the download exchange would
// send, by its own line rule and its own test of each line, every line it
// would leave out or that could not arrive whole, and every record that
// would not come back as written (a sort key an earlier record has, a
// decimal that reads back as another), with its reason. Only the first
// issues are kept, with a count of every reason, so a file of any size
// costs the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_back.h"

namespace yot {
class DataPack;
}

namespace yot::files {

class DataFileCheck {
 public:
  struct Issue {
    unsigned line;  // from 1; 0 for the file as a whole
    int reason;     // YOT_LINE_REASON_MAP
    std::string text;
    int field = 0;           // the field at fault (2 for a repeated key), 0 for none
    unsigned earlier = 0;    // a repeated key: the earlier line or record that has it
    std::string value{};     // the key, or the decimal as the line holds it
    std::string readBack{};  // the key, or the decimal as it reads back
  };

  // The issues kept of one run (YOT_ISSUE_LIMIT): the first in line order,
  // and the file's own (line 0) after them.
  static constexpr std::size_t kKeptIssues = 1000;

  explicit DataFileCheck(int code);

  // Reads the file at `path` and replaces the issues by the file's: the
  // number of lines the download would send, -1 when the file cannot be
  // read (one issue then).
  int Run(const char* path);
  // Checks the records of `pack` from record `from` (push order, from 1; 0
  // as 1) on, each line as the saved file would hold it, and replaces the
  // issues by theirs, numbered by record. A repeated key is told against
  // every record before it. The number of records in the pack.
  int RunPack(const DataPack& pack, unsigned from);
  std::size_t IssueCount() const noexcept { return issues_.size(); }
  // The issues of `reason` in the last run, kept or not; 0: all of them.
  std::size_t ReasonCount(int reason) const noexcept;
  // Null for an index out of range.
  const Issue* IssueAt(std::size_t index) const noexcept {
    return index < issues_.size() ? &issues_[index] : nullptr;
  }
  // Issue `index`'s line and reason (either pointer may be null); false out
  // of range.
  bool GetIssue(std::size_t index, unsigned* line, int* reason) const noexcept;
  const char* IssueText(std::size_t index) const noexcept {
    return index < issues_.size() ? issues_[index].text.c_str() : nullptr;
  }
  // Issue `index`'s field and earlier line (either pointer may be null);
  // false out of range.
  bool GetIssueDetail(std::size_t index, int* field, unsigned* earlier) const noexcept;
  // Issue `index`'s value as held (readBack false) or as it reads back;
  // null out of range or for an issue without values.
  const char* IssueValue(std::size_t index, bool readBack) const noexcept;
  // Whether an issue means that the file cannot arrive whole, or that a
  // record of it would not come back from a device at all.
  bool Refuses() const noexcept;

 private:
  // Counts an issue of `reason`; true when it is to be kept as well.
  bool Count(int reason) noexcept;
  void Add(Issue issue);
  void Clear() noexcept;
  // The read-back of a line of `category`: its findings as issues of line
  // (or record) `number`; a dropped record is an issue of a pack only.
  void ReadBack(int category, unsigned number, std::string_view line, bool pack);
  // Every line whose key an earlier line has, among `keys_` (key, line),
  // merged into the issues in line order.
  void AddRepeatedKeys(const char* earlierWord);

  int category_;
  std::vector<Issue> issues_;
  std::array<std::size_t, 32> counts_{};
  std::size_t total_ = 0;
  // The keys of the lines sent, with their line numbers: 8 bytes a line.
  std::vector<std::pair<std::int32_t, unsigned>> keys_;
  // The read-back of the category at hand, made at its first use.
  std::unique_ptr<RecordReadBack> readBack_;
  int readBackCategory_ = 0;
  std::vector<ReadBackFinding> findings_;
};

}  // namespace yot::files
