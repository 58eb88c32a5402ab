// Helpers shared by the fuzz targets: a failed check that prints the input
// and aborts (which libFuzzer reports as a crash with its reproducer), and a
// reader that decodes operations and arguments from the input's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace yot::fuzz {

// Prints what failed and the input, escaped, then aborts.
[[noreturn]] inline void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz check failed: %s\ninput (%zu bytes): \"", what, input.size());
  for (const unsigned char c : input) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

#define YOT_FUZZ_CHECK(condition, input)                      \
  do {                                                        \
    if (!(condition)) ::yot::fuzz::Fail(#condition, (input)); \
  } while (0)

// Takes values from the front of the input; past its end every value is 0
// and every text empty, so any input decodes to some sequence.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return used_ >= size_; }

  std::uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }

  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{Byte()} << (8 * i);
    return w;
  }

  // A small number around the interesting range (-4 .. 251) most of the
  // time, any 32-bit value otherwise.
  std::int32_t Number() {
    const std::uint8_t b = Byte();
    if (b == 0xFF) return static_cast<std::int32_t>(Word());
    return static_cast<std::int32_t>(b) - 4;
  }

  // A text of up to 255 bytes, or with a long length byte up to 1023: its
  // length first, then its bytes (fewer when the input ends).
  std::string Text() {
    std::size_t length = Byte();
    if (length == 0xFF) length = (std::size_t{Byte()} << 2) | 3;
    const std::size_t take = std::min(length, size_ - used_);
    std::string text(reinterpret_cast<const char*>(data_) + used_, take);
    used_ += take;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;  // never beyond size_
};

}  // namespace yot::fuzz
