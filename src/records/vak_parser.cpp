// The upload parser. The file is read in large blocks and cut at line feeds;
// each line is split at TABs into views, classified by its fields, and the
// lines of the parser's category are converted and appended to one text
// store (every field NUL-terminated, so read functions return pointers into
// it). Records are ranges over that store: no allocation per field.
#include "records/vak_parser.h"

#include <algorithm>
#include <cstring>

#include "codes/codes.h"
#include "records/record_layouts.h"
#include "text/field_text.h"

namespace yot {
namespace {

constexpr std::size_t kReadBlock = 1u << 20;
constexpr std::size_t kArenaBlock = 1u << 20;

// INF records have no builder layout but three whole-number fields.
FieldConversion InfConversion(std::size_t position) {
  return position == 4 || position == 6 || position == 7 ? FieldConversion::kInteger
                                                         : FieldConversion::kNone;
}

// What a field at `position` (from 1) of a record of `category` holds: the
// whole-number and decimal fields of the category's record layout are
// converted, every other field (and every field of a category without a
// layout) is taken as it is.
FieldConversion ConversionAt(int category, std::size_t position) {
  if (category == eDAT_INF - eDAT_NIL) return InfConversion(position);
  const RecordLayout* layout = FindLayout(category);
  if (layout == nullptr || position < 2 || position > static_cast<std::size_t>(layout->fieldCount))
    return FieldConversion::kNone;
  switch (layout->fields[position].kind) {
    case FieldKind::kInteger:
      return FieldConversion::kInteger;
    case FieldKind::kDecimal:
      return FieldConversion::kScaledDecimal;
    default:
      return FieldConversion::kNone;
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

int SplitTabFields(std::string_view line, FieldList& fields, std::size_t most) {
  fields.clear();
  // Fields are mostly a few bytes long: a plain loop beats a search call.
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size() && fields.size() < most; ++i) {
    if (line[i] == '\t') {
      fields.emplace_back(line.data() + start, i - start);
      start = i + 1;
    }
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

RecordArena::Record RecordArena::Store(std::string_view text, const std::uint32_t* offsets,
                                       std::size_t count) {
  Record record;
  record.count = static_cast<std::uint32_t>(count);
  record.wide = text.size() > 0xFFFF;
  const std::size_t width = record.wide ? 4 : 2;
  const std::size_t header = (count * width + 3) & ~std::size_t{3};
  char* base = Allocate(header + text.size());
  if (record.wide) {
    std::memcpy(base, offsets, count * 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t offset = static_cast<std::uint16_t>(offsets[i]);
      std::memcpy(base + 2 * i, &offset, 2);
    }
  }
  std::memcpy(base + header, text.data(), text.size());
  record.base = base;
  return record;
}

const char* RecordArena::Field(const Record& record, std::uint32_t index) {
  const std::size_t width = record.wide ? 4 : 2;
  const std::size_t header = (record.count * width + 3) & ~std::size_t{3};
  std::uint32_t offset;
  if (record.wide) {
    std::memcpy(&offset, record.base + 4 * index, 4);
  } else {
    std::uint16_t narrow;
    std::memcpy(&narrow, record.base + 2 * index, 2);
    offset = narrow;
  }
  return record.base + header + offset;
}

char* RecordArena::Allocate(std::size_t bytes) {
  bytes = (bytes + 3) & ~std::size_t{3};
  if (capacity_ - used_ < bytes) {
    // A record larger than a block gets a block of its own.
    const std::size_t size = std::max(kArenaBlock, bytes);
    blocks_.push_back(std::unique_ptr<char[]>(new char[size]));  // left uninitialised
    used_ = 0;
    capacity_ = size;
  }
  char* p = blocks_.back().get() + used_;
  used_ += bytes;
  return p;
}

void RecordArena::Clear() {
  blocks_.clear();
  used_ = 0;
  capacity_ = 0;
}

VAK_Parser::~VAK_Parser() {
  if (file_ != nullptr) std::fclose(file_);
}

VAK_Parser::VAK_Parser(int code) : category_(code % 30) {
  for (std::size_t p = 1; p < conversions_.size(); ++p) conversions_[p] = ConversionAt(category_, p);
}

namespace {

// Digits without a leading zero: the normal form most uploaded whole
// numbers already have, taken as they are without the general check.
inline bool IsPlainWholeNumber(const char* p, std::size_t n) {
  if (n == 0 || (p[0] == '0' && n > 1)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i] - '0') > 9) return false;
  return true;
}

}  // namespace

bool VAK_Parser::NormalizeFields(int category, std::string_view line) {
  // Room for the line and a NUL per field; a conversion that could grow its
  // field makes more room first.
  if (lineText_.size() < 2 * line.size() + kWorkArea) lineText_.resize(2 * line.size() + kWorkArea);
  if (lineOffsets_.size() < line.size()) lineOffsets_.resize(line.size());
  char* out = lineText_.data();
  std::uint32_t* offset = lineOffsets_.data();
  const char* p = line.data();
  const char* const end = line.data() + line.size();
  std::size_t position = 0;
  const bool own = category == category_;
  for (;;) {
    // Copy the field while looking for its TAB: most fields are taken as
    // they are, and the others are rewritten from their start.
    char* const fieldOut = out;
    const char* const field = p;
    while (p < end && *p != '\t') *out++ = *p++;
    if (p == end) {
      out = fieldOut;  // bytes after the last TAB are no field
      break;
    }
    const std::size_t n = static_cast<std::size_t>(p - field);
    ++p;
    ++position;
    *offset++ = static_cast<std::uint32_t>(fieldOut - lineText_.data());
    const FieldConversion conversion =
        !own ? ConversionAt(category, position)
        : position < conversions_.size() ? conversions_[position]
                                         : FieldConversion::kNone;
    if (conversion != FieldConversion::kNone &&
        !(conversion == FieldConversion::kInteger && IsPlainWholeNumber(field, n))) {
      const std::size_t used = static_cast<std::size_t>(fieldOut - lineText_.data());
      if (lineText_.size() - used < n + kWorkArea + 2 * line.size())
        lineText_.resize(2 * lineText_.size() + n + kWorkArea);
      out = lineText_.data() + used;
      int length;
      if (conversion == FieldConversion::kInteger) {
        length = NormalizeIntegerText(std::string_view(field, n), out);
      } else {
        length = ScaledTextToDecimal(std::string_view(field, n), out);
      }
      if (length < 0) return false;
      out += length;
    }
    *out++ = '\0';
  }
  lineFieldCount_ = static_cast<std::size_t>(offset - lineOffsets_.data());
  lineLength_ = static_cast<std::size_t>(out - lineText_.data());
  return true;
}

// The pending group's records stay in the arena as dead bytes; only a
// malformed upload abandons a group.
void VAK_Parser::DropPendingGroup() {
  subItems_.resize(pending_.firstSub);
  pendingAccepted_ = false;
  pending_ = ParsedItem{};
}

void VAK_Parser::HandleLine(std::string_view line) {
  // The first two fields decide the line's kind; the rest are read only
  // when the line is kept.
  if (SplitTabFields(line, lineFields_, 2) == 0) return;
  const int code = ClassifyLineFields(lineFields_);
  const int k = code % 30;

  if (code >= eDAT_INF && code < eDAT_ROS) {  // a data line
    // A data line opens a new record: the mark of the companion lines of a
    // group left without its end line goes with that group.
    current_ = k;
    groupMark_ = 0;
    if (pendingAccepted_) DropPendingGroup();
    if (k != category_ || !NormalizeFields(k, line)) return;
    if (code < eDAT_LAB) {
      items_.push_back(ParsedItem{StoreLine(), 0, 0});
    } else {
      pending_ = ParsedItem{StoreLine(), static_cast<std::uint32_t>(subItems_.size()), 0};
      pendingAccepted_ = true;
    }
  } else if (code >= eDAT_ROS && code < eDAT_ROE) {  // a companion line
    // Only a group whose data line this parser accepted collects sub-items:
    // a group of another category is dropped whole.
    if (current_ == k && pendingAccepted_ && NormalizeFields(k, line)) {
      subItems_.push_back(StoreLine());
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
    } else if (pendingAccepted_) {
      DropPendingGroup();
    }
    groupMark_ = 0;
    current_ = 0;
  }
}

int VAK_Parser::Parse(const char* path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = path != nullptr ? std::fopen(path, "rb") : nullptr;
  items_.clear();
  subItems_.clear();
  arena_.Clear();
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
  if (pendingAccepted_) DropPendingGroup();  // a group left open at the end yields no record
  std::fclose(file_);
  file_ = nullptr;
  return static_cast<int>(items_.size());
}

const char* VAK_Parser::FieldText(const RecordArena::Record& record, unsigned column) {
  if (column == 0 || column > record.count) return nullptr;
  return RecordArena::Field(record, column - 1);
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
