// The read-back of one record line: the upload reader's own conversions,
// so that what it is told here is what an upload of the record gives.
#include "records/read_back.h"

#include "codes/codes.h"
#include "text/field_text.h"
#include "yotsync.h"

namespace yot {
namespace {

constexpr const char* kField = "field ";
constexpr const char* kReadsBackAs = " reads back as ";

}  // namespace

RecordReadBack::RecordReadBack(int code)
    : category_(CategoryOf(code)), conversions_(ConversionsOf(category_)), reader_(code) {
  for (const FieldConversion conversion : conversions_) {
    hasNumbers_ = hasNumbers_ || conversion != FieldConversion::kNone;
  }
}

bool RecordReadBack::MayDiffer(std::string_view line) const noexcept {
  // A mantissa of more than seven digits is a run of more than seven
  // digits somewhere in the line: most lines have none, and one pass over
  // their bytes tells it.
  unsigned run = 0;
  bool longRun = false;
  for (const char c : line) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 7) {
      longRun = true;
      break;
    }
  }
  if (!longRun) return false;
  std::size_t column = 0;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    ++column;
    const std::string_view raw = line.substr(start, tab - start);
    start = tab + 1;
    if (column < conversions_.size() && conversions_[column] == FieldConversion::kScaledDecimal &&
        !ScaledTextReadsBackExactly(raw)) {
      return true;
    }
  }
  return false;
}

void RecordReadBack::Check(std::string_view line, std::vector<ReadBackFinding>& findings,
                           bool dropped) {
  // Texts alone come back as they were sent; so do the lines of a group,
  // which the builder does not make.
  if (!hasNumbers_ || IsMultiLineCategory(category_)) return;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!dropped && !MayDiffer(line)) return;
  reader_.Reset();
  reader_.Feed(line.data(), line.size());
  reader_.Feed("\r\n", 2);
  const UploadReader::Result result = reader_.Next();
  if (result == UploadReader::Result::kSkipped) {
    // A record the reader drops is lost on the way back; a line of another
    // number of fields is the caller's to tell, with its own reason.
    if (dropped && reader_.Reason() == YOT_LINE_NUMBER_FIELD) {
      ReadBackFinding finding;
      finding.reason = YOT_LINE_NUMBER_FIELD;
      finding.field = static_cast<int>(reader_.FailedField());
      finding.text = reader_.ReasonText();
      findings.push_back(std::move(finding));
    }
    return;
  }
  if (result != UploadReader::Result::kRecord) return;
  // Each decimal field as the line holds it (the line's own bytes, split at
  // its TABs here), against the reader's text of it.
  const std::size_t count = reader_.ItemCount();
  std::size_t column = 0;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos && column < count;
       tab = line.find('\t', start)) {
    ++column;
    const std::string_view raw = line.substr(start, tab - start);
    start = tab + 1;
    if (column >= conversions_.size() || conversions_[column] != FieldConversion::kScaledDecimal) {
      continue;
    }
    if (ScaledTextReadsBackExactly(raw)) continue;
    const char* readBack = reader_.ItemText(static_cast<unsigned>(column));
    if (readBack == nullptr || ScaledTextToExactDecimal(raw, exact_) != kTextOk) continue;
    if (exact_ == readBack) continue;
    ReadBackFinding finding;
    finding.reason = YOT_LINE_READS_BACK_OTHERWISE;
    finding.field = static_cast<int>(column);
    finding.value = exact_;
    finding.readBack = readBack;
    finding.text =
        kField + std::to_string(column) + ": " + finding.value + kReadsBackAs + finding.readBack;
    findings.push_back(std::move(finding));
  }
}

}  // namespace yot
