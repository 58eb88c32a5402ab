// The four checks between the host's number texts and the protocol's forms:
// times of day, whole numbers and decimals to scaled decimal text. Each one
// scans its text once, byte by byte, and accepts exactly the texts (and
// builds exactly the normal forms) of the library's field expressions.
#include "text/field_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

#include "text/text_scan.h"

namespace yot {
namespace {

using text::ReadSign;
using text::SkipDigits;
using text::SkipRun;

// The time number without leading zeros: H, MM (10..59), HMM or HHMM, with
// minutes 00..59 and hours 0..23.
bool IsTimeNumber(std::string_view n) noexcept {
  switch (n.size()) {
    case 1:
      return true;
    case 2:
      return n[0] <= '5';
    case 3:
      return n[1] <= '5';
    case 4:
      return n[2] <= '5' && (n[0] == '1' || (n[0] == '2' && n[1] <= '3'));
    default:
      return false;
  }
}

// A whole number: an optional sign, then digits only (none at all is zero).
// `digits` are those after the leading zeros, empty for a zero value.
struct WholeNumber {
  bool negative;
  std::string_view digits;
};

std::optional<WholeNumber> ReadWholeNumber(std::string_view s) noexcept {
  const text::Sign sign = ReadSign(s, 0);
  const std::size_t begin = SkipRun(s, sign.end, '0');
  if (SkipDigits(s, begin) != s.size()) return std::nullopt;
  return WholeNumber{sign.negative, s.substr(begin)};
}

// The mantissa of a scaled decimal text in at most two pieces (the digits
// before and after the point) and the number of decimals.
struct ScaledParts {
  bool negative;
  std::string_view first;
  std::string_view second;
  std::size_t decimals;
};

constexpr std::string_view kZero = "0";

std::optional<ScaledParts> ReadDecimal(std::string_view s) noexcept {
  const text::Sign sign = ReadSign(s, 0);
  const std::size_t intBegin = SkipRun(s, sign.end, '0');
  const std::size_t intEnd = SkipDigits(s, intBegin);
  const std::string_view intDigits = s.substr(intBegin, intEnd - intBegin);
  if (intEnd == s.size()) {
    // No point: a whole number. A minus before nothing but zeros is dropped.
    if (intDigits.empty()) return ScaledParts{false, kZero, {}, 0};
    return ScaledParts{sign.negative, intDigits, {}, 0};
  }
  if (s[intEnd] != '.') return std::nullopt;
  const std::string_view fraction = s.substr(intEnd + 1);
  if (SkipDigits(fraction, 0) != fraction.size()) return std::nullopt;
  const std::size_t last = fraction.find_last_not_of('0');
  if (last == std::string_view::npos) {
    // Only zeros (or nothing) after the point: the sign stays, even on zero.
    return ScaledParts{sign.negative, intDigits.empty() ? kZero : intDigits, {}, 0};
  }
  // Significant decimals up to the last non-zero one. Without integer digits
  // the zeros that open the decimals are leading zeros of the mantissa.
  const std::string_view decimals = fraction.substr(0, last + 1);
  if (intDigits.empty()) {
    return ScaledParts{sign.negative, decimals.substr(SkipRun(decimals, 0, '0')), {}, last + 1};
  }
  return ScaledParts{sign.negative, intDigits, decimals, last + 1};
}

}  // namespace

bool NormalizeTimeText(std::string& text) {
  const std::string_view s = text;
  const std::size_t digitsBegin = SkipRun(s, 0, ' ');
  const std::size_t digitsEnd = SkipDigits(s, digitsBegin);
  if (digitsEnd == digitsBegin) return false;
  std::size_t end = digitsEnd;
  if (end < s.size() && s[end] == '.') end = SkipRun(s, end + 1, '0');
  if (SkipRun(s, end, ' ') != s.size()) return false;
  const std::size_t numberBegin = SkipRun(s, digitsBegin, '0');
  if (numberBegin == digitsEnd) {
    text.assign(kZero);
    return true;
  }
  if (!IsTimeNumber(s.substr(numberBegin, digitsEnd - numberBegin))) return false;
  text.erase(digitsEnd);
  text.erase(0, numberBegin);
  return true;
}

int ParseIntegerText(const char* text, std::int32_t& value) {
  if (text == nullptr) return kTextMissing;
  const std::optional<WholeNumber> number = ReadWholeNumber(text);
  if (!number) return kTextBadForm;
  // Beyond ten digits every value is out of the 32-bit range.
  if (number->digits.size() > 10) return kTextBadForm;
  std::int64_t magnitude = 0;
  for (char c : number->digits) magnitude = magnitude * 10 + (c - '0');
  const std::int64_t limit = number->negative ? -std::int64_t{INT32_MIN} : INT32_MAX;
  if (magnitude > limit) return kTextBadForm;
  value = static_cast<std::int32_t>(number->negative ? -magnitude : magnitude);
  return kTextOk;
}

int NormalizeIntegerText(std::string_view text, char* out) {
  const std::optional<WholeNumber> number = ReadWholeNumber(text);
  if (!number) return kTextBadForm;
  char* p = out;
  if (number->negative) *p++ = '-';
  if (number->digits.empty()) {
    *p++ = '0';
  } else {
    std::memmove(p, number->digits.data(), number->digits.size());
    p += number->digits.size();
  }
  return static_cast<int>(p - out);
}

int NormalizeIntegerText(std::string& text) {
  // Rewritten in place; "" and "-" grow by one byte into "0" and "-0".
  const std::size_t size = text.size();
  text.push_back('\0');
  const int length = NormalizeIntegerText(std::string_view(text.data(), size), text.data());
  text.resize(length < 0 ? size : static_cast<std::size_t>(length));
  return length < 0 ? length : kTextOk;
}

int DecimalToScaledText(const char* text, char* buffer, unsigned capacity) {
  if (text == nullptr) return kTextMissing;
  const std::optional<ScaledParts> parts = ReadDecimal(text);
  if (!parts) return kTextBadForm;
  char decimals[24];
  const auto written = std::to_chars(decimals, decimals + sizeof decimals, parts->decimals).ptr;
  const std::size_t decimalsLength = static_cast<std::size_t>(written - decimals);
  const std::size_t length =
      (parts->negative ? 1 : 0) + parts->first.size() + parts->second.size() + 1 + decimalsLength;
  // The length is the result, so it must fit an int.
  if (length > static_cast<std::size_t>(INT_MAX)) return kTextTooSmall;
  if (buffer == nullptr) return static_cast<int>(length);
  if (capacity < length) return kTextTooSmall;
  char* out = buffer;
  if (parts->negative) *out++ = '-';
  out = std::copy(parts->first.begin(), parts->first.end(), out);
  out = std::copy(parts->second.begin(), parts->second.end(), out);
  *out++ = ',';
  std::memcpy(out, decimals, decimalsLength);
  return static_cast<int>(length);
}

}  // namespace yot
