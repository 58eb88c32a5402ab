// The record builder: resetting to a category's layout, the setter of each
// field kind with its message, and the record line. The PLU discount and
// activity-rule operations are in plu_rules.cpp.
#include "records/record_builder.h"

#include <algorithm>
#include <cstring>

#include "codes/codes.h"
#include "records/integer_text.h"
#include "text/field_text.h"
#include "text/text_scan.h"

// SetItem, inline in the exported entry, ends in a jump to the setter of the
// field's kind, one function each; the failure paths stay out of their way.
#if defined(__GNUC__)
#define YOT_COLD_PATH [[gnu::cold, gnu::noinline]]
#define YOT_FIELD_SETTER [[gnu::noinline]]
#else
#define YOT_COLD_PATH
#define YOT_FIELD_SETTER
#endif

namespace yot {
namespace {

using text::CopyBytes;

constexpr std::string_view kUnsupportedMessage =
    "This version library does not support processing this data category";
constexpr std::string_view kTagIndexMessage =
    "The index number with operation less than 2 is not supported. The index number 1 data is "
    "defined in the relevant interface of resetting data type";
constexpr std::string_view kIndexBeyondMessage =
    "The index number exceeds the maximum number of current data members";
// Followed directly by the field's limit in bytes.
constexpr std::string_view kTextTooLongMessage =
    "The length of the parameter transfer data is too long. The maximum length supported by the "
    "current field:";
// A null text for a field whose kind has no format message of its own.
constexpr std::string_view kNullTextMessage = "The parameter transfer data is NULL";
constexpr std::string_view kIntegerFormatMessage =
    "Data format error, format specification: \"0\" or \"-0\"";
constexpr std::string_view kDecimalFormatMessage =
    "Data format error, format specification: \"0.0\" or \"-0.0\"";
// Followed by the field's upper limit.
constexpr std::string_view kIntegerRangeMessage =
    "The parameter transfer value exceeds the value range. The maximum setting value is ";
// Followed by the excess in bytes and kExcessBytesEnd; index = group number.
constexpr std::string_view kMessageGroupTooLongMessage[] = {
    {},
    "The length of the passed in string is too long. Exceeded the total length of text messages "
    "1 to 7 by ",
    "The length of the passed in string is too long. Exceeded the total length of text messages "
    "8 to 20 by ",
    "The length of the passed in string is too long. Exceeded the total length of text messages "
    "21 to 40 by ",
};
constexpr std::string_view kExcessBytesEnd = " bytes.";
// A text holding a byte that would end its field or its line: followed by
// the field's number and the byte.
constexpr std::string_view kLineBreakingByteMessage =
    "The parameter transfer data holds a byte that would break the record line: field ";
constexpr std::string_view kBreakingByteTab = ", byte 0x09 (TAB)";
constexpr std::string_view kBreakingByteCr = ", byte 0x0D (CR)";
constexpr std::string_view kBreakingByteLf = ", byte 0x0A (LF)";
// The bytes a stored text may not hold: a TAB ends a field, CR and LF end
// the record line, so either would split the record or add one.
constexpr const char kLineBreakingBytes[] = "\t\r\n";

// What CopyItemText gives for a field that is not there.
constexpr std::string_view kNoItemText = "0";

constexpr std::string_view kFieldEnd = "\t";
constexpr std::string_view kLineEnd = "\r\n";

// Scaled decimal text longer than this is refused; a decimal field's slot
// keeps one byte beyond it.
constexpr unsigned kScaledTextCapacity = 127;
static_assert(kScaledTextCapacity < kDecimalRoom);

}  // namespace

RecordBuilder::RecordBuilder(int code) { ResetType(CategoryOf(code)); }

bool RecordBuilder::DropLayout(int state, std::string_view message) {
  fields_.clear();
  layout_ = nullptr;
  slotTable_ = nullptr;
  settableFields_ = 0;
  category_ = state;
  return Fail(message);
}

bool RecordBuilder::ResetType(int code) {
  if (code == kNoType) return DropLayout(kNoType, kNullTypeMessage);
  const int c = CategoryOf(code);
  const RecordLayout* next = FindLayout(c);
  if (next == nullptr) return DropLayout(kUnsupported, kUnsupportedMessage);
  // Everything that allocates comes first, so that running out of memory
  // leaves the builder as it was. From there on nothing can fail.
  const auto count = static_cast<std::size_t>(next->fieldCount);
  fields_.reserve(count);
  // Zeroed once, so that every byte of a slot is initialised.
  if (slotsSize_ < next->slotBytes) {
    slots_ = std::make_unique<char[]>(next->slotBytes);
    slotsSize_ = next->slotBytes;
  }
  layout_ = next;
  slotTable_ = next->slots;
  settableFields_ = static_cast<unsigned>(count - 1);
  fields_.resize(count);
  const std::string_view tag = CategoryTag(c);
  fields_[0] = {tag.data(), tag.size()};
  std::copy(layout_->defaults + 2, layout_->defaults + count + 1, fields_.begin() + 1);
  // Text messages start empty.
  for (std::size_t& bytes : groupBytes_) bytes = 0;
  category_ = c;
  return true;
}

const char* RecordBuilder::Format() {
  if (category_ == kNoType) {
    Fail(kNullTypeMessage);
    return nullptr;
  }
  // Local bounds: the stores into the line cannot move them.
  const FieldText* field = fields_.data();
  const FieldText* const end = field + fields_.size();
  std::size_t length = kLineEnd.size() + fields_.size() * kFieldEnd.size();
  for (const FieldText* f = field; f != end; ++f) length += f->size;
  // Room for one fixed-size copy beyond the line's end.
  resultText_.resize(length + kMinimumRoom);
  char* out = resultText_.data();
  // The tag is the code catalogue's text; every other field has at least
  // kMinimumRoom readable bytes (its slot or its default). A builder of an
  // unsupported category has none.
  if (field != end) {
    CopyBytes(out, field->data, field->size);
    out += field->size;
    *out++ = kFieldEnd[0];
    ++field;
  }
  for (; field != end; ++field) {
    const std::size_t size = field->size;
    if (size <= kMinimumRoom) {
      std::memcpy(out, field->data, kMinimumRoom);
    } else {
      std::memcpy(out, field->data, size);
    }
    out[size] = kFieldEnd[0];
    out += size + 1;
  }
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  resultText_.resize(length);
  return resultText_.c_str();
}

const char* RecordBuilder::GetLastError() const noexcept { return resultText_.c_str(); }

int RecordBuilder::GetType() const { return category_; }

bool RecordBuilder::GetItemText(int index, const char** text) {
  if (text == nullptr) return false;
  if (index < 2) return Fail(kTagIndexMessage);
  if (static_cast<std::size_t>(index) > fields_.size()) return Fail(kIndexBeyondMessage);
  *text = fields_[static_cast<std::size_t>(index - 1)].data;
  return true;
}

bool RecordBuilder::CopyItemText(int index, std::string& out) {
  const char* text = nullptr;
  const bool found = GetItemText(index, &text);
  out.assign(found ? std::string_view(text) : kNoItemText);
  return found;
}

YOT_COLD_PATH bool RecordBuilder::Fail(std::string_view message, std::string_view number,
                                       std::string_view tail) noexcept {
  try {
    resultText_.reserve(message.size() + number.size() + tail.size());
    resultText_.assign(message).append(number).append(tail);
  } catch (...) {
    resultText_.clear();
  }
  return false;
}

YOT_COLD_PATH bool RecordBuilder::FailRange(std::int32_t maxValue) noexcept {
  return Fail(kIntegerRangeMessage, IntegerText(maxValue).View());
}

YOT_COLD_PATH bool RecordBuilder::FailTextTooLong(std::uint32_t maxBytes) noexcept {
  return Fail(kTextTooLongMessage, IntegerText(maxBytes).View());
}

YOT_COLD_PATH bool RecordBuilder::FailMessageGroup(FieldText& field, const FieldSlot& entry,
                                                   std::uint64_t excess) noexcept {
  Fail(kMessageGroupTooLongMessage[entry.group], IntegerText(excess).View(), kExcessBytesEnd);
  // A refused message leaves its field empty.
  char* slot = slots_.get() + entry.offset;
  slot[0] = '\0';
  groupBytes_[entry.group] -= field.size;
  field = {slot, 0};
  return false;
}

YOT_COLD_PATH bool RecordBuilder::FailBreakingByte(const FieldText& field, char byte) noexcept {
  const auto number = static_cast<std::int32_t>(&field - fields_.data()) + 1;
  return Fail(kLineBreakingByteMessage, IntegerText(number).View(),
              byte == '\t'   ? kBreakingByteTab
              : byte == '\r' ? kBreakingByteCr
                             : kBreakingByteLf);
}

YOT_COLD_PATH int RecordBuilder::RefuseIndex(int index) noexcept {
  if (category_ == kNoType) return Fail(kNullTypeMessage);
  if (category_ == kUnsupported) return Fail(kUnsupportedMessage);
  if (index == 1) return Fail(kTagIndexMessage);
  return Fail(kIndexBeyondMessage);
}

// The setters of SetItem. A field of these kinds belongs to no message
// group, and its slot has room for any text its limit lets through (the
// layout has no text without a limit), so each stores with one bounded copy.

YOT_FIELD_SETTER int RecordBuilder::SetTextField(FieldText& field, const FieldSlot& entry,
                                                 const char* text) noexcept {
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strcspn(text, kLineBreakingBytes);
  if (text[length] != '\0') return FailBreakingByte(field, text[length]);
  const auto maxBytes = static_cast<std::uint32_t>(entry.limit);
  if (length > maxBytes) return FailTextTooLong(maxBytes);
  char* slot = slots_.get() + entry.offset;
  CopyBytes(slot, text, length);
  slot[length] = '\0';
  field = {slot, length};
  return true;
}

YOT_FIELD_SETTER int RecordBuilder::SetIntegerField(FieldText& field, const FieldSlot& entry,
                                                    const char* text) noexcept {
  if (text == nullptr) return Fail(kIntegerFormatMessage);
  // The value's text is written as the digits are read, into the half of the
  // slot the field's text is not in: a refused text leaves the field as it
  // was, and the field's own text may be passed back.
  char* const slot = slots_.get() + entry.offset;
  char* const half = field.data == slot ? slot + kMinimumRoom : slot;
  static_assert(kIntegerRoom == 2 * kMinimumRoom && kIntegerTextRoom < kMinimumRoom);
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (*p == '0') ++p;
  // The digits follow the sign; beyond ten of them every value is out of
  // range.
  constexpr std::size_t kMostDigits = 10;
  if (negative) half[0] = '-';
  char* const digits = half + (negative ? 1 : 0);
  std::size_t count = 0;
  std::uint64_t magnitude = 0;
  for (;; ++p) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    if (count == kMostDigits) return Fail(kIntegerFormatMessage);
    digits[count++] = *p;
    magnitude = magnitude * 10 + digit;
  }
  if (*p != '\0') return Fail(kIntegerFormatMessage);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : INT32_MAX;
  if (magnitude > limit) return Fail(kIntegerFormatMessage);
  const auto value =
      negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
  if (value > entry.limit) return FailRange(entry.limit);
  if (count == 0) {
    half[0] = '0';  // also for "-0": a zero has no sign
    half[1] = '\0';
    field = {half, 1};
    return true;
  }
  digits[count] = '\0';
  field = {half, static_cast<std::size_t>(digits + count - half)};
  return true;
}

