// The PLU discount and activity-rule operations through the exported
// functions: what each stores, each message, and which fields a failing call
// has already written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records_helpers.h"
#include "yotsync.h"

namespace yot::test {
namespace {

// The tests compare whole messages with EXPECT_EQ, so a changed space, quote or line break in the
// library's text fails them.
const std::string kNotPlu = "The currently set data class does not support calling this interface";
const std::string kDecimalFormat = "Data format error, format specification: \"0.0\" or \"-0.0\"";
// The two bound messages differ only in the parameter name after the CR LF. A discount and an
// activity rule of condition 0 or 1 share them.
const std::string kLowerBoundBad =
    kDecimalFormat + "\r\nParameter: lpszLowerBound setting value error";
const std::string kUpperBoundBad =
    kDecimalFormat + "\r\nParameter: lpszUpperBound setting value error";
// The text stops before the parameter number, which the cases append: "5" for the lower bound and
// "4" for the upper one. The numbers count the arguments after the record handle, so the rule is 1
// and the value is 6.
const std::string kTimePeriod =
    "The parameter text format is incorrect. Preferential conditions:time period; Text format "
    "requirements: \"HHMM.0\" (0.0~2359.0 or 0~2359).\r\nError source: parameter ";

// Fields first..last of the record's line.
std::vector<std::string> FieldRange(const Builder& record, int first, int last) {
  const std::vector<std::string> fields = record.Fields();
  // A line that is too short gives an empty list, so the comparison fails instead of reading past
  // the end.
  if (fields.size() < static_cast<std::size_t>(last)) return {};
  // Field numbers start at 1 and both ends are included: 34 to 37 becomes begin + 33 up to begin +
  // 37, four texts.
  return {fields.begin() + (first - 1), fields.begin() + last};
}

// The arguments of one activity-rule call, in the order of the parameters.
struct RuleCall {
  int rule;
  int condition;
  int option;
  // The upper bound comes before the lower one in the call, but the record stores the lower one
  // first. Swapping these two members would still compile and would exchange the bounds.
  const char* upper;
  const char* lower;
  const char* value;
};

// Null texts go through unchanged, so the cases can test them as well.
int Apply(const Builder& record, const RuleCall& call) {
  return VAKData_SetActivityRuleToPLU(record.get(), call.rule, call.condition, call.option,
                                      call.upper, call.lower, call.value);
}

// The codes stand for another category, a record without a type and an unsupported one. The PLU
// operations answer with the same message in these three states.
TEST(PluRules, BothRefusedOutsidePlu) {
  for (int code : {static_cast<int>(eDWL_TMT), 0, static_cast<int>(eDWL_INF)}) {
    Builder record(code);
    EXPECT_EQ(VAKData_SetDiscountToPLU(record.get(), 0, "1", 0, "1"), 0) << code;
    EXPECT_EQ(record.Message(), kNotPlu);
    EXPECT_EQ(VAKData_SetActivityRuleToPLU(record.get(), 1, 0, 0, "1", "1", "1"), 0) << code;
    EXPECT_EQ(record.Message(), kNotPlu);
  }
}

TEST(PluRules, Discount) {
  struct Case {
    unsigned lowerKind;
    const char* lower;
    unsigned upperKind;
    const char* upper;
    int result;
    std::string message;              // empty: success
    // The order is lower kind, upper kind, lower value, upper value: the two kinds stand together,
    // unlike in the call.
    std::vector<std::string> fields;  // 34, 35, 36, 37 afterwards
  };
  const std::vector<std::string> untouched = {"0", "0", "0,0", "0,0"};
  // The refused cases show the order of work: lower kind, lower value, upper kind, upper value,
  // with each part stored before the next is checked. With 1, "2", 3, "x" only the last step
  // fails, so the fields read 1, 3, "2,0" and the default "0,0". A decimal is stored as its
  // digits, a comma and the number of decimals: "-0.25" becomes "-25,2".
  const Case cases[] = {
      {0, "1.5", 3, "10", 1, "", {"0", "3", "15,1", "10,0"}},
      {3, "-0.25", 0, "0", 1, "", {"3", "0", "-25,2", "0,0"}},
      {4, "1", 0, "1", 0, "Parameter: dwLowerBound setting value error", untouched},
      {static_cast<unsigned>(-1), "1", 0, "1", 0, "Parameter: dwLowerBound setting value error",
       untouched},
      {2, "1,5", 0, "1", 0, kLowerBoundBad, {"2", "0", "0,0", "0,0"}},
      {2, nullptr, 0, "1", 0, kLowerBoundBad, {"2", "0", "0,0", "0,0"}},
      {1, "2", 4, "1", 0, "Parameter: dwUpperBound setting value error", {"1", "0", "2,0", "0,0"}},
      {1, "2", 3, "x", 0, kUpperBoundBad, {"1", "3", "2,0", "0,0"}},
      {1, "2", 3, nullptr, 0, kUpperBoundBad, {"1", "3", "2,0", "0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lowerKind << " " << (c.lower ? c.lower : "null") << " "
                                      << c.upperKind << " " << (c.upper ? c.upper : "null"));
    // A new record for each case, so the fields show what this one call wrote.
    Builder record(eDWL_PLU);
    EXPECT_EQ(VAKData_SetDiscountToPLU(record.get(), c.lowerKind, c.lower, c.upperKind, c.upper),
              c.result);
    EXPECT_EQ(record.Message(), c.message);
    EXPECT_EQ(FieldRange(record, 34, 37), c.fields);
  }
}

// Rules 1 to 4 lie side by side from field 38, five fields apart, so rule 3 starts at 38 + 2 * 5 =
// 48. Rules 5 and 6 start at 93 and 98.
TEST(PluRules, ActivityRuleStoresFiveFields) {
  struct Case {
    RuleCall call;
    int firstField;
    std::vector<std::string> fields;
  };
  // Condition 2 reads the bounds as times: "0800" is stored as "800,0", and "2359." or spaces
  // around "0000.0" are accepted. The option has an upper limit of 127, yet -1 passes. Bounds are
  // not put in order: rule 4 keeps a lower bound of 100 above an upper bound of 7.
  const Case cases[] = {
      {{5, 2, 127, "2359.0", "0800", "9.9"}, 93, {"2", "127", "800,0", "2359,0", "99,1"}},
      {{1, 0, 0, "100", "50.5", "5"}, 38, {"0", "0", "505,1", "100,0", "5,0"}},
      {{2, 1, -1, "-2", "-3.5", "0"}, 43, {"1", "-1", "-35,1", "-2,0", "0,0"}},
      {{3, 2, 7, "2359.", " 0000.0 ", "1"}, 48, {"2", "7", "0,0", "2359,0", "1,0"}},
      {{4, 2, 0, "7", "100", "0.5"}, 53, {"2", "0", "100,0", "7,0", "5,1"}},
      {{6, 0, 1, "1", "1", "1"}, 98, {"0", "1", "1,0", "1,0", "1,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.rule);
    Builder record(eDWL_PLU);
    EXPECT_EQ(Apply(record, c.call), 1);
    EXPECT_EQ(record.Message(), "");
    // The five fields are condition, option, lower bound, upper bound and value.
    EXPECT_EQ(FieldRange(record, c.firstField, c.firstField + 4), c.fields);
  }
}

// A failing call is not undone. The arguments are checked in the order rule, condition, option,
// lower, upper, value, and what passed before the failure stays stored.
TEST(PluRules, ActivityRuleFailures) {
  const std::vector<std::string> untouched = {"0", "0", "0,0", "0,0", "0,0"};
  struct Case {
    RuleCall call;
    std::string message;
    std::vector<std::string> fields;  // rule 1 (or the rule given), 5 fields afterwards
  };
  // For example, condition 2 and option 5 with lower "0800" and upper "12:30" leave 2, 5 and
  // "800,0" behind. The times "2400", "1260" and "08.15" are refused, the second because its
  // minutes reach 60. The messages for parameters 1 and 6 begin with a CR LF, the one for
  // parameter 2 does not.
  const Case cases[] = {
      {{0, 0, 0, "1", "1", "1"}, "\r\nError source: parameter 1.", untouched},
      {{7, 0, 0, "1", "1", "1"}, "\r\nError source: parameter 1.", untouched},
      {{1, 3, 0, "1", "1", "1"}, "Error source: parameter 2.", untouched},
      {{1, -1, 0, "1", "1", "1"}, "Error source: parameter 2.", untouched},
      {{1, 1, 128, "1", "1", "1"},
       "The parameter transfer value exceeds the value range. The maximum setting value is 127",
       {"1", "0", "0,0", "0,0", "0,0"}},
      {{1, 2, 5, "1", "2400", "1"}, kTimePeriod + "5", {"2", "5", "0,0", "0,0", "0,0"}},
      {{1, 2, 5, "1", "1260", "1"}, kTimePeriod + "5", {"2", "5", "0,0", "0,0", "0,0"}},
      {{1, 2, 5, "1", "08.15", "1"}, kTimePeriod + "5", {"2", "5", "0,0", "0,0", "0,0"}},
      {{1, 2, 5, "1", nullptr, "1"}, kTimePeriod + "5", {"2", "5", "0,0", "0,0", "0,0"}},
      {{1, 2, 5, "12:30", "0800", "1"}, kTimePeriod + "4", {"2", "5", "800,0", "0,0", "0,0"}},
      {{1, 2, 5, nullptr, "0800", "1"}, kTimePeriod + "4", {"2", "5", "800,0", "0,0", "0,0"}},
      {{1, 0, 5, "1", "1,5", "1"}, kLowerBoundBad, {"0", "5", "0,0", "0,0", "0,0"}},
      {{1, 1, 5, "1:0", "2", "1"}, kUpperBoundBad, {"1", "5", "2,0", "0,0", "0,0"}},
      {{1, 0, 5, "3", "2", "x"}, "\r\nError source: parameter 6.", {"0", "5", "2,0", "3,0", "0,0"}},
      {{1, 2, 5, "3", "2", nullptr},
       "\r\nError source: parameter 6.",
       {"2", "5", "2,0", "3,0", "0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rule " << c.call.rule << " condition " << c.call.condition
                                      << " option " << c.call.option);
    Builder record(eDWL_PLU);
    EXPECT_EQ(Apply(record, c.call), 0);
    EXPECT_EQ(record.Message(), c.message);
    // Rule 1's fields serve for every case: the calls use rule 1, or the numbers 0 and 7, which
    // must not touch it.
    EXPECT_EQ(FieldRange(record, 38, 42), c.fields);
  }
}

TEST(PluRules, FailureLeavesOtherRulesAndTheDiscountAlone) {
  Builder record(eDWL_PLU);
  ASSERT_EQ(VAKData_SetDiscountToPLU(record.get(), 1, "1", 2, "2"), 1);
  // Rule 6 takes the five fields right after rule 5, so a write running past rule 5 would show
  // here.
  ASSERT_EQ(VAKData_SetActivityRuleToPLU(record.get(), 6, 1, 3, "9", "8", "7"), 1);
  std::vector<std::string> expected = record.Fields();
  // Option 200 is above 127, so the call stops after storing the condition.
  EXPECT_EQ(VAKData_SetActivityRuleToPLU(record.get(), 5, 1, 200, "9", "8", "7"), 0);
  expected[93 - 1] = "1";  // the condition type, stored before the option failed
  // Comparing the whole record shows that field 93 is the only one that changed.
  EXPECT_EQ(record.Fields(), expected);
  EXPECT_EQ(FieldRange(record, 34, 37), (std::vector<std::string>{"1", "2", "1,0", "2,0"}));
  // The call passed 9 as the upper and 8 as the lower bound, so "8,0" comes first.
  EXPECT_EQ(FieldRange(record, 98, 102), (std::vector<std::string>{"1", "3", "8,0", "9,0", "7,0"}));
}

}  // namespace
}  // namespace yot::test
