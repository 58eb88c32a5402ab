// The read-back: each unit's lines fed to a reader of their own, so that a
// unit's fate does not depend on its neighbours, and the reader's one
// result for them handed on.
#include "commands/parse_back.h"

#include "handles.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kNoMemory = "out of memory";

}  // namespace

RecordReadBack::RecordReadBack(int category, std::size_t chunkBytes)
    : category_(category), chunkBytes_(chunkBytes) {}

void RecordReadBack::Add(std::size_t id, std::string_view lines) {
  units_.push_back(Unit{id, bytes_.size(), bytes_.size() + lines.size()});
  bytes_.append(lines);
}

void RecordReadBack::Parse(const Sink& sink) {
  for (const Unit& unit : units_) {
    const ReaderPtr reader(Create_VAKReader(category_));
    if (!reader ||
        !VAKReader_Feed(reader.get(), bytes_.data() + unit.begin,
                        static_cast<int>(unit.end - unit.begin)) ||
        !VAKReader_Finish(reader.get())) {
      throw ToolError(kNoMemory);
    }
    // A unit is the lines of one record: its one result, a record or the
    // reason it is none. Lines the reader passes over give none.
    const int result = VAKReader_Next(reader.get());
    sink(unit.id, reader.get(), result == YOT_READ_RECORD);
  }
  units_.clear();
  bytes_.clear();
}

}  // namespace yot::cli
