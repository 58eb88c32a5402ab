// The upload parser through the exported functions, on real files: line
// kinds, field conversions by category, groups with sub-items, read bounds,
// and files that are no upload at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "records/line_fields.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

// An upload file holding `bytes`, in a temporary folder of its own.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) : path_(folder_.Write("upload.txt", bytes)) {}
  const char* path() const { return path_.c_str(); }

 private:
  TempFolder folder_;
  std::string path_;
};

struct Parser {
  explicit Parser(int code) : handle(Create_VAKParser(code)) {}
  ~Parser() { Destroy_VAKParser(handle); }
  int Parse(const std::string& bytes) {
    TempFile file(bytes);
    return VAKParser_Parse(handle, file.path());
  }
  std::string Field(unsigned row, int column) const {
    const char* text = VAKParser_GetItemTextFormIndex(handle, row, column);
    return text ? text : "<null>";
  }
  std::string Sub(unsigned row, unsigned index, int column) const {
    const char* text = VAKParser_GetSubItemTextFormIndex(handle, row, index, column);
    return text ? text : "<null>";
  }
  VAKParser* handle;
};

std::string Line(const std::vector<std::string>& fields, const char* end = "\r\n") {
  std::string line;
  for (const std::string& f : fields) line += f + "\t";
  return line + end;
}

// The whole-number and scaled decimal positions of every category that has
// them (every other position passes unchanged).
struct Conversions {
  int category;
  const char* tag;
  int fieldCount;
  std::set<int> integers;
  std::set<int> decimals;
};

std::set<int> Range(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> out;
  for (auto [a, b] : ranges)
    for (int i = a; i <= b; ++i) out.insert(i);
  return out;
}

const std::vector<Conversions>& ConversionTable() {
  static const std::vector<Conversions> table = {
      {1, "INF", 10, {4, 6, 7}, {}},
      {2, "PLU", 150,
       Range({{2, 3},
              {5, 5},
              {9, 15},
              {24, 35},
              {38, 39},
              {43, 44},
              {48, 49},
              {53, 54},
              {58, 60},
              {62, 63},
              {66, 76},
              {78, 78},
              {93, 94},
              {98, 99},
              {123, 123}}),
       Range({{6, 8},
              {36, 37},
              {40, 42},
              {45, 47},
              {50, 52},
              {55, 57},
              {61, 61},
              {64, 65},
              {77, 77},
              {79, 79},
              {95, 97},
              {100, 102},
              {124, 147}})},
      {3, "TMT", 4, {2}, {}},
      {4, "TMS", 4, {2, 3}, {}},
      {5, "SCP", 5, {2, 3, 4}, {}},
      {6, "UNT", 6, {2, 4}, {5}},
      {7, "CLS", 5, {2, 4}, {}},
      {8, "SAL", 5, {2}, {}},
      {9, "BAR", 9, {2, 4, 5, 6, 7}, {}},
      {10, "LCK", 3, {2}, {}},
      {11, "LOG", 6, {}, {}},
      {13, "DPT", 4, {2}, {}},
      {15, "VIP", 16, {2, 3, 4, 5, 7}, {6, 9}},
      {16, "TIM", 8, {2, 3, 4, 5, 6, 7}, {}},
      {18, "PWT", 5, {3, 4}, {2}},
  };
  return table;
}

TEST(Parser, ConvertsExactlyTheNumericFieldsOfEachCategory) {
  for (const Conversions& c : ConversionTable()) {
    SCOPED_TRACE(c.tag);
    // A record with one field more than the layout (and, for PLU, beyond
    // position 147): only the listed positions are converted.
    std::vector<std::string> fields = {c.tag};
    for (int p = 2; p <= c.fieldCount; ++p)
      fields.emplace_back(c.decimals.count(p) ? "1250,2" : "007");
    Parser parser(c.category);
    ASSERT_EQ(parser.Parse(Line(fields)), 1);
    EXPECT_EQ(parser.Field(0, 1), c.tag);
    for (int p = 2; p <= c.fieldCount; ++p) {
      const std::string expected = c.integers.count(p)   ? "7"
                                   : c.decimals.count(p) ? "12.50"
                                                         : fields[p - 1];
      EXPECT_EQ(parser.Field(0, p), expected) << "position " << p;
    }
    EXPECT_EQ(parser.Field(0, c.fieldCount + 1), "<null>");
  }
}

