// yotsync parse: the records of an uploaded file as the upload parser reads
// them, one output line per record and one per sub-item (LAS, RES, ORS lines
// follow their record), in CSV, TSV or JSON Lines. The device's GBK texts
// are converted to UTF-8 (a byte sequence that is no GBK shown as \xHH and
// warned about), or with --encoding gbk passed through unchanged; only the
// quoting or escaping each format needs is added.
//
// The file's bytes go to the library's upload reader as they are read, and
// each record it gives is written out at once: the memory is a block's and
// a group's, whatever the file's size. Every line the reader tells did not
// become a record is told on stderr with the reader's reason (a number
// field that does not convert, a group without its companion or end line,
// a line of another category or of no category, a last line cut short) and
// counted; --strict refuses the file on any.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "handles.h"
#include "io/error_output.h"
#include "io/gbk_text.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/same_file.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kUnknownFormat = "unknown format '";
constexpr const char* kCannotRead = ": cannot be read: ";
constexpr int kFirstGroupCategory = 19;  // LAB, REP and ORP: records with sub-items
constexpr const char* kNoMemory = "out of memory";
constexpr std::size_t kReadBlock = 64 * 1024;
// Kinds of messages, each shown at most kMessagesOfOneKind times.
constexpr const char* kNotConvertedKind = "records that did not convert";
constexpr const char* kIncompleteKind = "incomplete records";
constexpr const char* kOtherKind = "lines of other categories";
constexpr const char* kUnknownKind = "unrecognised lines";
constexpr const char* kCutShortKind = "lines cut short";
constexpr const char* kFieldCountKind = "records of another number of fields";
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

// The kind of message of a reason the reader gives.
const char* KindOf(int reason) {
  switch (reason) {
    case YOT_LINE_NUMBER_FIELD:
      return kNotConvertedKind;
    case YOT_LINE_OPEN_GROUP:
      return kIncompleteKind;
    case YOT_LINE_OTHER_CATEGORY:
      return kOtherKind;
    case YOT_LINE_CUT_SHORT:
      return kCutShortKind;
    case YOT_LINE_FIELD_COUNT:
      return kFieldCountKind;
    default:
      return kUnknownKind;
  }
}

Format FormatOf(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "tsv") return Format::kTsv;
  if (name == "jsonl") return Format::kJsonl;
  throw ToolError(kUnknownFormat + name + "' (csv, tsv or jsonl)");
}

// Fields 1, 2, ... of the record at hand (sub < 0) or of one of its
// sub-items, up to the first column the reader does not have.
std::vector<std::string> Fields(VAKReader* reader, int sub) {
  std::vector<std::string> fields;
  for (int column = 1;; ++column) {
    const char* text = sub < 0
                           ? VAKReader_GetItemText(reader, column)
                           : VAKReader_GetSubItemText(reader, static_cast<unsigned>(sub), column);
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

  // A message that quotes a line's bytes (the reader's reason for a line
  // that became no record) in the output's encoding: its words are ASCII,
  // the same in both.
  std::string Message(const char* text) const { return utf8_ ? GbkToUtf8(text) : text; }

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
  // has another number of fields than the first record had.
  bool Write(VAKReader* reader) {
    const int subItems = VAKReader_GetSubItemCount(reader);
    // The record's line, its sub-items on the lines after it.
    const std::size_t line = VAKReader_GetLineNumber(reader);
    const auto Fields = [&](VAKReader* r, int sub) {
      return convert_.Convert(yot::cli::Fields(r, sub), line + static_cast<std::size_t>(sub + 1));
    };
    text_.clear();
    if (header_) {
      std::vector<std::string> fields = Fields(reader, -1);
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
      AppendJsonArray(text_, Fields(reader, -1));
      text_ += ",\"subItems\":[";
      for (int s = 0; s < subItems; ++s) {
        if (s > 0) text_ += ',';
        AppendJsonArray(text_, Fields(reader, s));
      }
      text_ += "]}\n";
    } else {
      const auto append = format_ == Format::kCsv ? AppendCsv : AppendTsv;
      append(text_, Fields(reader, -1));
      for (int s = 0; s < subItems; ++s) append(text_, Fields(reader, s));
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

}  // namespace

int RunParse(const ParseArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const Format format = FormatOf(arguments.format);
  if (arguments.header && format != Format::kCsv) throw ToolError(kHeaderNeedsCsv);
  if (arguments.header && category >= kFirstGroupCategory) {
    throw ToolError(kHeaderNoGroups + std::string(TagOfCategory(category)) + " records");
  }
  if (arguments.encoding != "utf-8" && arguments.encoding != "gbk") {
    throw ToolError(kUnknownEncoding + arguments.encoding + kEncodings);
  }
  RefuseSameFiles({{"the file", arguments.filePath}, {"-o", arguments.outputPath, true}});
  const InputFile input(arguments.filePath);
  const std::string& name = input.Name();
  StopSignal stop;  // Ctrl-C: an -o file stays as it was
  OutputFile out(arguments.outputPath.empty() ? "-" : arguments.outputPath, arguments.keepPartial);
  if (out.IsTemporary()) stop.RemoveOnQuit({out.WritePath()});
  ErrorOutput errors;
  const OutputText convert(arguments.encoding == "utf-8", name, errors);
  RecordWriter writer(format, arguments.header, out, convert);
  const ReaderPtr reader(Create_VAKReader(category));
  if (!reader) throw ToolError(kNoMemory);
  const std::string tag(TagOfCategory(category));
  std::size_t skipped = 0;  // lines that became no record
  auto skip = [&](const char* kind, const std::string& what) {
    skipped += VAKReader_GetLineCount(reader.get());
    errors.Report(kind,
                  name + ":" + std::to_string(VAKReader_GetLineNumber(reader.get())) + ": " + what);
  };
  std::string block(kReadBlock, '\0');
  for (bool more = true; more;) {
    StopIfRequested();
    const std::size_t got = std::fread(block.data(), 1, block.size(), input.Get());
    if (got == 0) {
      if (std::ferror(input.Get())) throw ToolError(name + kCannotRead + SystemErrorMessage(errno));
      VAKReader_Finish(reader.get());
      more = false;
    } else if (!VAKReader_Feed(reader.get(), block.data(), static_cast<int>(got))) {
      throw ToolError(kNoMemory);
    }
    for (int result; (result = VAKReader_Next(reader.get())) != YOT_READ_NONE;) {
      if (result == YOT_READ_SKIPPED) {
        skip(KindOf(VAKReader_GetReason(reader.get())),
             convert.Message(VAKReader_GetReasonText(reader.get())));
      } else if (!writer.Write(reader.get())) {
        skip(kNotFittingKind, tag + kNotFitting + std::to_string(writer.LastField()) +
                                  kNotFittingHeader + std::to_string(writer.HeaderLastField()));
      }
    }
  }
  StopIfRequested();
  errors.Finish();

  if (writer.Records() == 0) {
    out.Abandon();
    WriteOut(stderr, name + kNoRecord + tag + "\n");
    return kExitRefused;
  }
  if (skipped > 0) {
    const std::string counts = CountOf(skipped, "line", "lines") + kSkipped +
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
