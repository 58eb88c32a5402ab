// A whole number as its decimal text, NUL-terminated, in a buffer of its own:
// the numbers in the record builder's messages, and the numbers the PLU
// operations hand to the builder's integer setter.
#pragma once

#include <charconv>
#include <string_view>

namespace yot {

// A minus sign, digits_ without leading zeros, 0 for zero.
class IntegerText {
 public:
  template <typename Integer>
  explicit IntegerText(Integer value) noexcept
      : end_(std::to_chars(digits_, digits_ + sizeof digits_ - 1, value).ptr) {
    *end_ = '\0';
  }
  const char* CString() const noexcept { return digits_; }
  std::string_view View() const noexcept {
    return {digits_, static_cast<std::size_t>(end_ - digits_)};
  }

 private:
  char digits_[24];  // any 64-bit number and its NUL
  char* end_;
};

}  // namespace yot
