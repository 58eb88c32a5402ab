// yotsync build: every data row of a CSV file becomes one record through the
// record builder (the header row gives each column's field number) and the
// data pack saves them as a download data file. The CSV is read as a
// stream, one row at a time. What would not come back as written is caught
// before anything is written, each with its row: a row of another cell
// count than the header and a refused value (the library's message), found
// as the row is read; then, for each record pushed, the library's own rules
// over the pack (VAKFileCheck_RunPack): a record line too long for a device
// to send back, a repeated sort key (unless --allow-duplicate-keys), a
// record the upload reader would not give back, and a decimal that reads
// back as another number, which is a warning (a refusal with --strict). The
// tool words them; it decides none of them. The file is written only when
// no row was refused, complete or not at all (output_file.h). The CSV's
// text is UTF-8 (or UTF-16) converted to GBK field by field, or GBK as it
// is (csv_input.h); field limits count the GBK bytes, and messages show
// values in the CSV's own encoding.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "commands/cell_checks.h"
#include "commands/commands.h"
#include "handles.h"
#include "io/csv_input.h"
#include "io/csv_reader.h"
#include "io/error_output.h"
#include "io/gbk_text.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/path_text.h"
#include "io/same_file.h"
#include "io/screen_text.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kNoHeader = ": no header row of field numbers";
constexpr const char* kNotAFieldNumber = "is not a field number";
constexpr const char* kDelimiterHint = " (the fields seem separated by another byte: --delimiter '";
constexpr const char* kDelimiterTabHint = " (the fields seem separated by TABs: --delimiter tab)";
constexpr const char* kNoHeaderHint =
    " (a record's tag: the header row of field numbers is missing; parse --format csv --header "
    "writes it)";
constexpr int kLastCategory = 21;
// The library's refusal of a text longer than its field ends in the
// field's limit, a count of the GBK bytes the device stores: the unit and
// the value's own count follow it.
constexpr std::string_view kLengthLimitWords = "The maximum length supported by the current field:";
constexpr const char* kGbkBytes = " GBK bytes; this value takes ";
constexpr const char* kGbkBytesEnd = " (a Chinese character takes 2)";
constexpr const char* kRepeatedField = "repeats a field number of the header";
constexpr const char* kCellCount = " values for the header's ";
constexpr const char* kNoRecords = ": no data rows after the header row";
constexpr const char* kNotWritten = " not written";
constexpr const char* kNoMemory = "out of memory";
// A TAB, CR or LF inside a field would end the field or the line early on
// the device and shift every field after it; the library refuses such a
// text, and a NUL it cannot see at all (its texts end there). The tool
// refuses all four before the library is asked, in any field, with one
// message that names the CSV row.
constexpr const char* kBreaksLine = "a TAB, CR, LF or NUL byte would break the record line";
constexpr std::string_view kLineBreakingBytes{"\t\r\n\0", 4};
// A device takes back no line longer than YOT_LINE_LIMIT bytes (its CR LF
// included): the upload of the category would fail on it.
constexpr const char* kLineTooLong = "the record line would be ";
constexpr const char* kLineLimit =
    " bytes, more than a device sends back (" YOT_LINE_LIMIT_TEXT ")";
constexpr const char* kRepeatedKey = "sort key ";
constexpr const char* kKeyOfRow = " repeats the key of row ";
constexpr const char* kKeyHint =
    " (the device keeps only the last; --allow-duplicate-keys keeps both)";
