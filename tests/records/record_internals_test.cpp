// The parts of the builder and the pack that no exported function reaches on
// its own: the field accessors the pack uses, and numbers set from the
// field's own text. (The sort key itself is tested with the codes.)
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "records/data_pack.h"
#include "records/record_builder.h"
#include "records/record_layouts.h"
#include "yotsync.h"

namespace yot::test {
namespace {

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
  yot::RecordBuilder record(eDWL_LCK);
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

  yot::RecordBuilder noType(0);
  EXPECT_FALSE(noType.GetItemText(2, &text));
  EXPECT_EQ(noType.GetType(), 0);
  yot::RecordBuilder unsupported(eDWL_LOG);
  EXPECT_EQ(unsupported.GetType(), -1);
}

TEST(RecordInternals, ATextMayComeFromTheBuilderItself) {
  yot::RecordBuilder record(eDWL_PLU);
  const char* text = nullptr;
  for (const std::string& value :
       {std::string("abcdefghijklmnopqrstu"), std::string("abcdef"), std::string("abcdefghijk")}) {
    ASSERT_TRUE(record.SetItem(4, value.c_str()));
    ASSERT_TRUE(record.GetItemText(4, &text));
    ASSERT_TRUE(record.SetItem(4, text + 1));
    ASSERT_TRUE(record.GetItemText(4, &text));
    EXPECT_EQ(std::string(text), value.substr(1));
    ASSERT_TRUE(record.SetItem(4, text));
    EXPECT_EQ(std::string(text), value.substr(1));
  }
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
      {2, "00123", 0, true, "123"},
      {2, nullptr, 0, true, "123"},
      {2, nullptr, 1, true, "23"},
      {2, "12x", 0, false, "23"},
      {2, "-0", 0, true, "0"},
      {2, "-0042", 0, true, "-42"},
      {2, nullptr, 0, true, "-42"},
      {2, nullptr, 1, true, "42"},
      {2, "12345678901", 0, false, "42"},
      {5, "99", 0, true, "99"},
      {5, "100", 0, false, "99"},
      {5, nullptr, 0, true, "99"},
      {6, "12.50", 0, true, "125,1"},
      {6, nullptr, 0, false, "125,1"},
      {6, "0.50", 0, true, "5,1"},
      {6, longDecimal.c_str(), 0, true, longScaled.c_str()},
      {6, "12.5", 0, true, "125,1"},
      {6, "7x", 0, false, "125,1"},
      {6, longRefused.c_str(), 0, false, "125,1"},
      {6, longDecimal.c_str(), 0, true, longScaled.c_str()},
      {6, longRefused.c_str(), 0, false, longScaled.c_str()},
      {6, "3.25", 0, true, "325,2"},
  };
  yot::RecordBuilder record(eDWL_PLU);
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
}

}  // namespace
}  // namespace yot::test
