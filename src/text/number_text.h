// The one-pass checks of whole numbers and decimals that the record builder
// runs on every field it sets, and the plain-shape path of the scaled text
// conversion that the upload parser runs on every decimal field: defined
// here, inline, so that they compile into their callers' loops. Declared in
// field_text.h.
#pragma once

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

#include "text/field_text.h"
#include "text/text_scan.h"

namespace yot {
namespace text {

inline constexpr char kZeroText[] = "0";

// ScaledTextToDecimal for the texts that are not of the plain shape.
int ScaledTextToDecimalAnyShape(std::string_view text, char* out);

// A whole number: an optional sign, then digits only (none at all is zero).
// `digits` .. `digitsEnd` are those after the leading zeros, empty for a zero
// value. One pass over the bytes; `End` tells where the text stops, at its
// NUL or after a given length, so a C text needs no strlen first.
struct WholeNumber {
  bool valid;
  bool negative;
  const char* digits;
  const char* digitsEnd;
  // The digits' value, read on the same pass; meaningful up to 19 digits.
  std::uint64_t magnitude;
};

// A NUL is neither a sign nor a digit, so a C text's scan stops at its end
// without a test of its own (kAtNul); a text of known length tests it.
struct NulEnd {
  static constexpr bool kAtNul = true;
  bool Reached(const char* p) const noexcept { return *p == '\0'; }
};
struct SizeEnd {
  static constexpr bool kAtNul = false;
  const char* end;
  bool Reached(const char* p) const noexcept { return p == end; }
};

template <typename End>
inline WholeNumber ReadWholeNumber(const char* p, End end) noexcept {
  bool negative = false;
  if ((End::kAtNul || !end.Reached(p)) && (*p == '-' || *p == '+')) negative = *p++ == '-';
  while ((End::kAtNul || !end.Reached(p)) && *p == '0') ++p;
  const char* const digits = p;
  std::uint64_t magnitude = 0;
  for (; End::kAtNul || !end.Reached(p); ++p) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
  }
  return {end.Reached(p), negative, digits, p, magnitude};
}

// The 32-bit value of a whole number read in full: kTextBadForm when it lies beyond
// the range (beyond ten digits every value does).
inline TextResult WholeNumberValue(const WholeNumber& number, std::int32_t& value) noexcept {
  if (!number.valid || number.digitsEnd - number.digits > 10) return kTextBadForm;
  const std::uint64_t limit = number.negative ? std::uint64_t{1} << 31 : INT32_MAX;
  if (number.magnitude > limit) return kTextBadForm;
  value = number.negative ? static_cast<std::int32_t>(0 - number.magnitude)
                          : static_cast<std::int32_t>(number.magnitude);
  return kTextOk;
}

}  // namespace text

inline TextResult ParseIntegerText(const char* text, std::int32_t& value) {
  if (text == nullptr) return kTextMissing;
  return yot::text::WholeNumberValue(yot::text::ReadWholeNumber(text, yot::text::NulEnd{}), value);
}

namespace text {

// The value's text of a whole number whose value is in the 32-bit range,
// written to `out` (room for kIntegerTextRoom bytes; no NUL): its length.
// The digits move towards the start, when at all, so `out` may be where the
// number's text starts.
inline int WholeNumberText(const WholeNumber& number, char* out) noexcept {
  // At most ten digits once the value is in range.
  const auto count =
      std::min(static_cast<std::size_t>(number.digitsEnd - number.digits), std::size_t{10});
  if (count == 0) {
    out[0] = '0';  // also for "-0": a zero has no sign
    return 1;
  }
  if (number.negative) out[0] = '-';
  const std::size_t sign = number.negative ? 1 : 0;
  CopyBytes(out + sign, number.digits, count);
  return static_cast<int>(sign + count);
}

// The decimals of a decimal number, from `p` at its integer digits' end: after
// a point, the digits up to the last non-zero one ([fraction, significantEnd),
// empty without a point). `p` ends after the decimals.
struct Decimals {
  const char* fraction;
  const char* significantEnd;
};
inline Decimals ReadDecimals(const char*& p) noexcept {
  if (*p != '.') return {p, p};
  Decimals d{++p, p};
  for (; IsDigit(*p); ++p) {
    if (*p != '0') d.significantEnd = p + 1;
  }
  return d;
}

// DecimalToScaledText for the usual shape only: no sign, a first digit that
// is not zero, at most 16 integer digits and at most nine significant
// decimals ("12.50" -> "125,1"), into a buffer with room for it. The length, or 0 for every other
// text and case, which DecimalToScaledTextAnyShape then answers. Written only once the text has
// been read in full: `buffer` may be where `text` starts.
inline int PlainDecimalToScaledText(const char* text, char* buffer, unsigned capacity) noexcept {
  if (text == nullptr || *text < '1' || *text > '9') return 0;
  const char* p = text + 1;
  while (IsDigit(*p)) ++p;
  const auto intSize = static_cast<std::size_t>(p - text);
  const auto [fraction, significantEnd] = ReadDecimals(p);
  if (*p != '\0') return 0;
  const auto decimals = static_cast<std::size_t>(significantEnd - fraction);
  // The mantissa is the integer digits and the decimals; their count is one
  // digit.
  const std::size_t mantissaLength = intSize + decimals;
  const std::size_t length = mantissaLength + 2;
  constexpr std::size_t kShortDigits = 16;
  if (intSize > kShortDigits || decimals >= 10 || length > capacity) return 0;
  // The decimals move one place towards the start, over the point.
  CopyShortBytes(buffer, text, intSize);
  CopyShortBytes(buffer + intSize, fraction, decimals);
  buffer[mantissaLength] = ',';
  buffer[mantissaLength + 1] = static_cast<char>('0' + decimals);
  return static_cast<int>(length);
}

// DecimalToScaledText for any text.
int DecimalToScaledTextAnyShape(const char* text, char* buffer, unsigned capacity);

}  // namespace text