// An empty key cell would make key 0, which no row asked for.
constexpr const char* kEmptyKey = "field 2: the sort key is empty";
constexpr const char* kNoKeyColumn = ": no column of field 2, the sort key";
constexpr const char* kDropped = "the record would be dropped when read back from a device: ";
constexpr const char* kReadsBack = " reads back as ";
constexpr const char* kNoGbkForm = "\" has no GBK form";
constexpr const char* kNotUtf8 = " is not UTF-8 (--encoding gbk takes GBK bytes as they are)";
// Kinds of messages, each shown at most kMessagesOfOneKind times.
constexpr const char* kRefusedKind = "refused values";
constexpr const char* kDifferentKind = "values that read back different";
constexpr const char* kEmptyCellKind = "empty cells given their field's default";
constexpr const char* kEmptyCellOne = "empty cell given its field's default";
constexpr const char* kNegativeKind = "negative numbers in fields that take none";
constexpr const char* kNegativeOne = "negative number in a field that takes none";
constexpr const char* kSkippedRows = " skipped";
constexpr const char* kReadBackDifferent = " read back different";
// A CSV row of more bytes cannot make a record line a device takes.
constexpr std::size_t kMaxCsvRow = 1 << 20;

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// What fixes a header cell that is no field number, when the cell tells:
// field numbers joined by another delimiter ("2;4;6": --delimiter ';'),
// or a record's tag, as parse writes its CSV without --header.
std::string HeaderHint(std::string_view cell, std::size_t column) {
  for (const char delimiter : {';', '\t', '|', ' '}) {
    if (cell.find(delimiter) == std::string_view::npos) continue;
    const bool numbers = std::all_of(cell.begin(), cell.end(), [delimiter](char c) {
      return c == delimiter || c == ' ' || (c >= '0' && c <= '9');
    });
    if (!numbers) continue;
    if (delimiter == '\t') return kDelimiterTabHint;
    return kDelimiterHint + std::string(1, delimiter) + "')";
  }
  if (column == 0) {
    for (int category = 1; category <= kLastCategory; ++category) {
      if (cell == TagOfCategory(category)) return kNoHeaderHint;
    }
  }
  return "";
}

// The library's refusal of `gbk`, with the unit of a length limit.
std::string WithLimitUnit(std::string message, const std::string& gbk) {
  const std::size_t at = message.rfind(kLengthLimitWords);
  if (at == std::string::npos) return message;
  const std::size_t digits = at + kLengthLimitWords.size();
  if (digits == message.size() ||
      message.find_first_not_of("0123456789", digits) != std::string::npos) {
    return message;
  }
  return message + kGbkBytes + std::to_string(gbk.size()) + kGbkBytesEnd;
}

// The field numbers of the header row, one per column.
std::vector<int> HeaderFields(const std::string& csvName, const CsvRecord& header) {
  std::vector<int> fields;
  std::set<int> seen;
  for (std::size_t column = 0; column < header.fields.size(); ++column) {
    const std::string_view cell = TrimSpaces(header.fields[column]);
    int field = 0;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), field);
    const std::string where = csvName + ":" + std::to_string(header.line) + ": column " +
                              std::to_string(column + 1) + ": '" + header.fields[column] + "' ";
    if (cell.empty() || ec != std::errc() || end != cell.data() + cell.size() || field < 1) {
      throw DataRefused(EscapeBytes(where + kNotAFieldNumber + HeaderHint(cell, column)));
    }
    if (!seen.insert(field).second) {
      throw DataRefused(EscapeBytes(where + kRepeatedField));
    }
    fields.push_back(field);
  }
  return fields;
}

bool IsBlankRow(const CsvRecord& record) {
  return std::all_of(record.fields.begin(), record.fields.end(),
                     [](const std::string& cell) { return cell.empty(); });
}

class Build {
 public:
  Build(const BuildArguments& arguments, std::string csvName, bool fieldsAreUtf8)
      : arguments_(arguments),
        csvName_(std::move(csvName)),
        fieldsAreUtf8_(fieldsAreUtf8),
        category_(CategoryOfTag(arguments.category)),
        builder_(Create_VAKData(category_)),
        pack_(Create_VAKDataPack(category_)),
        check_(Create_VAKFileCheck(category_)) {
    if (!builder_ || !pack_ || !check_) throw ToolError(kNoMemory);
    if (!VAKData_ResetType(builder_.get(), category_)) {
      throw ToolError("category " + arguments.category + ": " +
                      VAKData_GetLastError(builder_.get()));
    }
  }

