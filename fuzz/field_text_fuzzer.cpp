// Fuzz target: every field value check and conversion against the regex
// reference built on the same expressions. Both must give the same verdict,
// the same normal form and the same value for any text; a difference aborts
// with the input printed.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/implementations.h"

namespace {

using Library = yot::test::Library;
using Reference = yot::test::Reference;

// The reference's regex engine recurses once per byte; beyond this length it
// could run out of stack, which would be a fault of the reference alone.
constexpr std::size_t kLongestText = 512;

constexpr char kUntouched = '\x5A';

void CheckTime(const std::string& text, std::string_view input) {
  std::string library = text;
  std::string reference = text;
  YOT_FUZZ_CHECK(Library::NormalizeTimeText(library) == Reference::NormalizeTimeText(reference),
                 input);
  YOT_FUZZ_CHECK(library == reference, input);
}

void CheckInteger(const std::string& text, std::string_view input) {
  std::string library = text;
  std::string reference = text;
  const int result = Library::NormalizeIntegerText(library);
  YOT_FUZZ_CHECK(result == Reference::NormalizeIntegerText(reference), input);
  YOT_FUZZ_CHECK(library == reference, input);

  // The writing form, into exactly the room it asks for, and in place.
  const std::unique_ptr<char[]> out(new char[text.size() + 1]);
  std::memset(out.get(), kUntouched, text.size() + 1);
  const int written = yot::NormalizeIntegerText(std::string_view(text), out.get());
  if (result < 1) {
    YOT_FUZZ_CHECK(written == yot::kTextBadForm, input);
    for (std::size_t i = 0; i <= text.size(); ++i) YOT_FUZZ_CHECK(out[i] == kUntouched, input);
  } else {
    YOT_FUZZ_CHECK(std::string_view(out.get(), written) == reference, input);
  }
  const std::unique_ptr<char[]> inPlace(new char[text.size() + 1]);
  std::memcpy(inPlace.get(), text.data(), text.size());
  const int rewritten =
      yot::NormalizeIntegerText(std::string_view(inPlace.get(), text.size()), inPlace.get());
  YOT_FUZZ_CHECK(rewritten == written, input);
  if (rewritten > 0) YOT_FUZZ_CHECK(std::string_view(inPlace.get(), rewritten) == reference, input);

  // The parsing form sees the text up to its first NUL.
  std::int32_t libraryValue = 0x13572468;
  std::int32_t referenceValue = 0x13572468;
  YOT_FUZZ_CHECK(Library::ParseIntegerText(text.c_str(), libraryValue) ==
                     Reference::ParseIntegerText(text.c_str(), referenceValue),
                 input);
  YOT_FUZZ_CHECK(libraryValue == referenceValue, input);
}

// Both conversions into buffers of the given capacity, each allocated with
// exactly that many bytes.
void CheckScaledInto(const char* text, unsigned capacity, std::string_view input) {
  const std::unique_ptr<char[]> library(new char[capacity]);
  const std::unique_ptr<char[]> reference(new char[capacity]);
  std::memset(library.get(), kUntouched, capacity);
  std::memset(reference.get(), kUntouched, capacity);
  YOT_FUZZ_CHECK(Library::DecimalToScaledText(text, library.get(), capacity) ==
                     Reference::DecimalToScaledText(text, reference.get(), capacity),
                 input);
  YOT_FUZZ_CHECK(std::memcmp(library.get(), reference.get(), capacity) == 0, input);
}

void CheckDecimal(const std::string& text, std::string_view input) {
  const int length = Reference::DecimalToScaledText(text.c_str(), nullptr, 0);
  YOT_FUZZ_CHECK(Library::DecimalToScaledText(text.c_str(), nullptr, 0) == length, input);
  YOT_FUZZ_CHECK(Library::DecimalToScaledText(text.c_str(), nullptr, 1u << 31) == length, input);
  if (length > 0) {
    const unsigned n = static_cast<unsigned>(length);
    CheckScaledInto(text.c_str(), n - 1, input);
    CheckScaledInto(text.c_str(), n, input);
    CheckScaledInto(text.c_str(), n + 7, input);
  } else {
    CheckScaledInto(text.c_str(), 64, input);
  }
}

void CheckScaled(const std::string& text, std::string_view input) {
  double libraryValue = -1.25;
  double referenceValue = -1.25;
  YOT_FUZZ_CHECK(Library::ScaledTextToDouble(text, libraryValue) ==
                     Reference::ScaledTextToDouble(text, referenceValue),
                 input);
  YOT_FUZZ_CHECK(std::memcmp(&libraryValue, &referenceValue, sizeof(double)) == 0, input);

  std::string library = text;
  std::string reference = text;
  const int result = Library::ScaledTextToDecimal(library);
  YOT_FUZZ_CHECK(result == Reference::ScaledTextToDecimal(reference), input);
  YOT_FUZZ_CHECK(library == reference, input);

  char out[yot::kWorkArea];
  std::memset(out, kUntouched, sizeof out);
  const int written = yot::ScaledTextToDecimal(std::string_view(text), out);
  if (result < 1) {
    YOT_FUZZ_CHECK(written == yot::kTextBadForm, input);
  } else {
    YOT_FUZZ_CHECK(written > 0 && std::string_view(out, written) == reference, input);
  }

  // The exported reading conversion over the text's bytes.
  double libraryNumber = 7.0;
  double referenceNumber = 7.0;
  const int size = static_cast<int>(text.size());
  YOT_FUZZ_CHECK(
      yot::ConvertStringToDouble(text.data(), size, &libraryNumber) ==
          yot::test::reference::ConvertStringToDouble(text.data(), size, &referenceNumber),
      input);
  YOT_FUZZ_CHECK(std::memcmp(&libraryNumber, &referenceNumber, sizeof(double)) == 0, input);
}

// The exported writing conversion of a number, into buffers of several
// capacities.
void CheckDoubleToString(double value, std::string_view input) {
  for (const int capacity : {0, 4, 12, 40, 127}) {
    char library[128];
    char reference[128];
    std::memset(library, kUntouched, sizeof library);
    std::memset(reference, kUntouched, sizeof reference);
    YOT_FUZZ_CHECK(Library::ConvertDoubleToString(value, library, capacity) ==
                       Reference::ConvertDoubleToString(value, reference, capacity),
                   input);
    YOT_FUZZ_CHECK(std::memcmp(library, reference, sizeof library) == 0, input);
  }
  YOT_FUZZ_CHECK(Library::ConvertDoubleToString(value, nullptr, 0) ==
                     Reference::ConvertDoubleToString(value, nullptr, 0),
                 input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLongestText) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string_view input(text);

  CheckTime(text, input);
  CheckInteger(text, input);
  CheckDecimal(text, input);
  CheckScaled(text, input);

  // Numbers to write: the input's first eight bytes as a double (any value,
  // infinities and NaNs included), and the value the text reads as.
  double raw = 0;
  std::memcpy(&raw, text.data(), size < sizeof raw ? size : sizeof raw);
  CheckDoubleToString(raw, input);
  double read = 0;
  if (yot::ScaledTextToDouble(text, read) > 0) CheckDoubleToString(read, input);
  return 0;
}
