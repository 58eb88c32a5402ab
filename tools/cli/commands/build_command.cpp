// yotsync build: every data row of a CSV file becomes one record through the
// record builder (the header row gives each column's field number) and the
// data pack saves them as a download data file. The CSV is read as a
// stream, one row at a time. What would not come back as written is caught
// before anything is written: a row of another cell count than the header,
// a refused value (the library's message), a repeated sort key, a record
// line too long for a device to send back, and a record that the upload
// reader would not give back; each with its row. Every record is read back
// through the upload reader (parse_back.h), and a value that reads back different
// is a warning (a refusal with --strict). The file is written only when no
// row was refused, complete or not at all (output_file.h). The CSV's text is
// UTF-8 (or UTF-16) converted to GBK field by field, or GBK as it is
// (csv_input.h); field limits count the GBK bytes, and messages show values
// in the CSV's own encoding.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "codes/codes.h"
#include "commands/cell_checks.h"
#include "commands/commands.h"
#include "commands/parse_back.h"
#include "handles.h"
#include "io/csv_input.h"
#include "io/csv_reader.h"
#include "io/error_output.h"
#include "io/gbk_text.h"
#include "io/input_file.h"
#include "io/output_file.h"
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
// Rows whose messages wait for the read-back of the rows before them: at
// most this many, then the chunk is read back early.
constexpr std::size_t kMaxPendingRows = 10000;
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

// A decimal number's digits in one form ("-007.50" and "-7.5" alike), or
// empty for a text that is no decimal number. The empty text is 0.
std::string CanonicalNumber(std::string_view text) {
  text = TrimSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return {};
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string canonical = whole.empty() ? "0" : std::string(whole);
  if (!fraction.empty()) canonical += "." + std::string(fraction);
  if (negative && canonical != "0") canonical.insert(0, "-");
  return canonical;
}

