// ClassifyLine over every tag combination of the protocol, the lines that
// must not classify, and the code arithmetic the exchanges rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/codes.h"

namespace yot::test {
namespace {

// Position gives the category code, counted from 1: PLU at index 1 is category 2, LAB at index 18
// is category 19. The tests index this list with category - 1, so its order is part of what they
// check.
const std::vector<std::string> kTagsInOrder = {"INF", "PLU", "TMT", "TMS", "SCP", "UNT", "CLS",
                                               "SAL", "BAR", "LCK", "LOG", "RLK", "DPT", "FID",
                                               "VIP", "TIM", "WUT", "PWT", "LAB", "REP", "ORP"};

// Passes the string's own length, so embedded NUL bytes reach the classifier and an empty string
// arrives as a non-null pointer with size 0.
int Classify(const std::string& line) { return ClassifyLine(line.data(), line.size()); }

// The first tag picks an offset and the category is added to it. For PLU, category 2, a data line
// gives 152, DWL 2, UPL 62, CLR 92 and END 122.
TEST(ClassifyLine, EveryCategoryInEveryLineKind) {
  // Stops the test before a size mismatch could make the loop index past the list.
  ASSERT_EQ(kTagsInOrder.size(), std::size_t{kCategoryCount});
  for (int category = 1; category <= kCategoryCount; ++category) {
    const std::string tag = kTagsInOrder[category - 1] + "\t";
    SCOPED_TRACE(tag);
    EXPECT_EQ(CategoryTag(category), kTagsInOrder[category - 1]);
    EXPECT_EQ(Classify(tag), 150 + category);
    EXPECT_EQ(Classify(tag + "00001\t12,2\t\r\n"), 150 + category);
    EXPECT_EQ(Classify("DWL\t" + tag), category);
    EXPECT_EQ(Classify("UPL\t" + tag), 60 + category);
    EXPECT_EQ(Classify("CLR\t" + tag), 90 + category);
    EXPECT_EQ(Classify("END\t" + tag + "\r\n"), 120 + category);
    EXPECT_EQ(Classify("DWL\t" + tag), DownloadCommandOf(category));
    EXPECT_EQ(Classify("UPL\t" + tag), UploadCommandOf(category));
    EXPECT_EQ(Classify("CLR\t" + tag), ClearCommandOf(category));
    EXPECT_EQ(Classify("END\t" + tag + "\r\n"), EndLineOf(category));
    // ZUM followed by a category tag is no command, though both tags are known.
    EXPECT_EQ(Classify("ZUM\t" + tag), -1);
  }
}

TEST(ClassifyLine, SpecialLines) {
  struct Case {
    std::string line;
    int code;
  };
  // A leading CR LF gives 0 whatever follows it. Otherwise a tag counts only in upper case and
  // with its TAB. END as second tag takes slot 22 of the upload and clear blocks: 60 + 22 = 82 and
  // 90 + 22 = 112. The NUL cases give an explicit length, since a plain literal would end at the
  // first NUL.
  const Case cases[] = {
      {"\r\n", 0},
      {"\r\nDWL\tPLU\t\r\n", 0},
      {"DWL\tPLU\t\r\n", 2},
      {"", -1},
      {"\r", -1},
      {"\n\r", -1},
      {"PLU", -1},
      {"PLU\r\n", -1},
      {"PLU \r\n", -1},
      {"plu\t", -1},
      {"Plu\t", -1},
      {"LAS\t", 199},
      {"RES\t", 200},
      {"ORS\t", 201},
      {"LAE\t", 229},
      {"REE\t", 230},
      {"ORE\t1\t\r\n", 231},
      {"UPL\tEND\t", 82},
      {"CLR\tEND\t", 112},
      {"END\tZUM\t", 241},
      {"ZUM\tVER\t", 240},
      {"DWL\tEND\t", -1},
      {"END\tEND\t", -1},
      {"DWL\tXYZ\t", -1},
      {"DWL\tLAS\t", -1},
      {"END\tVER\t", -1},
      {"CLR\tZUM\t", -1},
      {"ZUM\tZUM\t", -1},
      {"ZUM\tEND\t", -1},
      {"VER\t", -1},
      {"ACK\tPLU\t", -1},
      {"ROS\t", -1},
      {"ROE\t", -1},
      {"NIL\t", -1},
      {"XXX\tPLU\t", -1},
      {"DWL\t", -1},
      {"DWL\tPLU", -1},
      {"DWL\tplu\t", -1},
      {std::string("PLU\0", 4), -1},
      {std::string("\0\0\0\0\0\0\0\0", 8), -1},
  };
  for (const Case& c : cases) {
    // Prints control bytes as escapes, so a failing line can be read in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(Classify(c.line), c.code);
  }
}

TEST(ClassifyLine, NullAndShortBuffers) {
  // A null pointer reads as a blank line, code 0, whatever the length; an empty but non-null
  // buffer gives -1.
  EXPECT_EQ(ClassifyLine(nullptr, 0), 0);
  EXPECT_EQ(ClassifyLine(nullptr, 100), 0);
  // Only the bytes said to be available count: a whole tag cut short fails.
  const char line[] = "DWL\tPLU\t\r\n";
  // Eight bytes reach just past the second TAB, the least a two-tag command needs; seven cut that
  // TAB off.
  EXPECT_EQ(ClassifyLine(line, 8), 2);
  EXPECT_EQ(ClassifyLine(line, 7), -1);
  EXPECT_EQ(ClassifyLine(line, 3), -1);
  EXPECT_EQ(ClassifyLine("PLU\t", 4), 152);
  EXPECT_EQ(ClassifyLine("PLU\t", 3), -1);
  EXPECT_EQ(ClassifyLine("\r\n", 1), -1);
}

TEST(ClassifyLine, NoByteValueOutsideTheTagsMatches) {
  // Changing any single byte of a recognised eight-byte line to any other
  // value gives a different code or -1, never the original code.
  const std::string lines[] = {"DWL\tPLU\t", "END\tZUM\t", "ZUM\tVER\t", "CLR\tEND\t"};
  for (const std::string& original : lines) {
    const int code = Classify(original);
    for (std::size_t i = 0; i < original.size(); ++i) {
      for (int b = 0; b < 256; ++b) {
        // The cast matters where char is signed: byte values from 128 up would otherwise never
        // equal a negative char.
        if (static_cast<char>(b) == original[i]) continue;
        // A fresh copy each time keeps the change to exactly one byte.
        std::string line = original;
        line[i] = static_cast<char>(b);
        ASSERT_NE(Classify(line), code) << ::testing::PrintToString(line);
      }
    }
  }
}

TEST(Codes, Arithmetic) {
  // Codes come in blocks of 30: the category is the remainder and the block the quotient, so 241 =
  // 8 * 30 + 1 gives 1 and 152 = 5 * 30 + 2 gives 2. The error code -1 keeps -1 as its category
  // but gets block 0, the block of the download codes, so the block alone cannot tell an error.
  EXPECT_EQ(CategoryOf(241), 1);
  EXPECT_EQ(CategoryOf(240), 0);
  EXPECT_EQ(CategoryOf(229), 19);
  EXPECT_EQ(CategoryOf(-1), -1);
  EXPECT_EQ(CategoryOf(152), 2);
  EXPECT_EQ(BlockOf(152), 5);
  EXPECT_EQ(BlockOf(-1), 0);

  // Data codes run from 151 to 239, across two blocks, because companion and end lines such as 199
  // and 231 count as data too. The bare block start 150 does not.
  EXPECT_FALSE(IsDataLine(150));
  EXPECT_TRUE(IsDataLine(151));
  EXPECT_TRUE(IsDataLine(231));
  EXPECT_TRUE(IsDataLine(239));
  EXPECT_FALSE(IsDataLine(240));
  EXPECT_FALSE(IsDataLine(-1));
  EXPECT_FALSE(IsDataLine(0));

  EXPECT_FALSE(IsEndLine(120));
  EXPECT_TRUE(IsEndLine(121));
  EXPECT_TRUE(IsEndLine(149));
  EXPECT_FALSE(IsEndLine(150));
  EXPECT_FALSE(IsEndLine(112));
}

TEST(Codes, CommandKindsAndMultiLineCategories) {
  // The edges of each command block: 'd' download, 'u' upload, 'c' clear.
  const struct {
    // Kind 0 means no command at all. Codes 82 and 112, UPL END and CLR END, belong here: they lie
    // in the command blocks but name no category.
    int code;
    char kind;
  } commands[] = {{-1, 0},    {0, 0},    {1, 'd'},  {21, 'd'}, {22, 0}, {30, 0},
                  {60, 0},    {61, 'u'}, {81, 'u'}, {82, 0},   {90, 0}, {91, 'c'},
                  {111, 'c'}, {112, 0},  {151, 0},  {241, 0}};
  // Each code is put to all three predicates, so one that answered for a neighbouring block would
  // fail as well.
  for (const auto& c : commands) {
    EXPECT_EQ(IsDownloadCommand(c.code), c.kind == 'd') << c.code;
    EXPECT_EQ(IsUploadCommand(c.code), c.kind == 'u') << c.code;
    EXPECT_EQ(IsClearCommand(c.code), c.kind == 'c') << c.code;
  }
  // The range runs past both ends of the valid categories, so -1, 0 and 22 to 30 must be refused
  // too. Only 19 to 21 (LAB, REP, ORP) have several lines.
  for (int category = -1; category <= 30; ++category) {
    EXPECT_EQ(IsMultiLineCategory(category), category >= 19 && category <= 21) << category;
  }
}

TEST(Codes, LineGroupsOfTheMultiLineCategories) {
  // Each group's tags are the ones its lines classify by, and no line code
  // outside the groups ends a record.
  for (int category = -1; category <= 30; ++category) {
    SCOPED_TRACE(category);
    const LineGroup* group = LineGroupOf(category);
    // An assertion, so that the null check below skips only categories that rightly have no group.
    ASSERT_EQ(group != nullptr, IsMultiLineCategory(category));
    if (group == nullptr) continue;
    EXPECT_EQ(group->category, category);
    EXPECT_EQ(group->headTag, CategoryTag(category));
    EXPECT_EQ(Classify(std::string(group->headTag) + "\t"), eDAT_NIL + category);
    EXPECT_EQ(Classify(std::string(group->companionTag) + "\t"), group->companionCode);
    EXPECT_EQ(Classify(std::string(group->endTag) + "\t"), group->endCode);
    // Companion and end codes follow category order: LAB (19) gives 199 and 229, ORP (21) gives
    // 201 and 231.
    EXPECT_EQ(group->companionCode, eDAT_LAS + category - eDWL_LAB);
    EXPECT_EQ(group->endCode, eDAT_LAE + category - eDWL_LAB);
  }
  for (int code = -1; code <= 241; ++code) {
    EXPECT_EQ(IsGroupEndLine(code), code >= eDAT_LAE && code <= eDAT_ORE) << code;
  }
}

TEST(Codes, KeyedCategoriesAreInfUpToLck) {
  for (int category = -1; category <= 30; ++category) {
    EXPECT_EQ(IsKeyedCategory(category), category >= 1 && category <= 10) << category;
  }
  EXPECT_EQ(CategoryTag(kLastKeyedCategory), "LCK");
}

TEST(Codes, CatalogueOrderAndValues) {
  // The table is indexed up to 144 below, so a wrong size must stop the test here. The sum is six
  // blocks of 22 names, two END entries and 11 single codes: 132 + 2 + 11 = 145.
  ASSERT_EQ(kCodeCount, 145u);
  EXPECT_EQ(kCodeNames[0].name, "eDWL_NIL");
  EXPECT_EQ(kCodeNames[144].name, "eDWL_ERR");
  EXPECT_EQ(kCodeNames[144].value, -1);
  // Each block's members in category order, END right after ORP where there is one.
  int index = 0;
  const char* blocks[] = {"DWL", "ACK", "UPL", "CLR", "END", "DAT"};
  for (int block = 0; block < 6; ++block) {
    const std::string prefix = std::string("e") + blocks[block] + "_";
    EXPECT_EQ(kCodeNames[index].name, prefix + "NIL");
    // The index advances in the second check of an entry, after its name was compared; swapping
    // the two checks would pair a name with the next entry's value.
    EXPECT_EQ(kCodeNames[index++].value, block * 30);
    for (int category = 1; category <= kCategoryCount; ++category, ++index) {
      EXPECT_EQ(kCodeNames[index].name, prefix + kTagsInOrder[category - 1]);
      EXPECT_EQ(kCodeNames[index].value, block * 30 + category);
    }
    // Blocks 2 and 3 are UPL and CLR.
    if (block == 2 || block == 3) {
      EXPECT_EQ(kCodeNames[index].name, prefix + "END");
      EXPECT_EQ(kCodeNames[index++].value, block * 30 + 22);
    }
  }
  // The ROS and ROE codes have names and values here, although ClassifyLine gives -1 for lines
  // with those tags.
  const CodeName rest[] = {{"eDAT_ROS", 198}, {"eDAT_LAS", 199}, {"eDAT_RES", 200},
                           {"eDAT_ORS", 201}, {"eDAT_ROE", 228}, {"eDAT_LAE", 229},
                           {"eDAT_REE", 230}, {"eDAT_ORE", 231}, {"eZUM_VER", 240},
                           {"eEND_ZUM", 241}, {"eDWL_ERR", -1}};
  for (const CodeName& code : rest) {
    EXPECT_EQ(kCodeNames[index].name, code.name);
    EXPECT_EQ(kCodeNames[index++].value, code.value);
  }
  EXPECT_EQ(index, 145);
  // Ties the two codes to their neighbours: 169 + 29 = 198 and 199 + 29 = 228.
  EXPECT_EQ(eDAT_ROS, eDAT_LAB + 29);
  EXPECT_EQ(eDAT_ROE, eDAT_LAS + 29);
}

}  // namespace
}  // namespace yot::test
