// Line cutting over received bytes: where lines end, and that any way of
// splitting the bytes across reads gives the same lines.
#include "device/line_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yot::test {
namespace {

using device::CutLines;

std::vector<std::string> Cut(std::string_view bytes, std::size_t* used = nullptr) {
  std::vector<std::string_view> views;
  const std::size_t n = CutLines(bytes, views);
  if (used != nullptr) *used = n;
  return {views.begin(), views.end()};
}

TEST(CutLines, LineEnds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::size_t used;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"PLU\t1\t", {}, 0},
      {"PLU\t1\t\r", {}, 0},
      {"\r\n", {"\r\n"}, 2},
      {"\r\nDWL\tPLU\t\r\nPLU\t1\t\r\nEND", {"\r\n", "DWL\tPLU\t\r\n", "PLU\t1\t\r\n"}, 20},
      // An LF without CR, or a CR without LF, stays inside the line.
      {"a\nb\rc\r\n", {"a\nb\rc\r\n"}, 7},
      {"\n\r\nXXX\tCLR\t\r\n", {"\n\r\n", "XXX\tCLR\t\r\n"}, 13},
      {"\r\r\n\n", {"\r\r\n"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::size_t used = 0;
    EXPECT_EQ(Cut(c.bytes, &used), c.lines);
    EXPECT_EQ(used, c.used);
  }
}

// A receiver that keeps the unfinished rest and appends the next read, as
// the device's connections do.
std::vector<std::string> CutInReads(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> lines;
  std::string pending;
  std::size_t from = 0;
  auto feed = [&](std::string_view read) {
    pending.append(read);
    std::vector<std::string_view> views;
    const std::size_t used = CutLines(pending, views);
    lines.insert(lines.end(), views.begin(), views.end());
    pending.erase(0, used);
  };
  for (const std::size_t cut : cuts) {
    feed(bytes.substr(from, cut - from));
    from = cut;
  }
  feed(bytes.substr(from));
  return lines;
}

TEST(CutLines, SameLinesWhereverTheReadsSplit) {
  const std::string bytes =
      "\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\nPLU\t1\ta\rb\nc\t\r\n\r\n";
  const std::vector<std::string> whole = Cut(bytes);
  ASSERT_EQ(whole.size(), 7u);
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    for (std::size_t j = i; j <= bytes.size(); ++j) {
      ASSERT_EQ(CutInReads(bytes, {i, j}), whole) << "reads split at " << i << " and " << j;
    }
  }
}

}  // namespace
}  // namespace yot::test
