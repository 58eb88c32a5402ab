// The chunked parse: the units' bytes go to a temporary file that the
// parser reads; when fewer records come back than units went in, halves
// are parsed by a second parser until every dropped unit is known (a half
// that gives all or none of its records is settled at once).
#include "parse_back.h"

#include <filesystem>

#include "output_file.h"
#include "tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kNoMemory = "out of memory";
constexpr const char* kChunkName = "yotsync-records";
constexpr const char* kMismatch =
    "the records read back do not match the lines given (the parser's count changed)";

std::string ChunkTarget() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::string(kChunkName) : (folder / kChunkName).string();
}

}  // namespace

ChunkedParser::ChunkedParser(int category, std::size_t chunkBytes)
    : chunkBytes_(chunkBytes),
      parser_(Create_VAKParser(category)),
      probe_(Create_VAKParser(category)) {
  if (!parser_ || !probe_) throw ToolError(kNoMemory);
}

ChunkedParser::~ChunkedParser() = default;

void ChunkedParser::Add(std::size_t id, std::string_view lines) {
  units_.push_back(Unit{id, bytes_.size(), bytes_.size() + lines.size()});
  bytes_.append(lines);
}

int ChunkedParser::ParseUnits(VAKParser* parser, std::size_t first, std::size_t last) {
  // The temporary file is never committed: it goes when `chunk` does.
  OutputFile chunk(ChunkTarget());
  chunk.Write(std::string_view(bytes_).substr(units_[first].begin,
                                              units_[last - 1].end - units_[first].begin));
  const std::string path = chunk.HandOver();
  return VAKParser_Parse(parser, path.c_str());
}

void ChunkedParser::FindDropped(std::size_t first, std::size_t last, int records) {
  const auto units = static_cast<int>(last - first);
  if (records >= units) return;
  if (records <= 0) {
    for (std::size_t u = first; u < last; ++u) dropped_[u] = true;
    return;
  }
  const std::size_t middle = first + (last - first) / 2;
  const int left = ParseUnits(probe_.get(), first, middle);
  FindDropped(first, middle, left);
  FindDropped(middle, last, records - left);
}

void ChunkedParser::Parse(const Sink& sink) {
  if (units_.empty()) return;
  const int records = ParseUnits(parser_.get(), 0, units_.size());
  dropped_.assign(units_.size(), false);
  if (records < static_cast<int>(units_.size())) {
    FindDropped(0, units_.size(), records);
    // The main parser's records are those of the units not dropped.
    std::size_t kept = 0;
    for (const bool drop : dropped_) kept += drop ? 0 : 1;
    if (kept != static_cast<std::size_t>(records)) throw ToolError(kMismatch);
  } else if (records > static_cast<int>(units_.size())) {
    throw ToolError(kMismatch);
  }
  int row = 0;
  for (std::size_t u = 0; u < units_.size(); ++u) {
    sink(units_[u].id, parser_.get(), dropped_[u] ? -1 : row++);
  }
  units_.clear();
  bytes_.clear();
}

}  // namespace yot::cli
