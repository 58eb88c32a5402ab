// The download file check: one pass over the lines, as the download reads
// them (a line ends at LF, a CR before it belongs to the line end).
#include "download_check.h"

#include "error_output.h"
#include "record_lines.h"
#include "tool_support.h"

namespace yot::cli {
namespace {

// Decides whether a data file may be sent, reading it once and telling each problem on stderr. An
// empty file or a byte-order mark ends the check at once. Otherwise every line is classified and
// the scan goes on past faults, so that one run tells them all. The verdict comes after the last
// line, from the number of records, the number of lines not sent and whether a line was too long.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxSentLine = 4096;  // with its CR LF
constexpr const char* kEmpty = ": the file is empty";
constexpr const char* kByteOrderMark =
    ":1: the file starts with a byte-order mark: its first line would not be sent";
constexpr const char* kTooLong = " line of ";
constexpr const char* kTooLongEnd = " bytes with its CR LF: a device sends back at most 4096";
constexpr const char* kNoLineOf = ": no line of category ";
constexpr const char* kOtherKind = "lines of other categories";
constexpr const char* kOther = " line not sent: not of category ";
constexpr const char* kUnknownKind = "unrecognised lines";
constexpr const char* kUnknown = "line not sent: no record line: ";
constexpr const char* kNotSent = " not sent";
constexpr const char* kRefusedStrict = "; refused (--strict)";
constexpr const char* kLongKind = "lines too long";

// The line without its LF and the CR before it.
std::string_view Content(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool CheckDownloadFile(const std::string& filePath, int category, bool strict,
                       const std::string& shownName) {
  const InputFile file(filePath);
  // Used for messages only; the file is opened by its real path.
  const std::string& path = shownName.empty() ? filePath : shownName;
  const std::string tag(TagOfCategory(category));
  ErrorOutput errors;
  LineReader reader(file.Get(), path);
  std::size_t records = 0;
  std::size_t notSent = 0;
  bool refused = false;
  std::string_view line;
  if (!reader.Next(line)) {
    WriteOut(stderr, path + kEmpty + "\n");
    return false;
  }
  if (line.starts_with(kUtf8Bom)) {
    WriteOut(stderr, path + kByteOrderMark + "\n");
    return false;
  }
  // The first line is already read, hence the test at the end. A continue in the body jumps to
  // that test and so still reads the next line.
  do {
    const std::string where = path + ":" + std::to_string(reader.LineNumber()) + ": ";
    const std::string_view content = Content(line);
    const LineClass c = ClassifyDownloadLine(content);
    if (c.kind == LineKind::kBlank) continue;
    const bool ofCategory = (c.kind == LineKind::kRecord || c.kind == LineKind::kCompanion ||
                             c.kind == LineKind::kGroupEnd) &&
                            c.category == category;
    if (ofCategory) {
      // Companion and group-end lines of the category are accepted but not counted, so a file
      // holding only those is refused below.
      if (c.kind == LineKind::kRecord) ++records;
      // The 2 stands for CR LF, whatever line end the file uses: 4094 bytes of content pass, 4095
      // are refused.
      if (content.size() + 2 > kMaxSentLine) {
        errors.Report(kLongKind,
                      where + tag + kTooLong + std::to_string(content.size() + 2) + kTooLongEnd);
        refused = true;
      }
      continue;
    }
    ++notSent;
    if (c.kind == LineKind::kRecord || c.kind == LineKind::kCompanion ||
        c.kind == LineKind::kGroupEnd) {
      errors.Report(kOtherKind, where + std::string(content.substr(0, 3)) + kOther + tag);
    } else {
      errors.Report(kUnknownKind, where + kUnknown + ShownLine(content));
    }
  } while (reader.Next(line));
  // Comes before the closing messages, so that they follow the reports on single lines.
  errors.Finish();
  if (records == 0) {
    WriteOut(stderr, path + kNoLineOf + tag + "\n");
    return false;
  }
  if (notSent > 0) {
    WriteOut(stderr, path + ": " + CountOf(notSent, "line", "lines") + kNotSent +
                         (strict ? kRefusedStrict : "") + "\n");
    // Without strict this stays a warning, but a line found too long still refuses the file.
    refused = refused || strict;
  }
  return !refused;
}

}  // namespace yot::cli
