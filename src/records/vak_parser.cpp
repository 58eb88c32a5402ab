// The upload parser. The file is read in large blocks and cut at line feeds;
// each line is split at TABs into views, classified by its fields, and the
// lines of the parser's category are converted and appended to one text
// store (every field NUL-terminated, so read functions return pointers into
// it). Records are ranges over that store: no allocation per field.
#include "records/vak_parser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codes/codes.h"
#include "records/record_layouts.h"
#include "text/field_text.h"

namespace yot {
namespace {

constexpr std::size_t kReadBlock = 1u << 20;

enum class Conversion : std::uint8_t { kNone, kInteger, kScaledDecimal };

// INF records have no builder layout but three whole-number fields.
Conversion InfConversion(std::size_t position) {
  return position == 4 || position == 6 || position == 7 ? Conversion::kInteger
                                                         : Conversion::kNone;
}

// What a field at `position` (from 1) of a record of `category` holds: the
// whole-number and decimal fields of the category's record layout are
// converted, every other field (and every field of a category without a
// layout) is taken as it is.
Conversion ConversionAt(const RecordLayout* layout, int category, std::size_t position) {
  if (category == eDAT_INF - eDAT_NIL) return InfConversion(position);
  if (layout == nullptr || position < 2 || position > static_cast<std::size_t>(layout->fieldCount))
    return Conversion::kNone;
  switch (layout->fields[position].kind) {
    case FieldKind::kInteger:
      return Conversion::kInteger;
    case FieldKind::kDecimal:
      return Conversion::kScaledDecimal;
    default:
      return Conversion::kNone;
  }
}

bool IsWord(std::string_view field, const char (&word)[4]) {
  return field.size() == 3 && std::memcmp(field.data(), word, 3) == 0;
}

// The code ClassifyLine gives the words `first` and `second`, each with its
// TAB, or -1 when a word is not three bytes long.
int ClassifyWords(std::string_view first, std::string_view second = {}) {
  if (first.size() != 3) return eDWL_ERR;
  char words[8] = {first[0], first[1], first[2], '\t', 0, 0, 0, 0};
  if (second.empty()) return ClassifyLine(words, 4);
  if (second.size() != 3) return eDWL_ERR;
  std::memcpy(words + 4, second.data(), 3);
  words[7] = '\t';
  return ClassifyLine(words, 8);
}

}  // namespace

int SplitTabFields(std::string_view line, FieldList& fields) {
  fields.clear();
  const char* start = line.data();
  const char* const end = line.data() + line.size();
  while (start < end) {
    const void* tab = std::memchr(start, '\t', static_cast<std::size_t>(end - start));
    if (tab == nullptr) break;
    const char* stop = static_cast<const char*>(tab);
    fields.emplace_back(start, static_cast<std::size_t>(stop - start));
    start = stop + 1;
  }
  return static_cast<int>(fields.size());
}

int ClassifyLineFields(const FieldList& fields) {
  if (fields.empty()) return 0;
  const std::string_view first = fields[0];
  if (fields.size() == 1) {
    const int code = ClassifyWords(first);
    return code == eDAT_LAE || code == eDAT_REE || code == eDAT_ORE ? code : eDWL_ERR;
  }
  if (IsWord(first, "DWL") || IsWord(first, "END") || IsWord(first, "CLR") ||
      IsWord(first, "UPL") || IsWord(first, "ZUM")) {
    const int code = ClassifyWords(first, fields[1]);
    return code == eDWL_ERR ? 0 : code;
  }
  return ClassifyWords(first);  // a data, companion or end tag, or -1
}

VAK_Parser::~VAK_Parser() {
  if (file_ != nullptr) std::fclose(file_);
}

void VAK_Parser::Clear() {
  items_.clear();
  subItems_.clear();
  fieldOffsets_.clear();
  text_.clear();
}

bool VAK_Parser::NormalizeFields(int category, const FieldList& fields) {
  const std::size_t textSize = text_.size();
  const std::size_t offsetCount = fieldOffsets_.size();
  const RecordLayout* layout = FindLayout(category);
  // Offsets are 32-bit: a store that would outgrow them fails the parse.
  const std::size_t lineBytes = static_cast<std::size_t>(
      fields.back().data() + fields.back().size() - fields.front().data());
  if (text_.size() + lineBytes + fields.size() > std::uint32_t{0xFFFFFFFF} / 2)
    throw std::length_error("upload too large");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fieldOffsets_.push_back(static_cast<std::uint32_t>(text_.size()));
    const Conversion conversion = ConversionAt(layout, category, i + 1);
    if (conversion == Conversion::kNone) {
      text_.append(fields[i]);
    } else {
      scratch_.assign(fields[i]);
      const int result = conversion == Conversion::kInteger ? NormalizeIntegerText(scratch_)
                                                            : ScaledTextToDecimal(scratch_);
      if (result < 1) {
        DropFieldsFrom(offsetCount, textSize);
        return false;
      }
      text_.append(scratch_);
    }
    text_.push_back('\0');
  }
  return true;
}