YOT_FIELD_SETTER int RecordBuilder::SetDecimalField(FieldText& field, const FieldSlot& entry,
                                                    const char* text) noexcept {
  // A text of the usual shape (no sign, a first digit that is not zero, at
  // most 16 integer digits, at most nine significant decimals) is written
  // as it is read, into the half of the slot the field's text is not in, so
  // that a refused text leaves the field as it was. Any other text, refused
  // ones included, goes on to the whole conversion.
  char* const slot = slots_.get() + entry.offset;
  constexpr std::size_t kHalf = kDecimalRoom / 2;
  if (text == nullptr || *text < '1' || *text > '9' || (field.data == slot && field.size >= kHalf))
    return SetDecimalFieldAnyShape(field, slot, text);
  char* const half = field.data == slot ? slot + kHalf : slot;
  constexpr std::size_t kMostIntegerDigits = 16;
  constexpr std::size_t kMostDigits = kHalf - 3;  // room for the comma, a count, the NUL
  const char* p = text;
  std::size_t written = 0;
  for (; text::IsDigit(*p); ++p) {
    if (written == kMostIntegerDigits) return SetDecimalFieldAnyShape(field, slot, text);
    half[written++] = *p;
  }
  const std::size_t intSize = written;
  std::size_t significant = written;  // the digits up to the last non-zero decimal
  if (*p == '.') {
    for (++p; text::IsDigit(*p); ++p) {
      if (written == kMostDigits) return SetDecimalFieldAnyShape(field, slot, text);
      half[written++] = *p;
      if (*p != '0') significant = written;
    }
  }
  const std::size_t decimals = significant - intSize;
  if (*p != '\0' || decimals > 9) return SetDecimalFieldAnyShape(field, slot, text);
  half[significant] = ',';
  half[significant + 1] = static_cast<char>('0' + decimals);
  half[significant + 2] = '\0';
  field = {half, significant + 2};
  return true;
}

