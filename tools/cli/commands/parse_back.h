// Records read back through the library's upload reader, as a device would
// send them back: the caller adds units (the lines that make one record)
// and learns, for each in turn, the record it became or the reason it did
// not. Units wait until Parse, so that a caller can hold its messages for
// the units before them; the reader holds one unit's lines at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yotsync.h"

namespace yot::cli {

class RecordReadBack {
 public:
  // A unit's fate: with `record`, the record is at hand in `reader`;
  // otherwise the reader tells why the unit became none.
  using Sink = std::function<void(std::size_t id, VAKReader* reader, bool record)>;

  explicit RecordReadBack(int category, std::size_t chunkBytes = kDefaultChunkBytes);

  // Adds a unit: its lines, each ending in LF.
  void Add(std::size_t id, std::string_view lines);
  // True once the units added hold a chunk's bytes: time for Parse.
  bool Full() const { return bytes_.size() >= chunkBytes_; }
  // Reads back the units added since the last Parse and hands each to
  // `sink`, in the order they were added.
  void Parse(const Sink& sink);

  static constexpr std::size_t kDefaultChunkBytes = 1 << 20;

 private:
  struct Unit {
    std::size_t id;
    std::size_t begin;
    std::size_t end;
  };
  int category_;
  std::size_t chunkBytes_;
  std::string bytes_;
  std::vector<Unit> units_;
};

}  // namespace yot::cli
