// The yotsync tool end to end, as a person runs it: a CSV file built into a
// download data file and parsed back, refused values reported by row, field
// and the library's message, the declaration text and its sections byte for
// byte, and the tool's own errors as one line and a non-zero exit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/csv_reader.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using cli::CsvResult;
using cli::ReadCsv;

// PLU items: key (2), name (4), price (6), the discount's numbers and bounds
// (34 to 37) and activity rule 1 (38 to 42), given by field number. The rows
// are out of key order; the name carries a comma, quotes and GBK bytes.
const std::string kItemsCsv =
    "2,4,6,34,35,36,37,38,39,40,41,42\r\n"
    "20,\"Pear \"\"green\"\", \xC0\xE6\",2.5,1,2,10,20.5,2,3,830,1730,0.75\r\n"
    "10,Apple,1.5,0,0,0,0,0,0,0,0,0\r\n";

// Gets the expected refusal text from the library itself by setting the same bad value on a fresh
// PLU builder, so the tests need no copy of the wording. The return value 0 stands for a refusal.
// The message is copied into the result before the builder that supplied it is destroyed.
std::string LibraryMessage(int field, const std::string& value) {
  std::unique_ptr<VAKData, decltype(&Destroy_VAKData)> builder(Create_VAKData(eDWL_PLU),
                                                               Destroy_VAKData);
  EXPECT_EQ(VAKData_SetItem(builder.get(), field, value.c_str()), 0) << field << " " << value;
  return VAKData_GetLastError(builder.get());
}

