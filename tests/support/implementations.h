// The two implementations of the field value checks and conversions side by
// side, the hand-written library and the regex reference, so that tests and
// benchmarks run the same cases against both.
#pragma once

#include "support/regex_reference.h"
#include "text/field_text.h"

namespace yot::test {

struct Library {
  static constexpr auto NormalizeTimeText = &yot::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &yot::ParseIntegerText;
  static constexpr yot::TextResult (*NormalizeIntegerText)(std::string&) =
      &yot::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &yot::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &yot::ScaledTextToDouble;
  static constexpr yot::TextResult (*ScaledTextToDecimal)(std::string&) = &yot::ScaledTextToDecimal;
  static constexpr auto ConvertDoubleToString = &yot::ConvertDoubleToString;
};

struct Reference {
  static constexpr auto NormalizeTimeText = &reference::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &reference::ParseIntegerText;
  static constexpr auto NormalizeIntegerText = &reference::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &reference::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &reference::ScaledTextToDouble;
  static constexpr auto ScaledTextToDecimal = &reference::ScaledTextToDecimal;
  static constexpr auto ConvertDoubleToString = &reference::ConvertDoubleToString;
};

}  // namespace yot::test