  void Record(const CsvRecord& record) {
    if (fields_.empty()) {
      fields_ = HeaderFields(csvName_, record);
      const auto key = std::find(fields_.begin(), fields_.end(), kSortKeyField);
      keyColumn_ = static_cast<std::size_t>(key - fields_.begin());
      if (IsKeyedCategory(category_) && key == fields_.end()) {
        throw DataRefused(csvName_ + ":" + std::to_string(record.line) + kNoKeyColumn);
      }
      return;
    }
    if (IsBlankRow(record)) {
      ++blankRows_;
      return;
    }
    ++rows_;
    try {
      Row(record);
    } catch (const std::bad_alloc&) {
      throw ToolError(Where(record.line) + kNoMemory);
    }
  }

  // After the last row: the exit code, the file written when no row was refused.
  int Finish(StopSignal& stop) {
    if (fields_.empty()) throw DataRefused(csvName_ + kNoHeader);
    errors_.Finish();
    if (refusedRows_ > 0) {
      WriteOut(stderr, csvName_ + ": " + std::to_string(refusedRows_) + " of " +
                           CountOf(rows_, "row", "rows") + " refused; " + arguments_.outputPath +
                           kNotWritten + "\n");
      return kExitRefused;
    }
    if (rows_ == 0) throw DataRefused(csvName_ + kNoRecords);
    OutputFile out(arguments_.outputPath, arguments_.keepPartial);
    const std::string& saveTo = out.HandOver();
    std::vector<std::string> quitFiles;
    if (out.IsTemporary()) quitFiles.push_back(out.WritePath());
    if (!out.ScratchPath().empty()) quitFiles.push_back(saveTo);
    if (!quitFiles.empty()) stop.RemoveOnQuit(quitFiles);
    if (!VAKDataPack_SaveFile(pack_.get(), LibraryPath(saveTo).c_str())) {
      throw ToolError(arguments_.outputPath + ": " + VAKDataPack_GetLastError(pack_.get()));
    }
    StopIfRequested();
    out.Commit();
    const std::string tag(TagOfCategory(category_));
    std::string summary = out.Target() + ": " + CountOf(rows_, tag + " record", tag + " records");
    if (blankRows_ > 0)
      summary += "; " + CountOf(blankRows_, "blank row", "blank rows") + kSkippedRows;
    const std::size_t different = errors_.Count(kDifferentKind);
    if (different > 0) summary += "; " + CountOf(different, "value", "values") + kReadBackDifferent;
    const std::pair<const char*, const char*> notices[] = {{kEmptyCellOne, kEmptyCellKind},
                                                           {kNegativeOne, kNegativeKind}};
    for (const auto& [one, many] : notices) {
      if (const std::size_t count = errors_.Count(many); count > 0) {
        summary += "; " + CountOf(count, one, many);
      }
    }
    // Standard output that carries the file takes nothing else.
    WriteOut(out.IsStandardOutput() ? stderr : stdout, summary + "\n");
    return kExitOk;
  }

 private:
  std::string Where(std::size_t line) const { return csvName_ + ":" + std::to_string(line) + ": "; }

  // One of the row's messages; a refusal refuses the row (counted once).
  void Refuse(std::size_t line, bool& refused, const std::string& reason) {
    errors_.Report(kRefusedKind, Where(line) + reason);
    if (!refused) ++refusedRows_;
    refused = true;
  }

  // A field's GBK bytes as the CSV gave them, for a message (a character
  // with no visible form as an escape).
  std::string Shown(std::string_view gbk) const {
    return fieldsAreUtf8_ ? VisibleText(GbkToUtf8(gbk)) : std::string(gbk);
  }

