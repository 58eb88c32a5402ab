// The constant declaration text through the exported functions: its bytes
// against a golden copy, its three sections, and (where a C compiler is at hand) the values a C
// compiler reads from sections 2 and 3, compared with the library's codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

struct Text {
  Text() : buffer(YOT_GetConstant()) {}
  ~Text() { YOT_PutFreeConstant(buffer); }
  std::string Bytes() const { return buffer ? std::string(buffer) : std::string(); }
  char* buffer;
};

std::vector<std::string> LinesWithEnds(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) out += lines[i];
  return out;
}

TEST(ConstantText, EveryCallGivesANewBufferWithTheSameBytes) {
  Text a, b;
  ASSERT_NE(a.buffer, nullptr);
  ASSERT_NE(b.buffer, nullptr);
  EXPECT_NE(a.buffer, b.buffer);
  EXPECT_EQ(std::strlen(a.buffer), 8066u);
  EXPECT_EQ(std::memcmp(a.buffer, b.buffer, 8067), 0);
  YOT_PutFreeConstant(nullptr);  // harmless
}

// The whole text, byte for byte, against the golden copy kept beside this
// test: an independent record of every line, so that a change of the
// generator and its table together cannot go unseen.
TEST(ConstantText, EqualsTheGoldenFile) {
  std::ifstream golden(YOT_CONSTANT_TEXT_GOLDEN, std::ios::binary);
  ASSERT_TRUE(golden) << YOT_CONSTANT_TEXT_GOLDEN;
  std::ostringstream expected;
  expected << golden.rdbuf();
  ASSERT_EQ(expected.str().size(), 8066u);
  EXPECT_TRUE(Text().Bytes() == expected.str());
}

TEST(ConstantText, LinesSectionsAndEncoding) {
  const std::string text = Text().Bytes();
  const unsigned char head[] = {0x2E, 0xB0, 0xE6, 0xB1, 0xBE, 0x20, 0x32, 0x0D, 0x0A,
                                0x0D, 0x0A, 0x2E, 0xB3, 0xA3, 0xC1, 0xBF, 0x20};
  ASSERT_GE(text.size(), sizeof head);
  EXPECT_EQ(std::memcmp(text.data(), head, sizeof head), 0);

  const std::vector<std::string> lines = LinesWithEnds(text);
  ASSERT_EQ(lines.size(), 440u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GE(lines[i].size(), 2u);
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\r\n") << "line " << i + 1;
    EXPECT_EQ(lines[i].find('\r'), lines[i].size() - 2) << "line " << i + 1;
    EXPECT_EQ(lines[i] == "\r\n", i == 1) << "line " << i + 1;
  }

  // Section 1: the E-language declarations, 147 lines.
  const std::string section1 = Join(lines, 0, 147);
  EXPECT_EQ(section1.size(), 3113u);
  EXPECT_EQ(lines[2], ".\xB3\xA3\xC1\xBF eDWL_NIL,\"0\"\r\n");
  EXPECT_EQ(lines[3], ".\xB3\xA3\xC1\xBF eDWL_INF,\"1\"\r\n");
  EXPECT_EQ(lines[146], ".\xB3\xA3\xC1\xBF eDWL_ERR,\"-1\"\r\n");
  // Section 2: the C definitions, 145 lines.
  EXPECT_EQ(Join(lines, 147, 145).size(), 3102u);
  EXPECT_EQ(lines[147], "#define eDWL_NIL\t0\r\n");
  EXPECT_EQ(lines[291], "#define eDWL_ERR\t-1\r\n");
  // Section 3: the C enumeration, 148 lines.
  EXPECT_EQ(Join(lines, 292, 148).size(), 1851u);
  EXPECT_EQ(lines[292], "typedef enum ZUM_XXX\r\n");
  EXPECT_EQ(lines[293], "{\r\n");
  EXPECT_EQ(lines[439], "} eZUM_XXX;\r\n");

  // Only section 1 has bytes outside ASCII: the two GBK words.
  for (std::size_t i = 147; i < lines.size(); ++i)
    for (unsigned char c : lines[i]) ASSERT_LT(c, 0x80) << "line " << i + 1;
}

#ifdef YOT_C_COMPILER

// Compiles `section` into a C program that prints every enumerator of the
// library's catalogue by name, runs it and returns name -> value.
std::map<std::string, int> CompileAndRead(const std::filesystem::path& dir, const std::string& tag,
                                          const std::string& section) {
  const std::filesystem::path header = dir / (tag + ".h");
  const std::filesystem::path source = dir / (tag + ".c");
  const std::filesystem::path program = dir / tag;
  std::ofstream(header, std::ios::binary) << section;
  {
    std::ofstream c(source, std::ios::binary);
    c << "#include <stdio.h>\n#include \"" << header.string() << "\"\nint main(void) {\n";
    for (const yot::CodeName& code : yot::kCodeNames)
      c << "  printf(\"%s %d\\n\", \"" << code.name << "\", (int)(" << code.name << "));\n";
    c << "  return 0;\n}\n";
  }
  const std::string compile = std::string(YOT_C_COMPILER) + " -std=c99 -pedantic -Werror -o '" +
                              program.string() + "' '" + source.string() + "'";
  EXPECT_EQ(std::system(compile.c_str()), 0) << compile;
  std::map<std::string, int> values;
  FILE* out = popen(("'" + program.string() + "'").c_str(), "r");
  if (out == nullptr) return values;
  char name[64];
  int value;
  while (std::fscanf(out, "%63s %d", name, &value) == 2) values[name] = value;
  pclose(out);
  return values;
}

TEST(ConstantText, CCompilerReadsTheLibraryValuesFromBothCSections) {
  const std::vector<std::string> lines = LinesWithEnds(Text().Bytes());
  ASSERT_EQ(lines.size(), 440u);
  const TempFolder dir("yotsync-constants");
  const auto defines = CompileAndRead(dir.Path(), "defines", Join(lines, 147, 145));
  const auto enumeration = CompileAndRead(dir.Path(), "enumeration", Join(lines, 292, 148));

  ASSERT_EQ(defines.size(), yot::kCodeCount);
  ASSERT_EQ(enumeration.size(), yot::kCodeCount);
  for (const yot::CodeName& code : yot::kCodeNames) {
    EXPECT_EQ(defines.at(std::string(code.name)), code.value) << code.name;
    EXPECT_EQ(enumeration.at(std::string(code.name)), code.value) << code.name;
  }
  EXPECT_EQ(enumeration.at("eDAT_ROS"), eDAT_ROS);
  EXPECT_EQ(enumeration.at("eDAT_ROE"), 228);
  EXPECT_EQ(enumeration.at("eEND_ZUM"), 241);
}

#endif

}  // namespace
}  // namespace yot::test
