// The one notion of a line in a download data file, shared by the line count
// at task creation and by the streaming of the file to a device: a line
// feed ends a line, a CR right before it belongs to the line end, and a last
// line without a line feed is a line too. Files are read as bytes.
#pragma once

#include <istream>
#include <string>

namespace yot::sync {

// Reads the next line into line, without its line end. False (line empty)
// when the stream is exhausted or failed before any byte of a line.
bool ReadLine(std::istream& in, std::string& line);

// The number of lines in the file at path, read through a stream of its own;
// -1 when the file does not open.
int CountLines(const char* path);

}  // namespace yot::sync
