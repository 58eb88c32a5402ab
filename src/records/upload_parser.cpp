// The upload parser: a loop over the upload reader. Each record the reader
// gives is appended to one text store (every field NUL-terminated, so read
// functions return pointers into it). Records are ranges over that store: no
// allocation per field.
#include "records/upload_parser.h"

#include <cstring>

namespace yot {
namespace {

// Small enough that a block read by the system is still in the cache when
// its lines are cut.
constexpr std::size_t kReadBlock = 64u << 10;

}  // namespace

UploadParser::~UploadParser() {
  if (file_ != nullptr) std::fclose(file_);
}

UploadParser::UploadParser(int code) : reader_(code) {}

RecordArena::Record UploadParser::Store(const ConvertedLine& line) {
  // A sparse offsets table when the scan to a field stays short.
  constexpr std::size_t kStride = RecordArena::kSparseStride;
  bool sparse = !line.hasNul && line.length <= 0xFFFF;
  for (std::size_t first = 0; sparse && first < line.count; first += kStride) {
    const std::size_t end =
        first + kStride < line.count ? line.offsets[first + kStride] : line.length;
    sparse = end - line.offsets[first] <= RecordArena::kSparseSpan;
  }
  return arena_.Store(std::string_view(line.text, line.length), line.offsets, line.count, sparse);
}

void UploadParser::KeepRecord() {
  ParsedItem item{Store(reader_.Head()), static_cast<std::uint32_t>(subItems_.size()), 0};
  const std::size_t subs = reader_.SubCount();
  for (std::size_t i = 0; i < subs; ++i) subItems_.push_back(Store(reader_.Sub(i)));
  item.subCount = static_cast<std::uint32_t>(subs);
  items_.push_back(item);
}

int UploadParser::Parse(const char* path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = path != nullptr ? std::fopen(path, "rb") : nullptr;
  items_.clear();
  subItems_.clear();
  arena_.Clear();
  if (file_ == nullptr) {
    arena_.ReleaseUnused();
    return 0;
  }
  // The file in blocks, each handed to the reader; every record it gives
  // is kept, and so is a last record cut short only of its line end, as
  // this parser has always kept it.
  reader_.Reset();
  if (block_ == nullptr) block_.reset(new char[kReadBlock]);  // left uninitialised
  for (;;) {
    const std::size_t got = std::fread(block_.get(), 1, kReadBlock, file_);
    if (got == 0) {
      reader_.Finish();
    } else {
      reader_.Feed(block_.get(), got);
    }
    while (reader_.Next() != UploadReader::Result::kNone) {
      if (reader_.HasRecord()) KeepRecord();
    }
    if (got == 0) break;
  }
  std::fclose(file_);
  file_ = nullptr;
  // The bytes of a long line, and arena blocks the earlier parse needed
  // beyond this one, are not kept.
  reader_.Reset();
  arena_.ReleaseUnused();
  return static_cast<int>(items_.size());
}

const char* UploadParser::FieldText(const RecordArena::Record& record, unsigned column) noexcept {
  if (column == 0 || column > record.count) return nullptr;
  return RecordArena::Field(record, column - 1);
}

const char* UploadParser::GetItemTextFormIndex(unsigned row, unsigned column) const noexcept {
  if (row >= items_.size()) return nullptr;
  return FieldText(items_[row].fields, column);
}

const char* UploadParser::GetSubItemTextFormIndex(unsigned row, unsigned index,
                                                  unsigned column) const noexcept {
  if (row >= items_.size() || index >= items_[row].subCount) return nullptr;
  return FieldText(subItems_[items_[row].firstSub + index], column);
}

int UploadParser::GetSubItemCount(unsigned row) const noexcept {
  return row < items_.size() ? static_cast<int>(items_[row].subCount) : 0;
}

}  // namespace yot