TEST(Parser, UploadOfThreeRecordsBetweenCommandAndEndLines) {
  // A PLU record with every decimal field at "0,0" and every other at "0".
  const std::set<int>& decimals = ConversionTable()[1].decimals;  // PLU
  auto plu = [&decimals](const std::string& key, const std::string& price) {
    std::vector<std::string> f(147, "0");
    for (int p : decimals) f[p - 1] = "0,0";
    f[0] = "PLU";
    f[1] = key;
    f[5] = price;  // position 6, scaled decimal
    f[3] = "Tea";  // position 4, text
    return Line(f);
  };
  Parser parser(eUPL_PLU);
  const std::string upload = "UPL\tPLU\t\r\n" + plu("0012", "1250,2") + plu("7", "5,0") +
                             plu("+003", "-5,1") + "END\tPLU\t\r\n";
  ASSERT_EQ(parser.Parse(upload), 3);
  EXPECT_EQ(parser.Field(0, 2), "12");
  EXPECT_EQ(parser.Field(0, 6), "12.50");
  EXPECT_EQ(parser.Field(1, 6), "5");
  EXPECT_EQ(parser.Field(2, 2), "3");
  EXPECT_EQ(parser.Field(2, 6), "-0.5");
  EXPECT_EQ(parser.Field(2, 4), "Tea");
  EXPECT_EQ(parser.Field(2, 147), "0");
  EXPECT_EQ(VAKParser_GetSubItemCount(parser.handle, 0), 0);
}

TEST(Parser, LinesWhoseConversionFailsAreDropped) {
  Parser parser(eDAT_UNT);
  const std::string file =
      Line({"UNT", "1", "kg", "0", "10,3"}) +   // kept
      Line({"UNT", "12a", "kg", "0", "1,0"}) +  // integer of the wrong form
      Line({"UNT", "2", "kg", "0", "12.5"}) +   // a point, not scaled text
      Line({"UNT", "3", "kg", "0", ""}) +       // empty decimal
      Line({"UNT", "", "kg", "", "2,0"}) +      // empty integers read as 0
      Line({"UNT", "5", "kg", "0", "99999999999999999999999999999999999999999,0"});
  ASSERT_EQ(parser.Parse(file), 2);
  EXPECT_EQ(parser.Field(0, 5), "0.010");
  EXPECT_EQ(parser.Field(1, 2), "0");
  EXPECT_EQ(parser.Field(1, 4), "0");
  EXPECT_EQ(parser.Field(1, 5), "2");
}

TEST(Parser, LineShapes) {
  Parser parser(eDAT_DPT);
  const std::string file =
      "\r\n"                            // CR LF only: skipped
      "DPT 1 Fruit\r\n"                 // no TAB at all: skipped
      "DPT\t1\tFruit\r\n"               // the last field, without TAB, is lost
      "DPT\t2\tVeg\t\rDPT\t3\tX\t\r\n"  // a lone CR does not end a line
      "DPT\r\n"                         // a tag alone: no field
      "DPT\t\t\t";                      // empty fields, no line end at the end
  ASSERT_EQ(parser.Parse(file), 3);
  EXPECT_EQ(parser.Field(0, 2), "1");
  EXPECT_EQ(parser.Field(0, 3), "<null>");
  EXPECT_EQ(parser.Field(1, 3), "Veg");
  EXPECT_EQ(parser.Field(1, 4), "\rDPT");
  EXPECT_EQ(parser.Field(1, 6), "X");
  EXPECT_EQ(parser.Field(2, 2), "0");
  EXPECT_EQ(parser.Field(2, 3), "");
}

TEST(Parser, GroupsGatherCompanionLinesAsSubItems) {
  Parser parser(eDAT_LAB);
  const std::string file =
      Line({"LAS", "orphan"}) +  // before any LAB line
      Line({"LAB", "1", "Label"}) + Line({"LAS", "a", "b"}) + Line({"LAS", "c"}) + Line({"LAE"}) +
      Line({"LAB", "2"}) + Line({"LAE"}) +  // no LAS: no record
      Line({"LAB", "3"}) + Line({"PLU", "9"}) + Line({"LAS", "x"}) +
      Line({"LAE"}) +                                            // LAS after another category
      Line({"REP", "4"}) + Line({"RES", "r"}) + Line({"REE"}) +  // another group
      Line({"LAB", "5"}) + Line({"LAS", "open"});                // never closed
  ASSERT_EQ(parser.Parse(file), 1);
  EXPECT_EQ(parser.Field(0, 2), "1");
  ASSERT_EQ(VAKParser_GetSubItemCount(parser.handle, 0), 2);
  EXPECT_EQ(parser.Sub(0, 0, 1), "LAS");
  EXPECT_EQ(parser.Sub(0, 0, 3), "b");
  EXPECT_EQ(parser.Sub(0, 1, 2), "c");
  EXPECT_EQ(parser.Sub(0, 1, 3), "<null>");
  EXPECT_EQ(parser.Sub(0, 2, 1), "<null>");
  EXPECT_EQ(parser.Sub(1, 0, 1), "<null>");
  EXPECT_EQ(parser.Sub(0, 0, 0), "<null>");
  EXPECT_EQ(VAKParser_GetSubItemCount(parser.handle, 1), 0);

  Parser rep(eDAT_REP);
  EXPECT_EQ(rep.Parse(file), 1);
  EXPECT_EQ(rep.Sub(0, 0, 2), "r");
}

