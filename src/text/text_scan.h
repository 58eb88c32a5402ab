// Byte scanning shared by the field value checks: positions in a text where
// a run of one byte or of digits ends. Only '0'..'9' are digits and only the
// byte 0x20 is a space; no locale is consulted.
#pragma once

#include <cstddef>
#include <string_view>

namespace yot::text {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The first position at or after `at` that does not hold `c`.
constexpr std::size_t SkipRun(std::string_view s, std::size_t at, char c) noexcept {
  while (at < s.size() && s[at] == c) ++at;
  return at;
}

// The first position at or after `at` that does not hold a digit.
constexpr std::size_t SkipDigits(std::string_view s, std::size_t at) noexcept {
  while (at < s.size() && IsDigit(s[at])) ++at;
  return at;
}

// An optional sign at the start of `s`: the position after it, and whether
// it was a minus.
struct Sign {
  std::size_t end;
  bool negative;
};
constexpr Sign ReadSign(std::string_view s, std::size_t at) noexcept {
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) return {at + 1, s[at] == '-'};
  return {at, false};
}

}  // namespace yot::text
