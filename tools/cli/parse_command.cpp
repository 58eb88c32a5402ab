// yotsync parse: the records of an uploaded file as the upload parser reads
// them, one output line per record and one per sub-item (LAS, RES, ORS lines
// follow their record), in CSV, TSV or JSON Lines. The device's GBK texts
// are converted to UTF-8 (a byte sequence that is no GBK shown as \xHH and
// warned about), or with --encoding gbk passed through unchanged; only the
// quoting or escaping each format needs is added.
//
// The file is read line by line and handed to the parser a chunk of whole
// records at a time (parse_back.h), each record written out as soon as it is
// read: the memory is a chunk's, whatever the file's size. Every line that
// does not become a record is told on stderr with its reason (a number
// field that does not convert, a group without its companion or end lines,
// a line of another category, a line of no category); the lines the tool
// does not hand on (blank and protocol lines, other categories, incomplete
// groups) are left out exactly as the parser would leave them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "error_output.h"
#include "gbk_text.h"
#include "output_file.h"
#include "parse_back.h"
#include "record_lines.h"
#include "stop_signal.h"
#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kUnknownFormat = "unknown format '";
// Kinds of messages (each shown at most kMessagesOfOneKind times), and what
// follows "FILE:LINE: ".
constexpr const char* kNotConvertedKind = "records that did not convert";
constexpr const char* kNotConverted = " record skipped: a number field does not convert";
constexpr const char* kIncompleteKind = "incomplete records";
constexpr const char* kSkippedNo = " record skipped: no ";
constexpr const char* kLineAfter = " line after it";
constexpr const char* kLineOf = " line";
constexpr const char* kLineInside = " record skipped: a line of another category inside it";
constexpr const char* kOtherKind = "lines of other categories";
constexpr const char* kOther = " line skipped: not of category ";
constexpr const char* kOutsideKind = "lines outside a record";
constexpr const char* kOutside = " line skipped: outside a record";
constexpr const char* kUnknownKind = "unrecognised lines";
constexpr const char* kUnknown = "line skipped: no record line: ";
constexpr const char* kSkipped = " skipped, ";
constexpr const char* kRead = " read";
constexpr const char* kNoRecord = ": no record of category ";
constexpr const char* kStrictRefusal = "; refused (--strict)";
constexpr const char* kNotWritten = " not written";
constexpr const char* kNotFittingKind = "records that do not fit the header";
constexpr const char* kNotFitting = " record skipped: its fields go up to ";
constexpr const char* kNotFittingHeader = ", the header's up to ";
constexpr const char* kHeaderNeedsCsv = "--header goes with --format csv";
constexpr const char* kHeaderNoGroups = "--header: a CSV row cannot hold the sub-items of ";
constexpr const char* kUnknownEncoding = "--encoding: '";
constexpr const char* kEncodings = "' is neither utf-8 nor gbk";
constexpr const char* kNotGbkKind = "texts that are no GBK";
constexpr const char* kNotGbk = ": bytes that are no GBK, shown as \\xHH: ";

enum class Format { kCsv, kTsv, kJsonl };

struct ParserDeleter {
  void operator()(VAKParser* parser) const { Destroy_VAKParser(parser); }
};

Format FormatOf(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "tsv") return Format::kTsv;
  if (name == "jsonl") return Format::kJsonl;
  throw ToolError(kUnknownFormat + name + "' (csv, tsv or jsonl)");
}

// Fields 1, 2, ... of a record (sub < 0) or of one of its sub-items, up to
// the first column the parser does not have.
std::vector<std::string> Fields(VAKParser* parser, unsigned row, int sub) {
  std::vector<std::string> fields;
  for (int column = 1;; ++column) {
    const char* text = sub < 0 ? VAKParser_GetItemTextFormIndex(parser, row, column)
                               : VAKParser_GetSubItemTextFormIndex(
                                     parser, row, static_cast<unsigned>(sub), column);
    if (text == nullptr) break;
    fields.emplace_back(text);
  }
  return fields;
}

