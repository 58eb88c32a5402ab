// The upload parser: reads an uploaded file of one category into records,
// sub-items and fields, converting numeric fields into the host's notation
// (integers without leading zeros, decimals as ordinary decimal text).
#pragma once

#include <cstdint>
#include <cstdio>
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
// TAB belong to no field. Returns the number of fields.
int SplitTabFields(std::string_view line, FieldList& fields);

// The code of a line by its fields, compared as whole texts: 151..171 data
// lines, 199..201 companion lines, 229..231 group end lines, commands and
// end lines as their codes (0 for a command word before an unknown second
// field), 0 for no fields, -1 for anything else.
int ClassifyLineFields(const FieldList& fields);

class VAK_Parser final : public VAK_ParserSocket {
 public:
  explicit VAK_Parser(int code) : category_(code % 30) {}
  ~VAK_Parser() override;

  int Parse(const char* path) override;
  const char* GetItemTextFormIndex(unsigned row, unsigned column) const override;
  const char* GetSubItemTextFormIndex(unsigned row, unsigned index,
                                      unsigned column) const override;
  int GetSubItemCount(unsigned row) const override;

  // Converts the numeric fields of a line of `category` and appends every
  // field's text, NUL-terminated, to the parser's text store. False (and
  // nothing appended) when a conversion fails: the line is then dropped.
  bool NormalizeFields(int category, const FieldList& fields);

 private:
  // A run of fields in the text store: fieldOffsets_[first .. first+count).
  struct FieldRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  // One record: its data line's fields and its sub-items
  // (subItems_[firstSub .. firstSub+subCount)).
  struct ParsedItem {
    FieldRange fields;
    std::uint32_t firstSub = 0;
    std::uint32_t subCount = 0;
  };

  void Clear();
  void HandleLine(std::string_view line);
  const char* FieldText(const FieldRange& range, unsigned column) const;
  FieldRange LastFields() const;
  void DropFieldsFrom(std::size_t firstOffset, std::size_t textSize);
  void DropPendingRecord();

  std::FILE* file_ = nullptr;
  std::vector<ParsedItem> items_;
  int category_;

  // Every accepted field text, each followed by a NUL, and where each starts.
  std::string text_;
  std::vector<std::uint32_t> fieldOffsets_;
  std::vector<FieldRange> subItems_;

  // State of one parse: the category of the last data line, the open
  // group's mark, and the pending record of a group being collected.
  int current_ = 0;
  int groupMark_ = 0;
  bool pendingAccepted_ = false;
  ParsedItem pending_;
  FieldList lineFields_;
  std::string scratch_;
};

}  // namespace yot
