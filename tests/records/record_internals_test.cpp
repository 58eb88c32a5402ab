// The parts of the builder and the pack that no exported function reaches on
// its own: the key read from field 2 (beyond what an integer field can hold),
// the field accessors the pack uses, the setters called directly with
// numbers outside the record, and the two refusing setters.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "records/record_layouts.h"
#include "records/record_builder.h"
#include "records/data_pack.h"
#include "yotsync.h"

namespace {

TEST(RecordInternals, LeadingKey) {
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
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {std::string(100, '9'), INT32_MAX},
      {"-" + std::string(100, '9'), INT32_MIN},
      {std::string(100, '0') + "12", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(yot::LeadingKey(c.text), c.key) << c.text;
}

TEST(RecordInternals, LayoutsOfTheSupportedCategoriesOnly) {
  const int fieldCounts[30] = {0,  0, 147, 3, 3, 4, 5, 4, 4, 8, 2, 0, 0, 3, 0,
                               15, 7, 0,   4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int category = 0; category < 30; ++category) {
    const yot::RecordLayout* layout = yot::FindLayout(category);
    EXPECT_EQ(layout != nullptr ? layout->fieldCount : 0, fieldCounts[category]) << category;
  }
  for (int category : {-1, -28, 30, 152, INT_MIN, INT_MAX}) {
    EXPECT_EQ(yot::FindLayout(category), nullptr) << category;
  }
}

TEST(RecordInternals, FieldAccessors) {
  yot::VAKData record(eDWL_LCK);
  ASSERT_TRUE(record.SetItem(2, "7"));
  const char* text = nullptr;
  EXPECT_FALSE(record.GetItemText(2, nullptr));
  EXPECT_EQ(std::string(record.GetLastError()), "") << "a null receiver sets no message";
  ASSERT_TRUE(record.GetItemText(2, &text));
  EXPECT_STREQ(text, "7");
  EXPECT_FALSE(record.GetItemText(1, &text));
  EXPECT_EQ(std::string(record.GetLastError()).substr(0, 45),
            "The index number with operation less than 2 i");
  EXPECT_FALSE(record.GetItemText(3, &text));
  EXPECT_STREQ(record.GetLastError(),
               "The index number exceeds the maximum number of current data members");

  std::string copy = "old";
  EXPECT_TRUE(record.CopyItemText(2, copy));
  EXPECT_EQ(copy, "7");
  EXPECT_FALSE(record.CopyItemText(3, copy));
  EXPECT_EQ(copy, "0");
  EXPECT_EQ(record.GetType(), 10);

  yot::VAKData noType(0);
  EXPECT_FALSE(noType.GetItemText(2, &text));
  EXPECT_EQ(noType.GetType(), 0);
  yot::VAKData unsupported(eDWL_LOG);
  EXPECT_EQ(unsupported.GetType(), -1);
}

TEST(RecordInternals, SettersCalledDirectlyStayInsideTheRecord) {
  yot::VAKData record(eDWL_LCK);
  const std::string beyond = "The index number exceeds the maximum number of current data members";
  for (int index : {0, 3, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(record.SetTextItem(index, "x", 0)) << index;
    EXPECT_EQ(record.GetLastError(), beyond);
    EXPECT_FALSE(record.SetIntegerItem(index, "1", 9)) << index;
    EXPECT_FALSE(record.SetDecimalItem(index, "1")) << index;
    EXPECT_FALSE(record.SetMessageItems1To7(index, "x", 706)) << index;
    EXPECT_EQ(record.GetLastError(), beyond);
  }
  // The tag is refused by the text setter too.
  EXPECT_FALSE(record.SetTextItem(1, "XXX", 0));
  EXPECT_STREQ(record.Format(), "LCK\t0\t\r\n");
  // A builder with no fields refuses every field.
  yot::VAKData noType(0);
  EXPECT_FALSE(noType.SetTextItem(2, "x", 0));
  EXPECT_FALSE(noType.SetMessageItems21To40(110, "x", 666));
  // Limit 0 means no limit for a text, also beyond the room the layout
  // gives the field; the text survives resets to larger layouts.
  yot::VAKData tmt(eDWL_TMT);
  const std::string long1000(1000, 'a');
  ASSERT_TRUE(tmt.SetTextItem(3, long1000.c_str(), 0));
  EXPECT_EQ(std::string(tmt.Format()), "TMT\t0\t" + long1000 + "\t\r\n");
  ASSERT_TRUE(tmt.ResetType(eDWL_PLU));
  ASSERT_TRUE(tmt.SetTextItem(147, long1000.c_str(), 0));
  ASSERT_TRUE(tmt.SetTextItem(4, "short", 0));
  const char* text = nullptr;
  ASSERT_TRUE(tmt.GetItemText(147, &text));
  EXPECT_EQ(std::string(text), long1000);
  ASSERT_TRUE(tmt.GetItemText(4, &text));
  EXPECT_STREQ(text, "short");
}

TEST(RecordInternals, ATextMayComeFromTheBuilderItself) {
  yot::VAKData record(eDWL_PLU);
  const char* text = nullptr;
  for (const std::string& value : {std::string("abcdefghijklmnopqrstu"), std::string("abcdef"),
                                   std::string("abcdefghijk")}) {
    ASSERT_TRUE(record.SetItem(4, value.c_str()));
    ASSERT_TRUE(record.GetItemText(4, &text));
    ASSERT_TRUE(record.SetItem(4, text + 1));
    ASSERT_TRUE(record.GetItemText(4, &text));
    EXPECT_EQ(std::string(text), value.substr(1));
    ASSERT_TRUE(record.SetItem(4, text));
    EXPECT_EQ(std::string(text), value.substr(1));
  }
}

// The decimal setter writes its scaled text into the field's own slot: a
// text read from that slot converts as from anywhere else, also when its
// scaled form is longer than it. A field with less room than a scaled text
// may need gets the text made aside.
TEST(RecordInternals, ADecimalMayComeFromItsOwnField) {
  struct Case {
    const char* stored;
    std::size_t skip;
    const char* scaled;
  };
  const Case cases[] = {
      {"-007.50", 0, "-75,1"}, {"-007.50", 1, "75,1"}, {"12345", 0, "12345,0"},
      {".0050", 0, "5,3"},     {"0.125", 0, "125,3"},  {"-0.000", 0, "-0,0"},
  };
  yot::VAKData record(eDWL_PLU);
  const char* text = nullptr;
  for (const Case& c : cases) {
    ASSERT_TRUE(record.SetTextItem(6, c.stored, 0));
    ASSERT_TRUE(record.GetItemText(6, &text));
    ASSERT_TRUE(record.SetDecimalItem(6, text + c.skip)) << c.stored;
    ASSERT_TRUE(record.GetItemText(6, &text));
    EXPECT_STREQ(text, c.scaled) << c.stored;
  }
  // Field 4 is a text of at most 21 bytes.
  ASSERT_TRUE(record.SetTextItem(4, "0012.5", 0));
  ASSERT_TRUE(record.GetItemText(4, &text));
  ASSERT_TRUE(record.SetDecimalItem(4, text));
  ASSERT_TRUE(record.GetItemText(4, &text));
  EXPECT_STREQ(text, "125,1");
  const std::string longDecimal = "1." + std::string(30, '5');
  ASSERT_TRUE(record.SetDecimalItem(4, longDecimal.c_str()));
  ASSERT_TRUE(record.GetItemText(4, &text));
  EXPECT_EQ(std::string(text), "1" + std::string(30, '5') + ",30");
}

// Through SetItem a whole number is written as it is read, beside the
// field's text: the field's own text (or its tail) converts as any other,
// and a refused value leaves the field as it was.
TEST(RecordInternals, SetItemNumbersMayComeFromTheirOwnField) {
  struct Step {
    int field;
    const char* text;  // null: the field's own text, after `skip` bytes
    std::size_t skip;
    bool stored;
    const char* after;
  };
  // A scaled text of more than half its slot, then short ones again.
  const std::string longDecimal = "1." + std::string(70, '5');
  const std::string longScaled = "1" + std::string(70, '5') + ",70";
  const std::string longRefused = "1." + std::string(100, '5') + "x";
  const Step steps[] = {
      {2, "00123", 0, true, "123"},  {2, nullptr, 0, true, "123"},   {2, nullptr, 1, true, "23"},
      {2, "12x", 0, false, "23"},    {2, "-0", 0, true, "0"},         {2, "-0042", 0, true, "-42"},
      {2, nullptr, 0, true, "-42"},  {2, nullptr, 1, true, "42"},     {2, "12345678901", 0, false, "42"},
      {5, "99", 0, true, "99"},      {5, "100", 0, false, "99"},      {5, nullptr, 0, true, "99"},
      {6, "12.50", 0, true, "125,1"}, {6, nullptr, 0, false, "125,1"}, {6, "0.50", 0, true, "5,1"},
      {6, longDecimal.c_str(), 0, true, longScaled.c_str()},
      {6, "12.5", 0, true, "125,1"},  {6, "7x", 0, false, "125,1"},
      {6, longRefused.c_str(), 0, false, "125,1"},
      {6, longDecimal.c_str(), 0, true, longScaled.c_str()},
      {6, longRefused.c_str(), 0, false, longScaled.c_str()},
      {6, "3.25", 0, true, "325,2"},
  };
  yot::VAKData record(eDWL_PLU);
  for (const Step& step : steps) {
    const char* text = step.text;
    if (text == nullptr) {
      ASSERT_TRUE(record.GetItemText(step.field, &text));
      text += step.skip;
    }
    EXPECT_EQ(record.SetItem(step.field, text), step.stored) << step.after;
    ASSERT_TRUE(record.GetItemText(step.field, &text));
    EXPECT_STREQ(text, step.after);
  }
  // A decimal stored as it came, converted from its own slot.
  const char* text = nullptr;
  ASSERT_TRUE(record.SetTextItem(6, "0012.50", 0));
  ASSERT_TRUE(record.GetItemText(6, &text));
  ASSERT_TRUE(record.SetItem(6, text + 2));
  ASSERT_TRUE(record.GetItemText(6, &text));
  EXPECT_STREQ(text, "125,1");
}

TEST(RecordInternals, RefusingSettersStoreNothing) {
  yot::VAKData record(eDWL_PLU);
  const std::string line = record.Format();
  EXPECT_FALSE(record.RefuseDiscountItem(34, "1", 0));
  EXPECT_STREQ(record.GetLastError(),
               "This interface does not support setting discount data. Please call the "
               "SetDiscountToPLU() function");
  EXPECT_FALSE(record.RefuseActivityRuleItem(38, "1", 0));
  EXPECT_STREQ(record.GetLastError(),
               "This interface does not support setting activity rule data. Please call "
               "SetActivityRuleToPLU() function");
  EXPECT_EQ(record.Format(), line);
}

}  // namespace