// RFC 4180: a field with a comma, quote, CR or LF is quoted, quotes doubled.
void AppendCsv(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

// TAB-separated, with backslash escapes for the bytes that would break a line
// or a column.
void AppendTsv(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    for (char c : fields[i]) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += c;
      }
    }
  }
  out += '\n';
}

// A JSON string: quote, backslash and control bytes escaped, every other byte
// as it is (bytes from 0x80 are not reinterpreted in any character set).
void AppendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendJsonArray(std::string& out, const std::vector<std::string>& fields) {
  out += '[';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, fields[i]);
  }
  out += ']';
}

// The texts of the output: the device's GBK converted to UTF-8, or its bytes.
class OutputText {
 public:
  OutputText(bool utf8, const std::string& name, ErrorOutput& errors)
      : utf8_(utf8), name_(name), errors_(errors) {}

  // The fields of line `line` in the output's encoding, each field with
  // bytes that are no GBK told once.
  std::vector<std::string> Convert(std::vector<std::string> fields, std::size_t line) const {
    if (!utf8_) return fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::size_t escaped = 0;
      std::string text = GbkToUtf8(fields[i], &escaped);
      if (escaped > 0) {
        errors_.Report(kNotGbkKind, name_ + ":" + std::to_string(line) + ": field " +
                                        std::to_string(i + 1) + kNotGbk + text);
      }
      fields[i] = std::move(text);
    }
    return fields;
  }

 private:
  bool utf8_;
  const std::string& name_;
  ErrorOutput& errors_;
};

// One output line per record and per sub-item, in the chosen format. With
// `header` (CSV only, categories without sub-items) the first line holds the
// field numbers 2, 3, ... and the rows leave the tag (field 1) out: the CSV
// file `yotsync build` makes the same records from.
class RecordWriter {
 public:
  RecordWriter(Format format, bool header, OutputFile& out, const OutputText& convert)
      : format_(format), header_(header), out_(out), convert_(convert) {}

  // False (nothing written) for a record that does not fit the header: it
  // has another number of fields than the first record had. `line` is the
  // record's first line in the file (its sub-items follow it line by line).
  bool Write(VAKParser* parser, int row, std::size_t line) {
    const auto r = static_cast<unsigned>(row);
    const int subItems = VAKParser_GetSubItemCount(parser, r);
    const auto Fields = [&](VAKParser* p, unsigned rr, int sub) {
      return convert_.Convert(yot::cli::Fields(p, rr, sub),
                              line + static_cast<std::size_t>(sub + 1));
    };
    text_.clear();
    if (header_) {
      std::vector<std::string> fields = Fields(parser, r, -1);
      lastFields_ = fields.size();
      if (fields.empty()) return false;
      fields.erase(fields.begin());
      if (records_ == 0) {
        headerFields_ = fields.size();
        std::vector<std::string> numbers;
        for (std::size_t field = 2; field < headerFields_ + 2; ++field) {
          numbers.push_back(std::to_string(field));
        }
        AppendCsv(text_, numbers);
      } else if (fields.size() != headerFields_) {
        return false;
      }
      AppendCsv(text_, fields);
    } else if (format_ == Format::kJsonl) {
      text_ += "{\"row\":" + std::to_string(records_) + ",\"fields\":";
      AppendJsonArray(text_, Fields(parser, r, -1));
      text_ += ",\"subItems\":[";
      for (int s = 0; s < subItems; ++s) {
        if (s > 0) text_ += ',';
        AppendJsonArray(text_, Fields(parser, r, s));
      }
      text_ += "]}\n";
    } else {
      const auto append = format_ == Format::kCsv ? AppendCsv : AppendTsv;
      append(text_, Fields(parser, r, -1));
      for (int s = 0; s < subItems; ++s) append(text_, Fields(parser, r, s));
    }
    out_.Write(text_);
    ++records_;
    return true;
  }
  std::size_t Records() const { return records_; }
  // The last field of the header, and of the last record written or not.
  std::size_t HeaderLastField() const { return headerFields_ + 1; }
  std::size_t LastField() const { return lastFields_; }

