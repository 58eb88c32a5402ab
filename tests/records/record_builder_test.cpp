// The record builder through the exported functions: the default line of
// every category, the checks of each field kind at their limits, the text
// message groups, the three states, the one shared result text, null handles
// and releasing either kind of object through either name.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/records_helpers.h"
#include "yotsync.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace yot::test {
namespace {

// This message belongs to a record without a type. The next one belongs to a record whose category
// has no layout, and the tests keep the two states apart.
const std::string kNullType =
    "The data type is NULL. You need to reset the data type before operating";
const std::string kUnsupported =
    "This version library does not support processing this data category";
// Field 1 holds the category tag, which only a reset of the type may change.
const std::string kTagIndex =
    "The index number with operation less than 2 is not supported. The index number 1 data is "
    "defined in the relevant interface of resetting data type";
const std::string kIndexBeyond =
    "The index number exceeds the maximum number of current data members";
// The field's limit in bytes is appended directly, as in kTooLong + "21". kRange is completed in
// the same way with the largest allowed number.
const std::string kTooLong =
    "The length of the parameter transfer data is too long. The maximum length supported by the "
    "current field:";
const std::string kIntegerFormat = "Data format error, format specification: \"0\" or \"-0\"";
const std::string kRange =
    "The parameter transfer value exceeds the value range. The maximum setting value is ";
const std::string kDecimalFormat = "Data format error, format specification: \"0.0\" or \"-0.0\"";
const std::string kNullText = "The parameter transfer data is NULL";

// Field texts joined into a record line.
std::string LineOf(const std::vector<std::string>& fields) {
  std::string line;
  // A TAB follows every field, the last one too, so a line has as many TABs as fields: {"LCK",
  // "0"} gives "LCK", TAB, "0", TAB, CR LF.
  for (const std::string& field : fields) line += field + "\t";
  return line + "\r\n";
}

std::string DefaultPluLine() {
  // The three kinds of default: a whole number, a decimal with no decimals, and an empty text.
  const std::string i = "0\t", d = "0,0\t", e = "\t";
  // One activity rule: condition, option, lower bound, upper bound and value.
  const std::string rule = i + i + d + d + d;
  // The ranges at the right are field numbers. They must join without gaps up to 147, because a
  // field added or dropped in one row shifts every later one. Field 5 is the one number here that
  // does not start at zero.
  return "PLU\t" + Repeat(i, 2) + e + "3\t" + Repeat(d, 3) +  // 1..8
         Repeat(i, 7) + e + Repeat(e, 7) +                    // 9..23
         Repeat(i, 12) + Repeat(d, 2) +                       // 24..37
         Repeat(rule, 4) +                                    // 38..57
         Repeat(i, 3) + d + Repeat(i, 2) + Repeat(d, 2) +     // 58..65
         Repeat(i, 11) + d + i + d +                          // 66..79
         Repeat(e, 13) + Repeat(rule, 2) + Repeat(e, 20) +    // 80..122
         i + Repeat(d, 24) + "\r\n";                          // 123..147
}

TEST(RecordBuilder, DefaultLineOfEveryCategory) {
  struct Case {
    int code;
    std::string line;
  };
  // Defaults are not always zero: the TIM fields start at 21 and 8, and the last field of UNT at
  // "1,0".
  const Case cases[] = {
      {eDWL_PLU, DefaultPluLine()},
      {eDWL_TMT, LineOf({"TMT", "0", ""})},
      {eDWL_TMS, LineOf({"TMS", "0", "0"})},
      {eDWL_SCP, LineOf({"SCP", "0", "0", "0"})},
      {eDWL_UNT, LineOf({"UNT", "0", "", "0", "1,0"})},
      {eDWL_CLS, LineOf({"CLS", "0", "", "0"})},
      {eDWL_SAL, LineOf({"SAL", "0", "", ""})},
      {eDWL_BAR, LineOf({"BAR", "0", "", "0", "0", "0", "0", ""})},
      {eDWL_LCK, LineOf({"LCK", "0"})},
      {eDWL_DPT, LineOf({"DPT", "0", ""})},
      {eDWL_VIP,
       LineOf({"VIP", "0", "0", "0", "0", "0,0", "0", "", "0,0", "", "", "", "", "", ""})},
      {eDWL_TIM, LineOf({"TIM", "21", "8", "8", "8", "8", "8"})},
      {eDWL_PWT, LineOf({"PWT", "0,0", "0", "0"})},
  };
  for (const Case& c : cases) {
    Builder record(c.code);
    EXPECT_EQ(record.Message(), "") << c.code;
    EXPECT_EQ(record.Line(), c.line) << c.code;
    // Any code of the category selects the same layout.
    Builder data(c.code + eDAT_NIL);
    EXPECT_EQ(data.Line(), c.line) << c.code + eDAT_NIL;
  }
  // Sizes counted by hand, which do not depend on LineOf: "TMT", "0" and an empty text take 3 + 1
  // + 0 bytes, three TABs and a CR LF, 9 in total.
  EXPECT_EQ(Builder(eDWL_TMT).Line().size(), 9u);
  EXPECT_EQ(Builder(eDWL_LCK).Line().size(), 8u);
  EXPECT_EQ(Builder(eDWL_PLU).Fields().size(), 147u);
}

// One value into one field: stored as `stored`, or refused with `message`.
struct SetCase {
  int code;
  int field;
  // A std::string cannot stand for a null pointer, so null texts have a test of their own.
  std::string text;
  bool stored;
  std::string expected;  // the field's text, or the message
};

// An ASSERT failing in here returns from this helper only: the remaining cases of the list are
// skipped, but the calling test goes on.
void CheckSetCases(const std::vector<SetCase>& cases) {
  for (const SetCase& c : cases) {
    // Some texts are well over a hundred bytes long, so the trace shows the first 40.
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " field " << c.field << " text '"
                                      << c.text.substr(0, 40) << "'");
    // A second builder of the same code supplies the defaults that a refused value must leave in
    // place.
    const std::vector<std::string> before = Builder(c.code).Fields();
    Builder record(c.code);
    ASSERT_EQ(record.Set(c.field, c.text), c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(record.Message(), "");
      EXPECT_EQ(record.Field(c.field), c.expected);
    } else {
      EXPECT_EQ(record.Message(), c.expected);
      // All fields are compared, so a refused value that landed in a neighbouring field would be
      // noticed too.
      EXPECT_EQ(record.Fields(), before);
    }
  }
}