inline int DecimalToScaledText(const char* text, char* buffer, unsigned capacity) {
  if (buffer != nullptr) {
    if (const int length = text::PlainDecimalToScaledText(text, buffer, capacity); length > 0)
      return length;
  }
  return text::DecimalToScaledTextAnyShape(text, buffer, capacity);
}

namespace text {

// Most uploaded decimal fields are plain ("1250,2", "0,0": no spaces or
// sign, no leading zero, at most seven digits, so the mantissa is exact in
// single precision): their decimal text is their digits with the point put
// in. That text written to `out` (room for kWorkArea bytes), or -1 when
// `text` is not plain. With `kPadded`, 16 bytes from text.data() can be read
// and `out` lies apart from them: the bytes move in fixed-size copies.
template <bool kPadded>
inline int PlainScaledToDecimal(std::string_view text, char* out) {
  const std::size_t n = text.size();
  if (n < 3 || n > 9 || text[n - 2] != ',' || !IsDigit(text[n - 1]) || (text[0] == '0' && n != 3))
    return -1;
  const std::size_t count = n - 2;
  const std::size_t decimals = static_cast<std::size_t>(text[n - 1] - '0');
  if constexpr (kPadded) {
    std::uint64_t head;
    std::memcpy(&head, text.data(), 8);
    if (!AllDigitsInWord(head, count)) return -1;
    if (count > decimals) {
      const std::size_t whole = count - decimals;
      std::memcpy(out, &head, 8);
      if (decimals == 0) return static_cast<int>(count);
      out[whole] = '.';
      std::memcpy(out + whole + 1, text.data() + whole, 8);
      return static_cast<int>(count + 1);
    }
    std::memset(out, '0', 16);
    out[1] = '.';
    std::memcpy(out + 2 + (decimals - count), &head, 8);
    return static_cast<int>(2 + decimals);
  } else {
    if (SkipDigits(text, 0) != count) return -1;
    char* p = out;
    // At most seven digits: the bounds below only say so to the compiler.
    constexpr std::size_t kPlainDigits = 7;
    if (count > decimals) {
      const std::size_t whole = std::min(count - decimals, kPlainDigits);
      CopyBytes(p, text.data(), whole);
      p += whole;
    } else {
      *p++ = '0';
    }
    if (decimals > 0) {
      *p++ = '.';
      for (std::size_t z = count; z < decimals; ++z) *p++ = '0';
      const std::size_t fraction = std::min({count, decimals, kPlainDigits});
      CopyBytes(p, text.data() + (count - fraction), fraction);
      p += fraction;
    }
    return static_cast<int>(p - out);
  }
}

}  // namespace text

inline int ScaledTextToDecimal(std::string_view text, char* out) {
  const int length = text::PlainScaledToDecimal<false>(text, out);
  return length >= 0 ? length : text::ScaledTextToDecimalAnyShape(text, out);
}

inline int ScaledTextToDecimalPadded(std::string_view text, char* out) {
  const int length = text::PlainScaledToDecimal<true>(text, out);
  return length >= 0 ? length : text::ScaledTextToDecimalAnyShape(text, out);
}

}  // namespace yot
