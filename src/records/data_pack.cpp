// The data pack: pushing formatted records with their keys, and saving them
// as the download data file (the lines in ascending key order, equal keys in
// push order, written byte for byte).
#include "records/data_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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
  inPushOrder_ = true;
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
  if (!std::is_sorted(entries_.begin(), entries_.end(), byKey)) {
    std::stable_sort(entries_.begin(), entries_.end(), byKey);
    inPushOrder_ = false;
  }
  const int result = WriteFile(fileName, [this](std::FILE* file) {
    for (const PackEntry& entry : entries_) {
      std::fwrite(entry.line.data(), 1, entry.line.size(), file);
    }
  });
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
