// The two implementations of the field value checks side by side, so that a
// table of cases runs against the hand-written library and the regex
// reference alike.
#pragma once

#include <gtest/gtest.h>

#include "text/field_text.h"
#include "text/regex_reference.h"

namespace yot::testing {

struct Library {
  static constexpr auto NormalizeTimeText = &yot::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &yot::ParseIntegerText;
  static constexpr auto NormalizeIntegerText = &yot::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &yot::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &yot::ScaledTextToDouble;
  static constexpr auto ScaledTextToDecimal = &yot::ScaledTextToDecimal;
};

struct Reference {
  static constexpr auto NormalizeTimeText = &yot::reference::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &yot::reference::ParseIntegerText;
  static constexpr auto NormalizeIntegerText = &yot::reference::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &yot::reference::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &yot::reference::ScaledTextToDouble;
  static constexpr auto ScaledTextToDecimal = &yot::reference::ScaledTextToDecimal;
};

using Implementations = ::testing::Types<Library, Reference>;

class ImplementationNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, Library> ? "Library" : "Reference";
  }
};

}  // namespace yot::testing