// Splits without leaving an empty piece after a final terminator: "a\r\nb\r\n" and "a\r\nb" both
// give two lines, and an empty text gives none. The terminator must not be empty, or the position
// would never advance.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find(end, at);
    if (next == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// GoogleTest builds a new fixture object for each test, so each one gets an empty folder and may
// reuse names such as items.csv.
class ToolTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(ToolTest, BuildsADownloadFileAndParsesItBack) {
  WriteBytes(folder.File("items.csv"), kItemsCsv);
  // The fixture's texts are GBK, taken and given back as they are.
  const ToolRun build = RunTool({"build", "--category", "PLU", "--csv", folder.File("items.csv"),
                                 "-o", folder.File("plu.txt"), "--encoding", "gbk"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  EXPECT_EQ(build.err, "");

  // The file: one record line per row, in key order, TAB CR LF at each end.
  const std::vector<std::string> fileLines = Lines(ReadBytes(folder.File("plu.txt")), "\r\n");
  ASSERT_EQ(fileLines.size(), 2u);
  EXPECT_EQ(fileLines[0].rfind("PLU\t10\t0\tApple\t", 0), 0u) << fileLines[0];
  EXPECT_EQ(fileLines[1].rfind("PLU\t20\t0\tPear \"green\", \xC0\xE6\t", 0), 0u) << fileLines[1];
  for (const std::string& line : fileLines) EXPECT_EQ(line.back(), '\t');

  // Parsed back as CSV: every field came back as set, in the host's notation.
  const ToolRun parse =
      RunTool({"parse", "--category", "PLU", folder.File("plu.txt"), "--encoding", "gbk"});
  ASSERT_EQ(parse.exitCode, 0) << parse.err;
  const CsvResult csv = ReadCsv(parse.out);
  ASSERT_EQ(csv.error, "");
  ASSERT_EQ(csv.records.size(), 2u);
  const std::vector<std::string>& pear = csv.records[1].fields;
  ASSERT_EQ(pear.size(), 147u);
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "PLU"},  {2, "20"},    {4, "Pear \"green\", \xC0\xE6"},
      {6, "2.5"},  {34, "1"},    {35, "2"},
      {36, "10"},  {37, "20.5"}, {38, "2"},
      {39, "3"},   {40, "830"},  {41, "1730"},
      {42, "0.75"}};
  for (const auto& [field, text] : expected) {
    EXPECT_EQ(pear[static_cast<std::size_t>(field - 1)], text) << "field " << field;
  }
  EXPECT_EQ(csv.records[0].fields[1], "10");

  // The same records as TSV and as JSON Lines.
  const ToolRun tsv = RunTool({"parse", "--category", "PLU", folder.File("plu.txt"), "--format",
                               "tsv", "--encoding", "gbk"});
  ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
  const std::vector<std::string> tsvLines = Lines(tsv.out, "\n");
  ASSERT_EQ(tsvLines.size(), 2u);
  EXPECT_EQ(tsvLines[1].rfind("PLU\t20\t0\tPear \"green\", \xC0\xE6\t", 0), 0u);
  const ToolRun jsonl = RunTool({"parse", "--category", "PLU", folder.File("plu.txt"), "--format",
                                 "jsonl", "--encoding", "gbk"});
  ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
  const std::vector<std::string> jsonLines = Lines(jsonl.out, "\n");
  ASSERT_EQ(jsonLines.size(), 2u);
  EXPECT_EQ(jsonLines[1].rfind(
                "{\"row\":1,\"fields\":[\"PLU\",\"20\",\"0\",\"Pear \\\"green\\\", \xC0\xE6\",", 0),
            0u)
      << jsonLines[1];
  EXPECT_NE(jsonLines[1].find("],\"subItems\":[]}"), std::string::npos);
}

TEST_F(ToolTest, ParsePrintsSubItemsAfterTheirRecord) {
  // The input is a whole upload exchange: a blank line, the UPL command, one LAB record with two
  // LAS lines, the closing LAE and the END line. Only the LAB and LAS lines may appear in the
  // output.
  WriteBytes(folder.File("lab.txt"),
             "\r\nUPL\tLAB\t\r\nLAB\t7\thead\t\r\nLAS\t1\tfirst\t\r\nLAS\t2\tsecond, \"q\"\t\r\n"
             "LAE\t\r\nEND\tLAB\t\r\n");
  const ToolRun csv = RunTool({"parse", "--category", "LAB", folder.File("lab.txt")});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // In CSV each sub-item is a row of its own. The TAB that closes a line adds no empty field, so
  // LAB has three values, and only the value with a comma and quotes is quoted.
  EXPECT_EQ(csv.out, "LAB,7,head\r\nLAS,1,first\r\nLAS,2,\"second, \"\"q\"\"\"\r\n");
  const ToolRun jsonl =
      RunTool({"parse", "--category", "LAB", folder.File("lab.txt"), "--format", "jsonl"});
  ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
  // In JSON Lines the sub-items are nested in their record, so the three CSV rows become one line.
  EXPECT_EQ(
      jsonl.out,
      "{\"row\":0,\"fields\":[\"LAB\",\"7\",\"head\"],\"subItems\":[[\"LAS\",\"1\",\"first\"],"
      "[\"LAS\",\"2\",\"second, \\\"q\\\"\"]]}\n");
}

TEST_F(ToolTest, RefusedValuesNameRowFieldAndMessageAndNoFileIsWritten) {
  WriteBytes(folder.File("items.csv"),
             "2,4,6,34\n"
             "1,Apple,1.5,1\n"                       // accepted
             "2,Pear,abc,0\n"                        // line 3: a bad decimal
             "3,\"Plum\",1,9\n"                      // line 4: beyond the discount's range
             "\"4\",\"Fig\n"                         // line 5, a quoted LF that would break
             "and more\",1,1\n"                      //   the record line
             "5,Kiwi,1,1,extra\n"                    // line 7: more values than fields
             "6,abcdefghijklmnopqrstuvwxyz,1,1\n");  // line 8: a name beyond 21 bytes
  WriteBytes(folder.File("plu.txt"), "old contents");
  const ToolRun run = RunTool({"build", "--category", "PLU", "--csv", folder.File("items.csv"),
                               "-o", folder.File("plu.txt")});
  EXPECT_EQ(run.exitCode, 1);
  const std::string csv = folder.File("items.csv");
  EXPECT_EQ(run.err, csv + ":3: field 6: " + LibraryMessage(6, "abc") + "\n" + csv +
                         ":4: field 34: " + LibraryMessage(34, "9") + "\n" + csv +
                         ":5: field 4: a TAB, CR, LF or NUL byte would break the record line\n" +
                         csv + ":7: 5 values for the header's 4 fields\n" + csv +
                         ":8: field 4: " + LibraryMessage(4, "abcdefghijklmnopqrstuvwxyz") +
                         " GBK bytes; this value takes 26 (a Chinese character takes 2)\n" + csv +
                         ": 5 of 6 rows refused; " + folder.File("plu.txt") + " not written\n");
  EXPECT_EQ(ReadBytes(folder.File("plu.txt")), "old contents");
}

TEST_F(ToolTest, ConstantsAreTheLibrarysTextByteForByte) {
  // The library allocates the text and must release it too, so its own function is the deleter;
  // the string below is a copy.
  std::unique_ptr<char, decltype(&YOT_PutFreeConstant)> buffer(YOT_GetConstant(),
                                                               YOT_PutFreeConstant);
  const std::string text(buffer.get());
  const ToolRun all = RunTool({"constants"});
  const ToolRun e = RunTool({"constants", "--e"});
  const ToolRun c = RunTool({"constants", "--c"});
  for (const ToolRun* run : {&all, &e, &c}) EXPECT_EQ(run->exitCode, 0) << run->err;
  EXPECT_EQ(all.out, text);
  // The two sections joined must give the full text, so nothing is lost or repeated at the cut.
  // That would hold for a cut at any place, so the checks below fix where it falls.
  EXPECT_EQ(e.out + c.out, text);
  EXPECT_TRUE(e.out.ends_with(",\"-1\"\r\n"));
  EXPECT_TRUE(c.out.starts_with("#define eDWL_NIL\t0\r\n"));
  EXPECT_TRUE(c.out.ends_with("} eZUM_XXX;\r\n"));
}

TEST_F(ToolTest, ToolErrorsAreOneLineAndANonZeroExit) {
  WriteBytes(folder.File("items.csv"), "2,4\n1,a\n");
  WriteBytes(folder.File("badheader.csv"), "2,name\n1,a\n");
  WriteBytes(folder.File("repeated.csv"), "2,4,2\n1,a,1\n");
  WriteBytes(folder.File("open.csv"), "2,4\n1,\"a\n");
  WriteBytes(folder.File("header.csv"), "2,4\n");
  const std::string out = folder.File("out.txt");
  WriteBytes(folder.File("nokey.csv"), "4,6\napple,1.5\n");
  WriteBytes(folder.File("semicolons.csv"), "2;4;6\n1;apple;1.5\n");
  WriteBytes(folder.File("parsed.csv"), "PLU,1,0,apple\r\n");
  struct ErrorCase {
    std::vector<std::string> arguments;
    std::string message;
    int exitCode = 2;  // usage or the tool's own files; 1: the data is refused
  };
  const std::vector<ErrorCase> cases = {
      // No subcommand: the subcommands named, and where their help is.
      {{},
       "name a subcommand: build, parse, constants, device, categories, fields, download, "
       "upload, clear, serve (yotsync --help tells what each does)"},
      // Unknown names are named as such, not as a missing required option.
      {{"bogus"},
       "unknown subcommand 'bogus' (build, parse, constants, device, categories, "
       "fields, download, upload, clear, serve)"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"download", "--bogus"}, "download: unknown option '--bogus'"},
      {{"build", "--category", "PLU", "-x", "--csv", folder.File("items.csv")},
       "build: unknown option '-x'"},
      {{"parse", "--category", "PLU", "--format=xml", "--nope=1", folder.File("items.csv")},
       "parse: unknown option '--nope'"},
      {{"build", "--category", "PLU", "--csv", folder.File("missing.csv"), "-o", out},
       folder.File("missing.csv") + ": cannot be read"},
      {{"build", "--category", "XYZ", "--csv", folder.File("items.csv"), "-o", out},
       "unknown category tag 'XYZ'"},
      {{"build", "--category", "LOG", "--csv", folder.File("items.csv"), "-o", out},
       "category LOG: This version library does not support processing this data category"},
      // A CSV file that is no CSV of field numbers is refused data.
      {{"build", "--category", "PLU", "--csv", folder.File("badheader.csv"), "-o", out},
       ":1: column 2: 'name' is not a field number",
       1},
      // A header that is no header: the option or the step that fixes it.
      {{"build", "--category", "PLU", "--csv", folder.File("semicolons.csv"), "-o", out},
       ":1: column 1: '2;4;6' is not a field number (the fields seem separated by another byte: "
       "--delimiter ';')",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("parsed.csv"), "-o", out},
       ":1: column 1: 'PLU' is not a field number (a record's tag: the header row of field "
       "numbers is missing; parse --format csv --header writes it)",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("repeated.csv"), "-o", out},
       ":1: column 3: '2' repeats a field number",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("open.csv"), "-o", out},
       ":2: a quoted field has no closing quote",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("header.csv"), "-o", out},
       ": no data rows after the header row",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("nokey.csv"), "-o", out},
       "nokey.csv:1: no column of field 2, the sort key",
       1},
      {{"build", "--category", "PLU", "--csv", folder.File("items.csv"), "-o",
        folder.File("no-such-folder/out.txt")},
       "out.txt: cannot be written: "},
      {{"build", "--category", "PLU", "--csv", folder.File("items.csv")}, "--output is required"},
      {{"parse", "--category", "PLU", folder.File("missing.txt")}, ": cannot be read"},
      {{"parse", "--category", "PLU", folder.Path().string()}, ": is a folder, not a file"},
      {{"parse", "--category", "PLU", folder.File("items.csv"), "--format", "xml"},
       "unknown format 'xml'"},
      {{"constants", "--e", "--c"}, "--e excludes --c"},
      // Words that say what is wrong and what is taken.
      {{"device", "--listen", "127.0.0.1:65536"},
       "bad --listen '127.0.0.1:65536': port 65536 is out of range 0 to 65535 (0: any free port)"},
      {{"device", "--listen", "127.0.0.1:"}, "bad port"},
      {{"device", "--listen", "300.1.2.3:0"},
       "bad --listen '300.1.2.3:0': 300.1.2.3 is no IPv4 address (four numbers 0 to 255"},
      {{"device", "--listen", "nosuchhost.invalid:0"},
       "cannot listen on nosuchhost.invalid:0: no address has this name"},
      {{"device", "--count", "abc"}, "--count: 'abc' is not a whole number from 1 to 1000"},
      {{"device", "--count", "0"}, "--count: '0' is not a whole number from 1 to 1000"},
      {{"serve", "--listen", "127.0.0.1:70000"},
       "bad --listen '127.0.0.1:70000': port 70000 is out of range 0 to 65535"},
  };
  for (const ErrorCase& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    const std::string context =
        c.arguments.empty() ? "(none)" : c.arguments.front() + " ... " + c.message;
    EXPECT_EQ(run.exitCode, c.exitCode) << context << "\n" << run.err;
    EXPECT_EQ(run.out, "") << context;
    EXPECT_TRUE(run.err.starts_with("yotsync: ")) << context << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << context << "\n" << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << context << "\n" << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace yot::test
