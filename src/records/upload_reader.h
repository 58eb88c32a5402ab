// The upload reader: the bytes of an uploaded file of one category, fed as
// they come, cut into lines and turned into records, with every line that
// does not become a record told with its reason. The upload parser is a loop
// over it; it holds the bytes of one line and of one group, never the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/line_fields.h"

namespace yot {

// How a field of an upload is brought into the host's notation.
enum class FieldConversion : std::uint8_t { kNone, kInteger, kScaledDecimal };

// The conversion of each position (1..147) of a category.
using ConversionTable = std::array<FieldConversion, 148>;
ConversionTable ConversionsOf(int category);

// One converted line: its fields' texts one after the other, each with a
// NUL, and where each starts.
struct ConvertedLine {
  const char* text = nullptr;
  const std::uint32_t* offsets = nullptr;
  std::size_t count = 0;   // fields
  std::size_t length = 0;  // bytes of `text`, the NULs included
  bool hasNul = false;     // a field holds a NUL byte of its own
};

class UploadReader {
 public:
  enum class Result { kNone = 0, kRecord = 1, kSkipped = 2 };

  explicit UploadReader(int code);

  // Starts a new file: every byte and result held is dropped.
  void Reset();
  // The next bytes of the file (copied). False after Finish.
  bool Feed(const char* data, std::size_t length);
  // The file ends: its bytes after the last line feed are its last line.
  void Finish() noexcept { finished_ = true; }
  Result Next();

  // The result at hand.
  unsigned LineNumber() const noexcept { return current_.line; }
  unsigned LineCount() const noexcept { return current_.lines; }
  int Reason() const noexcept { return current_.reason; }
  const char* ReasonText() const noexcept { return current_.text.c_str(); }
  std::string_view Line() const noexcept {
    return current_.ownsLine ? std::string_view(current_.ownLine) : current_.fedLine;
  }
  // The result's first line for a host: null before the first result.
  const char* LineBytes(int* length) const noexcept {
    if (current_.line == 0) return nullptr;
    const std::string_view line = Line();
    if (length != nullptr) *length = static_cast<int>(line.size());
    return line.data() != nullptr ? line.data() : "";
  }
  // Whether fields can be read: a record, or a skipped one whose fields
  // stay readable (cut short only of its line end, or of another number of
  // fields than its category's).
  bool HasRecord() const noexcept { return current_.record; }
  // The field whose number did not convert, after a result of that reason.
  std::size_t FailedField() const noexcept { return failedField_; }
  // The results of `reason` (YOT_LINE_REASON_MAP) handed out since the file
  // began; reason 0: every skipped result.
  std::size_t ReasonCount(int reason) const noexcept {
    if (reason == 0) return skippedCount_;
    return reason > 0 && static_cast<std::size_t>(reason) < reasonCounts_.size()
               ? reasonCounts_[static_cast<std::size_t>(reason)]
               : 0;
  }
  ConvertedLine Head() const noexcept;
  std::size_t SubCount() const noexcept;
  ConvertedLine Sub(std::size_t index) const noexcept;
  // Texts of the record at hand (columns from 1); null out of range.
  std::size_t ItemCount() const noexcept { return current_.record ? Head().count : 0; }
  const char* ItemText(unsigned column) const noexcept;
  const char* SubItemText(std::size_t index, unsigned column) const noexcept;
  // Field `column` as its bytes stood on the line, NUL-terminated.
  const char* ItemRaw(unsigned column, std::size_t* length);
  // Every field of the record at hand, converted or as its bytes stood, each
  // followed by a NUL, in column order; `length` their bytes, NULs included.
  const char* ItemBlock(bool raw, std::size_t* length);

  // Records in a row for a host that takes many in one call: the caller's
  // space, and what was copied into it.
  struct RecordRun {
    char* text = nullptr;  // converted fields, each followed by a NUL
    std::size_t textCapacity = 0;
    char* raw = nullptr;  // the fields as their bytes stood, the same way
    std::size_t rawCapacity = 0;
    unsigned* info = nullptr;  // per record: line, fields, text bytes, raw bytes
    std::size_t maxRecords = 0;
    std::size_t records = 0;
    std::size_t textUsed = 0;
    std::size_t rawUsed = 0;
  };
  // Moves on, copying each record into `run` while it is a record without
  // companion lines, none of its fields holds a NUL and it fits whole in
  // the space left. Returns the first result not copied: it is the one at
  // hand, read as after Next.
  Result NextRecords(RecordRun& run);

 private:
  struct Outcome {
    Result kind = Result::kNone;
    int reason = 0;
    unsigned line = 0;
    unsigned lines = 0;
    std::string text;
    // The first line: its own copy, or a view of the bytes fed.
    std::string ownLine;
    std::string_view fedLine;
    bool ownsLine = false;
    bool record = false;
    bool group = false;  // the record's fields are the group's
  };
  // A converted line kept beyond its own: the lines of the open group.
  struct KeptLine {
    std::string text;
    std::vector<std::uint32_t> offsets;
    bool hasNul = false;
    ConvertedLine View() const noexcept;
  };

  // What became of a line: a result of its own (the last queued), a place
  // in the open group, or nothing (a blank or protocol line).
  enum class LineFate { kOwn, kJoined, kPassed };
  LineFate HandleLine(std::string_view line);
  void FinishLastLine(std::string_view line);
  bool NormalizeFields(int category, std::string_view line);
  KeptLine KeepLine() const;
  Outcome& Push(Result kind, int reason, unsigned line, unsigned lines);
  void Skip(int reason, std::string text, std::string_view line);
  static void OwnLine(Outcome& outcome);
  void DropGroup(int reason, const std::string& text);
  std::string Tag() const;

  int category_;
  ConversionTable conversions_{};

  // Bytes fed and not yet cut into lines start at `at_`; the line handled
  // last starts at `kept_` (kept for the texts of its results).
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t kept_ = 0;
  bool finished_ = false;
  bool ended_ = false;
  unsigned lineNumber_ = 0;

  // Results of the line handled last (at most a dropped group and the line's
  // own), handed out in order; then the one at hand.
  std::array<Outcome, 3> queue_;
  std::size_t queued_ = 0;
  std::size_t handed_ = 0;
  Outcome current_;
  // Every skipped result handed out, by reason: counts, not lines, so a
  // file of any number of bad lines costs nothing more.
  std::array<std::size_t, 32> reasonCounts_{};
  std::size_t skippedCount_ = 0;
  // The number of fields of a record of the category, 0 without a layout.
  std::size_t layoutFields_ = 0;

  // The parser's state: the category of the last data line, the open
  // group's mark, and the open group (its data line accepted).
  int currentCategory_ = 0;
  int groupMark_ = 0;
  bool groupOpen_ = false;
  unsigned groupLine_ = 0;
  unsigned groupLines_ = 0;
  std::string groupHeadRaw_;
  std::vector<KeptLine> group_;      // head, then companion lines
  std::vector<KeptLine> doneGroup_;  // the group of the record at hand

  // The line being converted.
  FieldList lineFields_;
  std::unique_ptr<char[]> lineText_;
  std::size_t lineCapacity_ = 0;
  std::vector<std::uint32_t> lineOffsets_;
  std::size_t lineFieldCount_ = 0;
  std::size_t lineLength_ = 0;
  bool lineHasNul_ = false;
  std::size_t failedField_ = 0;  // the position whose conversion failed

  // Raw fields of the record at hand, split on demand.
  std::string rawText_;
  std::vector<std::uint32_t> rawOffsets_;
  bool rawReady_ = false;
  void PrepareRaw();
};

}  // namespace yot
