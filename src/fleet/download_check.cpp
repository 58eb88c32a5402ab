// The download file check: the library's data file check, which reads the
// file by the download exchange's own line rule, told line by line.
#include "fleet/download_check.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "files/data_file_check.h"
#include "fleet/fleet_error.h"
#include "platform/socket_options.h"
#include "text/gbk_utf8.h"
#include "yotsync.h"

namespace yot::fleet {
namespace {

constexpr const char* kCannotRead = ": cannot be read";
constexpr const char* kCannotReadBecause = ": cannot be read: ";
constexpr const char* kNotSent = " not sent";
constexpr const char* kRefusedStrict = "; refused (--strict)";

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

// The messages of a check, at most kMessagesOfOneKind of one kind, the rest
// counted and told at the end ("(37 more lines too long)").
class Messages {
 public:
  explicit Messages(std::string& text) : text_(text) {}
  void Report(const char* kind, const std::string& message) {
    Kind* entry = nullptr;
    for (Kind& k : kinds_) {
      if (k.name == kind) entry = &k;
    }
    if (entry == nullptr) entry = &kinds_.emplace_back(Kind{kind, 0});
    if (++entry->count > kMessagesOfOneKind) return;
    text_ += EscapeBytes(message) + "\n";
  }
  void Finish() {
    for (const Kind& k : kinds_) {
      if (k.count > kMessagesOfOneKind) {
        text_ += "(" + std::to_string(k.count - kMessagesOfOneKind) + " more " + k.name + ")\n";
      }
    }
  }

 private:
  struct Kind {
    std::string name;
    std::size_t count;
  };
  std::string& text_;
  std::vector<Kind> kinds_;
};

}  // namespace

DownloadCheck CheckDownloadFile(const std::string& filePath, int category, bool strict,
                                const std::string& shownName) {
  const std::string& path = shownName.empty() ? filePath : shownName;
  // A file that does not open is told in the system's words.
  if (std::FILE* file = std::fopen(filePath.c_str(), "rb")) {
    std::fclose(file);
  } else {
    throw FleetError(path + kCannotReadBecause + platform::FileErrorText(errno));
  }
  files::DataFileCheck check(category);
  if (check.Run(filePath.c_str()) < 0) throw FleetError(path + kCannotRead);
  DownloadCheck result;
  Messages messages(result.told);
  std::size_t notSent = 0;
  for (std::size_t i = 0; i < check.IssueCount(); ++i) {
    const files::DataFileCheck::Issue& issue = *check.IssueAt(i);
    const std::string where =
        issue.line > 0 ? path + ":" + std::to_string(issue.line) + ": " : path + ": ";
    // A line the check quotes holds the device's GBK bytes; the messages
    // are UTF-8.
    messages.Report(KindOf(issue.reason), where + text::GbkToUtf8(issue.text));
    if (issue.reason == YOT_LINE_OTHER_CATEGORY || issue.reason == YOT_LINE_NO_CATEGORY) {
      ++notSent;
    }
  }
  messages.Finish();
  bool refused = check.Refuses();
  if (notSent > 0) {
    result.told += path + ": " + CountOf(notSent, "line", "lines") + kNotSent +
                   (strict ? kRefusedStrict : "") + "\n";
    refused = refused || strict;
  }
  result.mayBeSent = !refused;
  return result;
}

}  // namespace yot::fleet