// A group left without its end line must not lend its companion lines'
// mark to the next group: that group, without companion lines of its own,
// gives no record either.
TEST(Parser, UnclosedGroupDoesNotCloseTheNextGroup) {
  const std::string file = Line({"LAB", "1"}) + Line({"LAS", "a"}) +  // no LAE
                           Line({"LAB", "2"}) + Line({"LAE"}) +       // no LAS
                           Line({"LAB", "3"}) + Line({"LAS", "b"}) + Line({"LAE"});
  Parser parser(eDAT_LAB);
  ASSERT_EQ(parser.Parse(file), 1);
  EXPECT_EQ(parser.Field(0, 2), "3");
  ASSERT_EQ(VAKParser_GetSubItemCount(parser.handle, 0), 1);
  EXPECT_EQ(parser.Sub(0, 0, 2), "b");
}

TEST(Parser, ReadBoundsAndRepeatedParses) {
  Parser parser(eDAT_TMT);
  const std::string file = Line({"TMT", "1", "a"}) + Line({"TMT", "2", "b"});
  TempFile stored(file);
  EXPECT_EQ(VAKParser_Parse(parser.handle, stored.path()), 2);
  EXPECT_EQ(VAKParser_Parse(parser.handle, stored.path()), 2);
  EXPECT_EQ(parser.Field(1, 3), "b");
  EXPECT_EQ(parser.Field(2, 1), "<null>");
  EXPECT_EQ(parser.Field(0xFFFFFFFFu, 1), "<null>");  // row -1
  EXPECT_EQ(parser.Field(0, 0), "<null>");
  EXPECT_EQ(parser.Field(0, -1), "<null>");
  EXPECT_EQ(parser.Field(0, 4), "<null>");
  EXPECT_EQ(VAKParser_GetSubItemCount(parser.handle, 7), 0);

  Parser other(eDAT_PLU);
  EXPECT_EQ(VAKParser_Parse(other.handle, stored.path()), 0);  // a PLU parser reading TMT

  const std::string missing = std::string(stored.path()) + ".missing";
  EXPECT_EQ(VAKParser_Parse(parser.handle, missing.c_str()), 0);
  EXPECT_EQ(parser.Field(0, 1), "<null>");
  EXPECT_EQ(VAKParser_Parse(parser.handle, nullptr), 0);
}

TEST(Parser, NullHandleAndCategoriesWithoutRecords) {
  EXPECT_EQ(VAKParser_Parse(nullptr, "x"), 0);
  EXPECT_EQ(VAKParser_GetItemTextFormIndex(nullptr, 0, 1), nullptr);
  EXPECT_EQ(VAKParser_GetSubItemTextFormIndex(nullptr, 0, 0, 1), nullptr);
  EXPECT_EQ(VAKParser_GetSubItemCount(nullptr, 0), 0);
  Destroy_VAKParser(nullptr);

  const std::string file = Line({"PLU", "1"}) + Line({"TMT", "1"});
  for (int code : {0, 30, -1, -28}) {
    Parser parser(code);
    EXPECT_EQ(parser.Parse(file), 0) << code;
  }
  Parser plu(152 + 60);  // 212 % 30 = 2
  EXPECT_EQ(plu.Parse(file), 1);
}

