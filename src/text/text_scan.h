// Byte scanning shared by the field value checks: positions in a text where
// a run of one byte or of digits ends, and the copy of short texts. Only
// '0'..'9' are digits and only the byte 0x20 is a space; no locale is
// consulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Whether the first `count` bytes (at most 8) of `word`, eight bytes of a
// text loaded in memory order on a little-endian machine, are all digits:
// each digit byte has the high nibble 3 and a low nibble up to 9. No carry
// crosses from one byte into the next.
constexpr bool AllDigitsInWord(std::uint64_t word, std::size_t count) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t inText =
      count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
  const std::uint64_t high = (word & (kOnes * 0xF0)) ^ (kOnes * 0x30);
  const std::uint64_t low = ((word & (kOnes * 0x0F)) + kOnes * 6) & (kOnes * 0x10);
  return ((high | low) & inText) == 0;
}

// Copies n bytes, n at most 16; the two texts may overlap (a host may pass a
// field's own text back). Field texts are mostly a few bytes long, where a
// call costs more than the copy: fixed-size loads (inlined), all made before
// the first store, cover every n without touching a byte beyond n.
inline void CopyShortBytes(char* out, const char* in, std::size_t n) {
  if (n < 4) {
    if (n > 0) {
      const char first = in[0], middle = in[n / 2], last = in[n - 1];
      out[0] = first;
      out[n / 2] = middle;
      out[n - 1] = last;
    }
  } else if (n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else {
    std::uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  }
}

// Copies n bytes; the two texts may overlap.
inline void CopyBytes(char* out, const char* in, std::size_t n) {
  if (n <= 16) {
    CopyShortBytes(out, in, n);
  } else {
    std::memmove(out, in, n);
  }
}

}  // namespace yot::text
