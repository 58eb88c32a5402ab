// The field value checks and conversions written directly on the library's
// field expressions with std::regex (ECMAScript, whole-text match), as a
// reference for the hand-written ones: same signatures, same results, same
// normal forms and values. Header-only; each expression is compiled once.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// GCC 12 sees std::function members of libstdc++'s regex compiler as
// possibly uninitialized when the sanitizers instrument it; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <string_view>

namespace yot::test::reference {

// The expressions, verbatim.
inline constexpr const char* kTimeExpression =
    R"(^ *0*([1-5]?[\d]|[1-9]?[0-5][\d]|1[\d][0-5][\d]|2[0-3][0-5][\d])(\.0*|\.?) *$)";
inline constexpr const char* kIntegerExpression = R"(([-+]?)[0]*([\d]*)$)";
inline constexpr const char* kSignificantDecimalExpression =
    R"(([-+]?)[0]*([\d]*)\.([0]*)([\d]*[1-9]+)[0]*$)";
inline constexpr const char* kZeroDecimalExpression = R"(([-+]?)[0]*([\d]*)\.[0]*$)";
inline constexpr const char* kScaledValueExpression =
    R"([ ]*([-+]?)[0]*([\d]+)[ ]*,[ ]*([\d])[ ]*$)";
inline constexpr const char* kScaledFieldExpression = R"([ ]*([-+]?)[0]*([\d]+),([\d])[ ]*$)";

inline constexpr int kWorkArea = 128;

namespace detail {

enum Expression {
  kTime,
  kInteger,
  kSignificantDecimal,
  kZeroDecimal,
  kScaledValue,
  kScaledField,
};

// Every expression compiled once, on first use.
inline const std::regex& Compiled(Expression expression) {
  static const std::regex compiled[] = {
      std::regex(kTimeExpression, std::regex::ECMAScript),
      std::regex(kIntegerExpression, std::regex::ECMAScript),
      std::regex(kSignificantDecimalExpression, std::regex::ECMAScript),
      std::regex(kZeroDecimalExpression, std::regex::ECMAScript),
      std::regex(kScaledValueExpression, std::regex::ECMAScript),
      std::regex(kScaledFieldExpression, std::regex::ECMAScript),
  };
  return compiled[expression];
}

using Groups = std::match_results<std::string_view::const_iterator>;

inline bool Match(Expression expression, std::string_view text, Groups& groups) {
  return std::regex_match(text.begin(), text.end(), groups, Compiled(expression));
}

// The integer text of the whole-number expression's groups.
inline std::string IntegerText(const std::string& sign, const std::string& digits) {
  std::string out = sign == "-" ? "-" : "";
  out += digits.empty() ? "0" : digits;
  return out;
}

// Scaled decimal text: mantissa through single precision, then divided in
// double; false beyond the single-precision range.
inline bool ScaledValue(const std::string& sign, const std::string& digits,
                        const std::string& decimals, double& value) {
  const std::string mantissaText = (sign == "-" ? "-" : "") + digits;
  const float mantissa = std::strtof(mantissaText.c_str(), nullptr);
  if (std::isinf(mantissa)) return false;
  double divisor = 1.0;
  for (int i = 0; i < decimals[0] - '0'; ++i) divisor *= 10.0;
  value = double{mantissa} / divisor;
  return true;
}

}  // namespace detail

inline bool NormalizeTimeText(std::string& text) {
  detail::Groups groups;
  if (!detail::Match(detail::kTime, text, groups)) return false;
  text = groups[1].str();
  return true;
}

inline int NormalizeIntegerText(std::string& text) {
  detail::Groups groups;
  if (!detail::Match(detail::kInteger, text, groups)) return -2;
  text = detail::IntegerText(groups[1].str(), groups[2].str());
  return 1;
}

inline int ParseIntegerText(const char* text, std::int32_t& value) {
  if (text == nullptr) return 0;
  detail::Groups groups;
  if (!detail::Match(detail::kInteger, text, groups)) return -2;
  const std::string integer = detail::IntegerText(groups[1].str(), groups[2].str());
  errno = 0;
  const long long parsed = std::strtoll(integer.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return -2;
  value = static_cast<std::int32_t>(parsed);
  return 1;
}

inline int DecimalToScaledText(const char* text, char* buffer, unsigned capacity) {
  if (text == nullptr) return 0;
  detail::Groups groups;
  std::string scaled;
  std::size_t decimals = 0;
  if (detail::Match(detail::kSignificantDecimal, text, groups)) {
    if (groups[1] == "-") scaled += "-";
    if (groups[2].length() != 0) scaled += groups[2].str() + groups[3].str();
    scaled += groups[4].str();
    decimals = groups[3].str().size() + groups[4].str().size();
  } else if (detail::Match(detail::kZeroDecimal, text, groups)) {
    if (groups[1] == "-") scaled += "-";
    scaled += groups[2].length() != 0 ? groups[2].str() : "0";
  } else if (detail::Match(detail::kInteger, text, groups)) {
    if (groups[1] == "-") scaled += "-";
    if (groups[2].length() != 0) {
      scaled += groups[2].str();
    } else {
      scaled = "0";
    }
  } else {
    return -2;
  }
  scaled += "," + std::to_string(decimals);
  if (buffer == nullptr) return static_cast<int>(scaled.size());
  if (capacity < scaled.size()) return -1;
  // The text without a NUL, as the library writes it: the result is its length.
  std::memcpy(buffer, scaled.data(), scaled.size());  // NOLINT(bugprone-not-null-terminated-result)
  return static_cast<int>(scaled.size());
}

inline int ScaledTextToDouble(std::string_view text, double& value) {
  detail::Groups groups;
  if (!detail::Match(detail::kScaledValue, text, groups)) return -2;
  return detail::ScaledValue(groups[1].str(), groups[2].str(), groups[3].str(), value) ? 1 : -2;
}

inline int ScaledTextToDecimal(std::string& text) {
  detail::Groups groups;
  if (!detail::Match(detail::kScaledField, text, groups)) return -2;
  double value = 0;
  if (!detail::ScaledValue(groups[1].str(), groups[2].str(), groups[3].str(), value)) return -2;
  char area[kWorkArea] = {};
  const int length = std::snprintf(area, sizeof area, "%.*f", groups[3].str()[0] - '0', value);
  if (length < 0 || length >= kWorkArea) return -2;
  text.assign(area, static_cast<std::size_t>(length));
  return 1;
}

// The exported conversions on the functions above, with printf formatting.
inline bool ConvertStringToDouble(const char* text, int length, double* value) {
  if (value == nullptr) return false;
  *value = 0.0;
  if (length < 0 || (text == nullptr && length != 0)) return false;
  if (length == 0) return ScaledTextToDouble(std::string_view{}, *value) > 0;
  return ScaledTextToDouble(std::string_view(text, static_cast<std::size_t>(length)), *value) > 0;
}

inline bool ConvertDoubleToString(double value, char* buffer, int capacity) {
  if (buffer != nullptr && capacity < 0) return false;
  char area[kWorkArea] = {};
  const int length = std::snprintf(area, sizeof area, "%.3f", value);
  if (length < 0 || length >= kWorkArea) return false;
  // "inf" and "nan" are no decimal numbers and fail here.
  return DecimalToScaledText(area, buffer, static_cast<unsigned>(capacity)) > 0;
}

}  // namespace yot::test::reference
