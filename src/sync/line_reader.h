// The one notion of a line in a download data file, shared by the line count
// at task creation and by the streaming of the file to a device: a line
// feed ends a line, a CR right before it belongs to the line end, and a last
// line without a line feed is a line too. Files are read as bytes.
#pragma once

#include <istream>
#include <string>

#include "codes/codes.h"

namespace yot::sync {

// Reads the next line into line, without its line end. False (line empty)
// when the stream is exhausted or failed before any byte of a line. When
// `endedByLineFeed` is given it tells whether a line feed ended the line
// (false for a last line without one).
bool ReadLine(std::istream& in, std::string& line, bool* endedByLineFeed = nullptr);

// Whether the download of `category` sends a line of the data file whose
// code (ClassifyLine of the line with its CR LF) is `code`: a data line of
// the category. Every other line is left out of the exchange.
constexpr bool IsSentLine(int category, int code) noexcept {
  return IsDataLine(code) && CategoryOf(code) == category;
}

// The number of lines in the file at path, read through a stream of its own;
// -1 when the file does not open.
int CountLines(const char* path);

}  // namespace yot::sync