// The limit in the message is a maximum only. Field 9 stops at 99 but takes -5 and even the
// smallest 32-bit number.
TEST(RecordBuilder, IntegerFieldsAtTheirLimits) {
  const std::string hundredDigits = Repeat("9", 100);
  // Numbers are stored in their shortest form: "007" becomes "7", "-0" and an empty text become
  // "0", and "+7" loses its sign. Spaces and line ends are refused, not trimmed. Leading zeros do
  // not count towards an overflow, so a hundred zeros before "42" still give 42.
  CheckSetCases({
      {eDWL_PLU, 2, "00123", true, "123"},
      {eDWL_PLU, 2, "99999999", true, "99999999"},
      {eDWL_PLU, 2, "100000000", false, kRange + "99999999"},
      {eDWL_PLU, 9, "99", true, "99"},
      {eDWL_PLU, 9, "100", false, kRange + "99"},
      {eDWL_PLU, 9, "-5", true, "-5"},
      {eDWL_PLU, 9, "007", true, "7"},
      {eDWL_PLU, 9, "", true, "0"},
      {eDWL_PLU, 9, "-0", true, "0"},
      {eDWL_PLU, 9, "+7", true, "7"},
      {eDWL_PLU, 9, "-2147483648", true, "-2147483648"},
      {eDWL_PLU, 9, "1.0", false, kIntegerFormat},
      {eDWL_PLU, 9, "1a", false, kIntegerFormat},
      {eDWL_PLU, 9, " 12", false, kIntegerFormat},
      {eDWL_PLU, 9, "12\r\n", false, kIntegerFormat},
      {eDWL_PLU, 24, "1", true, "1"},
      {eDWL_PLU, 24, "2", false, kRange + "1"},
      {eDWL_PLU, 5, "99", true, "99"},
      {eDWL_TIM, 3, "12", true, "12"},
      {eDWL_TIM, 3, "13", false, kRange + "12"},
      {eDWL_BAR, 6, "2147483647", true, "2147483647"},
      {eDWL_BAR, 7, "-2147483648", true, "-2147483648"},
      // Beyond 32 bits a number is refused as one of the wrong form.
      {eDWL_BAR, 6, "2147483648", false, kIntegerFormat},
      {eDWL_BAR, 6, "-2147483649", false, kIntegerFormat},
      {eDWL_BAR, 6, hundredDigits, false, kIntegerFormat},
      {eDWL_BAR, 6, "-" + hundredDigits, false, kIntegerFormat},
      {eDWL_BAR, 6, Repeat("0", 100) + "42", true, "42"},
  });
}

