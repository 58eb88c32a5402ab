// Cutting received bytes into protocol lines. A line ends at the first CR LF
// pair; bytes without a complete CR LF after them are an unfinished line that
// the caller keeps until more bytes arrive.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace yot::device {

// Appends to `lines` every complete line at the front of `bytes`, each with
// its CR LF, in order, and returns the number of bytes they take. A CR at the
// very end of `bytes` is not a line end yet: its LF may come with the next
// read. The views point into `bytes`.
std::size_t CutLines(std::string_view bytes, std::vector<std::string_view>& lines);

}  // namespace yot::device
