// The upload parser. The file is read in large blocks and cut at line feeds;
// each line is split at TABs into views, classified by its fields, and the
// lines of the parser's category are converted and appended to one text
// store (every field NUL-terminated, so read functions return pointers into
// it). Records are ranges over that store: no allocation per field.
#include "records/vak_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codes/codes.h"
#include "records/record_layouts.h"
#include "text/field_text.h"
#include "text/text_scan.h"

namespace yot {
namespace {

using text::CopyBytes;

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

// The bytes of `word` that hold a TAB, as the top bit of each such byte
// (exact for every byte: no carry crosses from one byte into the next).
inline std::uint64_t TabBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  const std::uint64_t x = word ^ (kOnes * '\t');  // a zero byte where a TAB was
  return ~(((x & kLow7) + kLow7) | x) & (kOnes * 0x80);
}

}  // namespace

bool VAK_Parser::NormalizeFields(int category, std::string_view line) {
  // The line is copied eight bytes at a time, with every TAB turned into the
  // NUL that ends its field. A converted field is written in its place and
  // what follows moves by the change in length (`delta`): the input byte at
  // i lands at i + delta. The line buffer keeps room for a work area and a
  // word beyond the text.
  constexpr std::size_t kSlack = kWorkArea + 16;
  const std::size_t size = line.size();
  if (lineText_.size() < size + kSlack) lineText_.resize(2 * size + kSlack);
  if (lineOffsets_.size() < size) lineOffsets_.resize(size);
  const char* const in = line.data();
  std::uint32_t* offset = lineOffsets_.data();
  std::ptrdiff_t delta = 0;
  std::size_t start = 0;  // where the current field starts in the line
  std::size_t position = 0;
  const bool own = category == category_;

  // The field that ends at the TAB at `tab`: its conversion, if any. True
  // when the field's length changed.
  auto endField = [&](std::size_t tab, bool& failed) {
    ++position;
    const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + delta);
    *offset++ = static_cast<std::uint32_t>(at);
    const FieldConversion conversion =
        !own ? ConversionAt(category, position)
        : position < conversions_.size() ? conversions_[position]
                                         : FieldConversion::kNone;
    const char* const field = in + start;
    const std::size_t n = tab - start;
    start = tab + 1;
    if (conversion == FieldConversion::kNone ||
        (conversion == FieldConversion::kInteger && IsPlainWholeNumber(field, n)))
      return false;
    // An integer text grows by one byte at most, a decimal text fills at
    // most the work area: both fit the slack.
    char* const out = lineText_.data() + at;
    const int length = conversion == FieldConversion::kInteger
                           ? NormalizeIntegerText(std::string_view(field, n), out)
                           : ScaledTextToDecimal(std::string_view(field, n), out);
    if (length < 0) {
      failed = true;
      return false;
    }
    out[length] = '\0';
    delta += static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(n);
    if (delta > 0 && lineText_.size() < size + static_cast<std::size_t>(delta) + kSlack)
      lineText_.resize(2 * (size + static_cast<std::size_t>(delta)) + kSlack);
    return length != static_cast<int>(n);
  };

  bool failed = false;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    std::uint64_t tabs = TabBytes(word);
    const std::uint64_t cleared = word & ~((tabs >> 7) * 0xFF);
    std::memcpy(lineText_.data() + (static_cast<std::ptrdiff_t>(i) + delta), &cleared, 8);
    for (; tabs != 0; tabs &= tabs - 1) {
      const std::size_t tab = i + static_cast<std::size_t>(std::countr_zero(tabs)) / 8;
      if (endField(tab, failed) && tab + 1 < i + 8) {
        // The rest of this word moves with the field before it.
        const std::uint64_t rest = cleared >> (8 * (tab + 1 - i));
        std::memcpy(lineText_.data() + (static_cast<std::ptrdiff_t>(tab + 1) + delta), &rest, 8);
      }
      if (failed) return false;
    }
  }
  for (; i < size; ++i) {
    const bool tab = in[i] == '\t';
    lineText_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + delta)] =
        tab ? '\0' : in[i];
    if (tab) {
      endField(i, failed);
      if (failed) return false;
    }
  }
  lineFieldCount_ = static_cast<std::size_t>(offset - lineOffsets_.data());
  // Bytes after the last TAB are no field.
  lineLength_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + delta);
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
