// Fuzz target: the tool's CSV reader on arbitrary bytes. Its records, their
// lines and its faults are compared with a small reader written here field
// by field, the fault's line must lie inside the input, the records it
// read, written out again with every delicate field quoted, must read back
// the same, and the stream reader fed the input in pieces (cut where the
// input's own bytes say) must read exactly what the whole text gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "io/csv_reader.h"

namespace {

using Fields = std::vector<std::string>;

struct ModelRecord {
  std::size_t line = 0;
  Fields fields;
};

enum class Fault { kNone, kUnterminatedQuote, kBytesAfterQuote };

struct ModelResult {
  std::vector<ModelRecord> records;
  Fault fault = Fault::kNone;
  std::size_t faultLine = 0;
};

// The documented rules, read one field at a time: a record ends at LF or
// CR LF; a field that starts with a quote runs to its closing quote ("" is a
// quote) and only a comma, a line end or the end may follow it; a UTF-8
// byte-order mark at the start is skipped.
ModelResult Model(std::string_view s) {
  ModelResult result;
  std::size_t pos = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t line = 1;
  const std::size_t n = s.size();
  // The length of the line end at pos: 1 for LF, 2 for CR LF, else 0.
  auto lineEndAt = [&](std::size_t at) -> std::size_t {
    if (at < n && s[at] == '\n') return 1;
    if (at + 1 < n && s[at] == '\r' && s[at + 1] == '\n') return 2;
    return 0;
  };
  while (pos < n) {
    ModelRecord record;
    record.line = line;
    bool recordDone = false;
    while (!recordDone) {
      std::string field;
      if (pos < n && s[pos] == '"') {
        ++pos;
        for (;;) {
          if (pos >= n) {
            result.fault = Fault::kUnterminatedQuote;
            result.faultLine = record.line;
            return result;
          }
          if (s[pos] == '"') {
            if (pos + 1 < n && s[pos + 1] == '"') {
              field += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          if (s[pos] == '\n') ++line;
          field += s[pos++];
        }
        if (pos < n && s[pos] != ',' && lineEndAt(pos) == 0) {
          result.fault = Fault::kBytesAfterQuote;
          result.faultLine = line;
          return result;
        }
      } else {
        const std::size_t start = pos;
        while (pos < n && s[pos] != ',' && lineEndAt(pos) == 0) ++pos;
        field.assign(s.substr(start, pos - start));
      }
      record.fields.push_back(std::move(field));
      if (pos >= n) {
        recordDone = true;
      } else if (s[pos] == ',') {
        ++pos;
      } else {
        pos += lineEndAt(pos);
        ++line;
        recordDone = true;
      }
    }
    result.records.push_back(std::move(record));
  }
  return result;
}

// The records as CSV again: fields with a comma, a quote, a CR or an LF
// quoted, and those that begin with a byte-order mark (which at the very
// start would be skipped); every record ended by LF.
std::string Write(const std::vector<yot::cli::CsvRecord>& records) {
  std::string text;
  for (const yot::cli::CsvRecord& record : records) {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i > 0) text += ',';
      const std::string& field = record.fields[i];
      if (field.find_first_of(",\"\r\n") == std::string::npos &&
          !field.starts_with("\xEF\xBB\xBF")) {
        text += field;
        continue;
      }
      text += '"';
      for (const char c : field) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const yot::cli::CsvResult result = yot::cli::ReadCsv(input);
  const ModelResult model = Model(input);

  YOT_FUZZ_CHECK(result.records.size() == model.records.size(), input);
  for (std::size_t i = 0; i < model.records.size(); ++i) {
    YOT_FUZZ_CHECK(result.records[i].line == model.records[i].line, input);
    YOT_FUZZ_CHECK(result.records[i].fields == model.records[i].fields, input);
    YOT_FUZZ_CHECK(i == 0 || result.records[i].line > result.records[i - 1].line, input);
  }
  YOT_FUZZ_CHECK(result.error.empty() == (model.fault == Fault::kNone), input);
  if (model.fault != Fault::kNone) {
    YOT_FUZZ_CHECK(result.errorLine == model.faultLine, input);
    std::size_t lines = 1;
    for (const char c : input) lines += c == '\n';
    YOT_FUZZ_CHECK(result.errorLine >= 1 && result.errorLine <= lines, input);
    YOT_FUZZ_CHECK(result.records.empty() || result.records.back().line <= result.errorLine, input);
  }

  // The same text in pieces of 1 to 8 bytes.
  yot::cli::CsvStreamReader stream;
  std::vector<yot::cli::CsvRecord> streamed;
  yot::cli::CsvRecord next;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t piece = 1 + static_cast<unsigned char>(input[at]) % 8;
    stream.Feed(input.substr(at, piece));
    at += piece;
    while (stream.Next(next)) streamed.push_back(std::move(next));
  }
  stream.End();
  while (stream.Next(next)) streamed.push_back(std::move(next));
  YOT_FUZZ_CHECK(streamed.size() == result.records.size(), input);
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    YOT_FUZZ_CHECK(streamed[i].line == result.records[i].line, input);
    YOT_FUZZ_CHECK(streamed[i].fields == result.records[i].fields, input);
  }
  YOT_FUZZ_CHECK(stream.Error() == result.error && stream.ErrorLine() == result.errorLine, input);

  // What was read writes out and reads back as the same records.
  const yot::cli::CsvResult again = yot::cli::ReadCsv(Write(result.records));
  YOT_FUZZ_CHECK(again.error.empty() && again.records.size() == result.records.size(), input);
  for (std::size_t i = 0; i < again.records.size(); ++i)
    YOT_FUZZ_CHECK(again.records[i].fields == result.records[i].fields, input);
  return 0;
}