TEST(RecordBuilder, DecimalFields) {
  // Zeros at the end of the decimals are dropped, so "12.50" becomes "125,1". Unlike a whole
  // number, a decimal keeps the sign of a negative zero. At the limit, 125 ones and ",0" make 127
  // characters. After "0.", the leading zero vanishes and 123 ones with ",123" make 127 again, so
  // one more digit is refused in both forms.
  CheckSetCases({
      {eDWL_PLU, 6, "12.50", true, "125,1"},
      {eDWL_PLU, 6, "-3", true, "-3,0"},
      {eDWL_PLU, 7, "0.05", true, "5,2"},
      {eDWL_PLU, 147, "1.5", true, "15,1"},
      {eDWL_PLU, 8, "", true, "0,0"},
      {eDWL_UNT, 5, "-0.0", true, "-0,0"},
      {eDWL_PLU, 6, "12,5", false, kDecimalFormat},
      {eDWL_PLU, 6, "1.2.3", false, kDecimalFormat},
      {eDWL_PLU, 6, " 1.5", false, kDecimalFormat},
      // The scaled text may take 127 characters, no more.
      {eDWL_PWT, 2, Repeat("1", 125), true, Repeat("1", 125) + ",0"},
      {eDWL_PWT, 2, Repeat("1", 126), false, kDecimalFormat},
      {eDWL_PWT, 2, "0." + Repeat("1", 123), true, Repeat("1", 123) + ",123"},
      {eDWL_PWT, 2, "0." + Repeat("1", 124), false, kDecimalFormat},
  });
}

TEST(RecordBuilder, TextFieldsCountBytes) {
  std::string allBytes;  // every byte but NUL, TAB, CR and LF
  for (int b = 1; b <= 190; ++b) {
    // Of the 190 values three are left out, which leaves 187 bytes and fits the 190 that field 3
    // of TMT allows.
    if (b != '\t' && b != '\r' && b != '\n') allBytes += static_cast<char>(b);
  }
  const std::string twoByte = "\xD6\xD0";  // one character of a two-byte encoding
  // Limits count bytes, not characters: ten two-byte characters and an "a" fill the 21 bytes of
  // field 4, while eleven such characters need 22 and are refused.
  CheckSetCases({
      {eDWL_PLU, 4, Repeat("a", 21), true, Repeat("a", 21)},
      {eDWL_PLU, 4, Repeat("a", 22), false, kTooLong + "21"},
      {eDWL_PLU, 4, Repeat(twoByte, 10) + "a", true, Repeat(twoByte, 10) + "a"},
      {eDWL_PLU, 4, Repeat(twoByte, 11), false, kTooLong + "21"},
      {eDWL_PLU, 16, Repeat("b", 36), false, kTooLong + "35"},
      {eDWL_VIP, 10, "A", true, "A"},
      {eDWL_VIP, 11, "AB", false, kTooLong + "1"},
      {eDWL_BAR, 8, Repeat("c", 193), false, kTooLong + "192"},
      {eDWL_TMT, 3, Repeat("\xFF", 191), false, kTooLong + "190"},
  });
  // Every other byte is stored unchanged, in text fields and text messages.
  Builder record(eDWL_TMT);
  ASSERT_EQ(record.Set(3, allBytes), 1);
  // The whole line is compared, so a byte changed while the record is formatted would show as
  // well.
  EXPECT_EQ(record.Line(), "TMT\t0\t" + allBytes + "\t\r\n");
  Builder plu(eDWL_PLU);
  // Field 17 belongs to a group of text messages, which is checked by other rules than a plain
  // text field.
  ASSERT_EQ(plu.Set(17, allBytes), 1);
  EXPECT_EQ(plu.Field(17), allBytes);
}

