// The upload reader. Fed bytes are cut at line feeds; each line's first
// fields decide its kind, and the lines of the reader's category are
// converted in one pass over their bytes into one line buffer (every field
// NUL-terminated). The state of the lines before (the category of the last
// data line, the open group) decides what each line becomes, exactly as the
// upload parser has always read its files.
#include "records/upload_reader.h"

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

}  // namespace

ConversionTable ConversionsOf(int category) {
  ConversionTable table{};
  for (std::size_t p = 1; p < table.size(); ++p) table[p] = ConversionAt(category, p);
  return table;
}

namespace {

// Digits without a leading zero: the normal form most uploaded whole
// numbers already have, taken as they are without the general check. With
// `padded`, 16 bytes from `p` can be read, and a short text is checked as
// one word.
inline bool IsPlainWholeNumber(const char* p, std::size_t n, bool padded) {
  if (n == 1) return text::IsDigit(p[0]);  // the most common: one digit, a 0 often
  if (n == 0 || p[0] == '0') return false;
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

bool UploadReader::NormalizeFields(int category, std::string_view line) {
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
      } else if (conversion == FieldConversion::kScaledDecimal && n == 3 && field[1] == ',' &&
                 field[2] == '0' && text::IsDigit(field[0])) {
        // A whole digit with no decimals ("0,0", the device's zero): the digit.
        out[written] = field[0];
        length = 1;
      } else {
        // An integer text grows by one byte at most, a decimal text fills
        // at most the work area: both fit the slack.
        const std::string_view text(field, n);
        const int converted = conversion == FieldConversion::kInteger
                                  ? NormalizeIntegerText(text, out + written)
                              : padded ? ScaledTextToDecimalPadded(text, out + written)
                                       : ScaledTextToDecimal(text, out + written);
        if (converted < 0) {
          failedField_ = position;
          return false;
        }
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

namespace {

// The reasons in words: what follows "FILE:LINE: " in a message.
constexpr const char* kOtherCategory = " line skipped: not of category ";
constexpr const char* kNoCategory = "line skipped: no record line: ";
constexpr const char* kCutShort =
    "line skipped: the last line has no line feed (the file is cut short)";
constexpr const char* kNumberField = " record skipped: a number field does not convert (field ";
constexpr const char* kNumberFieldEnd = ")";
constexpr const char* kRecordSkippedNo = " record skipped: no ";
constexpr const char* kLineAfterIt = " line after it";
constexpr const char* kLineOf = " line";
constexpr const char* kLineInside = " record skipped: a line of another category inside it";
constexpr const char* kOutsideGroup = " line skipped: outside a record";
constexpr const char* kFieldCount = " record skipped: another number of fields (";
constexpr const char* kFieldsOf = " fields, ";
constexpr const char* kHas = " has ";

// The tags of the companion and end lines of LAB, REP and ORP, for messages.
std::string_view CompanionTag(int category) {
  const LineGroup* group = LineGroupOf(category);
  return group != nullptr ? group->companionTag : "";
}
std::string_view GroupEndTag(int category) {
  const LineGroup* group = LineGroupOf(category);
  return group != nullptr ? group->endTag : "";
}

// The start of a text for a message, between quotes, its control bytes (a
// NUL, the CR of a line end) written as \xNN.
std::string Shown(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // the line end's
  return QuotedLineStart(text);
}

// The line's own first field, for a message: its bytes up to the first TAB.
std::string_view FirstField(std::string_view line) { return line.substr(0, line.find('\t')); }

}  // namespace

UploadReader::UploadReader(int code)
    : category_(CategoryOf(code)), conversions_(ConversionsOf(category_)) {
  const RecordLayout* layout = FindLayout(category_);
  layoutFields_ = layout != nullptr ? static_cast<std::size_t>(layout->fieldCount) : 0;
}

void UploadReader::Reset() {
  // The bytes of a long line are not kept for the next file.
  constexpr std::size_t kKeptBuffer = 256u << 10;
  buffer_.clear();
  if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
  at_ = 0;
  kept_ = 0;
  finished_ = false;
  ended_ = false;
  lineNumber_ = 0;
  queued_ = 0;
  handed_ = 0;
  current_ = Outcome{};
  reasonCounts_.fill(0);
  skippedCount_ = 0;
  currentCategory_ = 0;
  groupMark_ = 0;
  groupOpen_ = false;
  groupLines_ = 0;
  group_.clear();
  doneGroup_.clear();
  rawReady_ = false;
}

void UploadReader::OwnLine(Outcome& outcome) {
  if (outcome.ownsLine) return;
  outcome.ownLine.assign(outcome.fedLine);
  outcome.ownsLine = true;
}

bool UploadReader::Feed(const char* data, std::size_t length) {
  if (finished_) return false;
  if (length == 0) return true;
  // The bytes before the line handled last are done with; the results of
  // that line keep their own copy of it, as the bytes move.
  OwnLine(current_);
  for (std::size_t i = handed_; i < queued_; ++i) OwnLine(queue_[i]);
  if (kept_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(kept_));
    at_ -= kept_;
    kept_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
  return true;
}

UploadReader::Outcome& UploadReader::Push(Result kind, int reason, unsigned line, unsigned lines) {
  Outcome& o = queue_[queued_++];
  o.kind = kind;
  o.reason = reason;
  o.line = line;
  o.lines = lines;
  o.text.clear();
  o.ownsLine = false;
  o.fedLine = {};
  o.record = false;
  o.group = false;
  return o;
}

void UploadReader::Skip(int reason, std::string text, std::string_view line) {
  Outcome& o = Push(Result::kSkipped, reason, lineNumber_, 1);
  o.text = std::move(text);
  o.fedLine = line;
}

void UploadReader::DropGroup(int reason, const std::string& text) {
  Outcome& o = Push(Result::kSkipped, reason, groupLine_, groupLines_);
  o.text = text;
  o.ownLine = groupHeadRaw_;
  o.ownsLine = true;
  groupOpen_ = false;
  group_.clear();
}

std::string UploadReader::Tag() const { return std::string(CategoryTag(category_)); }

UploadReader::KeptLine UploadReader::KeepLine() const {
  KeptLine kept;
  kept.text.assign(lineText_.get(), lineLength_);
  kept.offsets.assign(lineOffsets_.begin(),
                      lineOffsets_.begin() + static_cast<std::ptrdiff_t>(lineFieldCount_));
  kept.hasNul = lineHasNul_;
  return kept;
}

ConvertedLine UploadReader::KeptLine::View() const noexcept {
  return ConvertedLine{text.data(), offsets.data(), offsets.size(), text.size(), hasNul};
}

UploadReader::LineFate UploadReader::HandleLine(std::string_view line) {
  // The first two fields decide the line's kind; the rest are read only
  // when the line is kept.
  if (SplitTabFields(line, lineFields_, 2) == 0) {
    if (line.empty() || line == "\r") return LineFate::kPassed;
    Skip(YOT_LINE_NO_CATEGORY, kNoCategory + Shown(line), line);
    return LineFate::kOwn;
  }
  const int code = ClassifyLineFields(lineFields_);
  const int k = CategoryOf(code);
  auto other = [&] { return std::string(FirstField(line)) + kOtherCategory + Tag(); };
  auto outside = [&] { return std::string(FirstField(line)) + kOutsideGroup; };

  if (code >= eDAT_INF && code < eDAT_ROS) {  // a data line
    // A data line opens a new record: a group left without its end line is
    // dropped, and the mark of its companion lines goes with it.
    if (groupOpen_) {
      DropGroup(YOT_LINE_OPEN_GROUP,
                Tag() + kRecordSkippedNo + std::string(GroupEndTag(category_)) + kLineAfterIt);
    }
    currentCategory_ = k;
    groupMark_ = 0;
    if (k != category_) {
      Skip(YOT_LINE_OTHER_CATEGORY, other(), line);
    } else if (!NormalizeFields(k, line)) {
      const std::size_t field = failedField_;
      FieldList all;
      SplitTabFields(line, all, field);
      Skip(YOT_LINE_NUMBER_FIELD,
           Tag() + kNumberField + std::to_string(field) + ": " +
               Shown(all.size() >= field ? all[field - 1] : std::string_view{}) + kNumberFieldEnd,
           line);
    } else if (code < eDAT_LAB && layoutFields_ != 0 && lineFieldCount_ != layoutFields_) {
      // A record of another number of fields than its category's (a line
      // cut short or run together on the way) is no record a host takes as
      // the device's; its fields stay readable, and the upload parser keeps
      // it as it always has.
      Skip(YOT_LINE_FIELD_COUNT,
           Tag() + kFieldCount + std::to_string(lineFieldCount_) + kFieldsOf + Tag() + kHas +
               std::to_string(layoutFields_) + ")",
           line);
      queue_[queued_ - 1].record = true;
    } else if (code < eDAT_LAB) {
      Outcome& o = Push(Result::kRecord, 0, lineNumber_, 1);
      o.fedLine = line;
      o.record = true;
    } else {
      groupOpen_ = true;
      groupLine_ = lineNumber_;
      groupLines_ = 1;
      groupHeadRaw_.assign(line);
      group_.clear();
      group_.push_back(KeepLine());
      return LineFate::kJoined;
    }
    return LineFate::kOwn;
  }
  if (code >= eDAT_ROS && code < eDAT_ROE) {  // a companion line
    // Only a group whose data line the reader accepted collects companion
    // lines: a group of another category is dropped whole.
    if (currentCategory_ == k && groupOpen_ && NormalizeFields(k, line)) {
      group_.push_back(KeepLine());
      ++groupLines_;
      groupMark_ = k;
      return LineFate::kJoined;
    }
    groupMark_ = 0;
    if (k != category_) {
      Skip(YOT_LINE_OTHER_CATEGORY, other(), line);
    } else {
      Skip(YOT_LINE_OPEN_GROUP, outside(), line);
    }
    return LineFate::kOwn;
  }
  if (code >= eDAT_ROE && code < eZUM_VER) {  // a group end line
    if (groupMark_ == k && groupOpen_) {
      ++groupLines_;
      doneGroup_.swap(group_);
      group_.clear();
      groupOpen_ = false;
      Outcome& o = Push(Result::kRecord, 0, groupLine_, groupLines_);
      o.ownLine = groupHeadRaw_;
      o.ownsLine = true;
      o.record = true;
      o.group = true;
    } else if (groupOpen_) {
      ++groupLines_;  // the end line goes with its group
      const bool alone = k == category_ && group_.size() == 1;
      DropGroup(YOT_LINE_OPEN_GROUP,
                alone ? Tag() + kRecordSkippedNo + std::string(CompanionTag(category_)) + kLineOf
                      : Tag() + kLineInside);
    } else if (k != category_) {
      Skip(YOT_LINE_OTHER_CATEGORY, other(), line);
    } else {
      Skip(YOT_LINE_OPEN_GROUP, outside(), line);
    }
    groupMark_ = 0;
    currentCategory_ = 0;
    return LineFate::kOwn;
  }
  if (code == eDWL_ERR) {  // fields, but no tag
    Skip(YOT_LINE_NO_CATEGORY, kNoCategory + Shown(line), line);
    return LineFate::kOwn;
  }
  return LineFate::kPassed;  // a command, end or version line of the exchange
}

UploadReader::Result UploadReader::Next() {
  rawReady_ = false;
  for (;;) {
    if (handed_ < queued_) {
      current_ = std::move(queue_[handed_++]);
      if (current_.kind == Result::kSkipped) {
        ++skippedCount_;
        if (static_cast<std::size_t>(current_.reason) < reasonCounts_.size())
          ++reasonCounts_[static_cast<std::size_t>(current_.reason)];
      }
      return current_.kind;
    }
    queued_ = 0;
    handed_ = 0;
    if (ended_) {
      current_ = Outcome{};
      return Result::kNone;
    }
    const char* const base = buffer_.data();
    const std::size_t held = buffer_.size();
    const void* lf = at_ < held ? std::memchr(base + at_, '\n', held - at_) : nullptr;
    if (lf != nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      // The line is taken before it is handled: a line whose handling runs
      // out of memory is lost, and the next call goes on after it.
      const std::size_t start = at_;
      kept_ = start;
      at_ = end + 1;
      ++lineNumber_;
      HandleLine({base + start, end - start});
      continue;
    }
    if (!finished_) {
      current_ = Outcome{};
      return Result::kNone;
    }
    ended_ = true;
    if (at_ < held) FinishLastLine({base + at_, held - at_});
    if (groupOpen_) {
      DropGroup(YOT_LINE_OPEN_GROUP,
                Tag() + kRecordSkippedNo + std::string(GroupEndTag(category_)) + kLineAfterIt);
    }
  }
}

void UploadReader::FinishLastLine(std::string_view line) {
  // The bytes after the last line feed are the last line, which has lost
  // at least its line end: whatever it holds, it is cut short. A record it
  // completed stays readable.
  kept_ = at_;
  at_ = buffer_.size();
  ++lineNumber_;
  switch (HandleLine(line)) {
    case LineFate::kOwn: {
      Outcome& own = queue_[queued_ - 1];
      own.kind = Result::kSkipped;
      own.reason = YOT_LINE_CUT_SHORT;
      own.text = kCutShort;
      break;
    }
    case LineFate::kJoined:
      DropGroup(YOT_LINE_CUT_SHORT, kCutShort);
      break;
    case LineFate::kPassed:
      if (line != "\r") Skip(YOT_LINE_CUT_SHORT, kCutShort, line);
      break;
  }
}

ConvertedLine UploadReader::Head() const noexcept {
  if (current_.group) return doneGroup_.front().View();
  return ConvertedLine{lineText_.get(), lineOffsets_.data(), lineFieldCount_, lineLength_,
                       lineHasNul_};
}

std::size_t UploadReader::SubCount() const noexcept {
  return current_.record && current_.group ? doneGroup_.size() - 1 : 0;
}

ConvertedLine UploadReader::Sub(std::size_t index) const noexcept {
  return doneGroup_[index + 1].View();
}

const char* UploadReader::ItemText(unsigned column) const noexcept {
  if (!current_.record) return nullptr;
  const ConvertedLine head = Head();
  if (column == 0 || column > head.count) return nullptr;
  return head.text + head.offsets[column - 1];
}

const char* UploadReader::SubItemText(std::size_t index, unsigned column) const noexcept {
  if (index >= SubCount()) return nullptr;
  const ConvertedLine sub = Sub(index);
  if (column == 0 || column > sub.count) return nullptr;
  return sub.text + sub.offsets[column - 1];
}

void UploadReader::PrepareRaw() {
  if (rawReady_) return;
  // The record's first line split at its TABs, each field with a NUL: the
  // line up to its last TAB, every TAB made a NUL.
  rawOffsets_.clear();
  const std::string_view line = Line();
  rawText_.assign(line.data(), line.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < rawText_.size(); ++i) {
    if (rawText_[i] != '\t') continue;
    rawOffsets_.push_back(static_cast<std::uint32_t>(start));
    rawText_[i] = '\0';
    start = i + 1;
  }
  rawText_.resize(start);
  rawReady_ = true;
}

const char* UploadReader::ItemRaw(unsigned column, std::size_t* length) {
  if (!current_.record || column == 0 || column > ItemCount()) return nullptr;
  PrepareRaw();
  if (column > rawOffsets_.size()) return nullptr;
  const std::uint32_t begin = rawOffsets_[column - 1];
  const std::size_t end = column < rawOffsets_.size() ? rawOffsets_[column] : rawText_.size();
  if (length != nullptr) *length = end - begin - 1;
  return rawText_.data() + begin;
}

const char* UploadReader::ItemBlock(bool raw, std::size_t* length) {
  if (!current_.record) return nullptr;
  if (!raw) {
    const ConvertedLine head = Head();
    if (length != nullptr) *length = head.length;
    return head.text;
  }
  PrepareRaw();
  const std::size_t count = ItemCount();
  const std::size_t end = count < rawOffsets_.size() ? rawOffsets_[count] : rawText_.size();
  if (length != nullptr) *length = end;
  return rawText_.data();
}

UploadReader::Result UploadReader::NextRecords(RecordRun& run) {
  constexpr std::size_t kInfo = 4;
  for (;;) {
    const Result result = Next();
    if (result != Result::kRecord || run.records >= run.maxRecords || SubCount() != 0) {
      return result;
    }
    const ConvertedLine head = Head();
    if (head.hasNul || head.length > run.textCapacity - run.textUsed) return result;
    std::size_t rawLength = 0;
    const char* raw = ItemBlock(true, &rawLength);
    // A NUL of the line's own makes more pieces than fields.
    if (rawOffsets_.size() < head.count || rawLength > run.rawCapacity - run.rawUsed ||
        static_cast<std::size_t>(std::count(raw, raw + rawLength, '\0')) != head.count) {
      return result;
    }
    std::memcpy(run.text + run.textUsed, head.text, head.length);
    std::memcpy(run.raw + run.rawUsed, raw, rawLength);
    unsigned* info = run.info + run.records * kInfo;
    info[0] = current_.line;
    info[1] = static_cast<unsigned>(head.count);
    info[2] = static_cast<unsigned>(head.length);
    info[3] = static_cast<unsigned>(rawLength);
    run.textUsed += head.length;
    run.rawUsed += rawLength;
    ++run.records;
  }
}

}  // namespace yot
