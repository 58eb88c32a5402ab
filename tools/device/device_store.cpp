// The simulated device's record store.
#include "device_store.h"

namespace yot::device {

namespace {

bool IsValidCategory(int category) { return category >= 1 && category <= kCategoryCount; }

}  // namespace

void DeviceStore::Put(int category, std::string record) {
  if (!IsValidCategory(category)) return;
  const std::lock_guard lock(mutex_);
  Shelf& shelf = shelves_[static_cast<std::size_t>(category)];
  if (IsKeyedCategory(category)) {
    const std::int32_t key = SortKeyOfLine(record);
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
