// Fuzz target: the upload parser on arbitrary files. The input is written to
// one temporary file per process, rewritten for each input and parsed by
// parsers of several categories; every field of every record and sub-item is
// read, with the range limits of the read functions checked, and records of
// single-line categories are compared with a plain model of the upload text
// converted by the regex reference. The upload reader under the parser is fed
// the input whole and in uneven pieces: the same results both ways, and the
// records the parser keeps.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "fuzz_support.h"
#include "records/record_layouts.h"
#include "records/upload_parser.h"
#include "records/upload_reader.h"
#include "support/regex_reference.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

// The upload file, in a folder removed when the process ends normally.
const std::string& UploadPath() {
  static const yot::test::TempFolder folder("yot-fuzz-upload");
  static const std::string path = folder.File("upload.txt");
  return path;
}

using Fields = std::vector<std::string>;

// The upload text as the parser reads it: lines cut at LF, fields ended by
// TAB, the bytes after a line's last TAB dropped.
std::vector<Fields> ModelLines(std::string_view text) {
  std::vector<Fields> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    Fields fields;
    std::size_t fieldStart = start;
    for (std::size_t i = start; i < end; ++i) {
      if (text[i] != '\t') continue;
      fields.emplace_back(text.substr(fieldStart, i - fieldStart));
      fieldStart = i + 1;
    }
    lines.push_back(std::move(fields));
    start = end + 1;
  }
  return lines;
}

// A data line of `category` converted by the reference, or none when a
// conversion refuses it. The converted positions are the whole-number and
// decimal fields of the category's record layout (INF: 4, 6 and 7).
std::optional<Fields> ModelRecord(int category, Fields fields) {
  if (category == 1) {  // INF has no layout but three whole-number fields
    for (const std::size_t p : {4u, 6u, 7u})
      if (p <= fields.size() && yot::test::reference::NormalizeIntegerText(fields[p - 1]) < 1)
        return std::nullopt;
    return fields;
  }
  const yot::RecordLayout* layout = yot::FindLayout(category);
  for (std::size_t p = 2;
       layout != nullptr && p <= fields.size() && p <= static_cast<std::size_t>(layout->fieldCount);
       ++p) {
    std::string& text = fields[p - 1];
    const yot::FieldKind kind = layout->fields[p].kind;
    if (kind == yot::FieldKind::kInteger && yot::test::reference::NormalizeIntegerText(text) < 1)
      return std::nullopt;
    if (kind == yot::FieldKind::kDecimal && yot::test::reference::ScaledTextToDecimal(text) < 1)
      return std::nullopt;
  }
  return fields;
}

// A parser's text as the host sees it: up to its first NUL.
std::string_view CText(const std::string& text) { return std::string_view(text.c_str()); }

// Reads every field of a record or sub-item through `read` (by column) and
// returns their count; column 0 and the column after the last are null.
template <typename Read>
unsigned ReadAll(Read read, std::string_view input) {
  YOT_FUZZ_CHECK(read(0u) == nullptr, input);
  unsigned columns = 0;
  while (const char* text = read(columns + 1)) {
    ++columns;
    for (const char* c = text; *c != '\0'; ++c) YOT_FUZZ_CHECK(*c != '\t' && *c != '\n', input);
  }
  YOT_FUZZ_CHECK(read(columns + 2) == nullptr && read(~0u) == nullptr, input);
  return columns;
}

// Every input goes to a PLU and a LAB parser and to one of the others, in
// turn: categories with and without converted fields, with and without
// groups, none at all, and codes of other blocks than the data lines'.
// (Each parse of a long file takes its time, so an input gets three.)
constexpr int kOtherCodes[] = {6, 15, 18, 11, 14, 20, 201, 1, 3, 0, -1};

