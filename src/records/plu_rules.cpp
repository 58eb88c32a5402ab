// The PLU discount and activity-rule operations of the record builder. They
// store every field through SetItem, so values, limits and messages are
// those of the field's kind, and add messages naming the parameter at
// fault. Fields are written in turn; a failing step keeps the earlier ones.
#include <string>

#include "records/integer_text.h"
#include "records/record_builder.h"
#include "text/field_text.h"

namespace yot {
namespace {

constexpr std::string_view kNotPluMessage =
    "The currently set data class does not support calling this interface";
constexpr std::string_view kLowerKindMessage = "Parameter: dwLowerBound setting value error";
constexpr std::string_view kUpperKindMessage = "Parameter: dwUpperBound setting value error";
// Appended to the decimal setter's format message.
constexpr std::string_view kLowerBoundSuffix = "\r\nParameter: lpszLowerBound setting value error";
constexpr std::string_view kUpperBoundSuffix = "\r\nParameter: lpszUpperBound setting value error";
constexpr std::string_view kRuleIndexMessage = "\r\nError source: parameter 1.";
constexpr std::string_view kConditionTypeMessage = "Error source: parameter 2.";
constexpr std::string_view kLowerTimeMessage =
    "The parameter text format is incorrect. Preferential conditions:time period; Text format "
    "requirements: \"HHMM.0\" (0.0~2359.0 or 0~2359).\r\nError source: parameter 5";
constexpr std::string_view kUpperTimeMessage =
    "The parameter text format is incorrect. Preferential conditions:time period; Text format "
    "requirements: \"HHMM.0\" (0.0~2359.0 or 0~2359).\r\nError source: parameter 4";
constexpr std::string_view kRuleValueMessage = "\r\nError source: parameter 6.";

// Condition types of an activity rule: 0 and 1 take decimal bounds, the
// time period takes times of day.
constexpr int kLastConditionType = 2;
constexpr int kTimePeriodCondition = 2;

}  // namespace

bool RecordBuilder::SetDiscountToPLU(std::uint32_t lowerKind, const char* lowerBound,
                                     std::uint32_t upperKind, const char* upperBound) {
  if (category_ != kPluCategory) return Fail(kNotPluMessage);
  const std::int32_t kindLimit = layout_->fields[kDiscountLowerKindField].limit;
  // Compared unsigned, so a negative number passed here is refused too.
  if (lowerKind > static_cast<std::uint32_t>(kindLimit)) return Fail(kLowerKindMessage);
  // Within the field's limit, so this set and the one of the upper kind pass.
  SetItem(kDiscountLowerKindField, IntegerText(lowerKind).CString());
  if (!SetItem(kDiscountLowerBoundField, lowerBound)) {
    resultText_ += kLowerBoundSuffix;
    return false;
  }
  if (upperKind > static_cast<std::uint32_t>(kindLimit)) return Fail(kUpperKindMessage);
  SetItem(kDiscountUpperKindField, IntegerText(upperKind).CString());
  if (!SetItem(kDiscountUpperBoundField, upperBound)) {
    resultText_ += kUpperBoundSuffix;
    return false;
  }
  return true;
}

bool RecordBuilder::SetActivityRuleToPLU(int ruleIndex, int conditionType, int ruleOption,
                                         const char* upperBound, const char* lowerBound,
                                         const char* ruleValue) {
  if (category_ != kPluCategory) return Fail(kNotPluMessage);
  if (ruleIndex < 1 || ruleIndex > kActivityRuleCount) return Fail(kRuleIndexMessage);
  const int f = kActivityRuleFirstField[ruleIndex];
  if (conditionType < 0 || conditionType > kLastConditionType) {
    return Fail(kConditionTypeMessage);
  }
  SetItem(f, IntegerText(conditionType).CString());  // within the field's limit: passes
  if (!SetItem(f + 1, IntegerText(ruleOption).CString())) return false;

  if (conditionType == kTimePeriodCondition) {
    // Times of day, reduced to their bare HHMM number ("0830.0" -> 830,0).
    std::string time = lowerBound != nullptr ? lowerBound : "";
    if (lowerBound == nullptr || !NormalizeTimeText(time)) return Fail(kLowerTimeMessage);
    if (!SetItem(f + 2, time.c_str())) return false;
    time = upperBound != nullptr ? upperBound : "";
    if (upperBound == nullptr || !NormalizeTimeText(time)) return Fail(kUpperTimeMessage);
    if (!SetItem(f + 3, time.c_str())) return false;
  } else {
    if (!SetItem(f + 2, lowerBound)) {
      resultText_ += kLowerBoundSuffix;
      return false;
    }
    if (!SetItem(f + 3, upperBound)) {
      resultText_ += kUpperBoundSuffix;
      return false;
    }
  }
  if (!SetItem(f + 4, ruleValue)) return Fail(kRuleValueMessage);
  return true;
}

}  // namespace yot
