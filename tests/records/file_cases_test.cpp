// The shared table of file cases (tests/cases/file_cases.txt) through the
// exported functions, so under Wine through the DLL: each upload fed to the
// reader whole, byte by byte and in uneven pieces gives the table's results,
// and the parser keeps exactly the records the reader gives; each download
// data file gives the check's count and issues.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

// The table's text, embedded by the build (no path to find under Wine).
const unsigned char kCaseText[] = {
#include "file_cases.inc"
};

struct Result {
  std::string kind;  // "record" or "skipped"
  unsigned line = 0;
  unsigned lines = 0;
  int reason = 0;
  std::vector<std::string> fields;  // a record's, or a skipped one's kept record
  std::vector<std::vector<std::string>> subs;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
  out << r.kind << " " << r.line << " " << r.lines << " reason " << r.reason << " [";
  for (const std::string& f : r.fields) out << f << "|";
  out << "] subs " << r.subs.size();
  return out;
}

struct Case {
  std::string name;
  bool reader = false;
  int code = 0;
  std::string bytes;
  std::vector<Result> results;  // reader
  int sends = 0;                // check
  std::vector<std::pair<unsigned, int>> issues;
  int refuses = 0;
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    if (e == 't')
      out += '\t';
    else if (e == 'r')
      out += '\r';
    else if (e == 'n')
      out += '\n';
    else if (e == 'x') {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

std::vector<std::string> Fields(const std::string& joined) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t bar; (bar = joined.find('|', start)) != std::string::npos; start = bar + 1) {
    fields.push_back(Unescape(joined.substr(start, bar - start)));
  }
  fields.push_back(Unescape(joined.substr(start)));
  return fields;
}

int CodeOf(const std::string& tag) {
  static const char* const kTags[] = {
#define YOT_TAG_(tag, category) #tag,
      YOT_CATEGORY_MAP(YOT_TAG_)
#undef YOT_TAG_
  };
  for (int c = 1; c <= 21; ++c) {
    if (tag == kTags[c - 1]) return c;
  }
  ADD_FAILURE() << "no category " << tag;
  return 0;
}

int ReasonOf(const std::string& name) {
#define YOT_REASON_(reason, value, text) \
  if ("YOT_LINE_" + name == #reason) return value;
  YOT_LINE_REASON_MAP(YOT_REASON_)
#undef YOT_REASON_
  ADD_FAILURE() << "no reason " << name;
  return -1;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::istringstream in(std::string(reinterpret_cast<const char*>(kCaseText), sizeof kCaseText));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream args(rest);
    if (word == "case") {
      cases.push_back(Case{});
      cases.back().name = rest;
      continue;
    }
    if (cases.empty()) {
      ADD_FAILURE() << "a directive before the first case: " << line;
      continue;
    }
    Case& c = cases.back();
    if (word == "reader" || word == "check") {
      c.reader = word == "reader";
      c.code = CodeOf(rest);
    } else if (word == "bytes") {
      c.bytes += Unescape(rest);
    } else if (word == "repeat") {
      int n = 0;
      std::string text;
      args >> n >> text;
      for (int i = 0; i < n; ++i) c.bytes += Unescape(text);
    } else if (word == "record" || word == "skipped") {
      Result r;
      r.kind = word;
      std::string last;
      args >> r.line >> r.lines >> last;
      if (word == "record") {
        r.fields = Fields(last);
      } else {
        r.reason = ReasonOf(last);
      }
      c.results.push_back(r);
    } else if (word == "kept" && !c.results.empty()) {
      c.results.back().fields = Fields(rest);
    } else if (word == "sub" && !c.results.empty()) {
      c.results.back().subs.push_back(Fields(rest));
    } else if (word == "sends") {
      args >> c.sends;
    } else if (word == "issue") {
      std::pair<unsigned, int> issue;
      std::string reason;
      args >> issue.first >> reason;
      issue.second = ReasonOf(reason);
      c.issues.push_back(issue);
    } else if (word == "refuses") {
      args >> c.refuses;
    } else {
      ADD_FAILURE() << "unknown directive: " << line;
    }
  }
  return cases;
}

// The record the reader has at hand, as the table writes it.
void ReadRecord(VAKReader* reader, Result& r) {
  for (int column = 1; column <= VAKReader_GetItemCount(reader); ++column) {
    const char* text = VAKReader_GetItemText(reader, column);
    r.fields.emplace_back(text != nullptr ? text : "(null)");
  }
  for (int s = 0; s < VAKReader_GetSubItemCount(reader); ++s) {
    std::vector<std::string> sub;
    for (int column = 1;; ++column) {
      const char* text = VAKReader_GetSubItemText(reader, static_cast<unsigned>(s), column);
      if (text == nullptr) break;
      sub.emplace_back(text);
    }
    r.subs.push_back(sub);
  }
}