void CheckParser(int code, const std::vector<Fields>& lines, bool again, std::string_view input) {
  yot::UploadParser parser(code);
  const int count = parser.Parse(UploadPath().c_str());
  YOT_FUZZ_CHECK(count >= 0, input);
  const unsigned rows = static_cast<unsigned>(count);
  const int category = yot::CategoryOf(code);
  const std::string_view tag = yot::CategoryTag(category);
  const bool grouped = category >= 19 && category <= 21;
  static constexpr std::string_view kCompanion[] = {"LAS", "RES", "ORS"};

  // Beyond the records every read is null or 0.
  YOT_FUZZ_CHECK(parser.GetItemTextFormIndex(rows, 1) == nullptr, input);
  YOT_FUZZ_CHECK(parser.GetSubItemTextFormIndex(rows, 0, 1) == nullptr, input);
  YOT_FUZZ_CHECK(parser.GetSubItemCount(rows) == 0 && parser.GetSubItemCount(~0u) == 0, input);
  if (category <= 0) YOT_FUZZ_CHECK(count == 0, input);

  std::vector<Fields> records;  // the expected records of a single-line category
  if (!grouped && category > 0) {
    for (const Fields& fields : lines) {
      if (fields.size() < 2 || fields[0] != tag) continue;
      if (auto record = ModelRecord(category, fields)) records.push_back(std::move(*record));
    }
    YOT_FUZZ_CHECK(records.size() == rows, input);
  }

  for (unsigned row = 0; row < rows; ++row) {
    const unsigned columns =
        ReadAll([&](unsigned column) { return parser.GetItemTextFormIndex(row, column); }, input);
    YOT_FUZZ_CHECK(columns >= 2, input);
    YOT_FUZZ_CHECK(std::string_view(parser.GetItemTextFormIndex(row, 1)) == tag, input);
    const int subCount = parser.GetSubItemCount(row);
    YOT_FUZZ_CHECK(grouped ? subCount >= 1 : subCount == 0, input);
    if (!grouped) {
      const Fields& expected = records[row];
      YOT_FUZZ_CHECK(columns == expected.size(), input);
      for (unsigned c = 1; c <= columns; ++c)
        YOT_FUZZ_CHECK(
            std::string_view(parser.GetItemTextFormIndex(row, c)) == CText(expected[c - 1]), input);
    }
    const unsigned subs = static_cast<unsigned>(subCount);
    for (unsigned sub = 0; sub < subs; ++sub) {
      const unsigned subColumns = ReadAll(
          [&](unsigned column) { return parser.GetSubItemTextFormIndex(row, sub, column); }, input);
      YOT_FUZZ_CHECK(subColumns >= 1, input);
      YOT_FUZZ_CHECK(std::string_view(parser.GetSubItemTextFormIndex(row, sub, 1)) ==
                         kCompanion[category - 19],
                     input);
    }
    YOT_FUZZ_CHECK(parser.GetSubItemTextFormIndex(row, subs, 1) == nullptr, input);
  }

  // A second parse of the same file gives the same records.
  if (again) YOT_FUZZ_CHECK(parser.Parse(UploadPath().c_str()) == count, input);
}

// One result of the reader as it can be compared: its kind, lines and
// reason, and the texts of its record when it has one.
std::string Describe(yot::UploadReader& reader, yot::UploadReader::Result kind) {
  std::string d = std::to_string(static_cast<int>(kind)) + " " +
                  std::to_string(reader.LineNumber()) + "+" + std::to_string(reader.LineCount()) +
                  " " + std::to_string(reader.Reason()) + ":";
  for (unsigned column = 1; column <= reader.ItemCount(); ++column) {
    d += reader.ItemText(column);
    d += '|';
  }
  for (std::size_t sub = 0; sub < reader.SubCount(); ++sub) {
    d += "/";
    for (unsigned column = 1; const char* text = reader.SubItemText(sub, column); ++column) {
      d += text;
      d += '|';
    }
  }
  return d;
}