TEST(Parser, LargeAndHostileFiles) {
  // Lines across the reader's block boundaries, a line of several megabytes,
  // binary bytes and NULs: every acceptable line is kept intact.
  std::mt19937 random(7);
  std::string file;
  int expected = 0;
  for (int i = 0; i < 40000; ++i) {
    file += Line({"SAL", std::to_string(i), std::string(i % 37, 'n'), "x"});
    ++expected;
    if (i % 1000 == 0) {
      std::string junk(3000, '\0');
      for (char& c : junk) c = static_cast<char>(random() % 256);
      for (char& c : junk)
        if (c == '\n') c = ' ';
      file += junk + "\n";
    }
  }
  file += "SAL\t1\t" + std::string(3 << 20, 'L') + "\t\r\n";  // one huge line, one record
  ++expected;
  file += Line({"SAL", "-0099"}, "");  // the last line, without line end
  ++expected;
  Parser parser(eDAT_SAL);
  ASSERT_EQ(parser.Parse(file), expected);
  EXPECT_EQ(parser.Field(12345, 2), "12345");
  EXPECT_EQ(parser.Field(12345, 3), std::string(12345 % 37, 'n'));
  EXPECT_EQ(std::string(parser.Field(40000, 3)).size(), std::size_t{3 << 20});
  EXPECT_EQ(parser.Field(40001, 2), "-99");
}

// A numeric field is read in whole words when more of its line follows it,
// and byte by byte near the line's end: both give the same text or refuse
// the same line. Each value goes to an early position (2 or 6) and to a
// late one (123 or 147, the last field).
TEST(Parser, NumericFieldsEarlyAndLateInTheLine) {
  struct Case {
    bool decimal;
    std::string input;
    const char* output;  // nullptr: the line is dropped
  };
  const Case cases[] = {
      {false, "9", "9"},
      {false, "0", "0"},
      {false, "00", "0"},
      {false, "010", "10"},
      {false, "", "0"},
      {false, "-00", "-0"},
      {false, "+5", "5"},
      {false, "12345678", "12345678"},
      {false, "123456789", "123456789"},
      {false, "12a", nullptr},
      {false, "1/", nullptr},  // the bytes just below and above the digits
      {false, "1:", nullptr},
      {false, "1\xB1", nullptr},
      {false, "1 ", nullptr},
      {false, ":", nullptr},  // one byte: the bytes just above and below the digits
      {false, "/", nullptr},
      {true, "0,0", "0"},
      {true, "5,0", "5"},
      {true, "1250,2", "12.50"},
      {true, "5,1", "0.5"},
      {true, "0,2", "0.00"},
      {true, "12,5", "0.00012"},
      {true, "1234567,0", "1234567"},
      {true, "1234567,6", "1.234567"},
      {true, "1234567,7", "0.1234567"},
      {true, "1234567,9", "0.001234567"},
      {true, "01,1", "0.1"},
      {true, "-5,1", "-0.5"},
      {true, "12345678,1", "1234567.8"},
      {true, "1:,0", nullptr},
      {true, "1,:", nullptr},
      {true, "12.5", nullptr},
      {true, "", nullptr},
      {true, ",0", nullptr},
      {true, "9,0", "9"},  // three bytes, a digit and no decimals, and near shapes
      {true, ":,0", nullptr},
      {true, "/,0", nullptr},
      {true, "5.0", nullptr},
      {true, "5,:", nullptr},
      {true, "5,/", nullptr},
  };
  for (const Case& c : cases) {
    for (const int position : c.decimal ? std::vector<int>{6, 147} : std::vector<int>{2, 123}) {
      SCOPED_TRACE(c.input + " at position " + std::to_string(position));
      std::vector<std::string> fields(147, "0");
      for (int p : ConversionTable()[1].decimals) fields[p - 1] = "0,0";
      fields[0] = "PLU";
      fields[position - 1] = c.input;
      Parser parser(eDAT_PLU);
      ASSERT_EQ(parser.Parse(Line(fields)), c.output ? 1 : 0);
      if (c.output) {
        EXPECT_EQ(parser.Field(0, position), c.output);
      }
    }
  }
}

