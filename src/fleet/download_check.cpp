// The download file check: the library's data file check, which reads the
// file by the download exchange's own line rule, told line by line.
#include "fleet/download_check.h"

#include <memory>

#include "handles.h"
#include "io/error_output.h"
#include "io/gbk_text.h"
#include "io/input_file.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kCannotRead = ": cannot be read";
constexpr const char* kNotSent = " not sent";
constexpr const char* kRefusedStrict = "; refused (--strict)";
constexpr const char* kNoMemory = "out of memory";

// Kinds of messages, each shown at most kMessagesOfOneKind times.
constexpr const char* kOtherKind = "lines of other categories";
constexpr const char* kUnknownKind = "unrecognised lines";
constexpr const char* kLongKind = "lines too long";
constexpr const char* kFieldCountKind = "records of another number of fields";
constexpr const char* kFileKind = "faults of the file";

const char* KindOf(int reason) {
  switch (reason) {
    case YOT_LINE_OTHER_CATEGORY:
      return kOtherKind;
    case YOT_LINE_NO_CATEGORY:
      return kUnknownKind;
    case YOT_LINE_TOO_LONG:
      return kLongKind;
    case YOT_LINE_FIELD_COUNT:
      return kFieldCountKind;
    default:
      return kFileKind;
  }
}

}  // namespace

DownloadCheck CheckDownloadFile(const std::string& filePath, int category, bool strict,
                                const std::string& shownName) {
  // A file that does not open is told in the system's words.
  { const InputFile readable(filePath); }
  const std::string& path = shownName.empty() ? filePath : shownName;
  const FileCheckPtr check(Create_VAKFileCheck(category));
  if (!check) throw ToolError(kNoMemory);
  if (VAKFileCheck_Run(check.get(), filePath.c_str()) < 0) throw ToolError(path + kCannotRead);
  DownloadCheck result;
  ErrorOutput errors(result.told);
  std::size_t notSent = 0;
  const int issues = VAKFileCheck_GetIssueCount(check.get());
  for (unsigned i = 0; i < static_cast<unsigned>(issues); ++i) {
    unsigned line = 0;
    int reason = 0;
    VAKFileCheck_GetIssue(check.get(), i, &line, &reason);
    const char* text = VAKFileCheck_GetIssueText(check.get(), i);
    const std::string where = line > 0 ? path + ":" + std::to_string(line) + ": " : path + ": ";
    // A line the check quotes holds the device's GBK bytes; the tool's
    // messages are UTF-8.
    errors.Report(KindOf(reason), where + (text != nullptr ? GbkToUtf8(text) : ""));
    if (reason == YOT_LINE_OTHER_CATEGORY || reason == YOT_LINE_NO_CATEGORY) ++notSent;
  }
  errors.Finish();
  bool refused = VAKFileCheck_Refuses(check.get()) != 0;
  if (notSent > 0) {
    result.told += path + ": " + CountOf(notSent, "line", "lines") + kNotSent +
                   (strict ? kRefusedStrict : "") + "\n";
    refused = refused || strict;
  }
  result.mayBeSent = !refused;
  return result;
}

}  // namespace yot::cli
