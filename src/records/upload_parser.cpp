// The upload parser. The file is read in blocks and cut at line feeds;
// each line's first fields decide its kind, and the lines of the parser's
// category are converted in one pass over their bytes and appended to one
// text store (every field NUL-terminated, so read functions return pointers
// into it). Records are ranges over that store: no allocation per field.
#include "records/upload_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codes/codes.h"
#include "records/record_layouts.h"
#include "text/field_text.h"
#include "text/text_scan.h"

namespace yot {
namespace {

using text::CopyBytes;

// Small enough that a block read by the system is still in the cache when
// its lines are cut; a longer line grows the block for one parse.
constexpr std::size_t kReadBlock = 64u << 10;

// INF records have no builder layout but three whole-number fields.
FieldConversion InfConversion(std::size_t position) {
  for (const int field : kInfWholeNumberFields)
    if (position == static_cast<std::size_t>(field)) return FieldConversion::kInteger;
  return FieldConversion::kNone;
}

// What a field at `position` (from 1) of a record of `category` holds: the
// whole-number and decimal fields of the category's record layout are
// converted, every other field (and every field of a category without a
// layout) is taken as it is.
FieldConversion ConversionAt(int category, std::size_t position) {
  if (category == kInfCategory) return InfConversion(position);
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

// The conversion of each position of a category, as the parser keeps them.
using ConversionTable = std::array<FieldConversion, 148>;

ConversionTable ConversionsOf(int category) {
  ConversionTable table{};
  for (std::size_t p = 1; p < table.size(); ++p) table[p] = ConversionAt(category, p);
  return table;
}

}  // namespace

VAK_Parser::~VAK_Parser() {
  if (file_ != nullptr) std::fclose(file_);
}

VAK_Parser::VAK_Parser(int code)
    : category_(CategoryOf(code)), conversions_(ConversionsOf(category_)) {}

namespace {

// Digits without a leading zero: the normal form most uploaded whole
// numbers already have, taken as they are without the general check. With
// `padded`, 16 bytes from `p` can be read, and a short text is checked as
// one word.
inline bool IsPlainWholeNumber(const char* p, std::size_t n, bool padded) {
  if (n == 0 || (p[0] == '0' && n > 1)) return false;
  if (padded && n <= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return text::AllDigitsInWord(word, n);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!text::IsDigit(p[i])) return false;
  return true;
}

// The TABs and the NULs among 64 bytes of a line, one bit per byte.
struct ChunkBytes {
  std::uint64_t tabs;
  std::uint64_t nuls;
};

#if defined(__SSE2__)
inline ChunkBytes ScanChunk(const char* p) {
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  ChunkBytes found{0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto tabs = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
    const auto nuls = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    found.tabs |= std::uint64_t{tabs} << (16 * k);
    found.nuls |= std::uint64_t{nuls} << (16 * k);
  }
  return found;
}
#else
// The bytes of `word` that hold `c`, as one bit each (exact for every byte:
// no carry crosses from one byte into the next).
inline std::uint64_t MatchBytes(std::uint64_t word, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  const std::uint64_t x = word ^ (kOnes * c);  // a zero byte where `c` was
  const std::uint64_t high = ~(((x & kLow7) + kLow7) | x) & (kOnes * 0x80);
  return (high * 0x02040810204081u) >> 56;  // byte j's top bit to bit j
}

inline ChunkBytes ScanChunk(const char* p) {
  ChunkBytes found{0, 0};
  for (int k = 0; k < 8; ++k) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * k, 8);
    found.tabs |= MatchBytes(word, '\t') << (8 * k);
    found.nuls |= MatchBytes(word, 0) << (8 * k);
  }
  return found;
}
#endif

// Room in the line buffer beyond the text still to be written: a converted
// decimal fills at most the work area, and short fields are copied sixteen
// bytes at a time.
constexpr std::size_t kLineSlack = kWorkArea + 16;

}  // namespace