// Every field of records of many shapes reads back: records of few and of
// many fields around the steps of 16 fields, long fields, a NUL inside a
// field (the host's text ends there, the next field is intact).
TEST(Parser, EveryFieldOfRecordsOfEveryShape) {
  auto numbered = [](int count, std::size_t width) {
    std::vector<std::string> fields = {"LOG"};
    for (int p = 2; p <= count; ++p) {
      std::string text = std::to_string(p);
      fields.push_back(text + std::string(width > text.size() ? width - text.size() : 0, '.'));
    }
    return fields;
  };
  std::vector<std::vector<std::string>> records = {
      numbered(2, 0),   numbered(15, 0),  numbered(16, 0),   numbered(17, 0),   numbered(33, 3),
      numbered(150, 1), numbered(40, 20), numbered(40, 300), numbered(300, 240)};
  records.push_back(numbered(40, 2));
  records.back()[4] = std::string("ab\0cd", 5);
  records.back()[20] = std::string("\0", 1);
  records.push_back(numbered(40, 2));
  records.back()[17] = std::string(20000, 'x');
  records.push_back(numbered(20, 2));
  records.back()[18] = std::string(70000, 'y');  // beyond 64 KiB
  std::string file;
  for (const auto& fields : records) file += Line(fields);
  Parser parser(eDAT_LOG);
  ASSERT_EQ(parser.Parse(file), static_cast<int>(records.size()));
  for (std::size_t row = 0; row < records.size(); ++row) {
    const auto& fields = records[row];
    for (std::size_t column = 1; column <= fields.size(); ++column) {
      ASSERT_EQ(parser.Field(static_cast<unsigned>(row), static_cast<int>(column)),
                fields[column - 1].c_str())
          << "row " << row << " column " << column;
    }
    EXPECT_EQ(parser.Field(static_cast<unsigned>(row), static_cast<int>(fields.size() + 1)),
              "<null>");
  }
}

// A parse replaces the records of the one before, whatever their sizes: a
// file of many blocks of records, a small one, then the large one again.
TEST(Parser, ReparsesOfLargerAndSmallerFiles) {
  std::string large;
  for (int i = 0; i < 20000; ++i)
    large += Line({"TMT", std::to_string(i), std::string(100, 'a' + i % 26)});
  const std::string small = Line({"TMT", "7", "small"}) + Line({"TMT", "8", "file"});
  Parser parser(eDAT_TMT);
  ASSERT_EQ(parser.Parse(large), 20000);
  EXPECT_EQ(parser.Field(19999, 3), std::string(100, 'a' + 19999 % 26));
  ASSERT_EQ(parser.Parse(small), 2);
  EXPECT_EQ(parser.Field(0, 3), "small");
  EXPECT_EQ(parser.Field(1, 2), "8");
  EXPECT_EQ(parser.Field(2, 1), "<null>");
  ASSERT_EQ(parser.Parse(large), 20000);
  for (int row : {0, 9999, 19999}) {
    EXPECT_EQ(parser.Field(row, 2), std::to_string(row));
    EXPECT_EQ(parser.Field(row, 3), std::string(100, 'a' + row % 26));
  }
}

TEST(ParserLines, ClassifyLineFields) {
  struct Case {
    std::vector<std::string> fields;
    int code;
  };
  const Case cases[] = {
      {{}, 0},
      {{"LAE"}, 229},
      {{"REE"}, 230},
      {{"ORE"}, 231},
      {{"PLU"}, -1},
      {{"DWL"}, -1},
      {{"PLU", ""}, 152},
      {{"LAS", "x"}, 199},
      {{"ORS", "x"}, 201},
      {{"REE", "x"}, 230},
      {{"DWL", "PLU"}, 2},
      {{"DWL", "XYZ"}, 0},
      {{"DWL", "PLUS"}, 0},
      {{"END", "PLU"}, 122},
      {{"END", "ZUM"}, 241},
      {{"END", "END"}, 0},
      {{"CLR", "END"}, 112},
      {{"UPL", "END"}, 82},
      {{"UPL", "ORP"}, 81},
      {{"ZUM", "VER"}, 240},
      {{"ZUM", "PLU"}, 0},
      {{"ACK", "PLU"}, -1},
      {{"PLUS", "1"}, -1},
      {{"plu", "1"}, -1},
      {{"XXX", "PLU"}, -1},
  };
  for (const Case& c : cases) {
    yot::FieldList fields(c.fields.begin(), c.fields.end());
    EXPECT_EQ(yot::ClassifyLineFields(fields), c.code) << ::testing::PrintToString(c.fields);
  }
}

TEST(ParserLines, SplitTabFields) {
  yot::FieldList fields = {"stale"};
  EXPECT_EQ(yot::SplitTabFields("a\t\tb\tc", fields), 3);
  EXPECT_EQ(fields, (yot::FieldList{"a", "", "b"}));
  EXPECT_EQ(yot::SplitTabFields("no tab\r", fields), 0);
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(yot::SplitTabFields("\t", fields), 1);
  EXPECT_EQ(fields, (yot::FieldList{""}));
}

}  // namespace
}  // namespace yot::test
