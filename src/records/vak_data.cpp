// The record builder: resetting to a category's layout, the setter of each
// field kind with its message, and the record line. The PLU discount and
// activity-rule operations are in plu_rules.cpp.
#include "records/vak_data.h"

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
  layout = FindLayout(c);
  if (layout == nullptr) {
    fields.clear();
    category = kUnsupported;
    return Fail(kUnsupportedMessage);
  }
  // Resizing keeps the strings of a builder that is reset again and again,
  // so a refill allocates nothing for short texts.
  fields.resize(static_cast<std::size_t>(layout->fieldCount));
  fields[0] = CategoryTag(c);
  for (int f = 2; f <= layout->fieldCount; ++f) {
    fields[static_cast<std::size_t>(f - 1)] = layout->fields[f].defaultText;
  }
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
    case FieldKind::kText:
      return SetTextItem(index, text, static_cast<std::uint32_t>(spec.limit));
    case FieldKind::kInteger:
      return SetIntegerItem(index, text, spec.limit);
    case FieldKind::kDecimal:
      return SetDecimalItem(index, text);
    case FieldKind::kMessage: {
      const std::uint32_t groupLimit = kMessageGroups[spec.limit].limit;
      if (spec.limit == 1) return SetMessageItems1To7(index, text, groupLimit);
      if (spec.limit == 2) return SetMessageItems8To20(index, text, groupLimit);
      return SetMessageItems21To40(index, text, groupLimit);
    }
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
  std::size_t length = kLineEnd.size();
  for (const std::string& field : fields) length += field.size() + kFieldEnd.size();
  resultText.clear();
  resultText.reserve(length);
  for (const std::string& field : fields) {
    resultText += field;
    resultText += kFieldEnd;
  }
  resultText += kLineEnd;
  return resultText.c_str();
}

const char* VAKData::GetLastError() const { return resultText.c_str(); }

int VAKData::GetType() const { return category; }

bool VAKData::GetItemText(int index, const char** text) {
  if (text == nullptr) return false;
  if (index < 2) return Fail(kTagIndexMessage);
  if (static_cast<std::size_t>(index) > fields.size()) return Fail(kIndexBeyondMessage);
  *text = fields[static_cast<std::size_t>(index - 1)].c_str();
  return true;
}

bool VAKData::CopyItemText(int index, std::string& out) {
  const char* text = nullptr;
  const bool found = GetItemText(index, &text);
  out.assign(found ? std::string_view(text) : kNoItemText);
  return found;
}

bool VAKData::SetTextItem(int index, const char* text, std::uint32_t maxBytes) {
  if (!HasField(index)) return false;
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strlen(text);
  if (maxBytes != 0 && length > maxBytes) {
    Fail(kTextTooLongMessage);
    AppendDecimal(resultText, maxBytes);
    return false;
  }
  fields[static_cast<std::size_t>(index - 1)].assign(text, length);
  return true;
}

bool VAKData::SetMessageItems1To7(int index, const char* text, std::uint32_t groupLimit) {
  return SetMessageItem(1, index, text, groupLimit);
}

bool VAKData::SetMessageItems8To20(int index, const char* text, std::uint32_t groupLimit) {
  return SetMessageItem(2, index, text, groupLimit);
}

bool VAKData::SetMessageItems21To40(int index, const char* text, std::uint32_t groupLimit) {
  return SetMessageItem(3, index, text, groupLimit);
}

bool VAKData::SetDecimalItem(int index, const char* text) {
  if (!HasField(index)) return false;
  if (text == nullptr) return Fail(kDecimalFormatMessage);
  char work[kScaledTextCapacity + 1];
  const int length = DecimalToScaledText(text, work, kScaledTextCapacity);
  if (length < 1) return Fail(kDecimalFormatMessage);
  fields[static_cast<std::size_t>(index - 1)].assign(work, static_cast<std::size_t>(length));
  return true;
}

bool VAKData::SetIntegerItem(int index, const char* text, std::int32_t maxValue) {
  if (!HasField(index)) return false;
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

bool VAKData::SetMessageItem(int group, int index, const char* text, std::uint32_t groupLimit) {
  if (!HasField(index)) return false;
  if (text == nullptr) return Fail(kNullTextMessage);
  const std::size_t length = std::strlen(text);
  // The field's own text does not count: a message may always be replaced
  // by a shorter one.
  std::uint64_t total = length;
  for (int f = kMessageGroups[group].firstField; f <= kMessageGroups[group].lastField; ++f) {
    if (f != index) total += fields[static_cast<std::size_t>(f - 1)].size();
  }
  if (total > groupLimit) {
    Fail(kMessageGroupTooLongMessage[group]);
    AppendDecimal(resultText, total - groupLimit);
    resultText += kExcessBytesEnd;
    fields[static_cast<std::size_t>(index - 1)].clear();
    return false;
  }
  fields[static_cast<std::size_t>(index - 1)].assign(text, length);
  return true;
}

bool VAKData::StoreInteger(int index, std::int32_t value, std::int32_t maxValue) {
  if (value > maxValue) {
    Fail(kIntegerRangeMessage);
    AppendDecimal(resultText, maxValue);
    return false;
  }
  std::string& field = fields[static_cast<std::size_t>(index - 1)];
  field.clear();
  AppendDecimal(field, value);
  return true;
}

}  // namespace yot
