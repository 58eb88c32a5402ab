// The hand-written checks against the regex reference on a large generated
// set of texts: every short text over the bytes that matter to the
// expressions, and random longer ones. Both must agree on the verdict, the
// normal form, the value and every byte written.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/implementations.h"
#include "yotsync.h"

namespace yot::test {
namespace {

// The bytes of the expressions, with representative digits (0, 1, 5, 9 fall
// into every digit class of the number expressions), and a tab, which is no
// space. The time expression tells more digit classes apart: 0, 1, 2, 3,
// 4-5 and 6-9.
constexpr std::string_view kAlphabet = "0159+-., \t";
constexpr std::string_view kTimeAlphabet = "0123569. \t";
constexpr std::size_t kExhaustiveLength = 6;

// Random texts up to 24 bytes, mostly from the alphabet. The sanitizer build
// runs a quarter of them (250000) to stay within a minute.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomTexts = 250000;
#else
constexpr int kRandomTexts = 1000000;
#endif
constexpr std::size_t kRandomLength = 24;

std::string Printable(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

class Disagreements {
 public:
  void Add(std::string_view check, std::string_view input, const std::string& detail) {
    if (++count_ <= 20)
      examples_ += std::string(check) + " " + Printable(input) + ": " + detail + "\n";
  }
  std::size_t count() const { return count_; }
  const std::string& examples() const { return examples_; }

 private:
  std::size_t count_ = 0;
  std::string examples_;
};

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A check that rewrites its text: the same result and the same text after.
template <typename LibraryResult, typename ReferenceResult>
void CompareRewrite(std::string_view check, LibraryResult (*library)(std::string&),
                    ReferenceResult (*reference)(std::string&), std::string_view input,
                    Disagreements& out) {
  std::string libraryText(input), referenceText(input);
  const LibraryResult l = library(libraryText);
  const ReferenceResult r = reference(referenceText);
  if (l != r || libraryText != referenceText) {
    out.Add(check, input,
            std::to_string(l) + " " + Printable(libraryText) + " vs " + std::to_string(r) + " " +
                Printable(referenceText));
  }
}

void CompareTime(std::string_view input, Disagreements& out) {
  CompareRewrite("NormalizeTimeText", Library::NormalizeTimeText, Reference::NormalizeTimeText,
                 input, out);
}

void CompareNumbers(std::string_view input, Disagreements& out) {
  const std::string text(input);
  CompareRewrite("NormalizeIntegerText", Library::NormalizeIntegerText,
                 Reference::NormalizeIntegerText, input, out);
  {
    std::int32_t library = -5, reference = -5;
    const int l = Library::ParseIntegerText(text.c_str(), library);
    const int r = Reference::ParseIntegerText(text.c_str(), reference);
    if (l != r || library != reference) {
      out.Add("ParseIntegerText", input,
              std::to_string(l) + "/" + std::to_string(library) + " vs " + std::to_string(r) + "/" +
                  std::to_string(reference));
    }
  }
  {
    char library[64], reference[64];
    std::memset(library, '#', sizeof library);
    std::memset(reference, '#', sizeof reference);
    const int l = Library::DecimalToScaledText(text.c_str(), library, sizeof library);
    const int r = Reference::DecimalToScaledText(text.c_str(), reference, sizeof reference);
    if (l != r || std::memcmp(library, reference, sizeof library) != 0) {
      out.Add("DecimalToScaledText", input,
              std::to_string(l) + " " + Printable({library, sizeof library}) + " vs " +
                  std::to_string(r) + " " + Printable({reference, sizeof reference}));
    } else if (l > 0) {
      // The destination rules at the text's own length.
      const int withoutBuffer = Library::DecimalToScaledText(text.c_str(), nullptr, 0);
      char small[64];
      std::memset(small, '#', sizeof small);
      const int tooSmall = Library::DecimalToScaledText(text.c_str(), small, l - 1);
      if (withoutBuffer != l || tooSmall != -1 || small[0] != '#') {
        out.Add("DecimalToScaledText capacity", input,
                std::to_string(withoutBuffer) + " " + std::to_string(tooSmall));
      }
    }
  }
  {
    double library = 3.0, reference = 3.0;
    const int l = Library::ScaledTextToDouble(input, library);
    const int r = Reference::ScaledTextToDouble(input, reference);
    if (l != r || !SameBits(library, reference)) {
      out.Add("ScaledTextToDouble", input,
              std::to_string(l) + " " + std::to_string(library) + " vs " + std::to_string(r) + " " +
                  std::to_string(reference));
    }
    // The exported conversion: 0.0 unless the text converts.
    double exported = 3.0;
    const bool ok = ConVert_StringToDouble(input.data(), static_cast<int>(input.size()), &exported);
    if (ok != (r > 0) || !SameBits(exported, r > 0 ? reference : 0.0)) {
      out.Add("ConVert_StringToDouble", input, std::to_string(exported));
    }
  }
  CompareRewrite("ScaledTextToDecimal", Library::ScaledTextToDecimal,
                 Reference::ScaledTextToDecimal, input, out);
  {
    // The form the upload parser runs inside a line: the text followed by
    // its TAB and more digits and commas, which it must not take for its own.
    char line[kRandomLength + 32];
    for (std::size_t i = 0; i < sizeof line; ++i) line[i] = i % 3 == 0 ? ',' : '9';
    if (!input.empty()) std::memcpy(line, input.data(), input.size());
    line[input.size()] = '\t';
    char library[kWorkArea + 32];
    std::memset(library, '#', sizeof library);
    const int l = ScaledTextToDecimalPadded(std::string_view(line, input.size()), library);
    std::string reference(input);
    const int r = Reference::ScaledTextToDecimal(reference);
    const bool same = r < 0 ? l == r
                            : l == static_cast<int>(reference.size()) &&
                                  std::memcmp(library, reference.data(), reference.size()) == 0;
    if (!same) {
      out.Add("ScaledTextToDecimalPadded", input,
              std::to_string(l) + " " +
                  Printable({library, static_cast<std::size_t>(std::max(l, 0))}) + " vs " +
                  std::to_string(r) + " " + Printable(reference));
    }
  }
}

// Calls `visit` on every text of up to `maxLength` bytes over `alphabet`.
template <typename Visit>
void EveryText(std::string_view alphabet, std::size_t maxLength, Visit&& visit) {
  std::string text;
  std::vector<std::size_t> digits;
  visit(std::string_view{});
  for (std::size_t length = 1; length <= maxLength; ++length) {
    digits.assign(length, 0);
    text.assign(length, alphabet[0]);
    while (true) {
      visit(std::string_view{text});
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) {
        digits[i] = 0;
        text[i] = alphabet[0];
        ++i;
      }
      if (i == length) break;
      text[i] = alphabet[digits[i]];
    }
  }
}

TEST(Differential, EveryShortText) {
  Disagreements out;
  EveryText(kAlphabet, kExhaustiveLength, [&](std::string_view text) {
    CompareTime(text, out);
    CompareNumbers(text, out);
  });
  EveryText(kTimeAlphabet, kExhaustiveLength,
            [&](std::string_view text) { CompareTime(text, out); });
  EXPECT_EQ(out.count(), 0u) << out.examples();
}

TEST(Differential, RandomTexts) {
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<std::size_t> length(0, kRandomLength);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> anyByte(0, 255);
  // Mostly the alphabet, digits more often; now and then any byte at all.
  const std::string common = std::string(kAlphabet) + "0123456789000";
  std::uniform_int_distribution<std::size_t> fromCommon(0, common.size() - 1);
  Disagreements out;
  std::string text;
  for (int n = 0; n < kRandomTexts; ++n) {
    text.resize(length(random));
    for (char& c : text) {
      c = pick(random) < 92 ? common[fromCommon(random)] : static_cast<char>(anyByte(random));
    }
    CompareTime(text, out);
    CompareNumbers(text, out);
  }
  EXPECT_EQ(out.count(), 0u) << out.examples();
}

TEST(Differential, DoublesToScaledText) {
  // Random bit patterns (every magnitude, NaNs and infinities), values near
  // the ties of three decimals, and small whole numbers of thousandths.
  std::mt19937_64 random(122026);
  std::uniform_int_distribution<std::int64_t> thousandths(-100000000, 100000000);
  std::uniform_int_distribution<int> offset(-3, 3);
  Disagreements out;
  for (int n = 0; n < 300000; ++n) {
    double value = 0;
    switch (n % 3) {
      case 0: {
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        break;
      }
      case 1:
        value = std::nextafter((thousandths(random) + 0.5) / 1000.0, 0.0);
        for (int k = offset(random); k != 0; k += k > 0 ? -1 : 1) {
          value = std::nextafter(value, k > 0 ? 1e300 : -1e300);
        }
        break;
      default:
        value = thousandths(random) / 1000.0;
    }
    char library[160], reference[160];
    std::memset(library, '#', sizeof library);
    std::memset(reference, '#', sizeof reference);
    const bool l = ConVert_DoubleToString(value, library, sizeof library);
    const bool r = reference::ConvertDoubleToString(value, reference, sizeof reference);
    if (l != r || std::memcmp(library, reference, sizeof library) != 0) {
      char shown[40];
      std::snprintf(shown, sizeof shown, "%.17g", value);
      out.Add(
          "ConVert_DoubleToString", shown,
          Printable({library, sizeof library}) + " vs " + Printable({reference, sizeof reference}));
    }
  }
  EXPECT_EQ(out.count(), 0u) << out.examples();
}

}  // namespace
}  // namespace yot::test