// A TAB would end the field early and a CR or LF the record line: a text
// holding one would split its record or add one the host never built. It is
// refused, naming the field and the byte, and the field keeps its text (a
// text message too, and its group's count with it).
TEST(RecordBuilder, TextsThatWouldBreakTheLineAreRefused) {
  // The field number and the name of the byte complete the message, as in "4, byte 0x0A (LF)".
  const std::string kBreaking =
      "The parameter transfer data holds a byte that would break the record line: field ";
  struct Case {
    int code;
    int field;
    std::string text;
    std::string message;
  };
  // The message names the first breaking byte in the text: "x", CR, LF and a later TAB report the
  // CR.
  const Case cases[] = {
      {eDWL_PLU, 4, "Red\nPears", kBreaking + "4, byte 0x0A (LF)"},
      {eDWL_PLU, 4, "x\r\nPLU\t9\t0\tEVIL", kBreaking + "4, byte 0x0D (CR)"},
      {eDWL_TMT, 3, "a\tb", kBreaking + "3, byte 0x09 (TAB)"},
      {eDWL_BAR, 8, "\t", kBreaking + "8, byte 0x09 (TAB)"},
      {eDWL_VIP, 10, "\n", kBreaking + "10, byte 0x0A (LF)"},
      {eDWL_PLU, 17, "line one\r\nline two", kBreaking + "17, byte 0x0D (CR)"},  // messages
      {eDWL_PLU, 92, "ends\n", kBreaking + "92, byte 0x0A (LF)"},
      {eDWL_PLU, 122, "\tstarts", kBreaking + "122, byte 0x09 (TAB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Builder record(c.code);
    // A text stored first shows that the refused one neither replaces nor empties the field. The
    // default alone would not tell, as it is empty already.
    ASSERT_EQ(record.Set(c.field, "k"), 1);
    const std::string before = record.Line();
    EXPECT_EQ(record.Set(c.field, c.text), 0);
    EXPECT_EQ(record.Message(), c.message);
    EXPECT_EQ(record.Line(), before);
  }
  // The refused message left its group's count as it was: the group's whole
  // limit is still there for the field's own replacement.
  Builder record(eDWL_PLU);
  // The group of field 17 may hold 706 bytes in total, so 6 are left after this text.
  ASSERT_EQ(record.Set(17, Repeat("a", 700)), 1);
  EXPECT_EQ(record.Set(17, Repeat("b", 700) + "\n"), 0);
  EXPECT_EQ(record.Set(18, Repeat("c", 6)), 1);
  // With 700 bytes still counted for field 17, six more fit exactly and a seventh is refused. Had
  // the refused text set the count to zero, this would pass.
  EXPECT_EQ(record.Set(18, Repeat("c", 7)), 0);
  // The number and time setters already take no such byte: nothing gets in
  // through a discount or an activity rule either.
  EXPECT_EQ(VAKData_SetDiscountToPLU(record.get(), 1, "1.5\n", 1, "2"), 0);
  // The lower bound is good here, so the call gets as far as the upper one and refuses its TAB.
  EXPECT_EQ(VAKData_SetDiscountToPLU(record.get(), 1, "1.5", 1, "\t2"), 0);
  // A time may have spaces around it, but not a CR.
  EXPECT_EQ(VAKData_SetActivityRuleToPLU(record.get(), 1, 2, 0, "1200\r", "0800", "1"), 0);
  EXPECT_EQ(VAKData_SetActivityRuleToPLU(record.get(), 1, 0, 0, "2", "1", "1\r\n"), 0);
  // The first LF is the last byte of the line, so no field holds one.
  EXPECT_EQ(record.Line().find_first_of('\n'), record.Line().size() - 1);
}

// Field 1 has a message of its own, and the other numbers outside the record share one. The record
// ends at 147 for PLU and at 2 for LCK, so 148 and 3 are the first numbers beyond. The extreme
// values would expose a check that overflows when it subtracts from the index.
TEST(RecordBuilder, FieldNumbersOutsideTheRecord) {
  CheckSetCases({
      {eDWL_PLU, 1, "PLU", false, kTagIndex},
      {eDWL_PLU, 0, "1", false, kIndexBeyond},
      {eDWL_PLU, 148, "1", false, kIndexBeyond},
      {eDWL_PLU, -1, "1", false, kIndexBeyond},
      {eDWL_PLU, INT_MIN, "1", false, kIndexBeyond},
      {eDWL_PLU, INT_MAX, "1", false, kIndexBeyond},
      {eDWL_LCK, 3, "1", false, kIndexBeyond},
      {eDWL_LCK, 1, "1", false, kTagIndex},
  });
}

TEST(RecordBuilder, NullTextIsRefusedAndChangesNothing) {
  struct Case {
    int code;
    int field;
    std::string message;
  };
  // The message depends on the kind of field: number fields report a null as a wrong format, while
  // both kinds of text field name the null itself.
  const Case cases[] = {
      {eDWL_PLU, 2, kIntegerFormat},  // integer
      {eDWL_PLU, 6, kDecimalFormat},  // decimal
      {eDWL_PLU, 4, kNullText},       // text
      {eDWL_PLU, 17, kNullText},      // text message: not emptied
  };
  for (const Case& c : cases) {
    Builder record(c.code);
    // "7" is valid for all four fields, so each one holds something other than its default before
    // the null arrives.
    ASSERT_EQ(record.Set(c.field, "7"), 1);
    const std::vector<std::string> before = record.Fields();
    EXPECT_EQ(VAKData_SetItem(record.get(), c.field, nullptr), 0) << c.field;
    EXPECT_EQ(record.Message(), c.message) << c.field;
    EXPECT_EQ(record.Fields(), before) << c.field;
  }
}

// The three groups of text messages, each with one limit for its fields.
struct Group {
  int first;
  int last;
  int limit;
  // The number of bytes above the limit follows, then " bytes.".
  std::string message;
};
// The limit covers the whole group, not one field: the 7 fields of the first group share 706
// bytes, and the 13 and 20 fields of the others share 666 each.
const Group kGroups[] = {
    {17, 23, 706,
     "The length of the passed in string is too long. Exceeded the total length of text messages "
     "1 to 7 by "},
    {80, 92, 666,
     "The length of the passed in string is too long. Exceeded the total length of text messages "
     "8 to 20 by "},
    {103, 122, 666,
     "The length of the passed in string is too long. Exceeded the total length of text messages "
     "21 to 40 by "},
};

TEST(RecordBuilder, TextMessageGroupsShareOneLimit) {
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.first);
    Builder record(eDWL_PLU);
    // All but the last field of the group filled up to limit - 6 bytes.
    const int others = g.last - g.first;
    // Whole division can leave a remainder, which the next line gives to the first field. In the
    // first group 700 / 6 is 116, so five fields take 580 bytes and the first one 120.
    const int each = (g.limit - 6) / others;
    const int rest = (g.limit - 6) - each * (others - 1);
    for (int f = g.first; f < g.last; ++f) {
      ASSERT_EQ(record.Set(f, Repeat("m", f == g.first ? rest : each)), 1) << f;
    }
    // These 6 bytes fill the group exactly to its limit, which must still pass.
    ASSERT_EQ(record.Set(g.last, "123456"), 1);
    EXPECT_EQ(record.Field(g.last), "123456");
    ASSERT_EQ(record.Set(g.last, "x"), 1);  // a shorter replacement
    // One byte more than the space left. Unlike a null or a breaking byte, a message that is too
    // long costs the field its old text, here the "x".
    EXPECT_EQ(record.Set(g.last, "1234567"), 0);
    EXPECT_EQ(record.Message(), g.message + "1 bytes.");
    EXPECT_EQ(record.Field(g.last), "") << "a refused message empties its field";
    EXPECT_EQ(record.Field(g.first), Repeat("m", rest)) << "other fields keep their texts";
    // The field's own old text does not count.
    ASSERT_EQ(record.Set(g.first, Repeat("n", rest + 6)), 1);
    // Two-byte characters count two.
    EXPECT_EQ(record.Set(g.last, "\xD6\xD0"), 0);
    // The first field has just taken the 6 bytes that the emptied last field gave up, so the group
    // is full and the excess equals the whole new text.
    EXPECT_EQ(record.Message(), g.message + "2 bytes.");
  }
}

