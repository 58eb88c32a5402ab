// A download data file as the library's check sees it before any device is
// contacted: the lines a download would send and each issue with its line
// and reason in the library's words. The console shows it in its file list
// and refuses a run on a file it refuses.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace yot::console {

struct FileCheckIssue {
  unsigned line = 0;  // from 1; 0 for the file as a whole
  std::string message;
};

struct FileCheckResult {
  int lines = 0;         // lines a download would send; -1 when unreadable
  bool refused = false;  // the file could not arrive whole
  std::vector<FileCheckIssue> issues;
};

// Runs VAKFileCheck over `file` for `category` (1..21); throws
// std::bad_alloc when the check cannot be created.
FileCheckResult CheckDataFile(const std::filesystem::path& file, int category);

}  // namespace yot::console
