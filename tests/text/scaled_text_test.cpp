// Scaled decimal text to a double and to ordinary decimal text: the forms
// accepted, the single-precision step of the mantissa, printf's digits for
// long results, on the library and the regex reference.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "support/typed_implementations.h"
#include "text/field_text.h"

namespace yot::test {
namespace {

template <typename T>
class ScaledText : public ::testing::Test {};
TYPED_TEST_SUITE(ScaledText, Implementations, ImplementationNames);

// FLT_MAX written out, and 2^128 - 2^103: from there on a mantissa rounds to
// infinity in single precision.
const std::string kFloatMaxDigits = "340282346638528859811704183484516925440";
const std::string kFloatOverflowDigits = "340282356779733661637539395458142568448";
const std::string kBelowOverflowDigits = "340282356779733661637539395458142568447";

TYPED_TEST(ScaledText, ToDouble) {
  struct Case {
    std::string input;
    double value;
  };
  const Case accepted[] = {
      {"125,1", 12.5},
      {"-125,1", -12.5},
      {"125 , 1", 12.5},
      {"1,9", 0.000000001},
      {"  +000345 ,  2  ", 3.45},
      {"0000,0", 0.0},
      {"5,0", 5.0},
      // Through single precision: 2^24 + 1 becomes 2^24; 123456789 becomes
      // 123456792.
      {"16777217,0", 16777216.0},
      {"123456789,3", 123456.792},
      {kFloatMaxDigits + ",0", double{FLT_MAX}},
      {kBelowOverflowDigits + ",0", double{FLT_MAX}},
      {"-" + kFloatMaxDigits + ",1", -double{FLT_MAX} / 10},
      // One rounding to double: through the x87's extended precision this
      // would come out one unit too large.
      {"2877,6", 0.002877},
  };
  for (const Case& c : accepted) {
    double value = 99.0;
    EXPECT_EQ(TypeParam::ScaledTextToDouble(c.input, value), 1) << '"' << c.input << '"';
    EXPECT_EQ(value, c.value) << '"' << c.input << '"';
  }
  const std::string rejected[] = {
      "125,12",
      "1.5",
      "125",
      "",
      ",1",
      "- 5,1",
      "5,",
      "\t5,1",
      "5,1\t",
      "5,,1",
      "5,a",
      "+-5,1",
      "5,-1",
      "1 2,1",
      std::string("5,1\0", 4),
      // Beyond the single-precision range.
      kFloatOverflowDigits + ",0",
      "-" + kFloatOverflowDigits + ",9",
      "1" + std::string(60, '0') + ",2",
  };
  for (const std::string& input : rejected) {
    double value = 99.0;
    EXPECT_EQ(TypeParam::ScaledTextToDouble(input, value), -2) << '"' << input << '"';
    EXPECT_EQ(value, 99.0);
  }
  // A minus before a zero mantissa gives a negative zero.
  double value = 1.0;
  ASSERT_EQ(TypeParam::ScaledTextToDouble("-0,1", value), 1);
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(std::signbit(value));
}

TYPED_TEST(ScaledText, ToDecimalText) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case accepted[] = {
      {"345,2", "3.45"},
      {"-5,1", "-0.5"},
      {"5,0", "5"},
      {"0,3", "0.000"},
      {"16777217,0", "16777216"},
      {"  000345,2  ", "3.45"},
      {"1,9", "0.000000001"},
      {"+125,1", "12.5"},
      {"-0,1", "-0.0"},
      {"123456789,3", "123456.792"},
      // The exact value of the double, as printf writes it.
      {kFloatMaxDigits + ",0", kFloatMaxDigits},
      {kFloatMaxDigits + ",9", "340282346638528891680796442624.000000000"},
      {"-" + kFloatMaxDigits + ",0", "-" + kFloatMaxDigits},
      {std::string(150, '0') + "7,1", "0.7"},
      // Mantissas at 2^52 and above print from the double, whose nearest
      // decimals may differ from the mantissa's digits; below they cannot.
      {"4503599358935040,9", "4503599.358935040"},
      {"4503599627370495,9", "4503599.627370496"},
      {"9007199254740993,9", "9007199.254740993"},
      {"-123456789012345678901234,9", "-123456789275539.453125000"},
      {"0,0", "0"},
      {"-0,3", "-0.000"},
      {"7,9", "0.000000007"},
      {"1234567,7", "0.1234567"},
      {"1234567,6", "1.234567"},
  };
  for (const Case& c : accepted) {
    std::string text = c.input;
    EXPECT_EQ(TypeParam::ScaledTextToDecimal(text), 1) << '"' << c.input << '"';
    EXPECT_EQ(text, c.output);
  }
  const std::string rejected[] = {
      "345 ,2", "345, 2", "345,22", "3.45", "", "345", ",2", "a345,2", kFloatOverflowDigits + ",0",
  };
  for (const std::string& input : rejected) {
    std::string text = input;
    EXPECT_EQ(TypeParam::ScaledTextToDecimal(text), -2) << '"' << input << '"';
    EXPECT_EQ(text, input);
  }
}

// The exact value of an uploaded decimal beside the value the reader gives
// it: the same form, the digits themselves. Where the mantissa is short
// enough the two are the same and the quick test says so; the read-back
// rule holds a field against it where they differ.
TEST(ScaledTextExact, TheDigitsThemselvesInTheReadersForm) {
  struct Case {
    std::string input;
    std::string exact;
    bool quick;  // ScaledTextReadsBackExactly
  };
  const Case cases[] = {
      {"125,1", "12.5", true},
      {"-5,2", "-0.05", true},
      {"0000,0", "0", true},
      {"-0,2", "-0.00", true},
      {"0001234567,2", "12345.67", true},
      {"12345678,2", "123456.78", false},
      {"123456789,2", "1234567.89", false},
      {"-9999999999,2", "-99999999.99", false},
      {"16777217,0", "16777217", false},
  };
  for (const Case& c : cases) {
    std::string exact = "left over";
    ASSERT_EQ(ScaledTextToExactDecimal(c.input, exact), kTextOk) << c.input;
    EXPECT_EQ(exact, c.exact) << c.input;
    EXPECT_EQ(ScaledTextReadsBackExactly(c.input), c.quick) << c.input;
    std::string readBack = c.input;
    ASSERT_EQ(ScaledTextToDecimal(readBack), kTextOk) << c.input;
    // What the quick test vouches for is so.
    if (c.quick) {
      EXPECT_EQ(readBack, exact) << c.input;
    }
  }
  std::string readBack = "16777217,0";
  ASSERT_EQ(ScaledTextToDecimal(readBack), kTextOk);
  EXPECT_EQ(readBack, "16777216") << "single precision, where the exact text differs";
  for (const char* refused : {"12.5", "1,10", "", "1" /* no comma */, "1e3,0"}) {
    std::string out = "kept";
    EXPECT_EQ(ScaledTextToExactDecimal(refused, out), kTextBadForm) << refused;
    EXPECT_EQ(out, "kept") << refused;
  }
  std::string out = "kept";
  EXPECT_EQ(ScaledTextToExactDecimal(kFloatOverflowDigits + ",0", out), kTextBadForm);
}

}  // namespace
}  // namespace yot::test
