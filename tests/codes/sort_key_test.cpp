// The sort key, the one rule by which the data pack orders a download data
// file, the tool finds repeated keys and the simulated device keeps records:
// from a field's text, and from a whole record line.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "codes/codes.h"

namespace yot::test {
namespace {

TEST(SortKey, LeadingNumberOfTheText) {
  struct Case {
    std::string text;
    std::int32_t key;
  };
  const Case cases[] = {
      {"30", 30},
      {"-5", -5},
      {"007ab", 7},
      {"  \t+12x", 12},
      {"\r\n\v\f 4", 4},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"- 5", 0},
      {"5 6", 5},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {std::string(100, '9'), INT32_MAX},
      {"-" + std::string(100, '9'), INT32_MIN},
      {std::string(100, '0') + "12", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(SortKey(c.text), c.key) << c.text;
}

TEST(SortKey, OfFieldTwoOfARecordLine) {
  struct Case {
    std::string line;
    std::int32_t key;
  };
  const Case cases[] = {
      {"PLU\t30\t1\t\r\n", 30},
      {"PLU\t-5\t\r\n", -5},
      {"PLU\t+12\t\r\n", 12},
      {"PLU\t007abc\t\r\n", 7},
      {"PLU\t  42\t\r\n", 42},
      {"PLU\t\v\f42\t\r\n", 42},
      {"PLU\tabc\t\r\n", 0},
      // An empty field 2 ends at its TAB: the next field's digits are not its.
      {"PLU\t\t9\t\r\n", 0},
      {"PLU\t \t9\t\r\n", 0},
      // Field 2 as the last field, its line end after it.
      {"PLU\t17\r\n", 17},
      {"PLU\r\n", 0},
      {"", 0},
      {"PLU\t99999999999\t\r\n", 2147483647},
      {"PLU\t-99999999999\t\r\n", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(SortKeyOfLine(c.line), c.key) << c.line;
}

}  // namespace
}  // namespace yot::test