TEST(RecordBuilder, TextMessageExcessAndOneMessageAlone) {
  Builder record(eDWL_PLU);
  ASSERT_EQ(record.Set(18, Repeat("a", 700)), 1);
  ASSERT_EQ(record.Set(17, "x"), 1);
  // Field 18 holds 700 bytes, so 10 more make 710, which is 4 over 706. Counting the old "x" as
  // well would report 5.
  EXPECT_EQ(record.Set(17, Repeat("b", 10)), 0);
  EXPECT_EQ(record.Message(), kGroups[0].message + "4 bytes.");
  EXPECT_EQ(record.Field(17), "");
  EXPECT_EQ(record.Field(18), Repeat("a", 700));

  Builder alone(eDWL_PLU);
  ASSERT_EQ(alone.Set(17, Repeat("a", 700)), 1);
  // A single message may use the limit of its whole group. The 700 bytes it replaces are not added
  // to the 706.
  EXPECT_EQ(alone.Set(17, Repeat("c", 706)), 1);
  EXPECT_EQ(alone.Field(17), Repeat("c", 706));
  // The first group is full at this point, yet the second reports an excess of just 667 - 666 = 1,
  // because each group keeps its own count.
  EXPECT_EQ(alone.Set(80, Repeat("d", 667)), 0);
  EXPECT_EQ(alone.Message(), kGroups[1].message + "1 bytes.");
  // A huge text: the excess is counted, not wrapped.
  EXPECT_EQ(alone.Set(103, Repeat("e", 100000)), 0);
  // 100000 - 666 = 99334.
  EXPECT_EQ(alone.Message(), kGroups[2].message + "99334 bytes.");
}

