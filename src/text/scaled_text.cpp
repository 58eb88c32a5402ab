// Scaled decimal text to numbers and back: reading "125,1" as 12.5 (the
// mantissa passes through single precision on the way), writing a value with
// a fixed number of decimals, and the two exported conversions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "text/field_text.h"
#include "text/text_scan.h"

namespace yot {
namespace {

using text::CopyBytes;
using text::IsDigit;
using text::ReadSign;
using text::SkipDigits;
using text::SkipRun;

// The powers of ten a decimals digit divides by; all exact in double.
constexpr double kPowersOfTen[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

struct ScaledNumber {
  bool negative;
  std::string_view digits;  // the mantissa without leading zeros; "0" for zero
  int decimals;             // 0..9
};

// Spaces, a sign, the mantissa's digits, a comma, one decimals digit, spaces.
// With `spacedComma` spaces may also stand on both sides of the comma.
std::optional<ScaledNumber> ReadScaled(std::string_view s, bool spacedComma) noexcept {
  const text::Sign sign = ReadSign(s, SkipRun(s, 0, ' '));
  const std::size_t digitsBegin = SkipRun(s, sign.end, '0');
  const std::size_t digitsEnd = SkipDigits(s, digitsBegin);
  if (digitsEnd == sign.end) return std::nullopt;
  // A mantissa of zeros only keeps its last zero.
  const std::size_t mantissaBegin = digitsBegin == digitsEnd ? digitsEnd - 1 : digitsBegin;
  std::size_t at = spacedComma ? SkipRun(s, digitsEnd, ' ') : digitsEnd;
  if (at == s.size() || s[at] != ',') return std::nullopt;
  at = spacedComma ? SkipRun(s, at + 1, ' ') : at + 1;
  if (at == s.size() || !IsDigit(s[at])) return std::nullopt;
  const int decimals = s[at] - '0';
  if (SkipRun(s, at + 1, ' ') != s.size()) return std::nullopt;
  return ScaledNumber{sign.negative, s.substr(mantissaBegin, digitsEnd - mantissaBegin), decimals};
}

// The nearest single-precision number to the mantissa; false when it lies
// beyond the single-precision range.
bool MantissaToFloat(std::string_view digits, float& mantissa) noexcept {
  // Up to seven digits the value is below 2^24 and converts exactly.
  if (digits.size() <= 7) {
    std::int32_t whole = 0;
    for (char c : digits) whole = whole * 10 + (c - '0');
    mantissa = static_cast<float>(whole);
    return true;
  }
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), mantissa);
  return result.ec == std::errc{};
}

double ScaledValue(bool negative, float mantissa, int decimals) noexcept {
  const double widened = negative ? -double{mantissa} : double{mantissa};
  return widened / kPowersOfTen[decimals];
}

std::optional<double> ScaledValue(const ScaledNumber& number) noexcept {
  float mantissa = 0;
  if (!MantissaToFloat(number.digits, mantissa)) return std::nullopt;
  return ScaledValue(number.negative, mantissa, number.decimals);
}

// `value` with `precision` decimals as printf's "%.*f" writes it (the exact
// decimal value of the double, correctly rounded), into a cleared work area.
// The length, or -1 for a non-finite value or more than kWorkArea - 1
// characters.
int FormatFixed(double value, int precision, char (&area)[kWorkArea]) noexcept {
  std::memset(area, 0, sizeof area);
  if (!std::isfinite(value)) return -1;
  const auto result =
      std::to_chars(area, area + kWorkArea - 1, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc{}) {
    std::memset(area, 0, sizeof area);
    return -1;
  }
  return static_cast<int>(result.ptr - area);
}

// Below this a single-precision mantissa m is a whole number whose value
// m / 10^d, rounded to double, lies closer to m / 10^d than half a unit of
// its last decimal: "%.*f" with d decimals writes exactly the digits of m.
constexpr float kExactMantissaLimit = 4503599627370496.0f;  // 2^52

// The value of a scaled number with its own decimals, as "%.*f" writes it,
// into `out` (room for kWorkArea bytes; no NUL). The length, or -1.
int FormatScaled(const ScaledNumber& number, float mantissa, char* out) noexcept {
  if (mantissa >= kExactMantissaLimit) {
    char area[kWorkArea];
    const int length =
        FormatFixed(ScaledValue(number.negative, mantissa, number.decimals), number.decimals, area);
    if (length > 0) std::memcpy(out, area, static_cast<std::size_t>(length));
    return length;
  }
  char digits[24];
  const auto whole = static_cast<std::uint64_t>(mantissa);
  const int count =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, whole).ptr - digits);
  // At least one digit before the point: zeros in front as needed.
  const int padding = number.decimals + 1 > count ? number.decimals + 1 - count : 0;
  char* p = out;
  if (number.negative) *p++ = '-';
  const int integerDigits = count + padding - number.decimals;
  const char* next = digits;
  for (int i = 0; i < count + padding; ++i) {
    if (i == integerDigits) *p++ = '.';
    *p++ = i < padding ? '0' : *next++;
  }
  return static_cast<int>(p - out);
}

}  // namespace

