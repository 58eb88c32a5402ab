// The CSV reader: one pass over the bytes, one state per position (start of
// a field, inside an unquoted field, inside quotes, after a closing quote).
#include "csv_reader.h"

namespace yot::cli {
namespace {

// Splits the text into records by walking it byte by byte. Bytes collect in one field buffer; a
// comma moves that buffer into the current record, and a line end moves the record into the
// result. A fault returns early with the records completed so far, so a caller must look at the
// error before taking the records as the whole text.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char* kUnterminatedQuote = "a quoted field has no closing quote";
constexpr const char* kBytesAfterQuote = "bytes after the closing quote of a field";

enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote };

}  // namespace

CsvResult ReadCsv(std::string_view bytes) {
  CsvResult result;
  if (bytes.starts_with(kUtf8Bom)) {
    bytes.remove_prefix(kUtf8Bom.size());
  }

  CsvRecord record;
  std::string field;
  State state = State::kFieldStart;
  std::size_t line = 1;
  record.line = 1;
  bool inRecord = false;  // some byte of the current record has been read

  auto endField = [&] {
    record.fields.push_back(std::move(field));
    // A moved-from string holds an unspecified value, so it is emptied before the next field
    // collects into it.
    field.clear();
  };
  auto endRecord = [&] {
    endField();
    result.records.push_back(std::move(record));
    record = CsvRecord{};
    inRecord = false;
  };

  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Even a line end counts as a first byte, so a blank line gives a record with one empty field.
    if (!inRecord) {
      record.line = line;
      inRecord = true;
    }
    const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
    switch (state) {
      case State::kQuoted:
        if (c == '"') {
          // With "a""b" the pair adds one quote and the field becomes a"b; the extra step keeps
          // the second quote from closing the field.
          if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
            field.push_back('"');
            ++i;
          } else {
            state = State::kAfterQuote;
          }
        } else {
          field.push_back(c);
          if (c == '\n') {
            ++line;
          }
        }
        continue;
      case State::kAfterQuote:
        if (c != ',' && !lineEnd) {
          result.error = kBytesAfterQuote;
          result.errorLine = line;
          return result;
        }
        break;
      case State::kFieldStart:
        if (c == '"') {
          state = State::kQuoted;
          continue;
        }
        break;
      case State::kUnquoted:
        break;
    }
    if (c == ',') {
      endField();
      state = State::kFieldStart;
    } else if (lineEnd) {
      if (c == '\r') {
        ++i;  // the LF of CR LF
      }
      endRecord();
      ++line;
      state = State::kFieldStart;
    } else {
      field.push_back(c);
      state = State::kUnquoted;
    }
  }

  if (state == State::kQuoted) {
    result.error = kUnterminatedQuote;
    // The record's first line is reported, since by now the open quote may have swallowed many
    // lines.
    result.errorLine = record.line;
    return result;
  }
  // After "a," this adds the fields "a" and ""; after a final LF nothing is pending.
  if (inRecord) {
    endRecord();
  }
  return result;
}

}  // namespace yot::cli
