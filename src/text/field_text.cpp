// The four checks between the host's number texts and the protocol's forms:
// times of day, whole numbers and decimals to scaled decimal text. Each one
// scans its text once, byte by byte, and accepts exactly the texts (and
// builds exactly the normal forms) of the library's field expressions.
#include "text/field_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "text/text_scan.h"

namespace yot {
namespace {

using text::CopyBytes;
using text::IsDigit;
using text::ReadWholeNumber;
using text::SizeEnd;
using text::SkipDigits;
using text::SkipRun;
using text::WholeNumber;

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

constexpr std::string_view kZero = "0";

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

int text::DecimalToScaledTextAnyShape(const char* text, char* buffer, unsigned capacity) {
  if (text == nullptr) return kTextMissing;
  // One pass: sign, leading zeros, integer digits, and after a point the
  // decimals up to the last non-zero one.
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (*p == '0') ++p;
  const char* const intBegin = p;
  while (IsDigit(*p)) ++p;
  const auto intSize = static_cast<std::size_t>(p - intBegin);
  // Without a point, a whole number: a minus before nothing but zeros is
  // dropped; after a point it stays, even on zero.
  if (*p != '.') negative = negative && intSize != 0;
  const auto [fraction, significantEnd] = text::ReadDecimals(p);
  if (*p != '\0') return kTextBadForm;
  const auto decimals = static_cast<std::size_t>(significantEnd - fraction);

  // The mantissa: the integer digits and the significant decimals, the
  // point between them skipped; without integer digits the zeros that open
  // the decimals are leading zeros of the mantissa, and a mantissa of no
  // digits at all is "0".
  const char* mantissa = intBegin;
  std::size_t mantissaLength = intSize + decimals;
  if (intSize == 0) {
    mantissa = fraction;
    while (mantissa != significantEnd && *mantissa == '0') ++mantissa;
    mantissaLength = static_cast<std::size_t>(significantEnd - mantissa);
  }
  if (mantissaLength == 0) {
    mantissa = kZeroText;
    mantissaLength = 1;
  }
  std::size_t decimalsLength = 1;
  for (std::size_t rest = decimals; rest >= 10; rest /= 10) ++decimalsLength;
  const std::size_t length = (negative ? 1 : 0) + mantissaLength + 1 + decimalsLength;
  // The length is the result, so it must fit an int.
  if (length > static_cast<std::size_t>(INT_MAX)) return kTextTooSmall;
  if (buffer == nullptr) return static_cast<int>(length);
  if (capacity < length) return kTextTooSmall;
  // Each piece lands at or before the place it is read from, and the text
  // has been read in full before the comma is written: `buffer` may be where
  // `text` starts.
  char* out = buffer;
  if (negative) *out++ = '-';
  // The integer digits, then the decimals after the point (or the one
  // piece of a mantissa without integer digits).
  const std::size_t head = intSize != 0 ? intSize : mantissaLength;
  CopyBytes(out, mantissa, head);
  CopyBytes(out + head, fraction, mantissaLength - head);
  out += mantissaLength;
  *out++ = ',';
  if (decimals < 10) {
    *out = static_cast<char>('0' + decimals);
  } else {
    std::to_chars(out, out + decimalsLength, decimals);
  }
  return static_cast<int>(length);
}

int NormalizeIntegerText(std::string_view text, char* out) {
  const WholeNumber number = ReadWholeNumber(text.data(), SizeEnd{text.data() + text.size()});
  if (!number.valid) return kTextBadForm;
  char* p = out;
  if (number.negative) *p++ = '-';
  if (number.digits == number.digitsEnd) {
    *p++ = kZero[0];
  } else {
    const auto count = static_cast<std::size_t>(number.digitsEnd - number.digits);
    CopyBytes(p, number.digits, count);
    p += count;
  }
  return static_cast<int>(p - out);
}

TextResult NormalizeIntegerText(std::string& text) {
  // Rewritten in place; "" and "-" grow by one byte into "0" and "-0".
  const std::size_t size = text.size();
  text.push_back('\0');
  const int length = NormalizeIntegerText(std::string_view(text.data(), size), text.data());
  text.resize(length < 0 ? size : static_cast<std::size_t>(length));
  return length < 0 ? static_cast<TextResult>(length) : kTextOk;
}

}  // namespace yot
