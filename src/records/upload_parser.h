// The upload parser: reads an uploaded file of one category into records,
// sub-items and fields, converting numeric fields into the host's notation
// (integers without leading zeros, decimals as ordinary decimal text). It is
// a loop over the upload reader, keeping every record the reader gives.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "records/record_arena.h"
#include "records/upload_reader.h"

namespace yot {

// UploadParser, the upload parser behind a parser handle.
class UploadParser final {
 public:
  explicit UploadParser(int code);
  ~UploadParser();

  // Reads the file at `path` and replaces the records by those it holds:
  // their number, 0 when the file cannot be read.
  int Parse(const char* path);
  // A field's text (columns from 1), valid until the next Parse; null for a
  // row, sub-item or column out of range.
  const char* GetItemTextFormIndex(unsigned row, unsigned column) const noexcept;
  const char* GetSubItemTextFormIndex(unsigned row, unsigned index, unsigned column) const noexcept;
  int GetSubItemCount(unsigned row) const noexcept;

 private:
  // One record: its data line's fields and its sub-items
  // (subItems_[firstSub .. firstSub+subCount)).
  struct ParsedItem {
    RecordArena::Record fields;
    std::uint32_t firstSub = 0;
    std::uint32_t subCount = 0;
  };

  RecordArena::Record Store(const ConvertedLine& line);
  void KeepRecord();
  static const char* FieldText(const RecordArena::Record& record, unsigned column) noexcept;

  std::FILE* file_ = nullptr;
  std::vector<ParsedItem> items_;
  RecordArena arena_;
  std::vector<RecordArena::Record> subItems_;
  UploadReader reader_;
  // The read block, kept for the next Parse (left uninitialised).
  std::unique_ptr<char[]> block_;
};

}  // namespace yot
