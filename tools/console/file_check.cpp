// The library's data file check, its issues copied out as UTF-8 texts (a
// line the check quotes holds the device's GBK bytes).
#include "file_check.h"

#include <memory>
#include <new>

#include "handles.h"
#include "io/gbk_text.h"
#include "yotsync.h"

namespace yot::console {
FileCheckResult CheckDataFile(const std::filesystem::path& file, int category) {
  cli::FileCheckPtr check(Create_VAKFileCheck(category));
  if (!check) throw std::bad_alloc();
  FileCheckResult result;
  result.lines = VAKFileCheck_Run(check.get(), file.string().c_str());
  result.refused = VAKFileCheck_Refuses(check.get()) != 0;
  const int issues = VAKFileCheck_GetIssueCount(check.get());
  for (int i = 0; i < issues; ++i) {
    FileCheckIssue issue;
    int reason = 0;
    VAKFileCheck_GetIssue(check.get(), static_cast<unsigned>(i), &issue.line, &reason);
    const char* text = VAKFileCheck_GetIssueText(check.get(), static_cast<unsigned>(i));
    issue.message = text ? cli::GbkToUtf8(text) : "";
    result.issues.push_back(std::move(issue));
  }
  return result;
}

}  // namespace yot::console
