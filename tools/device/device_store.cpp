// The simulated device's record store and the key of a record.
#include "device_store.h"

#include <limits>

namespace yot::device {

namespace {

// Keyed categories are tested as one range from 1 up to this code, so the test depends on their
// codes being contiguous.
constexpr int kLastKeyedCategory = eDWL_LCK;

bool IsValidCategory(int category) { return category >= 1 && category <= kCategoryCount; }

bool IsKeySpace(char c) { return c == ' ' || c == '\f' || c == '\v' || c == '\r' || c == '\n'; }

}  // namespace

bool IsKeyedCategory(int category) noexcept {
  return category >= 1 && category <= kLastKeyedCategory;
}

std::int32_t RecordKey(std::string_view record) noexcept {
  // Field 2 runs from the first TAB to the next one; a TAB ends it, so it
  // never counts as white space here.
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return 0;
  std::size_t i = tab + 1;
  while (i < record.size() && IsKeySpace(record[i])) ++i;
  bool negative = false;
  if (i < record.size() && (record[i] == '+' || record[i] == '-')) {
    negative = record[i] == '-';
    ++i;
  }
  // 2^31, the magnitude of the lowest 32-bit value, so that -2147483648 is reached exactly before
  // the sign is applied.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < record.size() && record[i] >= '0' && record[i] <= '9'; ++i) {
    // Growth stops once the limit is reached, so a digit run of any length cannot overflow the
    // 64-bit value.
    if (value < kLimit) value = value * 10 + (record[i] - '0');
  }
  if (value > kLimit) value = kLimit;
  if (negative) return static_cast<std::int32_t>(-value);
  // A positive value has one less to use: 3000000000 is cut to 2147483648 and returned as
  // 2147483647, while -3000000000 gives -2147483648.
  return static_cast<std::int32_t>(value == kLimit ? kLimit - 1 : value);
}

void DeviceStore::Put(int category, std::string record) {
  // Must come before the indexing below; slot 0 of the array stays unused.
  if (!IsValidCategory(category)) return;
  const std::lock_guard lock(mutex_);
  Shelf& shelf = shelves_[static_cast<std::size_t>(category)];
  if (IsKeyedCategory(category)) {
    // Taken before the record is moved from. Records without digits in field 2 all get key 0 and
    // replace one another.
    const std::int32_t key = RecordKey(record);
    shelf.byKey.insert_or_assign(key, std::move(record));
  } else {
    shelf.inOrder.push_back(std::move(record));
  }
}

std::vector<std::string> DeviceStore::Records(int category) const {
  std::vector<std::string> records;
  if (!IsValidCategory(category)) return records;
  const std::lock_guard lock(mutex_);
  const Shelf& shelf = shelves_[static_cast<std::size_t>(category)];
  if (IsKeyedCategory(category)) {
    records.reserve(shelf.byKey.size());
    // The map iterates in ascending signed key order; copies let the caller read on after the lock
    // is released.
    for (const auto& [key, record] : shelf.byKey) records.push_back(record);
  } else {
    records = shelf.inOrder;
  }
  return records;
}

void DeviceStore::Clear(int category) {
  if (!IsValidCategory(category)) return;
  const std::lock_guard lock(mutex_);
  shelves_[static_cast<std::size_t>(category)] = Shelf{};
}

}  // namespace yot::device
