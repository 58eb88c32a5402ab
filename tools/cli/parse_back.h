// Records read through the library's upload parser a chunk at a time, so
// that the parser holds one chunk's records, never a whole file's. The
// caller adds units, each the lines that make one record (a record line, or
// a group's head, companion and end lines), and learns for each unit the
// record it became, or that the parser dropped it. A unit leaves the parser
// in the state it found it, so a unit's fate does not depend on its
// neighbours and the dropped units of a chunk are found by parsing halves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yotsync.h"

namespace yot::cli {

class ChunkedParser {
 public:
  // A unit's fate: `row` is its record in `parser`, or -1 when it was dropped.
  using Sink = std::function<void(std::size_t id, VAKParser* parser, int row)>;

  explicit ChunkedParser(int category, std::size_t chunkBytes = kDefaultChunkBytes);
  ~ChunkedParser();
  ChunkedParser(const ChunkedParser&) = delete;
  ChunkedParser& operator=(const ChunkedParser&) = delete;

  // Adds a unit: its lines, each ending in LF.
  void Add(std::size_t id, std::string_view lines);
  // True once the units added hold a chunk's bytes: time for Parse.
  bool Full() const { return bytes_.size() >= chunkBytes_; }
  // Parses the units added since the last Parse and hands each to `sink`,
  // in the order they were added.
  void Parse(const Sink& sink);

  static constexpr std::size_t kDefaultChunkBytes = 1 << 20;

 private:
  struct Unit {
    std::size_t id;
    std::size_t begin;
    std::size_t end;
  };
  struct ParserDeleter {
    void operator()(VAKParser* parser) const { Destroy_VAKParser(parser); }
  };
  using ParserHandle = std::unique_ptr<VAKParser, ParserDeleter>;

  // The records `parser` makes of units [first, last).
  int ParseUnits(VAKParser* parser, std::size_t first, std::size_t last);
  // Marks the dropped units of [first, last), of which `records` became records.
  void FindDropped(std::size_t first, std::size_t last, int records);

  std::size_t chunkBytes_;
  ParserHandle parser_;
  ParserHandle probe_;
  std::string bytes_;
  std::vector<Unit> units_;
  std::vector<bool> dropped_;
};

}  // namespace yot::cli