// The result at hand after VAKReader_Next gave `kind` (not 0).
Result AtHand(VAKReader* reader, int kind) {
  Result r;
  r.kind = kind == YOT_READ_RECORD ? "record" : "skipped";
  r.line = VAKReader_GetLineNumber(reader);
  r.lines = VAKReader_GetLineCount(reader);
  r.reason = VAKReader_GetReason(reader);
  EXPECT_EQ(kind == YOT_READ_RECORD, r.reason == 0);
  const char* text = VAKReader_GetReasonText(reader);
  EXPECT_TRUE(text != nullptr && (kind == YOT_READ_RECORD) == (*text == '\0')) << r;
  ReadRecord(reader, r);
  return r;
}

// The record at hand's fields as their bytes stood, in one block.
std::string RawBlock(VAKReader* reader) {
  int length = 0;
  const char* raw = VAKReader_GetItemBlock(reader, 1, &length);
  return raw != nullptr ? std::string(raw, static_cast<std::size_t>(length)) : "(null)";
}

// Every result of `bytes` fed in pieces of `piece` bytes (0: all at once),
// and each record's raw block into `raws` when not null.
std::vector<Result> Read(int code, const std::string& bytes, std::size_t piece,
                         std::vector<std::string>* raws = nullptr) {
  VAKReader* reader = Create_VAKReader(code);
  std::vector<Result> results;
  auto drain = [&] {
    for (int kind; (kind = VAKReader_Next(reader)) != YOT_READ_NONE;) {
      results.push_back(AtHand(reader, kind));
      if (raws != nullptr && kind == YOT_READ_RECORD) raws->push_back(RawBlock(reader));
    }
  };
  const std::size_t step = piece == 0 ? bytes.size() : piece;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    EXPECT_EQ(VAKReader_Feed(reader, bytes.data() + at, static_cast<int>(n)), 1);
    drain();
  }
  EXPECT_EQ(VAKReader_Finish(reader), 1);
  drain();
  EXPECT_EQ(VAKReader_Feed(reader, "x", 1), 0) << "no bytes after the end";
  Destroy_VAKReader(reader);
  return results;
}

// Every result of `bytes` (fed at once) read through VAKReader_NextRecords
// with `room` bytes for texts and for raw fields and room for `most`
// records, each result not copied read as after VAKReader_Next; each
// record's raw block into `raws`.
std::vector<Result> ReadInRuns(int code, const std::string& bytes, int room, int most,
                               std::vector<std::string>* raws) {
  VAKReader* reader = Create_VAKReader(code);
  EXPECT_EQ(VAKReader_Feed(reader, bytes.data(), static_cast<int>(bytes.size())), 1);
  EXPECT_EQ(VAKReader_Finish(reader), 1);
  std::vector<char> text(static_cast<std::size_t>(room)), raw(static_cast<std::size_t>(room));
  std::vector<unsigned> info(4 * static_cast<std::size_t>(most));
  std::vector<Result> results;
  for (;;) {
    int copied = -1;
    const int kind = VAKReader_NextRecords(reader, text.data(), room, raw.data(), room, info.data(),
                                           most, &copied);
    EXPECT_TRUE(copied >= 0 && copied <= most);
    std::size_t at = 0, rawAt = 0;
    for (int i = 0; i < copied; ++i) {
      const unsigned* numbers = &info[4 * static_cast<std::size_t>(i)];
      Result r{"record", numbers[0], 1, 0, {}, {}};
      const std::string block(text.data() + at, numbers[2]);
      at += numbers[2];
      for (std::size_t start = 0, end; (end = block.find('\0', start)) != std::string::npos;
           start = end + 1) {
        r.fields.push_back(block.substr(start, end - start));
      }
      EXPECT_EQ(r.fields.size(), numbers[1]);
      raws->emplace_back(raw.data() + rawAt, numbers[3]);
      rawAt += numbers[3];
      results.push_back(r);
    }
    EXPECT_LE(at, text.size());
    EXPECT_LE(rawAt, raw.size());
    if (kind == YOT_READ_NONE) break;
    results.push_back(AtHand(reader, kind));
    if (kind == YOT_READ_RECORD) raws->push_back(RawBlock(reader));
  }
  Destroy_VAKReader(reader);
  return results;
}

