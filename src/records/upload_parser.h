// The upload parser: reads an uploaded file of one category into records,
// sub-items and fields, converting numeric fields into the host's notation
// (integers without leading zeros, decimals as ordinary decimal text).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yot {

// The read interface the exported parser functions call.
class VAK_ParserSocket {
 public:
  virtual int Parse(const char* path) = 0;
  virtual const char* GetItemTextFormIndex(unsigned row, unsigned column) const = 0;
  virtual const char* GetSubItemTextFormIndex(unsigned row, unsigned index,
                                              unsigned column) const = 0;
  virtual int GetSubItemCount(unsigned row) const = 0;
  virtual ~VAK_ParserSocket() = default;
};

// The fields of one line: views into the line's bytes.
using FieldList = std::vector<std::string_view>;

// Splits `line` at every TAB: each TAB ends one field; bytes after the last
// TAB belong to no field. Stops after `most` fields. Returns the number of
// fields.
int SplitTabFields(std::string_view line, FieldList& fields, std::size_t most = SIZE_MAX);

// The code of a line by its fields, compared as whole texts: 151..171 data
// lines, 199..201 companion lines, 229..231 group end lines, commands and
// end lines as their codes (0 for a command word before an unknown second
// field), 0 for no fields, -1 for anything else.
int ClassifyLineFields(const FieldList& fields);

// Storage for the texts of parsed records: large blocks that are never
// moved, so a pointer into them stays valid until Clear. A record is one
// contiguous allocation: a table of field offsets, then its NUL-terminated
// field texts. Most records keep only the offset of every 16th field and
// reach the others by stepping over NULs, a scan that the record's shape
// bounds (short groups of fields, no NUL inside a field); any other record
// keeps every field's offset (16-bit when its text is shorter than 64 KiB,
// else 32-bit). Clear keeps the standard blocks for the next records.
class RecordArena {
 public:
  enum class Table : std::uint8_t { kSparse, kNarrow, kWide };
  struct Record {
    const char* base = nullptr;  // the offsets table
    std::uint32_t count = 0;     // fields
    Table table = Table::kNarrow;
  };

  // Fields of a record that share one offset in a sparse table, and the most
  // bytes such a group of fields may span for the table to be used.
  static constexpr std::size_t kSparseStride = 16;
  static constexpr std::size_t kSparseSpan = 256;

  // Copies a record whose field texts (each with its NUL) stand one after
  // the other in `text`, starting at `offsets`. `sparse` tells that every
  // group of kSparseStride fields spans at most kSparseSpan bytes and that
  // no field holds a NUL of its own.
  Record Store(std::string_view text, const std::uint32_t* offsets, std::size_t count, bool sparse);
  static const char* Field(const Record& record, std::uint32_t index);
  // Forgets every record; the standard blocks are kept for reuse.
  void Clear();
  // Releases the kept blocks that no record uses.
  void ReleaseUnused();

 private:
  char* Allocate(std::size_t bytes);

  std::vector<std::unique_ptr<char[]>> blocks_;  // standard blocks, in use up to current_
  std::vector<std::unique_ptr<char[]>> large_;   // blocks of one large record each
  std::size_t current_ = 0;                      // blocks_[current_ - 1] is being filled
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// How a field of an upload is brought into the host's notation.
enum class FieldConversion : std::uint8_t { kNone, kInteger, kScaledDecimal };

class VAK_Parser final : public VAK_ParserSocket {
 public:
  explicit VAK_Parser(int code);
  ~VAK_Parser() override;

  int Parse(const char* path) override;
  const char* GetItemTextFormIndex(unsigned row, unsigned column) const override;
  const char* GetSubItemTextFormIndex(unsigned row, unsigned index,
                                      unsigned column) const override;
  int GetSubItemCount(unsigned row) const override;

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
  static const char* FieldText(const RecordArena::Record& record, unsigned column);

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
