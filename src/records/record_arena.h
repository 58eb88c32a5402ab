// The record arena: where the upload parser keeps the field texts of the
// records it has read, in large blocks that are never moved, so that a
// pointer into them stays valid until the next parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace yot {

// A record is one contiguous allocation: a table of field offsets, then its
// NUL-terminated field texts. Most records keep only the offset of every
// 16th field and reach the others by stepping over NULs, a scan that the
// record's shape bounds (short groups of fields, no NUL inside a field); any
// other record keeps every field's offset (16-bit when its text is shorter
// than 64 KiB, else 32-bit). Clear keeps the standard blocks for the next
// records.
class RecordArena {
 public:
  enum class Table : std::uint8_t { kSparse, kNarrow, kWide };
  struct Record {
    const char* base = nullptr;  // the offsets table
    std::uint32_t count = 0;     // fields
    Table table = Table::kNarrow;
  };

  // Fields of a record that share one offset in a sparse table, and the most
  // bytes such a group of fields may span for the table to be used.
  static constexpr std::size_t kSparseStride = 16;
  static constexpr std::size_t kSparseSpan = 256;

  // Copies a record whose field texts (each with its NUL) stand one after
  // the other in `text`, starting at `offsets`. `sparse` tells that every
  // group of kSparseStride fields spans at most kSparseSpan bytes and that
  // no field holds a NUL of its own.
  Record Store(std::string_view text, const std::uint32_t* offsets, std::size_t count, bool sparse);
  // Field `index` (from 0) of a record; inline, as every read of a parsed
  // field comes here.
  static const char* Field(const Record& record, std::uint32_t index) noexcept;
  // Forgets every record; the standard blocks are kept for reuse.
  void Clear();
  // Releases the kept blocks that no record uses.
  void ReleaseUnused();

 private:
  char* Allocate(std::size_t bytes);

  std::vector<std::unique_ptr<char[]>> blocks_;  // standard blocks, in use up to current_
  std::vector<std::unique_ptr<char[]>> large_;   // blocks of one large record each
  std::size_t current_ = 0;                      // blocks_[current_ - 1] is being filled
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

inline const char* RecordArena::Field(const Record& record, std::uint32_t index) noexcept {
  if (record.table == Table::kWide) {
    const std::size_t header = record.count * std::size_t{4};
    std::uint32_t offset;
    std::memcpy(&offset, record.base + 4 * std::size_t{index}, 4);
    return record.base + header + offset;
  }
  const bool sparse = record.table == Table::kSparse;
  const std::size_t entries =
      sparse ? (record.count + kSparseStride - 1) / kSparseStride : record.count;
  const std::size_t header = (entries * 2 + 3) & ~std::size_t{3};
  const std::size_t entry = sparse ? index / kSparseStride : index;
  std::uint16_t offset;
  std::memcpy(&offset, record.base + 2 * entry, 2);
  const char* p = record.base + header + offset;
  // Step over the NULs of the fields before the wanted one in its group:
  // at most kSparseSpan bytes.
  for (std::uint32_t skip = sparse ? index % kSparseStride : 0; skip != 0; ++p)
    if (*p == '\0') --skip;
  return p;
}

}  // namespace yot
