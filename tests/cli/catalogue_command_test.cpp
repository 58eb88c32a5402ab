// yotsync categories and yotsync fields, run as a person runs them, checked
// against the library's record layouts and code catalogue themselves: every
// field's kind, limit and default as the layout has it, the meanings the
// library fixes, and per category what is built, parsed and grouped.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "records/record_layouts.h"
#include "support/tool_process.h"

namespace yot::test {
namespace {

// The table of an output: the rows after the header line that starts with
// `header`, up to the first empty line, each cut into the columns that the
// header's words start.
std::vector<std::vector<std::string>> TableRows(const std::string& out, const std::string& header) {
  // Output without this header gives no rows, which the callers notice by their checks on the row
  // count. The header must match to the space, since it is searched for as plain text.
  const std::size_t start = out.find(header);
  if (start == std::string::npos) return {};
  const std::size_t headerEnd = out.find('\n', start);
  const std::string head = out.substr(start, headerEnd - start);
  std::vector<std::size_t> columns;
  // A column starts at each non-space character that opens the line or follows a space, so "field
  // kind" gives starts 0 and 7. A heading of two words would count as two columns and shift the
  // cells after it.
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] != ' ' && (i == 0 || head[i - 1] == ' ')) columns.push_back(i);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t at = headerEnd + 1; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.empty()) break;
    std::vector<std::string> row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // A cell runs up to the next column's start, and the last one to the end of the line, so a
      // meaning with spaces in it stays whole. A line that ends before a column gives "" there, so
      // every row has as many cells as the header has words.
      std::string cell =
          columns[c] < line.size()
              ? line.substr(columns[c], c + 1 < columns.size() ? columns[c + 1] - columns[c]
                                                               : std::string::npos)
              : "";
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      row.push_back(cell);
    }
    rows.push_back(row);
    at = end + 1;
  }
  return rows;
}

// Looked up with at(), so a field kind without an entry here throws and fails the test instead of
// comparing with an empty name.
const std::map<FieldKind, std::string> kKindNames = {
    {FieldKind::kTag, "tag"},         {FieldKind::kText, "text"},
    {FieldKind::kInteger, "integer"}, {FieldKind::kDecimal, "decimal"},
    {FieldKind::kMessage, "message"},
};

TEST(RecordsCommand, FieldsListEveryFieldOfTheLayout) {
  for (const int category : {kPluCategory, 16 /* TIM */, 9 /* BAR */}) {
    const RecordLayout* layout = FindLayout(category);
    ASSERT_NE(layout, nullptr);
    const std::string tag(CategoryTag(category));
    const ToolRun run = RunTool({"fields", tag});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the count line.
    EXPECT_EQ(run.out.rfind(tag + ": " + std::to_string(layout->fieldCount) + " fields\n", 0), 0u);
    const auto rows = TableRows(run.out, "field  kind");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(layout->fieldCount)) << run.out;
    for (int f = 1; f <= layout->fieldCount; ++f) {
      // Fields count from 1 and the layout is indexed by that number directly, while rows count
      // from 0: field 1 is rows[0] but layout->fields[1].
      const auto& row = rows[static_cast<std::size_t>(f - 1)];
      const FieldSpec& spec = layout->fields[f];
      SCOPED_TRACE(tag + " field " + std::to_string(f));
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row[0], std::to_string(f));
      EXPECT_EQ(row[1], kKindNames.at(spec.kind));
      // Text and integer fields show their own limit, message fields the limit of their group, and
      // tag and decimal fields keep the dash.
      std::string limit = "-";
      if (spec.kind == FieldKind::kText || spec.kind == FieldKind::kInteger)
        limit = std::to_string(spec.limit);
      if (spec.kind == FieldKind::kMessage)
        limit = std::to_string(kMessageGroups[spec.group].limit);
      EXPECT_EQ(row[2], limit);
      // The default is printed in quotes, so an empty one shows as "". Field 1 is expected to show
      // the category tag itself, whatever defaultText the layout holds for it.
      EXPECT_EQ(row[3], "\"" + std::string(f == 1 ? tag : spec.defaultText) + "\"");
    }
  }
}

