// Both implementations as a GoogleTest type list, so that one typed test
// checks the library and the regex reference against the same table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "support/implementations.h"

namespace yot::test {

using Implementations = ::testing::Types<Library, Reference>;

class ImplementationNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, Library> ? "Library" : "Reference";
  }
};

}  // namespace yot::test