 private:
  Format format_;
  bool header_;
  std::size_t headerFields_ = 0;  // fields of a row under the header
  std::size_t lastFields_ = 0;
  OutputFile& out_;
  const OutputText& convert_;
  std::string text_;
  std::size_t records_ = 0;
};

// Follows the lines of a file as the upload parser does: the records of the
// category go to the chunked parser as units, every other line is told and
// counted.
class ParseRun {
 public:
  ParseRun(int category, std::string name, RecordWriter& writer, ErrorOutput& errors)
      : category_(category),
        tag_(TagOfCategory(category)),
        name_(std::move(name)),
        writer_(writer),
        errors_(errors),
        chunks_(category) {}

  void Line(std::string_view line, std::size_t number) {
    const LineClass c = ClassifyUploadLine(line);
    switch (c.kind) {
      case LineKind::kBlank:
      case LineKind::kCommand:
        return;
      case LineKind::kUnknown:
        Skip(kUnknownKind, number, 1, kUnknown + ShownLine(line));
        return;
      case LineKind::kRecord:
        // A record line ends the group before it, complete or not.
        if (groupOpen_) DropUnended();
        if (c.category != category_) {
          SkipOther(line, number);
          return;
        }
        if (!IsGroupCategory(category_)) {
          AddUnit(number, 1, line);
          return;
        }
        groupOpen_ = true;
        groupMarked_ = false;
        groupLine_ = number;
        groupLines_ = 1;
        groupBytes_.assign(line);
        return;
      case LineKind::kCompanion:
        if (groupOpen_ && c.category == category_) {
          groupMarked_ = true;
          ++groupLines_;
          groupBytes_.append(line);
          return;
        }
        if (groupOpen_) groupMarked_ = false;  // the parser's group loses its mark
        if (c.category == category_) {
          Skip(kOutsideKind, number, 1, std::string(CompanionTag(c.category)) + kOutside);
        } else {
          SkipOther(line, number);
        }
        return;
      case LineKind::kGroupEnd:
        if (groupOpen_ && c.category == category_ && groupMarked_) {
          groupBytes_.append(line);
          AddUnit(groupLine_, groupLines_ + 1, groupBytes_);
          groupOpen_ = false;
          return;
        }
        if (groupOpen_) {
          ++groupLines_;  // the end line goes with its group
          // Its own end line after the head alone: no companion line. Any
          // other end: a line of another category came last.
          const bool alone = c.category == category_ && groupLines_ == 2;
          DropGroup(alone ? std::string(tag_) + kSkippedNo + std::string(CompanionTag(category_)) +
                                kLineOf
                          : std::string(tag_) + kLineInside);
          return;
        }
        if (c.category == category_) {
          Skip(kOutsideKind, number, 1, std::string(GroupEndTag(c.category)) + kOutside);
        } else {
          SkipOther(line, number);
        }
        return;
    }
  }

  void End() {
    if (groupOpen_) DropUnended();
    ParseChunk();
  }

  std::size_t SkippedLines() const { return skipped_; }

 private:
  struct UnitInfo {
    std::size_t line;
    std::size_t lines;
  };