TEST(RecordBuilder, StatesNoTypeUnsupportedTyped) {
  struct Case {
    int code;
    int resetResult;
    std::string resetMessage;
    std::string setMessage;  // after a refused SetItem (empty: set passes)
    std::string line;
  };
  // A reset that fails still takes the old type away: after code 0 the record has no type, and
  // after a code without a layout it is unsupported. The two differ in their message and in their
  // line, which is "(null)" in the first state and a bare CR LF in the second.
  const Case cases[] = {
      {0, 0, kNullType, kNullType, "(null)"},
      {30, 0, kUnsupported, kUnsupported, "\r\n"},
      {eDWL_INF, 0, kUnsupported, kUnsupported, "\r\n"},
      {eDWL_LAB, 0, kUnsupported, kUnsupported, "\r\n"},
      {eDWL_ORP, 0, kUnsupported, kUnsupported, "\r\n"},
      {22, 0, kUnsupported, kUnsupported, "\r\n"},
      {-1, 0, kUnsupported, kUnsupported, "\r\n"},
      {-2, 0, kUnsupported, kUnsupported, "\r\n"},
      {INT_MIN, 0, kUnsupported, kUnsupported, "\r\n"},
      {eDWL_LCK, 1, "", "", "LCK\t5\t\r\n"},
      {eEND_LCK, 1, "", "", "LCK\t5\t\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Builder record(eDWL_TMT);
    // The record starts as a working TMT with a value in field 2, so anything left over from it
    // would show in the line afterwards.
    ASSERT_EQ(record.Set(2, "5"), 1);
    EXPECT_EQ(VAKData_ResetType(record.get(), c.code), c.resetResult);
    // The message is read before the next SetItem and before Line(), as either of them may replace
    // it.
    EXPECT_EQ(record.Message(), c.resetMessage);
    const int set = record.Set(2, "5");
    EXPECT_EQ(set, c.setMessage.empty() ? 1 : 0);
    if (!c.setMessage.empty()) {
      EXPECT_EQ(record.Message(), c.setMessage);
    }
    EXPECT_EQ(record.Line(), c.line);
    if (c.line == "(null)") {
      EXPECT_EQ(record.Message(), kNullType);
    }
  }
}

TEST(RecordBuilder, CreationWithTheCodesOfACategory) {
  // These codes are 30 apart and leave 2 when divided by 30, so they all select PLU.
  for (int code : {2, 32, 62, 92, 122, 152}) {
    Builder record(code);
    EXPECT_EQ(record.Message(), "") << code;
    EXPECT_EQ(record.Line().substr(0, 4), "PLU\t") << code;
  }
  // Creation takes code % 30 first: a multiple of 30 gives no type, where a
  // reset with it gives the unsupported state.
  for (int code : {0, 30, 60, -30}) {
    Builder record(code);
    EXPECT_EQ(record.Message(), kNullType) << code;
    EXPECT_EQ(record.Set(2, "1"), 0);
    EXPECT_EQ(record.Message(), kNullType);
    // Without a type there is no line at all: the result is a null pointer, which a caller must
    // check before using it as a string.
    EXPECT_EQ(VAKData_Format(record.get()), nullptr);
    EXPECT_EQ(record.Message(), kNullType);
  }
  Builder unsupported(eDWL_LOG);
  EXPECT_EQ(unsupported.Message(), kUnsupported);
  // An unsupported record does format, but to an empty line.
  EXPECT_EQ(unsupported.Line(), "\r\n");
}

TEST(RecordBuilder, ResetRestoresTheDefaults) {
  Builder record(eDWL_PLU);
  ASSERT_EQ(record.Set(2, "42"), 1);
  ASSERT_EQ(record.Set(4, "name"), 1);
  ASSERT_EQ(record.Set(17, "message"), 1);
  // A reset to the type the record already has is not skipped: it clears the number, the name and
  // the text message.
  ASSERT_EQ(VAKData_ResetType(record.get(), eDWL_PLU), 1);
  EXPECT_EQ(record.Line(), DefaultPluLine());
  ASSERT_EQ(VAKData_ResetType(record.get(), eDWL_TIM), 1);
  // Going from 147 fields to 7 must leave none of the longer record behind.
  EXPECT_EQ(record.Line(), LineOf({"TIM", "21", "8", "8", "8", "8", "8"}));
}

TEST(RecordBuilder, FormatAndMessageShareOneText) {
  Builder record(eDWL_LCK);
  EXPECT_EQ(record.Set(2, "10"), 0);
  EXPECT_EQ(record.Message(), kRange + "9");
  EXPECT_EQ(record.Set(2, "3"), 1);
  // A message can therefore be older than the last call. Whether a call failed is told by its
  // result, not by the message.
  EXPECT_EQ(record.Message(), kRange + "9") << "a success leaves the message";

  const char* first = VAKData_Format(record.get());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "LCK\t3\t\r\n");
  const char* second = VAKData_Format(record.get());
  EXPECT_STREQ(second, "LCK\t3\t\r\n");
  // The pointers are equal, not just the texts: formatting overwrites the last message with the
  // line. A caller who needs the message must read it before formatting.
  EXPECT_EQ(VAKData_GetLastError(record.get()), second);
  EXPECT_STREQ(VAKData_GetLastError(record.get()), "LCK\t3\t\r\n");

  EXPECT_EQ(record.Set(2, "x"), 0);
  // The next failure replaces the formatted line in the same way.
  EXPECT_EQ(record.Message(), kIntegerFormat);
  EXPECT_EQ(VAKData_ResetType(record.get(), eDWL_LCK), 1);
  EXPECT_EQ(record.Message(), kIntegerFormat) << "a successful reset leaves the message";
}

