// The record arena's blocks and the two shapes of offsets table a record
// keeps.
#include "records/record_arena.h"

#include <cstring>

namespace yot {
namespace {

// A standard block; a record larger than this gets a block of its own.
constexpr std::size_t kArenaBlock = 1u << 20;

}  // namespace

RecordArena::Record RecordArena::Store(std::string_view text, const std::uint32_t* offsets,
                                       std::size_t count, bool sparse) {
  Record record;
  record.count = static_cast<std::uint32_t>(count);
  record.table = sparse ? Table::kSparse : text.size() > 0xFFFF ? Table::kWide : Table::kNarrow;
  const std::size_t entries = sparse ? (count + kSparseStride - 1) / kSparseStride : count;
  const std::size_t width = record.table == Table::kWide ? 4 : 2;
  const std::size_t header = (entries * width + 3) & ~std::size_t{3};
  char* base = Allocate(header + text.size());
  if (record.table == Table::kWide) {
    std::memcpy(base, offsets, count * 4);
  } else {
    const std::size_t step = sparse ? kSparseStride : 1;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint16_t offset = static_cast<std::uint16_t>(offsets[i * step]);
      std::memcpy(base + 2 * i, &offset, 2);
    }
  }
  std::memcpy(base + header, text.data(), text.size());
  record.base = base;
  return record;
}

char* RecordArena::Allocate(std::size_t bytes) {
  bytes = (bytes + 3) & ~std::size_t{3};
  if (capacity_ - used_ >= bytes) {
    char* p = blocks_[current_ - 1].get() + used_;
    used_ += bytes;
    return p;
  }
  if (bytes > kArenaBlock) {  // a record larger than a block gets a block of its own
    large_.push_back(std::unique_ptr<char[]>(new char[bytes]));  // left uninitialised
    return large_.back().get();
  }
  if (current_ == blocks_.size()) blocks_.push_back(std::unique_ptr<char[]>(new char[kArenaBlock]));
  ++current_;
  used_ = bytes;
  capacity_ = kArenaBlock;
  return blocks_[current_ - 1].get();
}

void RecordArena::Clear() {
  large_.clear();
  current_ = 0;
  used_ = 0;
  capacity_ = 0;
}

void RecordArena::ReleaseUnused() { blocks_.resize(current_); }

}  // namespace yot