bool VAK_Parser::NormalizeFields(int category, std::string_view line) {
  // One pass over the line: its TABs (and NULs) are found 64 bytes at a
  // time, and each field is written to the line buffer as it ends, as it is
  // or converted, with a NUL in place of its TAB.
  const char* const in = line.data();
  const std::size_t size = line.size();
  if (lineCapacity_ < size + kLineSlack) {
    // The capacity changes only once the buffer is there: a failed
    // allocation leaves the parser as it was.
    lineText_.reset(new char[2 * size + kLineSlack]);
    lineCapacity_ = 2 * size + kLineSlack;
  }
  if (lineOffsets_.size() < size) lineOffsets_.resize(size);
  ConversionTable other;
  const ConversionTable* conversions = &conversions_;
  if (category != category_) {
    other = ConversionsOf(category);
    conversions = &other;
  }
  char* out = lineText_.get();
  std::uint32_t* offset = lineOffsets_.data();
  std::size_t written = 0;  // bytes of the line buffer in use
  std::size_t start = 0;    // where the current field starts in the line
  std::size_t position = 0;
  std::uint64_t nuls = 0;

  for (std::size_t chunk = 0; chunk < size; chunk += 64) {
    ChunkBytes found;
    if (size - chunk >= 64) {
      found = ScanChunk(in + chunk);
    } else {
      char last[64] = {};
      std::memcpy(last, in + chunk, size - chunk);
      found = ScanChunk(last);
      const std::uint64_t inLine = (std::uint64_t{1} << (size - chunk)) - 1;
      found.tabs &= inLine;
      found.nuls &= inLine;
    }
    nuls |= found.nuls;
    for (std::uint64_t tabs = found.tabs; tabs != 0; tabs &= tabs - 1) {
      const std::size_t tab = chunk + static_cast<std::size_t>(std::countr_zero(tabs));
      const char* const field = in + start;
      const std::size_t n = tab - start;
      ++position;
      *offset++ = static_cast<std::uint32_t>(written);
      const FieldConversion conversion =
          position < conversions->size() ? (*conversions)[position] : FieldConversion::kNone;
      // Most fields have 16 bytes of the line from their start: they are
      // checked and copied in whole words.
      const bool padded = start + 16 <= size;
      std::size_t length = n;
      if (conversion == FieldConversion::kNone ||
          (conversion == FieldConversion::kInteger && IsPlainWholeNumber(field, n, padded))) {
        if (padded && n <= 16) {
          std::memcpy(out + written, field, 16);  // the slack takes the bytes beyond the field
        } else {
          CopyBytes(out + written, field, n);
        }
      } else {
        // An integer text grows by one byte at most, a decimal text fills
        // at most the work area: both fit the slack.
        const std::string_view text(field, n);
        const int converted = conversion == FieldConversion::kInteger
                                  ? NormalizeIntegerText(text, out + written)
                              : padded ? ScaledTextToDecimalPadded(text, out + written)
                                       : ScaledTextToDecimal(text, out + written);
        if (converted < 0) return false;
        length = static_cast<std::size_t>(converted);
      }
      out[written + length] = '\0';
      written += length + 1;
      start = tab + 1;
      if (length > n) {
        // The line buffer keeps room for the rest of the line and the slack.
        const std::size_t needed = written + (size - start) + kLineSlack;
        if (lineCapacity_ < needed) {
          std::unique_ptr<char[]> larger(new char[2 * needed]);
          std::memcpy(larger.get(), out, written);
          lineText_ = std::move(larger);
          lineCapacity_ = 2 * needed;
          out = lineText_.get();
        }
      }
    }
  }
  lineFieldCount_ = static_cast<std::size_t>(offset - lineOffsets_.data());
  // Bytes after the last TAB are no field.
  lineLength_ = written;
  lineHasNul_ = nuls != 0;
  return true;
}

RecordArena::Record VAK_Parser::StoreLine() {
  // A sparse offsets table when the scan to a field stays short.
  constexpr std::size_t kStride = RecordArena::kSparseStride;
  bool sparse = !lineHasNul_ && lineLength_ <= 0xFFFF;
  for (std::size_t first = 0; sparse && first < lineFieldCount_; first += kStride) {
    const std::size_t end =
        first + kStride < lineFieldCount_ ? lineOffsets_[first + kStride] : lineLength_;
    sparse = end - lineOffsets_[first] <= RecordArena::kSparseSpan;
  }
  return arena_.Store(std::string_view(lineText_.get(), lineLength_), lineOffsets_.data(),
                      lineFieldCount_, sparse);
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
  const int k = CategoryOf(code);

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
  if (file_ == nullptr) {
    arena_.ReleaseUnused();
    return 0;
  }

  current_ = 0;
  groupMark_ = 0;
  pendingAccepted_ = false;
  pending_ = ParsedItem{};

  // Blocks of the file; a line that runs past a block is moved to the front
  // and completed by the next read (the block grows for longer lines).
  if (block_ == nullptr) {
    block_.reset(new char[kReadBlock]);  // left uninitialised
    blockSize_ = kReadBlock;
  }
  std::size_t held = 0;
  for (;;) {
    if (held == blockSize_) {
      std::unique_ptr<char[]> larger(new char[2 * blockSize_]);
      std::memcpy(larger.get(), block_.get(), held);
      block_ = std::move(larger);
      blockSize_ *= 2;
    }
    const std::size_t got = std::fread(block_.get() + held, 1, blockSize_ - held, file_);
    const bool atEnd = got == 0;
    held += got;
    const char* start = block_.get();
    const char* const end = block_.get() + held;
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
    std::memmove(block_.get(), start, held);
  }
  if (pendingAccepted_) DropPendingGroup();  // a group left open at the end yields no record
  std::fclose(file_);
  file_ = nullptr;
  // A block grown for a long line, and arena blocks the earlier parse
  // needed beyond this one, are not kept.
  if (blockSize_ > kReadBlock) {
    block_.reset();
    blockSize_ = 0;
  }
  arena_.ReleaseUnused();
  return static_cast<int>(items_.size());
}

const char* VAK_Parser::FieldText(const RecordArena::Record& record, unsigned column) noexcept {
  if (column == 0 || column > record.count) return nullptr;
  return RecordArena::Field(record, column - 1);
}

const char* VAK_Parser::GetItemTextFormIndex(unsigned row, unsigned column) const noexcept {
  if (row >= items_.size()) return nullptr;
  return FieldText(items_[row].fields, column);
}

const char* VAK_Parser::GetSubItemTextFormIndex(unsigned row, unsigned index,
                                                unsigned column) const noexcept {
  if (row >= items_.size() || index >= items_[row].subCount) return nullptr;
  return FieldText(subItems_[items_[row].firstSub + index], column);
}

int VAK_Parser::GetSubItemCount(unsigned row) const noexcept {
  return row < items_.size() ? static_cast<int>(items_[row].subCount) : 0;
}

}  // namespace yot