// With a null handle there is no object to hold a message, so the result is all a caller gets: 0
// or a null pointer. The two releases at the end pass if they simply return.
TEST(RecordBuilder, NullHandles) {
  EXPECT_EQ(VAKData_ResetType(nullptr, eDWL_PLU), 0);
  EXPECT_EQ(VAKData_SetItem(nullptr, 2, "1"), 0);
  EXPECT_EQ(VAKData_SetDiscountToPLU(nullptr, 0, "1", 0, "1"), 0);
  EXPECT_EQ(VAKData_SetActivityRuleToPLU(nullptr, 1, 0, 0, "1", "1", "1"), 0);
  EXPECT_EQ(VAKData_Format(nullptr), nullptr);
  EXPECT_EQ(VAKData_GetLastError(nullptr), nullptr);
  Destroy_VAKData(nullptr);
  Destroy_VAKDataPack(nullptr);
}

TEST(RecordBuilder, EitherReleaseNameReleasesEitherObject) {
  // Objects holding heap memory, so that the leak checker of the sanitizer
  // build sees a release that misses anything.
  VAKData* record = Create_VAKData(eDWL_PLU);
  // 21 bytes is the longest text that field 4 takes.
  ASSERT_EQ(VAKData_SetItem(record, 4, Repeat("n", 21).c_str()), 1);
  ASSERT_EQ(VAKData_SetItem(record, 17, Repeat("m", 700).c_str()), 1);
  VAKDataPack* pack = Create_VAKDataPack(eDWL_PLU);
  ASSERT_EQ(VAKDataPack_Push(pack, record), 1);
  // The same record is pushed twice and then released before the pack, so releasing the pack must
  // not depend on the record still being there.
  ASSERT_EQ(VAKDataPack_Push(pack, record), 1);
  // The handles are cast to each other's type on purpose: neither the function's name nor the
  // pointer's type says which kind of object arrives, and the release has to cope with both.
  Destroy_VAKDataPack(reinterpret_cast<VAKDataPack*>(record));
  Destroy_VAKData(reinterpret_cast<VAKData*>(pack));
}

#if defined(_WIN32)
TEST(RecordBuilder, OneReleaseEntryUnderFourNames) {
  // GetModuleHandleA finds only a module that is already loaded, so the test looks at the library
  // it is running with and does not load another copy.
  HMODULE dll = GetModuleHandleA("YOTSYNC.dll");
  ASSERT_NE(dll, nullptr);
  FARPROC entry = GetProcAddress(dll, "Destroy_VAKData");
  ASSERT_NE(entry, nullptr);
  // The names with an underscore and "@4" are the 32-bit stdcall spelling, where 4 is the size of
  // the arguments in bytes: one pointer.
  for (const char* name : {"_Destroy_VAKData@4", "Destroy_VAKDataPack", "_Destroy_VAKDataPack@4"}) {
    // Equal addresses show that the names lead to one function, not to copies that could come to
    // differ.
    EXPECT_EQ(GetProcAddress(dll, name), entry) << name;
  }
}
#endif

}  // namespace
}  // namespace yot::test