// The value as written in the CSV and as it reads back are the same text or
// the same number.
bool SameValue(std::string_view written, std::string_view readBack) {
  if (written == readBack) return true;
  const std::string a = CanonicalNumber(written);
  return !a.empty() && a == CanonicalNumber(readBack);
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
        readBack_(category_) {
    if (!builder_ || !pack_) throw ToolError(kNoMemory);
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
    ReadBack();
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
    if (out.IsTemporary() || !out.ScratchPath().empty()) stop.RemoveOnQuit({saveTo});
    if (!VAKDataPack_SaveFile(pack_.get(), saveTo.c_str())) {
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
  // A row as it waits for its record to be read back: where it is, the
  // values it gave by field number (none when it was refused before it
  // became a record), and its messages, told in row order once every row
  // before it was read back.
  struct PendingRow {
    std::size_t line;
    bool refused;
    std::vector<std::pair<int, std::string>> values;
    std::vector<std::pair<const char*, std::string>> messages{};  // kind, text
  };

  std::string Where(std::size_t line) const { return csvName_ + ":" + std::to_string(line) + ": "; }

  void Refuse(PendingRow& row, const std::string& reason) {
    row.messages.emplace_back(kRefusedKind, Where(row.line) + reason);
  }

  // A row refused before it became a record: told at once when no row
  // before it waits for its read-back, otherwise after them.
  void RefuseRow(PendingRow row) {
    ++refusedRows_;
    pending_.push_back(std::move(row));
    if (pending_.size() == 1 || pending_.size() >= kMaxPendingRows) ReadBack();
  }

  // A field's GBK bytes as the CSV gave them, for a message (a character
  // with no visible form as an escape).
  std::string Shown(std::string_view gbk) const {
    return fieldsAreUtf8_ ? VisibleText(GbkToUtf8(gbk)) : std::string(gbk);
  }

  // The field's value as GBK bytes into `gbk`; false (refused, with the
  // character) for a UTF-8 value that has no GBK form.
  bool ToGbk(PendingRow& row, const std::string& field, const std::string& value,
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
      Refuse(row, field + "\"" + VisibleText(conversion.character) + kNoGbkForm);
    } else {
      Refuse(row, field + "\"" + HexEscaped(conversion.character) + "\"" + kNotUtf8);
    }
    return false;
  }

  // An empty cell (the field takes its default) or a negative number in a
  // field that takes none: a warning naming row and field, a refusal with
  // --strict (false then). An empty key cell is refused on its own.
  bool NoteCell(PendingRow& row, std::size_t column, std::string_view cell) {
    const CellNotice notice = NoticeOfCell(category_, fields_[column], cell);
    if (notice.kind == CellNoticeKind::kNone) return true;
    if (notice.kind == CellNoticeKind::kEmpty && IsKeyedCategory(category_) &&
        column == keyColumn_) {
      return true;
    }
    if (arguments_.strict) {
      Refuse(row, notice.text);
      return false;
    }
    row.messages.emplace_back(
        notice.kind == CellNoticeKind::kEmpty ? kEmptyCellKind : kNegativeKind,
        Where(row.line) + notice.text);
    return true;
  }

  void Row(const CsvRecord& record) {
    const std::size_t line = record.line;
    PendingRow row{line, false, {}};
    if (record.fields.size() != fields_.size()) {
      Refuse(row, std::to_string(record.fields.size()) + kCellCount +
                      std::to_string(fields_.size()) + " fields");
      RefuseRow(std::move(row));
      return;
    }
    if (!VAKData_ResetType(builder_.get(), category_)) throw std::bad_alloc();
    bool accepted = true;
    std::vector<std::string> values(fields_.size());
    if (IsKeyedCategory(category_) && TrimSpaces(record.fields[keyColumn_]).empty()) {
      Refuse(row, kEmptyKey);
      accepted = false;
    }
    for (std::size_t column = 0; column < fields_.size(); ++column) {
      std::string& value = values[column];
      const std::string field = "field " + std::to_string(fields_[column]) + ": ";
      if (!ToGbk(row, field, record.fields[column], value)) {
        accepted = false;
      } else if (value.find_first_of(kLineBreakingBytes) != std::string::npos) {
        Refuse(row, field + kBreaksLine);
        accepted = false;
      } else if (!VAKData_SetItem(builder_.get(), fields_[column], value.c_str())) {
        Refuse(row, field + WithLimitUnit(VAKData_GetLastError(builder_.get()), value));
        accepted = false;
      } else {
        accepted = NoteCell(row, column, record.fields[column]) && accepted;
      }
    }
    if (!accepted) {
      RefuseRow(std::move(row));
      return;
    }
    // Pushing formats the record: the builder's text is then its line. The
    // pack is saved only when no row was refused, so a record refused from
    // here on may stay in it.
    if (!VAKDataPack_Push(pack_.get(), builder_.get())) throw std::bad_alloc();
    const std::string_view recordLine = VAKData_GetLastError(builder_.get());
    if (recordLine.size() > YOT_LINE_LIMIT) {
      Refuse(row, kLineTooLong + std::to_string(recordLine.size()) + kLineLimit);
      row.refused = true;
    }
    if (IsKeyedCategory(category_) && !arguments_.allowDuplicateKeys) {
      const std::int32_t key = SortKeyOfLine(recordLine);
      const auto [at, inserted] = keyRows_.emplace(key, line);
      if (!inserted) {
        Refuse(row, kRepeatedKey + std::to_string(key) + kKeyOfRow + std::to_string(at->second) +
                        kKeyHint);
        row.refused = true;
      }
    }
    if (row.refused) ++refusedRows_;
    row.values.reserve(fields_.size());
    for (std::size_t column = 0; column < fields_.size(); ++column) {
      row.values.emplace_back(fields_[column], std::move(values[column]));
    }
    readBack_.Add(pending_.size(), recordLine);
    pending_.push_back(std::move(row));
    if (readBack_.Full() || pending_.size() >= kMaxPendingRows) ReadBack();
  }

  // Every record of the chunk read back through the upload reader, then
  // the messages of the chunk's rows in row order.
  void ReadBack() {
    readBack_.Parse([this](std::size_t id, VAKReader* reader, bool record) {
      PendingRow& pending = pending_[id];
      bool refuse = false;
      if (!record) {
        const char* why = VAKReader_GetReasonText(reader);
        Refuse(pending, kDropped + std::string(why != nullptr ? why : ""));
        refuse = true;
      } else {
        for (const auto& [field, written] : pending.values) {
          const char* text = VAKReader_GetItemText(reader, field);
          const std::string_view readBack = text != nullptr ? text : "";
          if (SameValue(written, readBack)) continue;
          const std::string message = Where(pending.line) + "field " + std::to_string(field) +
                                      ": " + Shown(written) + kReadsBack + Shown(readBack);
          pending.messages.emplace_back(arguments_.strict ? kRefusedKind : kDifferentKind, message);
          refuse = refuse || arguments_.strict;
        }
      }
      if (refuse && !pending.refused) ++refusedRows_;
      pending.refused = pending.refused || refuse;
    });
    for (const PendingRow& pending : pending_) {
      for (const auto& [kind, message] : pending.messages) errors_.Report(kind, message);
    }
    pending_.clear();
  }

  const BuildArguments& arguments_;
  std::string csvName_;
  bool fieldsAreUtf8_;  // the CSV's values are UTF-8, converted to GBK
  int category_;
  DataPtr builder_;
  DataPackPtr pack_;
  RecordReadBack readBack_;
  ErrorOutput errors_;
  std::vector<int> fields_;    // of the header row; empty until it was read
  std::size_t keyColumn_ = 0;  // the column of field 2 (keyed categories)
  std::unordered_map<std::int32_t, std::size_t> keyRows_;  // the first row of each key
  std::vector<PendingRow> pending_;                        // of the chunk, by id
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
