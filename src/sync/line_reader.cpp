// Line reading over a binary stream: the same bytes give the same lines on
// every platform (no text-mode translation, no end of file at a 0x1A byte).
#include "sync/line_reader.h"

#include <fstream>
#include <memory>

namespace yot::sync {

bool ReadLine(std::istream& in, std::string& line, bool* endedByLineFeed) {
  line.clear();
  if (endedByLineFeed != nullptr) *endedByLineFeed = false;
  if (!in.good()) return false;
  std::getline(in, line, '\n');
  const bool ended = !in.eof();
  if (in.fail() && line.empty()) return false;  // nothing left to read
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  if (endedByLineFeed != nullptr) *endedByLineFeed = ended;
  return true;
}

int CountLines(const char* path) {
  // A large buffer for the one pass over the whole file.
  constexpr std::size_t kCountBufferSize = 65536;
  const auto buffer = std::make_unique<char[]>(kCountBufferSize);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kCountBufferSize));
  in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return -1;
  int count = 0;
  std::string line;
  while (ReadLine(in, line)) ++count;
  return count;
}

}  // namespace yot::sync