YOT_FIELD_SETTER int RecordBuilder::SetDecimalFieldAnyShape(FieldText& field, char* slot,
                                                            const char* text) noexcept {
  const int length = text::DecimalToScaledTextAnyShape(text, slot, kScaledTextCapacity);
  if (length < 1) return Fail(kDecimalFormatMessage);
  slot[length] = '\0';
  field = {slot, static_cast<std::size_t>(length)};
  return true;
}

YOT_FIELD_SETTER int RecordBuilder::SetMessageField(FieldText& field, const FieldSlot& entry,
                                                    const char* text) noexcept {
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strcspn(text, kLineBreakingBytes);
  if (text[length] != '\0') return FailBreakingByte(field, text[length]);  // the field stays
  // The field's own text does not count: a message may always be replaced
  // by a shorter one.
  std::size_t& bytes = groupBytes_[entry.group];
  const std::size_t total = bytes - field.size + length;
  if (total > static_cast<std::uint32_t>(entry.limit)) {
    return FailMessageGroup(field, entry, total - static_cast<std::uint32_t>(entry.limit));
  }
  // The slot holds the group's whole limit.
  char* slot = slots_.get() + entry.offset;
  CopyBytes(slot, text, length);
  slot[length] = '\0';
  bytes = total;
  field = {slot, length};
  return true;
}

}  // namespace yot
