// Cutting received bytes into CR LF terminated lines.
#include "line_cutter.h"

namespace yot::device {

std::size_t CutLines(std::string_view bytes, std::vector<std::string_view>& lines) {
  std::size_t start = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = bytes.find('\n', from);
    if (lf == std::string_view::npos) break;
    // An LF that follows no CR belongs to the line, which goes on.
    if (lf == start || bytes[lf - 1] != '\r') {
      from = lf + 1;
      continue;
    }
    lines.push_back(bytes.substr(start, lf + 1 - start));
    start = lf + 1;
    from = start;
  }
  return start;
}

}  // namespace yot::device