  // The field's value as GBK bytes into `gbk`; false (refused, with the
  // character) for a UTF-8 value that has no GBK form.
  bool ToGbk(std::size_t line, bool& refused, const std::string& field, const std::string& value,
             std::string& gbk) {
    if (!fieldsAreUtf8_) {
      gbk = value;
      return true;
    }
    GbkConversion conversion = Utf8ToGbk(value);
    if (conversion.fault == GbkFault::kNone) {
      gbk = std::move(conversion.gbk);
      return true;
    }
    if (conversion.fault == GbkFault::kNoGbkForm) {
      Refuse(line, refused, field + "\"" + VisibleText(conversion.character) + kNoGbkForm);
    } else {
      Refuse(line, refused, field + "\"" + HexEscaped(conversion.character) + "\"" + kNotUtf8);
    }
    return false;
  }

  // An empty cell (the field takes its default) or a negative number in a
  // field that takes none: a warning naming row and field, a refusal with
  // --strict. An empty key cell is refused on its own.
  void NoteCell(std::size_t line, bool& refused, std::size_t column, std::string_view cell) {
    const CellNotice notice = NoticeOfCell(category_, fields_[column], cell);
    if (notice.kind == CellNoticeKind::kNone) return;
    if (notice.kind == CellNoticeKind::kEmpty && IsKeyedCategory(category_) &&
        column == keyColumn_) {
      return;
    }
    if (arguments_.strict) {
      Refuse(line, refused, notice.text);
      return;
    }
    errors_.Report(notice.kind == CellNoticeKind::kEmpty ? kEmptyCellKind : kNegativeKind,
                   Where(line) + notice.text);
  }

  void Row(const CsvRecord& record) {
    const std::size_t line = record.line;
    bool refused = false;
    if (record.fields.size() != fields_.size()) {
      Refuse(line, refused,
             std::to_string(record.fields.size()) + kCellCount + std::to_string(fields_.size()) +
                 " fields");
      return;
    }
    if (!VAKData_ResetType(builder_.get(), category_)) throw std::bad_alloc();
    if (IsKeyedCategory(category_) && TrimSpaces(record.fields[keyColumn_]).empty()) {
      Refuse(line, refused, kEmptyKey);
    }
    std::string value;
    for (std::size_t column = 0; column < fields_.size(); ++column) {
      const std::string field = "field " + std::to_string(fields_[column]) + ": ";
      if (!ToGbk(line, refused, field, record.fields[column], value)) continue;
      if (value.find_first_of(kLineBreakingBytes) != std::string::npos) {
        Refuse(line, refused, field + kBreaksLine);
      } else if (!VAKData_SetItem(builder_.get(), fields_[column], value.c_str())) {
        Refuse(line, refused, field + WithLimitUnit(VAKData_GetLastError(builder_.get()), value));
      } else {
        NoteCell(line, refused, column, record.fields[column]);
      }
    }
    if (refused) return;
    // Pushing formats the record: the builder's text is then its line. The
    // pack is saved only when no row was refused, so a record refused from
    // here on may stay in it.
    if (!VAKDataPack_Push(pack_.get(), builder_.get())) throw std::bad_alloc();
    recordRows_.push_back(line);
    const std::size_t recordLine = std::strlen(VAKData_GetLastError(builder_.get()));
    // The library's rules over the record just pushed: its line's length,
    // its key against every record before it, and the record as a device
    // would give it back.
    const auto number = static_cast<unsigned>(recordRows_.size());
    if (VAKFileCheck_RunPack(check_.get(), pack_.get(), number) < 0) throw std::bad_alloc();
    const int issues = VAKFileCheck_GetIssueCount(check_.get());
    for (unsigned i = 0; i < static_cast<unsigned>(issues); ++i)
      Issue(i, line, recordLine, refused);
  }