void VAK_Parser::DropFieldsFrom(std::size_t firstOffset, std::size_t textSize) {
  fieldOffsets_.resize(firstOffset);
  text_.resize(textSize);
}

VAK_Parser::FieldRange VAK_Parser::LastFields() const {
  return {static_cast<std::uint32_t>(fieldOffsets_.size() - lineFields_.size()),
          static_cast<std::uint32_t>(lineFields_.size())};
}

// A pending group's fields and sub-items are always the last entries of the
// store, so abandoning the group is a truncation.
void VAK_Parser::DropPendingRecord() {
  if (pending_.subCount > 0) {
    const FieldRange& firstSub = subItems_[pending_.firstSub];
    DropFieldsFrom(firstSub.first, fieldOffsets_[firstSub.first]);
    subItems_.resize(pending_.firstSub);
  }
  if (pendingAccepted_) DropFieldsFrom(pending_.fields.first, fieldOffsets_[pending_.fields.first]);
  pendingAccepted_ = false;
  pending_ = ParsedItem{};
}

void VAK_Parser::HandleLine(std::string_view line) {
  if (SplitTabFields(line, lineFields_) == 0) return;
  const int code = ClassifyLineFields(lineFields_);
  const int k = code % 30;

  if (code >= eDAT_INF && code < eDAT_ROS) {  // a data line
    current_ = k;
    DropPendingRecord();
    if (k != category_ || !NormalizeFields(k, lineFields_)) return;
    const FieldRange fields = LastFields();
    if (code < eDAT_LAB) {
      items_.push_back(ParsedItem{fields, 0, 0});
    } else {
      pending_ = ParsedItem{fields, static_cast<std::uint32_t>(subItems_.size()), 0};
      pendingAccepted_ = true;
    }
  } else if (code >= eDAT_ROS && code < eDAT_ROE) {  // a companion line
    // Only a group whose data line this parser accepted collects sub-items:
    // a group of another category is dropped whole.
    if (current_ == k && pendingAccepted_ && NormalizeFields(k, lineFields_)) {
      subItems_.push_back(LastFields());
      ++pending_.subCount;
      groupMark_ = k;
    } else {
      groupMark_ = 0;
    }
  } else if (code >= eDAT_ROE && code < eZUM_VER) {  // a group end line
    if (groupMark_ == k && pendingAccepted_) {
      items_.push_back(pending_);
      pendingAccepted_ = false;
      pending_ = ParsedItem{};
    } else {
      DropPendingRecord();
    }
    groupMark_ = 0;
    current_ = 0;
  }
}

int VAK_Parser::Parse(const char* path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = path != nullptr ? std::fopen(path, "rb") : nullptr;
  Clear();
  if (file_ == nullptr) return 0;

  current_ = 0;
  groupMark_ = 0;
  pendingAccepted_ = false;
  pending_ = ParsedItem{};

  // Blocks of the file; a line that runs past a block is moved to the front
  // and completed by the next read (the block grows for longer lines).
  std::vector<char> block(kReadBlock);
  std::size_t held = 0;
  for (;;) {
    if (held == block.size()) block.resize(block.size() * 2);
    const std::size_t got = std::fread(block.data() + held, 1, block.size() - held, file_);
    const bool atEnd = got == 0;
    held += got;
    const char* start = block.data();
    const char* const end = block.data() + held;
    for (;;) {
      const void* lf = std::memchr(start, '\n', static_cast<std::size_t>(end - start));
      if (lf == nullptr) break;
      const char* stop = static_cast<const char*>(lf);
      HandleLine({start, static_cast<std::size_t>(stop - start)});
      start = stop + 1;
    }
    if (atEnd) {
      if (start < end) HandleLine({start, static_cast<std::size_t>(end - start)});
      break;
    }
    held = static_cast<std::size_t>(end - start);
    std::memmove(block.data(), start, held);
  }
  DropPendingRecord();  // a group left open at the end of the file yields no record
  std::fclose(file_);
  file_ = nullptr;
  return static_cast<int>(items_.size());
}

const char* VAK_Parser::FieldText(const FieldRange& range, unsigned column) const {
  if (column == 0 || column > range.count) return nullptr;
  return text_.data() + fieldOffsets_[range.first + column - 1];
}

const char* VAK_Parser::GetItemTextFormIndex(unsigned row, unsigned column) const {
  if (row >= items_.size()) return nullptr;
  return FieldText(items_[row].fields, column);
}

const char* VAK_Parser::GetSubItemTextFormIndex(unsigned row, unsigned index,
                                                unsigned column) const {
  if (row >= items_.size() || index >= items_[row].subCount) return nullptr;
  return FieldText(subItems_[items_[row].firstSub + index], column);
}

int VAK_Parser::GetSubItemCount(unsigned row) const {
  return row < items_.size() ? static_cast<int>(items_[row].subCount) : 0;
}

}  // namespace yot
