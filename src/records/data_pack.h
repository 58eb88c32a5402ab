// DataPack, the data pack behind a VAKDataPack handle: formatted record
// lines of one data category, each with its sort key, saved ordered by key
// as the download data file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/handle_object.h"
#include "records/record_builder.h"

namespace yot {

struct PackEntry {
  std::int32_t key = 0;          // SortKey of field 2; 0 for categories without a key
  std::uint32_t number = 0;      // the record's place in push order, from 1
  std::uint32_t firstOfKey = 0;  // the first record pushed with this key, when not this one
  std::string line;              // the record line as formatted, CR LF included
};

class DataPack final : public HandleObject {
 public:
  // The pack of category code % 30; 0 leaves it to the first record.
  explicit DataPack(int code);

  // Appends a copy of the record's line with its key. False with a message
  // for a record of another category or one with no type.
  bool Push(RecordBuilder& record);
  // Removes every entry and opens the category to the next record.
  void Clear() noexcept;
  // Writes every line in key order, in byte mode, replacing the file. False
  // with a message for a null name, an empty pack (which still writes CR
  // LF), a file that does not open or a write that does not complete.
  bool SaveFile(const char* fileName);
  const char* GetLastError() const noexcept;

  // The entries in push order (a save writes them in key order without
  // moving them).
  const std::vector<PackEntry>& Entries() const { return entries_; }
  // The category of the records; 0 before the first record of a pack
  // created without one.
  int Category() const noexcept { return category_; }

 private:
  bool Fail(std::string_view message);

  std::vector<PackEntry> entries_;
  // The first record of each key pushed: a device keeps only the last
  // record of a key, so a later one is told against it.
  std::unordered_map<std::int32_t, std::uint32_t> firstOfKey_;
  int category_;
  std::string lastError_;
};

}  // namespace yot
