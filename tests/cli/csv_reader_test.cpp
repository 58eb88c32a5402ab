// The CSV reader over bytes: quoting, line ends inside and outside quotes,
// bytes from 0x80 kept as they are, ragged rows, and the faults it reports.
#include "io/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yot::test {
namespace {

using cli::CsvRecord;
using cli::CsvResult;
using cli::CsvStreamReader;
using cli::ReadCsv;

using Fields = std::vector<std::string>;

struct Expected {
  std::size_t line;
  Fields fields;
};

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Expected> records;
};

// The text read whole, and by the stream reader one byte at a time (every
// byte whose meaning depends on the next one then ends a piece).
std::vector<CsvResult> ReadBothWays(const std::string& bytes) {
  CsvResult streamed;
  CsvStreamReader reader;
  CsvRecord record;
  for (const char c : bytes) {
    reader.Feed(std::string_view(&c, 1));
    while (reader.Next(record)) streamed.records.push_back(std::move(record));
  }
  reader.End();
  while (reader.Next(record)) streamed.records.push_back(std::move(record));
  streamed.error = reader.Error();
  streamed.errorLine = reader.ErrorLine();
  return {ReadCsv(bytes), streamed};
}

void ExpectRecords(const ReadCase& c) {
  for (const CsvResult& result : ReadBothWays(c.bytes)) {
    EXPECT_EQ(result.error, "") << c.name;
    ASSERT_EQ(result.records.size(), c.records.size()) << c.name;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(result.records[i].line, c.records[i].line) << c.name << " record " << i;
      EXPECT_EQ(result.records[i].fields, c.records[i].fields) << c.name << " record " << i;
    }
  }
}

TEST(CsvReader, ReadsRecordsAsTheyAreWritten) {
  const std::vector<ReadCase> cases = {
      {"empty text", "", {}},
      {"plain rows, LF", "2,4\n1,a\n", {{1, {"2", "4"}}, {2, {"1", "a"}}}},
      {"CR LF and a last row without line end", "2,4\r\n1,a", {{1, {"2", "4"}}, {2, {"1", "a"}}}},
      {"empty fields", ",,\n", {{1, {"", "", ""}}}},
      {"blank line is one empty field", "a\n\nb\n", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}},
      {"quoted comma and doubled quote",
       "\"a,b\",\"say \"\"hi\"\"\"\n",
       {{1, {"a,b", "say \"hi\""}}}},
      {"quoted empty field", "\"\",x\n", {{1, {"", "x"}}}},
      {"CR LF and LF inside quotes; lines counted on",
       "\"one\r\ntwo\",\"three\nfour\"\nnext\n",
       {{1, {"one\r\ntwo", "three\nfour"}}, {4, {"next"}}}},
      {"a lone CR is a byte", "a\rb,c\n", {{1, {"a\rb", "c"}}}},
      {"CRs before CR LF and at the very end are bytes",
       "a\r\r\nb\r",
       {{1, {"a\r"}}, {2, {"b\r"}}}},
      {"a quoted field closed by CR LF", "\"a\"\r\n\"b\"", {{1, {"a"}}, {2, {"b"}}}},
      {"a quote inside an unquoted field is a byte",
       "12\" screen,x\n",
       {{1, {"12\" screen", "x"}}}},
      {"bytes from 0x80 and TAB unchanged",
       "\xB0\xE6\xB1\xBE,\xFF\t\x80\n",
       {{1, {"\xB0\xE6\xB1\xBE", "\xFF\t\x80"}}}},
      {"a NUL is a byte", std::string("a\0b\n", 4), {{1, {std::string("a\0b", 3)}}}},
      {"ragged rows",
       "1,2,3\n4\n5,6,7,8\n",
       {{1, {"1", "2", "3"}}, {2, {"4"}}, {3, {"5", "6", "7", "8"}}}},
      {"byte-order mark skipped at the start only",
       "\xEF\xBB\xBF"
       "2\n\xEF\xBB\xBF\n",
       {{1, {"2"}}, {2, {"\xEF\xBB\xBF"}}}},
  };
  for (const ReadCase& c : cases) ExpectRecords(c);
}

TEST(CsvReader, ReportsFaultsWithTheirLineAndKeepsEarlierRecords) {
  struct FaultCase {
    std::string bytes;
    std::size_t records;
    std::size_t errorLine;
  };
  const std::vector<FaultCase> cases = {
      {"a\n\"open,\nstill open", 1, 2},  // unterminated quote: the record's first line
      {"a\nb\n\"x\"y,z\n", 2, 3},        // bytes after a closing quote
      {"\"x\" ,y\n", 0, 1},              // a space is a byte after the quote too
      {"a\n\"x\"\ry\n", 1, 2},           // a lone CR after a closing quote
      {"\"x\"\r", 0, 1},                 // ... also at the very end
  };
  for (const FaultCase& c : cases) {
    for (const CsvResult& result : ReadBothWays(c.bytes)) {
      EXPECT_NE(result.error, "") << c.bytes;
      EXPECT_EQ(result.errorLine, c.errorLine) << c.bytes;
      EXPECT_EQ(result.records.size(), c.records) << c.bytes;
    }
  }
}

TEST(CsvReader, ARowBeyondTheLimitIsAFaultOnItsFirstLine) {
  CsvStreamReader reader(8);
  reader.Feed("1,2\n\"1234\n5678\",9\n3\n");
  reader.End();
  CsvRecord record;
  ASSERT_TRUE(reader.Next(record));
  EXPECT_EQ(record.fields, (Fields{"1", "2"}));
  EXPECT_FALSE(reader.Next(record));
  EXPECT_NE(reader.Error(), "");
  EXPECT_EQ(reader.ErrorLine(), 2u);
}

TEST(CsvReader, AnotherDelimiterSplitsFieldsAndCommasAreBytes) {
  struct Case {
    char delimiter;
    std::string bytes;
    std::vector<Fields> records;
  };
  const Case cases[] = {
      {'\t', "2\t4\r\n1,5\t\"a\tb\"\r\n", {{"2", "4"}, {"1,5", "a\tb"}}},
      {';', "2;4;6\n1;\"x;y\";2,49\n", {{"2", "4", "6"}, {"1", "x;y", "2,49"}}},
  };
  for (const Case& c : cases) {
    const CsvResult result = ReadCsv(c.bytes, c.delimiter);
    EXPECT_EQ(result.error, "") << c.bytes;
    ASSERT_EQ(result.records.size(), c.records.size()) << c.bytes;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(result.records[i].fields, c.records[i]) << c.bytes;
    }
  }
  // A closing quote followed by a comma is a fault where the comma is no
  // delimiter.
  EXPECT_NE(ReadCsv("\"a\",b\n", '\t').error, "");
}

}  // namespace
}  // namespace yot::test