TextResult ScaledTextToDouble(std::string_view text, double& value) {
  const std::optional<ScaledNumber> number = ReadScaled(text, true);
  if (!number) return kTextBadForm;
  const std::optional<double> result = ScaledValue(*number);
  if (!result) return kTextBadForm;
  value = *result;
  return kTextOk;
}

int text::ScaledTextToDecimalAnyShape(std::string_view text, char* out) {
  const std::optional<ScaledNumber> number = ReadScaled(text, false);
  if (!number) return kTextBadForm;
  float mantissa = 0;
  if (!MantissaToFloat(number->digits, mantissa)) return kTextBadForm;
  const int length = FormatScaled(*number, mantissa, out);
  return length < 0 ? kTextBadForm : length;
}

bool ScaledTextReadsBackExactly(std::string_view text) noexcept {
  // Spaces, a sign and leading zeros, then the digits up to the comma.
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '-' || text[at] == '+')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  const std::size_t digits = SkipDigits(text, at) - at;
  return digits <= 7;
}

TextResult ScaledTextToExactDecimal(std::string_view text, std::string& out) {
  const std::optional<ScaledNumber> number = ReadScaled(text, false);
  if (!number) return kTextBadForm;
  // The reader refuses what single precision cannot hold; so does this.
  float mantissa = 0;
  if (!MantissaToFloat(number->digits, mantissa)) return kTextBadForm;
  const std::string_view digits = number->digits;
  const std::size_t decimals = static_cast<std::size_t>(number->decimals);
  // At least one digit before the point, as FormatScaled writes it. Written
  // into `out` as it stands, so a caller's buffer is reused.
  const std::size_t padding = decimals + 1 > digits.size() ? decimals + 1 - digits.size() : 0;
  out.clear();
  if (number->negative) out += '-';
  out.append(padding, '0');
  out.append(digits);
  if (decimals > 0) out.insert(out.size() - decimals, 1, '.');
  return kTextOk;
}

TextResult ScaledTextToDecimal(std::string& text) {
  char area[kWorkArea] = {};
  const int length = ScaledTextToDecimal(text, area);
  if (length < 0) return static_cast<TextResult>(length);
  text.assign(area, static_cast<std::size_t>(length));
  return kTextOk;
}

bool ConvertStringToDouble(const char* text, int length, double* value) {
  if (value == nullptr) return false;
  *value = 0.0;
  if (length < 0 || (text == nullptr && length != 0)) return false;
  const std::string_view input =
      length == 0 ? std::string_view{} : std::string_view{text, static_cast<std::size_t>(length)};
  return ScaledTextToDouble(input, *value) > 0;
}

bool ConvertDoubleToString(double value, char* buffer, int capacity) {
  // A negative capacity says nothing about the buffer's size: nothing is
  // written rather than taking it as unlimited.
  if (buffer != nullptr && capacity < 0) return false;
  char area[kWorkArea];
  if (FormatFixed(value, 3, area) < 0) return false;
  return DecimalToScaledText(area, buffer, static_cast<unsigned>(capacity)) > 0;
}

}  // namespace yot
