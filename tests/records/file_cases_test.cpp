// The shared table of file cases (tests/cases/file_cases.txt) through the
// exported functions, so under Wine through the DLL: each upload fed to the
// reader whole, byte by byte and in uneven pieces gives the table's results,
// and the parser keeps exactly the records the reader gives; each download
// data file gives the check's count and issues, and each data pack the
// issues of the check over its records.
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

// An issue of a check as the table writes it: line, reason and, where the
// table gives them, the detail and the two values ("-" for none).
struct Issue {
  unsigned line = 0;
  int reason = 0;
  bool detailed = false;
  int field = 0;
  unsigned earlier = 0;
  std::string value = "-";
  std::string readBack = "-";
  bool operator==(const Issue&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Issue& i) {
  out << "issue " << i.line << " reason " << i.reason;
  if (i.detailed)
    out << " detail " << i.field << " " << i.earlier << " " << i.value << " " << i.readBack;
  return out;
}

struct Case {
  std::string name;
  std::string kind;  // "reader", "check" or "pack"
  bool reader = false;
  int code = 0;
  std::string bytes;
  std::vector<Result> results;  // reader
  // pack: each item's fields in turn
  std::vector<std::vector<std::pair<int, std::string>>> items;
  int sends = 0;  // check, pack
  std::vector<Issue> issues;
  std::vector<std::pair<int, int>> counts;  // reason (0: all), count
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
    if (word == "reader" || word == "check" || word == "pack") {
      c.kind = word;
      c.reader = word == "reader";
      c.code = CodeOf(rest);
    } else if (word == "item") {
      std::vector<std::pair<int, std::string>> item;
      for (std::string setting; args >> setting;) {
        const std::size_t equals = setting.find('=');
        item.emplace_back(std::atoi(setting.substr(0, equals).c_str()),
                          Unescape(setting.substr(equals + 1)));
      }
      c.items.push_back(item);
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
      Issue issue;
      std::string reason;
      args >> issue.line >> reason;
      issue.reason = ReasonOf(reason);
      c.issues.push_back(issue);
    } else if (word == "detail" && !c.issues.empty()) {
      Issue& issue = c.issues.back();
      issue.detailed = true;
      args >> issue.field >> issue.earlier >> issue.value >> issue.readBack;
    } else if (word == "count") {
      std::string reason;
      int count = 0;
      args >> reason >> count;
      c.counts.emplace_back(reason == "ALL" ? 0 : ReasonOf(reason), count);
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
  bool reader = false, check = false, pack = false;
  for (const Case& c : cases) {
    reader = reader || c.kind == "reader";
    check = check || c.kind == "check";
    pack = pack || c.kind == "pack";
  }
  EXPECT_TRUE(reader && check && pack);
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

// The check's issues as the table writes them, the detail read where the
// table's issue has one; the counts the table names.
void ExpectIssues(VAKFileCheck* check, const Case& c) {
  std::vector<Issue> issues;
  const int count = VAKFileCheck_GetIssueCount(check);
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    Issue issue;
    EXPECT_EQ(VAKFileCheck_GetIssue(check, i, &issue.line, &issue.reason), 1);
    const char* text = VAKFileCheck_GetIssueText(check, i);
    EXPECT_TRUE(text != nullptr && *text != '\0');
    if (issues.size() < c.issues.size() && c.issues[issues.size()].detailed) {
      issue.detailed = true;
      EXPECT_EQ(VAKFileCheck_GetIssueDetail(check, i, &issue.field, &issue.earlier), 1);
      const char* value = VAKFileCheck_GetIssueValue(check, i, 0);
      const char* readBack = VAKFileCheck_GetIssueValue(check, i, 1);
      issue.value = value != nullptr ? value : "-";
      issue.readBack = readBack != nullptr ? readBack : "-";
    }
    issues.push_back(issue);
  }
  EXPECT_EQ(issues, c.issues);
  for (const auto& [reason, expected] : c.counts) {
    EXPECT_EQ(VAKFileCheck_GetReasonCount(check, reason), expected) << "reason " << reason;
  }
  EXPECT_EQ(VAKFileCheck_Refuses(check), c.refuses);
}

TEST(FileCases, TheCheckCountsWhatIsSentAndTellsEveryIssue) {
  const TempFolder folder("yot-file-cases");
  for (const Case& c : Cases()) {
    if (c.kind != "check") continue;
    SCOPED_TRACE(c.name);
    VAKFileCheck* check = Create_VAKFileCheck(c.code);
    EXPECT_EQ(VAKFileCheck_Run(check, folder.Write("data.txt", c.bytes).c_str()), c.sends);
    ExpectIssues(check, c);
    Destroy_VAKFileCheck(check);
  }
}

// A pack's items pushed, checked whole, checked one record at a time as
// they are pushed (the same issues, record by record), and checked again
// after a save has put the records in key order (numbered as pushed).
TEST(FileCases, TheCheckOverAPackTellsEveryRecordsIssues) {
  const TempFolder folder("yot-file-cases");
  bool any = false;
  for (const Case& c : Cases()) {
    if (c.kind != "pack") continue;
    any = true;
    SCOPED_TRACE(c.name);
    VAKDataPack* pack = Create_VAKDataPack(c.code);
    VAKData* builder = Create_VAKData(c.code);
    VAKFileCheck* check = Create_VAKFileCheck(c.code);
    std::vector<Issue> pushed;
    for (std::size_t n = 0; n < c.items.size(); ++n) {
      ASSERT_EQ(VAKData_ResetType(builder, c.code), 1);
      for (const auto& [field, value] : c.items[n]) {
        EXPECT_EQ(VAKData_SetItem(builder, field, value.c_str()), 1)
            << VAKData_GetLastError(builder);
      }
      ASSERT_EQ(VAKDataPack_Push(pack, builder), 1);
      EXPECT_EQ(VAKFileCheck_RunPack(check, pack, static_cast<unsigned>(n + 1)),
                static_cast<int>(n + 1));
      for (unsigned i = 0; i < static_cast<unsigned>(VAKFileCheck_GetIssueCount(check)); ++i) {
        Issue issue;
        VAKFileCheck_GetIssue(check, i, &issue.line, &issue.reason);
        EXPECT_EQ(issue.line, n + 1) << "only the record pushed is checked";
        pushed.push_back(issue);
      }
    }
    std::vector<Issue> plain;
    for (const Issue& issue : c.issues) plain.push_back(Issue{issue.line, issue.reason});
    EXPECT_EQ(pushed, plain);
    EXPECT_EQ(VAKFileCheck_RunPack(check, pack, 0), c.sends);
    ExpectIssues(check, c);
    VAKDataPack_SaveFile(pack, folder.File("pack.txt").c_str());
    EXPECT_EQ(VAKFileCheck_RunPack(check, pack, 1), c.sends);
    ExpectIssues(check, c);
    Destroy_VAKFileCheck(check);
    Destroy_VAKData(builder);
    Destroy_VAKDataPack(pack);
  }
  EXPECT_TRUE(any);
  EXPECT_EQ(VAKFileCheck_RunPack(nullptr, nullptr, 0), -1);
  VAKFileCheck* check = Create_VAKFileCheck(eDWL_PLU);
  EXPECT_EQ(VAKFileCheck_RunPack(check, nullptr, 0), -1);
  EXPECT_EQ(VAKFileCheck_GetIssueCount(check), 0);
  Destroy_VAKFileCheck(check);
}

// More issues than a check keeps: the first YOT_ISSUE_LIMIT in line order
// (the repeated keys found at the end merged into their places), every one
// counted; the reader hands each out and counts them by reason.
TEST(FileCases, TheFirstIssuesAreKeptAndEveryOneIsCounted) {
  const TempFolder folder("yot-file-cases");
  constexpr int kLines = 3 * YOT_ISSUE_LIMIT;
  std::string bytes;
  for (int i = 0; i < kLines; ++i) {
    // Each third line of another category; the others repeat keys 1 and 2.
    bytes += i % 3 == 0 ? std::string("PLU\t1\t0\tx\t\r\n")
                        : "TMT\t" + std::to_string(i % 3) + "\tA\t\r\n";
  }
  VAKFileCheck* check = Create_VAKFileCheck(eDWL_TMT);
  EXPECT_EQ(VAKFileCheck_Run(check, folder.Write("data.txt", bytes).c_str()), 2 * kLines / 3);
  ASSERT_EQ(VAKFileCheck_GetIssueCount(check), YOT_ISSUE_LIMIT);
  EXPECT_EQ(VAKFileCheck_GetReasonCount(check, YOT_LINE_OTHER_CATEGORY), kLines / 3);
  EXPECT_EQ(VAKFileCheck_GetReasonCount(check, YOT_LINE_REPEATED_KEY), 2 * kLines / 3 - 2);
  EXPECT_EQ(VAKFileCheck_GetReasonCount(check, 0), kLines - 2);
  EXPECT_EQ(VAKFileCheck_GetReasonCount(check, 99), 0);
  // Lines 1, 4, 7, ... are of another category; 2 and 3 hold each key first.
  for (unsigned i = 0; i < YOT_ISSUE_LIMIT; ++i) {
    unsigned line = 0;
    int reason = 0;
    ASSERT_EQ(VAKFileCheck_GetIssue(check, i, &line, &reason), 1);
    EXPECT_EQ(line, i < 1 ? 1 : i + 3) << i;
    EXPECT_EQ(reason, line % 3 == 1 ? YOT_LINE_OTHER_CATEGORY : YOT_LINE_REPEATED_KEY) << i;
  }
  EXPECT_EQ(VAKFileCheck_GetIssue(check, YOT_ISSUE_LIMIT, nullptr, nullptr), 0);
  EXPECT_EQ(VAKFileCheck_Refuses(check), 0);
  Destroy_VAKFileCheck(check);

  VAKReader* reader = Create_VAKReader(eUPL_TMT);
  ASSERT_EQ(VAKReader_Feed(reader, bytes.data(), static_cast<int>(bytes.size())), 1);
  VAKReader_Finish(reader);
  int records = 0;
  for (int kind; (kind = VAKReader_Next(reader)) != YOT_READ_NONE;)
    records += kind == YOT_READ_RECORD;
  EXPECT_EQ(records, 2 * kLines / 3);
  EXPECT_EQ(VAKReader_GetReasonCount(reader, YOT_LINE_OTHER_CATEGORY), kLines / 3);
  EXPECT_EQ(VAKReader_GetReasonCount(reader, 0), kLines / 3);
  EXPECT_EQ(VAKReader_GetReasonCount(reader, YOT_LINE_FIELD_COUNT), 0);
  EXPECT_EQ(VAKReader_GetReasonCount(reader, -1), 0);
  EXPECT_EQ(VAKReader_GetReasonCount(nullptr, 0), 0);
  EXPECT_EQ(VAKFileCheck_GetReasonCount(nullptr, 0), 0);
  Destroy_VAKReader(reader);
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
  int field = -1;
  unsigned earlier = 9;
  EXPECT_EQ(VAKFileCheck_GetIssueDetail(check, 0, &field, &earlier), 1);
  EXPECT_EQ(field, 0);
  EXPECT_EQ(earlier, 0u);
  EXPECT_EQ(VAKFileCheck_GetIssueValue(check, 0, 0), nullptr);
  EXPECT_EQ(VAKFileCheck_GetIssueDetail(check, 1, &field, &earlier), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueValue(check, 1, 1), nullptr);
  EXPECT_EQ(VAKFileCheck_Run(check, folder
                                        .Write("d.txt",
                                               "UNT\t1\tkg\t2\t123456789,2\t\r\n"
                                               "UNT\t01\tg\t1\t1,0\t\r\n")
                                        .c_str()),
            2);
  EXPECT_STREQ(VAKFileCheck_GetIssueText(check, 0), "field 5: 1234567.89 reads back as 1234567.92");
  EXPECT_STREQ(VAKFileCheck_GetIssueText(check, 1),
               "sort key 1 repeats the key of line 1: the device keeps only the last");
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

  reader = Create_VAKReader(eUPL_UNT);
  ASSERT_EQ(VAKReader_Feed(reader, "UNT\t2\tg\t\r\n", 11), 1);
  ASSERT_EQ(VAKReader_Next(reader), YOT_READ_SKIPPED);
  EXPECT_EQ(VAKReader_GetReason(reader), YOT_LINE_FIELD_COUNT);
  EXPECT_STREQ(VAKReader_GetReasonText(reader),
               "UNT record skipped: another number of fields (3 fields, UNT has 5)");
  EXPECT_EQ(VAKReader_GetItemCount(reader), 3);
  Destroy_VAKReader(reader);

  // Null handles do nothing and give 0, null or -1.
  EXPECT_EQ(VAKFileCheck_Run(nullptr, "x"), -1);
  EXPECT_EQ(VAKFileCheck_GetIssueCount(nullptr), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueText(nullptr, 0), nullptr);
  EXPECT_EQ(VAKFileCheck_Refuses(nullptr), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueDetail(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(VAKFileCheck_GetIssueValue(nullptr, 0, 0), nullptr);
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
