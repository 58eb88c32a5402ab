// The check of a download data file before any device is contacted: the
// lines the download exchange would send, by its own line rule and its own
// test of each line, and every line it would leave out or that could not
// arrive whole, with its reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace yot::files {

class DataFileCheck {
 public:
  struct Issue {
    unsigned line;  // from 1; 0 for the file as a whole
    int reason;     // YOT_LINE_REASON_MAP
    std::string text;
  };

  explicit DataFileCheck(int code);

  // Reads the file at `path` and replaces the issues by the file's: the
  // number of lines the download would send, -1 when the file cannot be
  // read (one issue then).
  int Run(const char* path);
  std::size_t IssueCount() const noexcept { return issues_.size(); }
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
  // Whether an issue means that the file cannot arrive whole.
  bool Refuses() const noexcept;

 private:
  void Add(unsigned line, int reason, std::string text);

  int category_;
  std::vector<Issue> issues_;
};

}  // namespace yot::files
