// ConVert_StringToDouble and ConVert_DoubleToString through the library's
// exported interface (the DLL under Wine): results, values, the exact bytes
// written and the buffer rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "yotsync.h"

namespace yot::test {
namespace {

TEST(ConVertStringToDouble, ScaledDecimalText) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"125,1", true, 12.5},
      {"-125,1", true, -12.5},
      {"125 , 1", true, 12.5},
      {"1,9", true, 0.000000001},
      {"000345,2", true, 3.45},
      {"0000,0", true, 0.0},
      {"5,0", true, 5.0},
      {"16777217,0", true, 16777216.0},
      {"2877,6", true, 0.002877},  // rounded once, whatever the host's x87 precision
      // Longer than the 128-byte work area: read in full all the same.
      {std::string(100, ' ') + std::string(200, '0') + "125 , 1", true, 12.5},
      {"125,12", false, 0.0},
      {"1.5", false, 0.0},
      {"125", false, 0.0},
      {"", false, 0.0},
      {std::string("125,1\0", 6), false, 0.0},  // a NUL within the length
      {"340282356779733661637539395458142568448,0", false, 0.0},
  };
  for (const Case& c : cases) {
    double value = 77.0;
    EXPECT_EQ(ConVert_StringToDouble(c.text.data(), static_cast<int>(c.text.size()), &value), c.ok)
        << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(ConVertStringToDouble, ReadsExactlyLengthBytes) {
  double value = 0;
  EXPECT_TRUE(ConVert_StringToDouble("125,1xyz", 5, &value));
  EXPECT_EQ(value, 12.5);
  EXPECT_TRUE(ConVert_StringToDouble("345,23", 5, &value));
  EXPECT_EQ(value, 3.45);
  value = 1.0;
  EXPECT_FALSE(ConVert_StringToDouble("125,1", 0, &value));
  EXPECT_EQ(value, 0.0);
  // Null pointers and a negative length: false, nothing read or written.
  value = 1.0;
  EXPECT_FALSE(ConVert_StringToDouble(nullptr, 5, &value));
  EXPECT_EQ(value, 0.0);
  value = 1.0;
  EXPECT_FALSE(ConVert_StringToDouble("125,1", -1, &value));
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(ConVert_StringToDouble("125,1", 5, nullptr));
}

// The call, with the buffer's bytes after it: written text, then untouched
// filler.
struct Written {
  bool ok;
  std::string bytes;
};
Written DoubleToString(double value, int capacity, std::size_t bufferSize = 200) {
  std::string buffer(bufferSize, '#');
  const bool ok = ConVert_DoubleToString(value, buffer.data(), capacity);
  return {ok, buffer.substr(0, buffer.find('#'))};
}

TEST(ConVertDoubleToString, ThreeDecimalsAsScaledText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {12.5, "125,1"},
      {3.14159, "3142,3"},
      {100.0, "100,0"},
      {-2.05, "-205,2"},
      {0.0004, "0,0"},
      {-0.0001, "-0,0"},
      {0.0005, "1,3"},
      {0.789, "789,3"},
      {0.0, "0,0"},
      {-0.0, "-0,0"},
      {0.125, "125,3"},
      // Rounded from the double's exact value: 1.0005 lies below the tie,
      // 2.0005 above it.
      {1.0005, "1,0"},
      {2.0005, "2001,3"},
      {123456789.0125, "123456789013,3"},
      {-1e-300, "-0,0"},
  };
  for (const Case& c : cases) {
    const Written w = DoubleToString(c.value, 200);
    EXPECT_TRUE(w.ok) << c.text;
    EXPECT_EQ(w.bytes, c.text);
  }
}

TEST(ConVertDoubleToString, LongValuesGetAllTheirDigits) {
  // 1e100 is the double
  // 10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815104.
  EXPECT_EQ(DoubleToString(1e100, 200).bytes,
            "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813"
            "469985856815104,0");
  EXPECT_EQ(DoubleToString(double{FLT_MAX}, 200).bytes,
            "340282346638528859811704183484516925440,0");
  // 2e122 formats to 123 digits and ".000": 127 characters, the most that
  // fits the work area.
  const Written longest = DoubleToString(2e122, 200);
  EXPECT_TRUE(longest.ok);
  EXPECT_EQ(longest.bytes,
            "200000000000000002881189517449054771166223724485662526027424629870997854138252263253"
            "726515251452912161010874366592467075072,0");
}

TEST(ConVertDoubleToString, FailuresWriteNothing) {
  const double failing[] = {
      -2e122,  // 128 characters with the sign
      2e123,
      1e300,
      -DBL_MAX,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (double value : failing) {
    const Written w = DoubleToString(value, 200);
    EXPECT_FALSE(w.ok) << value;
    EXPECT_EQ(w.bytes, "") << value;
    EXPECT_FALSE(ConVert_DoubleToString(value, nullptr, 0)) << value;
  }
}

TEST(ConVertDoubleToString, BufferCapacity) {
  EXPECT_EQ(DoubleToString(12.5, 5, 8).bytes, "125,1");
  EXPECT_TRUE(DoubleToString(12.5, 5, 8).ok);
  const Written tooSmall = DoubleToString(12.5, 4, 8);
  EXPECT_FALSE(tooSmall.ok);
  EXPECT_EQ(tooSmall.bytes, "");
  EXPECT_TRUE(ConVert_DoubleToString(12.5, nullptr, 0));
  EXPECT_TRUE(ConVert_DoubleToString(12.5, nullptr, -1));
  // A negative capacity does not stand for a large one.
  const Written negative = DoubleToString(12.5, -1, 8);
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(negative.bytes, "");
}

}  // namespace
}  // namespace yot::test
