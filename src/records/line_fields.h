// The fields of one line of an uploaded file: the line split at its TABs,
// and the line's code told by its first fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yot {

// The fields of one line: views into the line's bytes.
using FieldList = std::vector<std::string_view>;

// Splits `line` at every TAB: each TAB ends one field; bytes after the last
// TAB belong to no field. Stops after `most` fields. Returns the number of
// fields. Inline: the parser splits the first two fields of every line.
inline int SplitTabFields(std::string_view line, FieldList& fields, std::size_t most = SIZE_MAX) {
  fields.clear();
  // Fields are mostly a few bytes long: a plain loop beats a search call.
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size() && fields.size() < most; ++i) {
    if (line[i] == '\t') {
      fields.emplace_back(line.data() + start, i - start);
      start = i + 1;
    }
  }
  return static_cast<int>(fields.size());
}

// The code of a line by its fields, compared as whole texts: 151..171 data
// lines, 199..201 companion lines, 229..231 group end lines, commands and
// end lines as their codes (0 for a command word before an unknown second
// field), 0 for no fields, -1 for anything else.
int ClassifyLineFields(const FieldList& fields);

// The start of a line for a message: at most its first 40 bytes between
// quotes ("...'" when there is more), control bytes (a NUL, a CR) as \xNN.
std::string QuotedLineStart(std::string_view text);

}  // namespace yot
