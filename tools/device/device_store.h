// The records a simulated device holds, per data category. The keyed
// categories (INF to LCK) are kept by their sort key (SortKeyOfLine), as a
// download data file orders them, so a record with a known key replaces the
// old one; the other categories have no key and keep their records in
// arrival order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"

namespace yot::device {

// Thread-safe: the device's connections and the test's thread share it.
class DeviceStore {
 public:
  // Stores one record (its line bytes, several lines for LAB, REP and ORP).
  // Categories outside INF .. ORP are ignored.
  void Put(int category, std::string record);

  // The records of a category, in key order (keyed categories) or in arrival
  // order (the others), each as its exact line bytes.
  std::vector<std::string> Records(int category) const;

  void Clear(int category);

 private:
  struct Shelf {
    std::map<std::int32_t, std::string> byKey;
    std::vector<std::string> inOrder;
  };

  mutable std::mutex mutex_;
  std::array<Shelf, kCategoryCount + 1> shelves_;
};

}  // namespace yot::device
