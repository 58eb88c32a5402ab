// A whole number as its decimal text, NUL-terminated, in a buffer of its own:
// the numbers in the record builder's messages, and the numbers the PLU
// operations hand to the builder's integer setter.
#pragma once

#include <charconv>
#include <string_view>

namespace yot {

// A minus sign, digits without leading zeros, 0 for zero.
class IntegerText {
 public:
  template <typename Integer>
  explicit IntegerText(Integer value) noexcept
      : end(std::to_chars(digits, digits + sizeof digits - 1, value).ptr) {
    *end = '\0';
  }
  const char* CString() const noexcept { return digits; }
  std::string_view View() const noexcept {
    return {digits, static_cast<std::size_t>(end - digits)};
  }

 private:
  char digits[24];  // any 64-bit number and its NUL
  char* end;
};

}  // namespace yot
