// The upload parser: reads an uploaded file of one category into records,
// sub-items and fields, converting numeric fields into the host's notation
// (integers without leading zeros, decimals as ordinary decimal text).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "records/line_fields.h"
#include "records/record_arena.h"

namespace yot {

// How a field of an upload is brought into the host's notation.
enum class FieldConversion : std::uint8_t { kNone, kInteger, kScaledDecimal };

// VAK_Parser, the upload parser behind a parser handle.
class VAK_Parser final {
 public:
  explicit VAK_Parser(int code);
  ~VAK_Parser();

  // Reads the file at `path` and replaces the records by those it holds:
  // their number, 0 when the file cannot be read.
  int Parse(const char* path);
  // A field's text (columns from 1), valid until the next Parse; null for a
  // row, sub-item or column out of range.
  const char* GetItemTextFormIndex(unsigned row, unsigned column) const noexcept;
  const char* GetSubItemTextFormIndex(unsigned row, unsigned index, unsigned column) const noexcept;
  int GetSubItemCount(unsigned row) const noexcept;

  // Splits a line of `category` at its TABs into the line buffer, each field
  // NUL-terminated, converting the numeric fields. False when a conversion
  // fails: the caller drops the line.
  bool NormalizeFields(int category, std::string_view line);

 private:
  // One record: its data line's fields and its sub-items
  // (subItems_[firstSub .. firstSub+subCount)).
  struct ParsedItem {
    RecordArena::Record fields;
    std::uint32_t firstSub = 0;
    std::uint32_t subCount = 0;
  };

  void HandleLine(std::string_view line);
  RecordArena::Record StoreLine();
  void DropPendingGroup();
  static const char* FieldText(const RecordArena::Record& record, unsigned column) noexcept;

  std::FILE* file_ = nullptr;
  std::vector<ParsedItem> items_;
  int category_;
  // The conversion of each position (1..147) of the parser's category.
  std::array<FieldConversion, 148> conversions_{};

  RecordArena arena_;
  std::vector<RecordArena::Record> subItems_;

  // State of one parse: the category of the last data line, the open
  // group's mark, and the group being collected (its data line accepted).
  int current_ = 0;
  int groupMark_ = 0;
  bool pendingAccepted_ = false;
  ParsedItem pending_;

  // The line being handled: its fields, then its converted texts, where
  // each field starts in them, and whether the line held a NUL byte.
  FieldList lineFields_;
  std::unique_ptr<char[]> lineText_;
  std::size_t lineCapacity_ = 0;
  std::vector<std::uint32_t> lineOffsets_;
  std::size_t lineFieldCount_ = 0;
  std::size_t lineLength_ = 0;
  bool lineHasNul_ = false;

  // The read block, kept for the next Parse (left uninitialised).
  std::unique_ptr<char[]> block_;
  std::size_t blockSize_ = 0;
};

}  // namespace yot
