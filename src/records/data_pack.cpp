// The data pack: pushing formatted records with their keys, and saving them
// as the download data file (the lines in ascending key order, equal keys in
// push order, written byte for byte).
#include "records/data_pack.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "codes/codes.h"

namespace yot {
namespace {

constexpr std::string_view kDifferentTypesMessage =
    "Different data types!It is not allowed to gather together!";
constexpr std::string_view kNullFileNameMessage = "File name cannot be empty";
constexpr std::string_view kEmptyPackMessage = "Data is empty,A blank file will be generated";
constexpr std::string_view kOpenFailedMessage = "File cannot be created / opened";
// The file opened but not every byte reached it (a full disk, a device
// error on close): the host must not take the file for a complete one.
constexpr std::string_view kWriteFailedMessage = "File cannot be written completely";

// The file of an empty pack: one empty line.
constexpr std::string_view kEmptyFileBytes = "\r\n";

// Lines go to the file through a buffer of this size.
constexpr std::size_t kWriteBufferSize = 1 << 18;

// Writes `write(file)` into the file, created or truncated, in byte mode.
// 0 when it did not open, -1 when a write or the close failed, 1 otherwise.
template <typename Write>
int WriteFile(const char* fileName, Write&& write) {
  // The buffer first: running out of memory must not leave the file open.
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
  std::FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) return 0;
  std::setvbuf(file, buffer.get(), _IOFBF, kWriteBufferSize);
  write(file);
  const bool written = std::ferror(file) == 0;
  // Close before the buffer goes: fclose flushes it.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : -1;
}

// Sorts places (a key in the high half, the entry's place in the low) by
// key, keeping equal keys in the order given: a radix sort a byte of the key
// at a time from the lowest, each pass stable; a pass whose byte is the same
// in every key is left out.
void SortByKey(std::vector<std::uint64_t>& places) {
  std::vector<std::uint64_t> other(places.size());
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<std::size_t, 256> counts{};
    for (const std::uint64_t place : places) ++counts[(place >> shift) & 0xFF];
    if (counts[(places.front() >> shift) & 0xFF] == places.size()) continue;
    std::size_t at = 0;
    for (std::size_t& count : counts) at += std::exchange(count, at);
    for (const std::uint64_t place : places) other[counts[(place >> shift) & 0xFF]++] = place;
    places.swap(other);
  }
}

}  // namespace

DataPack::DataPack(int code) : category_(CategoryOf(code)) {}

bool DataPack::Push(RecordBuilder& record) {
  if (category_ == RecordBuilder::kNoType) category_ = record.GetType();
  if (record.GetType() != category_) return Fail(kDifferentTypesMessage);
  // A record with no type has no line to give.
  if (category_ == RecordBuilder::kNoType) return Fail(kNullTypeMessage);
  PackEntry entry;
  const bool keyed = IsKeyedCategory(category_);
  if (keyed) {
    const char* keyText = nullptr;
    if (record.GetItemText(kSortKeyField, &keyText)) entry.key = SortKey(keyText);
  }
  const char* line = record.Format();
  if (line == nullptr) return Fail(kNullTypeMessage);
  entry.line.assign(line);
  entry.number = static_cast<std::uint32_t>(entries_.size() + 1);
  const std::int32_t key = entry.key;
  entries_.push_back(std::move(entry));
  if (keyed) {
    try {
      const auto [first, inserted] = firstOfKey_.emplace(key, entries_.back().number);
      if (!inserted) entries_.back().firstOfKey = first->second;
    } catch (...) {
      entries_.pop_back();  // out of memory: the pack stays as it was
      throw;
    }
  }
  return true;
}

void DataPack::Clear() noexcept {
  entries_.clear();
  firstOfKey_.clear();
  category_ = RecordBuilder::kNoType;
}

bool DataPack::SaveFile(const char* fileName) {
  if (fileName == nullptr) return Fail(kNullFileNameMessage);
  if (entries_.empty()) {
    Fail(kEmptyPackMessage);
    WriteFile(fileName, [](std::FILE* file) {
      std::fwrite(kEmptyFileBytes.data(), 1, kEmptyFileBytes.size(), file);
    });
    return false;
  }
  const auto byKey = [](const PackEntry& a, const PackEntry& b) { return a.key < b.key; };
  int result = 0;
  if (std::is_sorted(entries_.begin(), entries_.end(), byKey)) {
    result = WriteFile(fileName, [this](std::FILE* file) {
      for (const PackEntry& entry : entries_) {
        std::fwrite(entry.line.data(), 1, entry.line.size(), file);
      }
    });
  } else {
    // The order is found over the keys alone, each with the entry's place
    // (which keeps equal keys in push order), so no line moves in memory:
    // the lines go to the file through that order.
    std::vector<std::uint64_t> order(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // The key biased to unsigned keeps the signed order.
      const std::uint32_t key = static_cast<std::uint32_t>(entries_[i].key) ^ 0x80000000u;
      order[i] = (std::uint64_t{key} << 32) | i;
    }
    SortByKey(order);
    result = WriteFile(fileName, [&](std::FILE* file) {
      // The lines lie in push order, so each is a step elsewhere in memory:
      // the entries ahead, and their lines, are fetched early.
      constexpr std::size_t kEntryAhead = 16;
      constexpr std::size_t kLineAhead = 4;
      const std::size_t count = order.size();
      const auto entryAt = [&](std::size_t i) -> const PackEntry& {
        return entries_[static_cast<std::uint32_t>(order[i])];
      };
      for (std::size_t i = 0; i < count; ++i) {
        if (i + kEntryAhead < count) __builtin_prefetch(&entryAt(i + kEntryAhead));
        if (i + kLineAhead < count) {
          const std::string& ahead = entryAt(i + kLineAhead).line;
          for (std::size_t b = 0; b < ahead.size(); b += 64) __builtin_prefetch(ahead.data() + b);
        }
        const std::string& line = entryAt(i).line;
        std::fwrite(line.data(), 1, line.size(), file);
      }
    });
  }
  if (result == 0) return Fail(kOpenFailedMessage);
  if (result < 0) return Fail(kWriteFailedMessage);
  return true;
}

const char* DataPack::GetLastError() const noexcept { return lastError_.c_str(); }

bool DataPack::Fail(std::string_view message) {
  lastError_.assign(message);
  return false;
}

}  // namespace yot
