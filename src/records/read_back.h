// What a device gives back of a record line it was sent: the line read
// through the upload reader, as an upload would bring it, and each decimal
// field held against the exact value of its text. The one home of the rule
// "a record comes back as written": the data pack's check and the data file
// check both ask it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/upload_reader.h"

namespace yot {

// One way a record line does not come back as written.
struct ReadBackFinding {
  int reason = 0;        // YOT_LINE_NUMBER_FIELD (the reader drops the record) or
                         // YOT_LINE_READS_BACK_OTHERWISE (a decimal reads back as another)
  int field = 0;         // the field at fault; 0 when the reader does not say
  std::string value;     // the decimal the line holds, as ordinary decimal text
  std::string readBack;  // the decimal as the upload reader gives it back
  std::string text;      // the finding in words
};

class RecordReadBack {
 public:
  // For the record lines of category code % 30.
  explicit RecordReadBack(int code);

  // Reads `line` (one record line, with or without its CR LF) back and
  // appends what does not come back as written to `findings`. A category
  // whose records span several lines (LAB, REP, ORP) is not read back.
  // Without `dropped` only the decimals are asked for: a line whose
  // decimals single precision holds exactly is not read at all, and a
  // record the reader would drop is not told.
  void Check(std::string_view line, std::vector<ReadBackFinding>& findings, bool dropped = true);

 private:
  // Whether one of the line's decimal fields may read back as another
  // number (a long mantissa).
  bool MayDiffer(std::string_view line) const noexcept;

  int category_;
  ConversionTable conversions_;
  bool hasNumbers_ = false;
  UploadReader reader_;
  std::string exact_;
};

}  // namespace yot