// The records VAKParser_Parse keeps from the file.
std::vector<Result> Parsed(int code, const std::string& path) {
  VAKParser* parser = Create_VAKParser(code);
  const int count = VAKParser_Parse(parser, path.c_str());
  std::vector<Result> records;
  for (unsigned row = 0; row < static_cast<unsigned>(count); ++row) {
    Result r;
    for (int column = 1;; ++column) {
      const char* text = VAKParser_GetItemTextFormIndex(parser, row, column);
      if (text == nullptr) break;
      r.fields.emplace_back(text);
    }
    for (int s = 0; s < VAKParser_GetSubItemCount(parser, row); ++s) {
      std::vector<std::string> sub;
      for (int column = 1;; ++column) {
        const char* text =
            VAKParser_GetSubItemTextFormIndex(parser, row, static_cast<unsigned>(s), column);
        if (text == nullptr) break;
        sub.emplace_back(text);
      }
      r.subs.push_back(sub);
    }
    records.push_back(r);
  }
  Destroy_VAKParser(parser);
  return records;
}

TEST(FileCases, TheTableHoldsCasesOfBothKinds) {
  const std::vector<Case> cases = Cases();
  ASSERT_FALSE(cases.empty());
  bool reader = false, check = false;
  for (const Case& c : cases) (c.reader ? reader : check) = true;
  EXPECT_TRUE(reader && check);
}

TEST(FileCases, TheReaderGivesEveryLineItsFateInAnyPieces) {
  const TempFolder folder("yot-file-cases");
  for (const Case& c : Cases()) {
    if (!c.reader) continue;
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(Read(c.code, c.bytes, piece), c.results) << "pieces of " << piece;
    }
    // The parser keeps the records, and the records cut short only of their
    // line end, in file order.
    std::vector<Result> kept;
    for (const Result& r : c.results) {
      if (r.fields.empty()) continue;
      kept.push_back(Result{"", 0, 0, 0, r.fields, r.subs});
    }
    EXPECT_EQ(Parsed(c.code, folder.Write("upload.txt", c.bytes)), kept);
  }
}

// Records taken many to a call are the records read one by one, whatever
// the room: a record that does not fit, has companion lines or a NUL in a
// field is left at hand, never lost or given twice.
TEST(FileCases, RecordsInRunsAreTheRecordsReadOneByOne) {
  for (const Case& c : Cases()) {
    if (!c.reader) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> raws;
    const std::vector<Result> results = Read(c.code, c.bytes, 0, &raws);
    for (const auto& [room, most] :
         {std::pair{0, 0}, std::pair{48, 1}, std::pair{200, 2}, std::pair{1 << 16, 64}}) {
      std::vector<std::string> runRaws;
      EXPECT_EQ(ReadInRuns(c.code, c.bytes, room, most, &runRaws), results)
          << "room " << room << ", records " << most;
      EXPECT_EQ(runRaws, raws) << "room " << room << ", records " << most;
    }
  }
  int copied = -1;
  EXPECT_EQ(VAKReader_NextRecords(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &copied),
            YOT_READ_NONE);
  EXPECT_EQ(copied, 0);
}

TEST(FileCases, TheCheckCountsWhatIsSentAndTellsEveryIssue) {
  const TempFolder folder("yot-file-cases");
  for (const Case& c : Cases()) {
    if (c.reader) continue;
    SCOPED_TRACE(c.name);
    VAKFileCheck* check = Create_VAKFileCheck(c.code);
    EXPECT_EQ(VAKFileCheck_Run(check, folder.Write("data.txt", c.bytes).c_str()), c.sends);
    std::vector<std::pair<unsigned, int>> issues;
    const int count = VAKFileCheck_GetIssueCount(check);
    for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
      std::pair<unsigned, int> issue;
      EXPECT_EQ(VAKFileCheck_GetIssue(check, i, &issue.first, &issue.second), 1);
      const char* text = VAKFileCheck_GetIssueText(check, i);
      EXPECT_TRUE(text != nullptr && *text != '\0');
      issues.push_back(issue);
    }
    EXPECT_EQ(issues, c.issues);
    EXPECT_EQ(VAKFileCheck_Refuses(check), c.refuses);
    Destroy_VAKFileCheck(check);
  }
}

