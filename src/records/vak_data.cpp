// The record builder: resetting to a category's layout, the setter of each
// field kind with its message, and the record line. The PLU discount and
// activity-rule operations are in plu_rules.cpp.
#include "records/vak_data.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "codes/codes.h"
#include "text/field_text.h"

namespace yot {
namespace {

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
constexpr std::string_view kRefuseDiscountMessage =
    "This interface does not support setting discount data. Please call the SetDiscountToPLU() "
    "function";
constexpr std::string_view kRefuseActivityRuleMessage =
    "This interface does not support setting activity rule data. Please call "
    "SetActivityRuleToPLU() function";

// What CopyItemText gives for a field that is not there.
constexpr std::string_view kNoItemText = "0";

constexpr std::string_view kFieldEnd = "\t";
constexpr std::string_view kLineEnd = "\r\n";

// Scaled decimal text longer than this is refused; the work area keeps one
// byte beyond it.
constexpr unsigned kScaledTextCapacity = 127;

// Appends a whole number in decimal: a minus sign, digits without leading
// zeros, 0 for zero.
template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Copies n bytes; the two texts may overlap (a host may pass a field's own
// text back). Field texts are mostly a few bytes long, where a call costs
// more than the copy: up to 16 bytes, fixed-size loads (inlined), all made
// before the first store, cover every n without touching a byte beyond n.
inline void CopyBytes(char* out, const char* in, std::size_t n) {
  if (n > 16) {
    std::memmove(out, in, n);
  } else if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else if (n > 0) {
    const char first = in[0], middle = in[n / 2], last = in[n - 1];
    out[0] = first;
    out[n / 2] = middle;
    out[n - 1] = last;
  }
}

}  // namespace

VAKData::VAKData(int code) { ResetType(CategoryOf(code)); }

bool VAKData::ResetType(int code) {
  if (code == kNoType) {
    fields.clear();
    layout = nullptr;
    category = kNoType;
    return Fail(kNullTypeMessage);
  }
  const int c = CategoryOf(code);
  const RecordLayout* next = FindLayout(c);
  if (next == nullptr) {
    fields.clear();
    layout = nullptr;
    category = kUnsupported;
    return Fail(kUnsupportedMessage);
  }
  // Everything that allocates comes first, so that running out of memory
  // leaves the builder as it was; the oversize buffers last, since growing
  // them moves their texts. From there on nothing can fail.
  const auto count = static_cast<std::size_t>(next->fieldCount);
  fields.reserve(count);
  const std::size_t needed = next->slots[count + 1];
  std::unique_ptr<char[]> grown;
  if (slotsSize < needed) grown = std::make_unique_for_overwrite<char[]>(needed);
  if (!oversize.empty() && oversize.size() < count) oversize.resize(count);
  if (grown != nullptr) {
    slots = std::move(grown);
    slotsSize = needed;
  }
  layout = next;
  fields.resize(count);
  const std::string_view tag = CategoryTag(c);
  fields[0] = {tag.data(), tag.size()};
  std::copy(layout->defaults + 2, layout->defaults + count + 1, fields.begin() + 1);
  // Text messages start empty.
  for (std::size_t& bytes : groupBytes) bytes = 0;
  category = c;
  return true;
}

bool VAKData::SetItem(int index, const char* text) {
  if (category == kNoType) return Fail(kNullTypeMessage);
  if (category == kUnsupported) return Fail(kUnsupportedMessage);
  if (index == 1) return Fail(kTagIndexMessage);
  if (index < 1 || index > layout->fieldCount) return Fail(kIndexBeyondMessage);
  const FieldSpec& spec = layout->fields[index];
  switch (spec.kind) {
    // The index is known to name a field: the setters' own test is skipped.
    case FieldKind::kText:
      return StoreText(index, text, static_cast<std::uint32_t>(spec.limit));
    case FieldKind::kInteger:
      return StoreIntegerText(index, text, spec.limit);
    case FieldKind::kDecimal:
      return StoreDecimalText(index, text);
    case FieldKind::kMessage:
      return StoreMessage(spec.limit, index, text, kMessageGroups[spec.limit].limit);
    case FieldKind::kTag:
      break;
  }
  return Fail(kTagIndexMessage);
}

const char* VAKData::Format() {
  if (category == kNoType) {
    Fail(kNullTypeMessage);
    return nullptr;
  }
  std::size_t length = kLineEnd.size() + fields.size() * kFieldEnd.size();
  for (const FieldText& field : fields) length += field.size;
  resultText.resize(length);
  char* out = resultText.data();
  for (const FieldText& field : fields) {
    CopyBytes(out, field.data, field.size);
    out += field.size;
    *out++ = kFieldEnd[0];
  }
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return resultText.c_str();
}

const char* VAKData::GetLastError() const { return resultText.c_str(); }

int VAKData::GetType() const { return category; }

bool VAKData::GetItemText(int index, const char** text) {
  if (text == nullptr) return false;
  if (index < 2) return Fail(kTagIndexMessage);
  if (static_cast<std::size_t>(index) > fields.size()) return Fail(kIndexBeyondMessage);
  *text = fields[static_cast<std::size_t>(index - 1)].data;
  return true;
}

bool VAKData::CopyItemText(int index, std::string& out) {
  const char* text = nullptr;
  const bool found = GetItemText(index, &text);
  out.assign(found ? std::string_view(text) : kNoItemText);
  return found;
}

bool VAKData::SetTextItem(int index, const char* text, std::uint32_t maxBytes) {
  return HasField(index) && StoreText(index, text, maxBytes);
}

bool VAKData::StoreText(int index, const char* text, std::uint32_t maxBytes) {
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strlen(text);
  if (maxBytes != 0 && length > maxBytes) {
    Fail(kTextTooLongMessage);
    AppendDecimal(resultText, maxBytes);
    return false;
  }
  Store(index, text, length);
  return true;
}

bool VAKData::SetMessageItems1To7(int index, const char* text, std::uint32_t groupLimit) {
  return HasField(index) && StoreMessage(1, index, text, groupLimit);
}

bool VAKData::SetMessageItems8To20(int index, const char* text, std::uint32_t groupLimit) {
  return HasField(index) && StoreMessage(2, index, text, groupLimit);
}

bool VAKData::SetMessageItems21To40(int index, const char* text, std::uint32_t groupLimit) {
  return HasField(index) && StoreMessage(3, index, text, groupLimit);
}

bool VAKData::SetDecimalItem(int index, const char* text) {
  return HasField(index) && StoreDecimalText(index, text);
}

bool VAKData::StoreDecimalText(int index, const char* text) {
  if (text == nullptr) return Fail(kDecimalFormatMessage);
  char work[kScaledTextCapacity + 1] = {};
  const int length = DecimalToScaledText(text, work, kScaledTextCapacity);
  if (length < 1) return Fail(kDecimalFormatMessage);
  StoreMade(index, work, static_cast<std::size_t>(length));
  return true;
}

bool VAKData::SetIntegerItem(int index, const char* text, std::int32_t maxValue) {
  return HasField(index) && StoreIntegerText(index, text, maxValue);
}

bool VAKData::StoreIntegerText(int index, const char* text, std::int32_t maxValue) {
  std::int32_t value = 0;
  // A null text, a text of another form and a number beyond 32 bits all
  // read below 1 here.
  if (ParseIntegerText(text, value) < kTextOk) return Fail(kIntegerFormatMessage);
  return StoreInteger(index, value, maxValue);
}

bool VAKData::RefuseDiscountItem(int, const char*, std::uint32_t) {
  return Fail(kRefuseDiscountMessage);
}

bool VAKData::RefuseActivityRuleItem(int, const char*, std::uint32_t) {
  return Fail(kRefuseActivityRuleMessage);
}

bool VAKData::Fail(std::string_view message) {
  resultText.assign(message);
  return false;
}

bool VAKData::HasField(int index) {
  if (index == 1) return Fail(kTagIndexMessage);
  if (index < 1 || static_cast<std::size_t>(index) > fields.size()) {
    return Fail(kIndexBeyondMessage);
  }
  return true;
}

bool VAKData::StoreMessage(int group, int index, const char* text, std::uint32_t groupLimit) {
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strlen(text);
  // The field's own text does not count: a message may always be replaced
  // by a shorter one.
  const MessageGroup& members = kMessageGroups[group];
  std::uint64_t total = groupBytes[group] + length;
  if (index >= members.firstField && index <= members.lastField) {
    total -= fields[static_cast<std::size_t>(index - 1)].size;
  }
  if (total > groupLimit) {
    Fail(kMessageGroupTooLongMessage[group]);
    AppendDecimal(resultText, total - groupLimit);
    resultText += kExcessBytesEnd;
    Store(index, text, 0);
    return false;
  }
  Store(index, text, length);
  return true;
}

bool VAKData::StoreInteger(int index, std::int32_t value, std::int32_t maxValue) {
  if (value > maxValue) {
    Fail(kIntegerRangeMessage);
    AppendDecimal(resultText, maxValue);
    return false;
  }
  char digits[kMinimumRoom] = {};
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  StoreMade(index, digits, static_cast<std::size_t>(end - digits));
  return true;
}

void VAKData::Store(int index, const char* text, std::size_t size) {
  const auto f = static_cast<std::size_t>(index);
  const std::size_t room = layout->slots[f + 1] - layout->slots[f];
  if (size < room) {
    char* slot = slots.get() + layout->slots[f];
    CopyBytes(slot, text, size);
    slot[size] = '\0';
    Point(f, slot, size);
    return;
  }
  if (oversize.empty()) oversize.resize(fields.size());  // no field points into it yet
  std::string& buffer = oversize[f - 1];
  buffer.assign(text, size);
  Point(f, buffer.c_str(), size);
}

void VAKData::StoreMade(int index, const char* work, std::size_t size) {
  if (size >= kMinimumRoom) {
    Store(index, work, size);
    return;
  }
  // Every slot has kMinimumRoom bytes: one copy of that size, whatever the
  // length, spares the branches on it.
  const auto f = static_cast<std::size_t>(index);
  char* slot = slots.get() + layout->slots[f];
  std::memcpy(slot, work, kMinimumRoom);
  slot[size] = '\0';
  Point(f, slot, size);
}

void VAKData::Point(std::size_t f, const char* data, std::size_t size) {
  // Group 0 collects the fields outside the groups: no test for the kind.
  const std::uint8_t group = layout->fields[f].group;
  groupBytes[group] = groupBytes[group] - fields[f - 1].size + size;
  fields[f - 1] = {data, size};
}

}  // namespace yot