  // Issue `index` of the record of row `line`, in the tool's words.
  void Issue(unsigned index, std::size_t line, std::size_t recordLine, bool& refused) {
    int reason = 0;
    int field = 0;
    unsigned earlier = 0;
    VAKFileCheck_GetIssue(check_.get(), index, nullptr, &reason);
    VAKFileCheck_GetIssueDetail(check_.get(), index, &field, &earlier);
    const char* text = VAKFileCheck_GetIssueText(check_.get(), index);
    const char* value = VAKFileCheck_GetIssueValue(check_.get(), index, 0);
    const char* readBack = VAKFileCheck_GetIssueValue(check_.get(), index, 1);
    switch (reason) {
      case YOT_LINE_TOO_LONG:
        Refuse(line, refused, kLineTooLong + std::to_string(recordLine) + kLineLimit);
        break;
      case YOT_LINE_REPEATED_KEY:
        if (arguments_.allowDuplicateKeys) break;
        Refuse(line, refused,
               kRepeatedKey + std::string(value != nullptr ? value : "") + kKeyOfRow +
                   std::to_string(earlier > 0 && earlier <= recordRows_.size()
                                      ? recordRows_[earlier - 1]
                                      : 0) +
                   kKeyHint);
        break;
      case YOT_LINE_READS_BACK_OTHERWISE: {
        const std::string message = Where(line) + "field " + std::to_string(field) + ": " +
                                    Shown(value != nullptr ? value : "") + kReadsBack +
                                    Shown(readBack != nullptr ? readBack : "");
        if (arguments_.strict) {
          errors_.Report(kRefusedKind, message);
          if (!refused) ++refusedRows_;
          refused = true;
        } else {
          errors_.Report(kDifferentKind, message);
        }
        break;
      }
      default:
        // The record would not come back from a device at all.
        Refuse(line, refused, kDropped + GbkShown(text));
        break;
    }
  }

  // A text of the library that may quote the line's GBK bytes, for a message.
  std::string GbkShown(const char* text) const { return Shown(text != nullptr ? text : ""); }

  const BuildArguments& arguments_;
  std::string csvName_;
  bool fieldsAreUtf8_;  // the CSV's values are UTF-8, converted to GBK
  int category_;
  DataPtr builder_;
  DataPackPtr pack_;
  FileCheckPtr check_;
  ErrorOutput errors_;
  std::vector<int> fields_;    // of the header row; empty until it was read
  std::size_t keyColumn_ = 0;  // the column of field 2 (keyed categories)
  // The CSV row of each record pushed, by record number (from 1): the
  // library names an earlier record of a key by its number.
  std::vector<std::size_t> recordRows_;
  std::size_t rows_ = 0;
  std::size_t blankRows_ = 0;
  std::size_t refusedRows_ = 0;
};

}  // namespace

int RunBuild(const BuildArguments& arguments) {
  RefuseSameFiles({{"--csv", arguments.csvPath}, {"-o", arguments.outputPath, true}});
  const InputFile input(arguments.csvPath);
  const std::string& csvName = input.Name();
  std::FILE* in = input.Get();

  const CsvEncoding encoding = CsvEncodingOf(arguments.encoding);
  const char delimiter = DelimiterOf(arguments.delimiter);

  StopSignal stop;  // Ctrl-C: the old output file stays as it was
  CsvInput text(in, csvName, arguments.csvPath, encoding, delimiter);
  Build build(arguments, csvName, text.FieldsAreUtf8());
  CsvStreamReader reader(kMaxCsvRow, text.Delimiter());
  std::string block;
  CsvRecord record;
  try {
    for (bool more = true; more;) {
      StopIfRequested();
      more = text.Next(block);
      if (more) {
        reader.Feed(block);
      } else {
        reader.End();
      }
      while (reader.Next(record)) build.Record(record);
      if (!reader.Error().empty()) {
        throw DataRefused(csvName + ":" + std::to_string(reader.ErrorLine()) + ": " +
                          reader.Error());
      }
    }
  } catch (const std::bad_alloc&) {
    // Memory may run out while a row is read as well as while it is built
    // (the data pack holds every record): told with its line either way.
    throw ToolError(csvName + ":" + std::to_string(reader.Line()) + ": " + kNoMemory);
  }
  StopIfRequested();
  return build.Finish(stop);
}

}  // namespace yot::cli
