// Times of day, whole numbers and decimals to scaled decimal text: the
// accepted texts with their normal forms, the rejected ones (left as they
// were), and the destination rules, on the library and the regex reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/typed_implementations.h"

namespace yot::test {
namespace {

// The fixture holds no state. The tests call the functions through TypeParam, which is one type of
// the Implementations list.
template <typename T>
class FieldText : public ::testing::Test {};
// Must stand before the tests: each TYPED_TEST of this suite runs once per type in
// Implementations, and ImplementationNames labels the runs.
TYPED_TEST_SUITE(FieldText, Implementations, ImplementationNames);

struct Normalized {
  std::string input;
  std::string output;
};

TYPED_TEST(FieldText, TimeOfDay) {
  // Spaces around the text, leading zeros and a point followed by nothing or zeros are all
  // dropped: "  0012.  " loses its spaces, then the point, then the zeros, and leaves "12". One
  // zero stays when the text is all zeros. Length is no limit, since "000959" passes.
  const Normalized accepted[] = {
      {"0930", "930"},   {" 0000.0 ", "0"}, {"2359.", "2359"},   {"2359.00", "2359"},
      {"0800.0", "800"}, {"7", "7"},        {"100", "100"},      {"0", "0"},
      {"000", "0"},      {"59", "59"},      {"1959", "1959"},    {"2000", "2000"},
      {"1005", "1005"},  {"000959", "959"}, {"  0012.  ", "12"}, {"0.", "0"},
  };
  for (const Normalized& c : accepted) {
    // The function rewrites its argument in place, so it works on a copy and the case keeps its
    // input for the messages.
    std::string text = c.input;
    EXPECT_TRUE(TypeParam::NormalizeTimeText(text)) << '"' << c.input << '"';
    EXPECT_EQ(text, c.output) << '"' << c.input << '"';
  }
  // The last two digits are minutes and stop at 59, so "960" and "0060" fail although they are
  // below 2400. A TAB is not trimmed as a space is, and a point needs a digit before it.
  const std::string rejected[] = {
      "2400",  "1260",   "60",   "12:30", "08.15", "2359.01", "23 59", "",      " ",
      ".",     ".0",     "0060", "960",   "2360",  "-930",    "+930",  "930\t", "\t930",
      "12345", "0930.5", "9.3",  "1 .0",  "10000", "2359..",  "930,0",
  };
  for (const std::string& input : rejected) {
    std::string text = input;
    EXPECT_FALSE(TypeParam::NormalizeTimeText(text)) << '"' << input << '"';
    EXPECT_EQ(text, input);
  }
}

TYPED_TEST(FieldText, IntegerTextNormalForm) {
  // A missing number counts as zero and a minus stays even before zero, so "-" becomes "-0". The
  // text is not held to any integer width: twenty nines pass.
  const Normalized accepted[] = {
      {"007", "7"},   {"-007", "-7"},
      {"+007", "7"},  {"-000", "-0"},
      {"-", "-0"},    {"+", "0"},
      {"", "0"},      {"0", "0"},
      {"100", "100"}, {"99999999999999999999", "99999999999999999999"},
  };
  for (const Normalized& c : accepted) {
    std::string text = c.input;
    EXPECT_EQ(TypeParam::NormalizeIntegerText(text), 1) << '"' << c.input << '"';
    EXPECT_EQ(text, c.output) << '"' << c.input << '"';
  }
  // Unlike a time of day, an integer text may have no spaces around it.
  const std::string rejected[] = {" 12", "12a", "1.0", "--1", "+-1", "1-", "12 ", "\t1", "1,0"};
  for (const std::string& input : rejected) {
    std::string text = input;
    EXPECT_EQ(TypeParam::NormalizeIntegerText(text), -2) << '"' << input << '"';
    EXPECT_EQ(text, input);
  }
}

TYPED_TEST(FieldText, IntegerValue) {
  struct Case {
    const char* input;
    int result;
    std::int32_t value;  // expected value; the untouched marker when rejected
  };
  // No case expects this number from a successful parse, so a rejected input that still wrote its
  // destination would show.
  constexpr std::int32_t kUntouched = 4242;
  // The range applies to the value, not to the digit count, so leading zeros are free. Null gives
  // 0 and an empty text gives 1 with value 0, so callers can tell them apart.
  const Case cases[] = {
      {"-007", 1, -7},
      {"", 1, 0},
      {"-0", 1, 0},
      {"+0002147483647", 1, 2147483647},
      {"-2147483648", 1, INT32_MIN},
      {"0000000000000000000000012", 1, 12},
      {"12a", -2, kUntouched},
      {" 1", -2, kUntouched},
      // Beyond 32 bits: rejected, not wrapped.
      {"2147483648", -2, kUntouched},
      {"-2147483649", -2, kUntouched},
      {"4294967296", -2, kUntouched},
      {"18446744073709551617", -2, kUntouched},
      {nullptr, 0, kUntouched},
  };
  for (const Case& c : cases) {
    std::int32_t value = kUntouched;
    EXPECT_EQ(TypeParam::ParseIntegerText(c.input, value), c.result)
        << (c.input ? c.input : "(null)");
    EXPECT_EQ(value, c.value) << (c.input ? c.input : "(null)");
  }
}

TYPED_TEST(FieldText, DecimalToScaledText) {
  struct Case {
    std::string input;
    int result;
    std::string scaled;
  };
  // The output is the digits without their point, a comma, and the count of decimals left once
  // trailing zeros are gone; the result is its length in bytes. "-007.50" becomes 7.5, then
  // "-75,1", which is 5 bytes. A minus before zero survives only when the input has a point:
  // "-0.0" gives "-0,0" but "-0" gives "0,0".
  const Case cases[] = {
      {"-007.50", 5, "-75,1"},
      {"12.50", 5, "125,1"},
      {"0.05", 3, "5,2"},
      {"1.250", 5, "125,2"},
      {"0010.0100", 6, "1001,2"},
      {"+3.14", 5, "314,2"},
      {"-0.001", 4, "-1,3"},
      {".5", 3, "5,1"},
      {"5.", 3, "5,0"},
      {"10", 4, "10,0"},
      {"-10", 5, "-10,0"},
      {"0.000", 3, "0,0"},
      {"-0.0", 4, "-0,0"},
      {"-0", 3, "0,0"},
      {"", 3, "0,0"},
      {".", 3, "0,0"},
      {"-", 3, "0,0"},
      {"-.", 4, "-0,0"},
      {"100.001", 8, "100001,3"},
      {"0." + std::string(200, '0') + "1", 5, "1,201"},
      {"1.2.3", -2, ""},
      {"12a", -2, ""},
      {" 1.5", -2, ""},
      {"1,5", -2, ""},
      {"1.5 ", -2, ""},
      {"1e5", -2, ""},
      {"+-1", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.input + '"');
    // Eight spare bytes lie inside the capacity passed, so a write past the text lands on a '#'
    // and is seen. For a rejected input the expected text is empty and the whole buffer must stay
    // untouched.
    std::vector<char> buffer(c.scaled.size() + 8, '#');
    EXPECT_EQ(TypeParam::DecimalToScaledText(c.input.c_str(), buffer.data(), buffer.size()),
              c.result);
    // Exactly the text's bytes, no terminating zero.
    EXPECT_EQ(std::string(buffer.data(), c.scaled.size()), c.scaled);
    EXPECT_EQ(std::string(buffer.data() + c.scaled.size(), 8), std::string(8, '#'));
    // A null destination with capacity 0 asks for the length alone, and a bad form is still
    // reported as -2.
    EXPECT_EQ(TypeParam::DecimalToScaledText(c.input.c_str(), nullptr, 0), c.result);
  }
}

TYPED_TEST(FieldText, DecimalDestinationCapacity) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // 5 bytes: "-75,1".
  EXPECT_EQ(TypeParam::DecimalToScaledText("-007.50", buffer, 4), -1);
  // Too small a capacity writes nothing at all, not even the part that would fit.
  EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
  EXPECT_EQ(TypeParam::DecimalToScaledText("-007.50", buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "-75,1###");
  // The capacity is unsigned: the int -1 passed in is the largest one.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TypeParam::DecimalToScaledText("12.5", buffer, static_cast<unsigned>(-1)), 5);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "125,1###");
  // The form is checked before the capacity; a null text reads nothing.
  EXPECT_EQ(TypeParam::DecimalToScaledText("1,5", buffer, 0), -2);
  EXPECT_EQ(TypeParam::DecimalToScaledText(nullptr, buffer, sizeof buffer), 0);
  // The text of the earlier successful call is still there, so neither the bad form nor the null
  // input wrote to the buffer.
  EXPECT_EQ(std::string(buffer, sizeof buffer), "125,1###");
}

}  // namespace
}  // namespace yot::test