// What the table does not show: the texts in words, the line's own bytes
// (NULs included), the raw fields beside the converted ones, and what null
// handles, a missing file and out-of-range indexes give.
TEST(FileCases, TextsLinesRawFieldsAndLimits) {
  VAKReader* reader = Create_VAKReader(eUPL_UNT);
  const std::string bytes = std::string("UNT\t0012\tkg\t2\t12.5\t\r\nUNT\t7\tg\t1\t1250,2\t\r\n") +
                            std::string("bad\0line\r\n", 10);
  ASSERT_EQ(VAKReader_Feed(reader, bytes.data(), static_cast<int>(bytes.size())), 1);
  ASSERT_EQ(VAKReader_Next(reader), YOT_READ_SKIPPED);
  EXPECT_STREQ(VAKReader_GetReasonText(reader),
               "UNT record skipped: a number field does not convert (field 5: '12.5')");
  EXPECT_EQ(VAKReader_GetItemCount(reader), 0);
  EXPECT_EQ(VAKReader_GetItemText(reader, 1), nullptr);
  ASSERT_EQ(VAKReader_Next(reader), YOT_READ_RECORD);
  int length = -1;
  const char* raw = VAKReader_GetItemRaw(reader, 5, &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(raw, static_cast<std::size_t>(length)), "1250,2");
  EXPECT_STREQ(VAKReader_GetItemText(reader, 5), "12.50");
  EXPECT_EQ(VAKReader_GetItemRaw(reader, 6, &length), nullptr);
  EXPECT_EQ(VAKReader_GetItemText(reader, 0), nullptr);
  EXPECT_EQ(VAKReader_GetSubItemText(reader, 0, 1), nullptr);
  ASSERT_EQ(VAKReader_Next(reader), YOT_READ_SKIPPED);
  EXPECT_EQ(VAKReader_GetReason(reader), YOT_LINE_NO_CATEGORY);
  EXPECT_STREQ(VAKReader_GetReasonText(reader), "line skipped: no record line: 'bad\\x00line'");
  const char* line = VAKReader_GetLine(reader, &length);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line, static_cast<std::size_t>(length)), std::string("bad\0line\r", 9));
  EXPECT_EQ(VAKReader_Next(reader), YOT_READ_NONE);
  EXPECT_EQ(VAKReader_Feed(reader, "x", -1), 0);
  EXPECT_EQ(VAKReader_Feed(reader, nullptr, 1), 0);
  Destroy_VAKReader(reader);

  const TempFolder folder("yot-file-cases");
  VAKFileCheck* check = Create_VAKFileCheck(eDWL_UNT);
  EXPECT_EQ(VAKFileCheck_Run(check, folder.Write("d.txt", "UNT\t2\tg\t\r\n").c_str()), 1);
  EXPECT_STREQ(VAKFileCheck_GetIssueText(check, 0), "3 fields, UNT has 5");
  EXPECT_EQ(VAKFileCheck_GetIssue(check, 1, nullptr, nullptr), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueText(check, 1), nullptr);
  for (const char* missing : {static_cast<const char*>(nullptr), "/nonexistent/yot/d.txt"}) {
    EXPECT_EQ(VAKFileCheck_Run(check, missing), -1);
    unsigned lineNumber = 9;
    int reason = 0;
    ASSERT_EQ(VAKFileCheck_GetIssueCount(check), 1);
    EXPECT_EQ(VAKFileCheck_GetIssue(check, 0, &lineNumber, &reason), 1);
    EXPECT_EQ(lineNumber, 0u);
    EXPECT_EQ(reason, YOT_LINE_UNREADABLE);
    EXPECT_EQ(VAKFileCheck_Refuses(check), 1);
  }
  Destroy_VAKFileCheck(check);

  // Null handles do nothing and give 0, null or -1.
  EXPECT_EQ(VAKFileCheck_Run(nullptr, "x"), -1);
  EXPECT_EQ(VAKFileCheck_GetIssueCount(nullptr), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueText(nullptr, 0), nullptr);
  EXPECT_EQ(VAKFileCheck_Refuses(nullptr), 0);
  EXPECT_EQ(VAKReader_Feed(nullptr, "x", 1), 0);
  EXPECT_EQ(VAKReader_Finish(nullptr), 0);
  EXPECT_EQ(VAKReader_Next(nullptr), YOT_READ_NONE);
  EXPECT_EQ(VAKReader_GetLine(nullptr, &length), nullptr);
  EXPECT_EQ(VAKReader_GetReasonText(nullptr), nullptr);
  Destroy_VAKReader(nullptr);
  Destroy_VAKFileCheck(nullptr);
}

}  // namespace
}  // namespace yot::test