// The reader's results for `input` fed in pieces of `piece` bytes (0: whole).
std::vector<std::string> ReadInPieces(int code, std::string_view input, std::size_t piece,
                                      std::size_t& records) {
  yot::UploadReader reader(code);
  std::vector<std::string> results;
  records = 0;
  // A record of a category with a layout has the layout's fields; one of
  // another number is skipped with its reason, its fields readable.
  const int category = yot::CategoryOf(code);
  const yot::RecordLayout* layout = category < 19 ? yot::FindLayout(category) : nullptr;
  std::size_t skipped = 0;
  auto drain = [&] {
    for (auto kind = reader.Next(); kind != yot::UploadReader::Result::kNone;
         kind = reader.Next()) {
      YOT_FUZZ_CHECK((kind == yot::UploadReader::Result::kRecord) == (reader.Reason() == 0), input);
      YOT_FUZZ_CHECK(reader.LineNumber() >= 1 && reader.LineCount() >= 1, input);
      if (kind != yot::UploadReader::Result::kRecord) ++skipped;
      if (layout != nullptr && kind == yot::UploadReader::Result::kRecord)
        YOT_FUZZ_CHECK(reader.ItemCount() == static_cast<std::size_t>(layout->fieldCount), input);
      if (reader.Reason() == YOT_LINE_FIELD_COUNT)
        YOT_FUZZ_CHECK(layout != nullptr && reader.HasRecord() &&
                           reader.ItemCount() != static_cast<std::size_t>(layout->fieldCount),
                       input);
      YOT_FUZZ_CHECK(reader.ReasonCount(0) == skipped, input);
      if (reader.HasRecord()) ++records;
      results.push_back(Describe(reader, kind));
    }
  };
  const std::size_t step = piece == 0 ? std::max<std::size_t>(input.size(), 1) : piece;
  for (std::size_t at = 0; at < input.size(); at += step) {
    reader.Feed(input.data() + at, std::min(step, input.size() - at));
    drain();
  }
  reader.Finish();
  drain();
  return results;
}

void CheckReader(int code, std::size_t piece, std::string_view input) {
  std::size_t whole = 0, pieces = 0;
  const std::vector<std::string> all = ReadInPieces(code, input, 0, whole);
  YOT_FUZZ_CHECK(ReadInPieces(code, input, piece, pieces) == all, input);
  yot::UploadParser parser(code);
  YOT_FUZZ_CHECK(static_cast<std::size_t>(parser.Parse(UploadPath().c_str())) == whole, input);
}

// The file an input stands for. Most inputs are the file itself; an input
// 0xFF, n, head, 0xFE, middle, 0xFE, tail stands for head, then middle
// repeated 512 n times, then tail, so that short inputs reach long lines,
// records beyond 64 KiB and lines that run across the parser's read blocks.
// Past many read blocks of the parser and one block of its record store:
// long enough for every path.
constexpr std::size_t kLongestFile = (std::size_t{1} << 20) + (std::size_t{64} << 10);

std::string Expand(std::string_view input) {
  if (input.size() < 2 || static_cast<unsigned char>(input[0]) != 0xFF) return std::string(input);
  const std::size_t repeats = 512 * static_cast<std::size_t>(static_cast<unsigned char>(input[1]));
  const std::string_view body = input.substr(2);
  const std::size_t open = body.find('\xFE');
  const std::size_t close = open == std::string_view::npos ? open : body.find('\xFE', open + 1);
  if (close == std::string_view::npos) return std::string(input);
  const std::string_view middle = body.substr(open + 1, close - open - 1);
  std::string file(body.substr(0, open));
  for (std::size_t i = 0; i < repeats && file.size() < kLongestFile; ++i) file += middle;
  file += body.substr(close + 1);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = Expand(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view input(text);
  try {
    yot::test::WriteBytes(UploadPath(), input);
  } catch (const std::exception&) {
    yot::fuzz::Fail("cannot write the upload file", input);
  }
  const std::vector<Fields> lines = ModelLines(input);
  CheckParser(152, lines, true, input);
  CheckParser(19, lines, false, input);
  std::size_t pick = 0;
  for (const char c : input) pick += static_cast<unsigned char>(c);
  CheckParser(kOtherCodes[pick % std::size(kOtherCodes)], lines, false, input);
  if (input.size() <= (std::size_t{64} << 10))
    CheckReader(pick % 2 == 0 ? 152 : 19, pick % 13 + 1, input);
  return 0;
}