  void Skip(const char* kind, std::size_t number, std::size_t lines, const std::string& what) {
    skipped_ += lines;
    errors_.Report(kind, name_ + ":" + std::to_string(number) + ": " + what);
  }
  // The line's own tag: its first three bytes.
  void SkipOther(std::string_view line, std::size_t number) {
    Skip(kOtherKind, number, 1, std::string(line.substr(0, 3)) + kOther + std::string(tag_));
  }
  // The group ended without its end line.
  void DropUnended() {
    DropGroup(std::string(tag_) + kSkippedNo + std::string(GroupEndTag(category_)) + kLineAfter);
  }
  void DropGroup(const std::string& what) {
    groupOpen_ = false;
    Skip(kIncompleteKind, groupLine_, groupLines_, what);
  }
  void AddUnit(std::size_t number, std::size_t lines, std::string_view bytes) {
    chunks_.Add(units_.size(), bytes);
    units_.push_back(UnitInfo{number, lines});
    if (chunks_.Full()) ParseChunk();
  }
  void ParseChunk() {
    chunks_.Parse([this](std::size_t id, VAKParser* parser, int row) {
      if (row >= 0) {
        if (!writer_.Write(parser, row, units_[id].line)) {
          Skip(kNotFittingKind, units_[id].line, units_[id].lines,
               std::string(tag_) + kNotFitting + std::to_string(writer_.LastField()) +
                   kNotFittingHeader + std::to_string(writer_.HeaderLastField()));
        }
      } else {
        Skip(kNotConvertedKind, units_[id].line, units_[id].lines,
             std::string(tag_) + kNotConverted);
      }
    });
    units_.clear();
  }

  int category_;
  std::string_view tag_;
  std::string name_;
  RecordWriter& writer_;
  ErrorOutput& errors_;
  ChunkedParser chunks_;
  std::vector<UnitInfo> units_;  // of the chunk being collected, by id
  std::size_t skipped_ = 0;
  // The group being collected.
  bool groupOpen_ = false;
  bool groupMarked_ = false;  // its last line so far is a companion line of its own
  std::size_t groupLine_ = 0;
  std::size_t groupLines_ = 0;
  std::string groupBytes_;
};

}  // namespace

int RunParse(const ParseArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const Format format = FormatOf(arguments.format);
  if (arguments.header && format != Format::kCsv) throw ToolError(kHeaderNeedsCsv);
  if (arguments.header && IsGroupCategory(category)) {
    throw ToolError(kHeaderNoGroups + std::string(TagOfCategory(category)) + " records");
  }
  if (arguments.encoding != "utf-8" && arguments.encoding != "gbk") {
    throw ToolError(kUnknownEncoding + arguments.encoding + kEncodings);
  }
  const InputFile input(arguments.filePath);
  const std::string& name = input.Name();
  StopSignal stop;  // Ctrl-C: an -o file stays as it was
  OutputFile out(arguments.outputPath.empty() ? "-" : arguments.outputPath, arguments.keepPartial);
  if (out.IsTemporary()) stop.RemoveOnQuit({out.WritePath()});
  ErrorOutput errors;
  const OutputText convert(arguments.encoding == "utf-8", name, errors);
  RecordWriter writer(format, arguments.header, out, convert);
  ParseRun run(category, name, writer, errors);
  LineReader reader(input.Get(), name);
  for (std::string_view line; reader.Next(line);) {
    StopIfRequested();
    run.Line(line, reader.LineNumber());
  }
  StopIfRequested();
  run.End();
  errors.Finish();

  const std::string tag(TagOfCategory(category));
  if (writer.Records() == 0) {
    out.Abandon();
    WriteOut(stderr, name + kNoRecord + tag + "\n");
    return kExitRefused;
  }
  if (run.SkippedLines() > 0) {
    const std::string counts = CountOf(run.SkippedLines(), "line", "lines") + kSkipped +
                               CountOf(writer.Records(), "record", "records") + kRead;
    if (arguments.strict) {
      out.Abandon();
      WriteOut(stderr, name + ": " + counts + kStrictRefusal +
                           (out.IsStandardOutput() ? "" : "; " + out.Target() + kNotWritten) +
                           "\n");
      return kExitRefused;
    }
    WriteOut(stderr, name + ": " + counts + "\n");
  }
  out.Commit();
  return kExitOk;
}

}  // namespace yot::cli