TEST(RecordsCommand, FieldsGiveTheMeaningsTheLibraryFixes) {
  struct Case {
    std::string tag;
    int field;
    std::string meaning;
  };
  // The rows sit on the edges of each run of fields. Messages are numbered across the groups: 17
  // to 23 are 1 to 7, 80 to 92 are 8 to 20, and 103 to 122 are 21 to 40. Activity rules take five
  // fields each, so rule 1 starts at 38 and rule 4 ends at 57; rules 5 and 6 go on from 93 to 102.
  // An empty meaning stands for a field on which the tool has nothing to say.
  const std::vector<Case> cases = {
      {"PLU", 1, "the category tag, written by the library"},
      {"PLU", 2, "sort key: a data pack saves the records in its order"},
      {"PLU", 3, ""},
      {"PLU", 17, "text message 1, group 1 (fields 17 to 23 together)"},
      {"PLU", 23, "text message 7, group 1 (fields 17 to 23 together)"},
      {"PLU", 80, "text message 8, group 2 (fields 80 to 92 together)"},
      {"PLU", 122, "text message 40, group 3 (fields 103 to 122 together)"},
      {"PLU", 34, "discount: dwLowerBound"},
      {"PLU", 35, "discount: dwUpperBound"},
      {"PLU", 36, "discount: lower bound, lpszLowerBound"},
      {"PLU", 37, "discount: upper bound, lpszUpperBound"},
      {"PLU", 38, "activity rule 1: condition type"},
      {"PLU", 39, "activity rule 1: option"},
      {"PLU", 57, "activity rule 4: value"},
      {"PLU", 58, ""},
      {"PLU", 93, "activity rule 5: condition type"},
      {"PLU", 102, "activity rule 6: value"},
      {"PLU", 147, ""},
      {"TMT", 2, "sort key: a data pack saves the records in its order"},
      {"TIM", 2, "year within the century"},
      {"TIM", 3, "month"},
      {"TIM", 7, "second"},
      {"VIP", 2, ""},  // after LCK a data pack keeps the push order
  };
  // Keeps the parsed table per tag, so the tool runs once for each tag and not once for each case.
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  for (const Case& c : cases) {
    if (!tables.contains(c.tag)) {
      const ToolRun run = RunTool({"fields", c.tag});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      tables[c.tag] = TableRows(run.out, "field  kind");
    }
    const auto& rows = tables[c.tag];
    ASSERT_GE(rows.size(), static_cast<std::size_t>(c.field));
    // Cell 4 is the fifth column, the meaning; where the printed line stops before it, the cell is
    // "", which is what the cases with no meaning expect.
    EXPECT_EQ(rows[static_cast<std::size_t>(c.field - 1)].at(4), c.meaning)
        << c.tag << " " << c.field;
  }
  // A tag in any letter case; a category without a layout is refused in words.
  EXPECT_EQ(RunTool({"fields", "tim"}).exitCode, 0);
  // The refusal has its own exit code, 2, and its text is compared whole on the error output, with
  // the hint at the other command.
  const ToolRun inf = RunTool({"fields", "INF"});
  EXPECT_EQ(inf.exitCode, 2);
  EXPECT_EQ(inf.err,
            "yotsync: INF has no record layout: the library builds no INF records "
            "(yotsync categories)\n");
}

TEST(RecordsCommand, CategoriesSayWhatTheLibraryDoesWithEach) {
  const ToolRun run = RunTool({"categories"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = TableRows(run.out, "tag  category");
  // Categories without a layout are listed too, so the row count is that of all categories and the
  // row of category n is always rows[n - 1].
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCategoryCount)) << run.out;
  for (int category = 1; category <= kCategoryCount; ++category) {
    const auto& row = rows[static_cast<std::size_t>(category - 1)];
    SCOPED_TRACE(row.at(0));
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], CategoryTag(category));
    EXPECT_EQ(row[1], std::to_string(category));
    const RecordLayout* layout = FindLayout(category);
    EXPECT_EQ(row[2], layout != nullptr ? std::to_string(layout->fieldCount) + " fields" : "-");
    // The fourth column must say something for every category, also for one that has no layout.
    EXPECT_EQ(row[3].empty(), false);
  }
  const auto row = [&](int category) { return rows[static_cast<std::size_t>(category - 1)]; };
  EXPECT_EQ(row(1)[3], "fields 4, 6, 7 as whole numbers");
  EXPECT_EQ(row(2)[3], "its integer and decimal fields");
  EXPECT_EQ(row(3)[3], "its integer fields");
  EXPECT_EQ(row(11)[3], "fields as sent");
  // Only these three are grouped, each with an opening line, its detail lines and a closing line;
  // the loop below holds categories 1 to 18 to a dash.
  EXPECT_EQ(row(19)[4], "LAB line, LAS lines, LAE line");
  EXPECT_EQ(row(20)[4], "REP line, RES lines, REE line");
  EXPECT_EQ(row(21)[4], "ORP line, ORS lines, ORE line");
  for (int category = 1; category < 19; ++category) EXPECT_EQ(row(category)[4], "-");
}

}  // namespace
}  // namespace yot::test
