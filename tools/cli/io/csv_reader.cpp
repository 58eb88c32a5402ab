// The CSV reader: one step per byte, one state per position (start of a
// field, inside an unquoted field, inside quotes, a quote inside quotes, after
// a closing quote, a CR outside quotes). The two bytes whose meaning depends
// on the next one (a quote inside quotes, a CR outside them) are states of
// their own, so a piece may end anywhere.
#include "io/csv_reader.h"

namespace yot::cli {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char* kUnterminatedQuote = "a quoted field has no closing quote";
constexpr const char* kBytesAfterQuote = "bytes after the closing quote of a field";
constexpr const char* kRecordTooLong = "a row longer than the reader's limit";

}  // namespace

void CsvStreamReader::Fail(const char* message, std::size_t line) {
  error_ = message;
  errorLine_ = line;
  record_ = CsvRecord{};
  field_.clear();
}

void CsvStreamReader::EndField() {
  record_.fields.push_back(std::move(field_));
  field_.clear();
}

void CsvStreamReader::EndRecord() {
  EndField();
  ready_.push_back(std::move(record_));
  record_ = CsvRecord{};
  inRecord_ = false;
  recordBytes_ = 0;
}

void CsvStreamReader::Step(char c) {
  if (!inRecord_) {
    record_.line = line_;
    inRecord_ = true;
  }
  if (maxRecordBytes_ != 0 && ++recordBytes_ > maxRecordBytes_) {
    Fail(kRecordTooLong, record_.line);
    return;
  }
  switch (state_) {
    case State::kQuoted:
      if (c == '"') {
        state_ = State::kQuoteInQuoted;
      } else {
        field_.push_back(c);
        if (c == '\n') ++line_;
      }
      return;
    case State::kQuoteInQuoted:
      if (c == '"') {  // "" is one quote
        field_.push_back('"');
        state_ = State::kQuoted;
        return;
      }
      state_ = State::kAfterQuote;  // the quote closed the field; c follows it
      break;
    case State::kCarriageReturn:
      if (c == '\n') {
        EndRecord();
        ++line_;
        state_ = State::kFieldStart;
        return;
      }
      // A lone CR is a byte of the field (after a closing quote, a fault).
      if (beforeCarriageReturn_ == State::kAfterQuote) {
        Fail(kBytesAfterQuote, line_);
        return;
      }
      field_.push_back('\r');
      state_ = State::kUnquoted;
      break;
    default:
      break;
  }
  if (state_ == State::kAfterQuote && c != delimiter_ && c != '\n' && c != '\r') {
    Fail(kBytesAfterQuote, line_);
    return;
  }
  if (state_ == State::kFieldStart && c == '"') {
    state_ = State::kQuoted;
    return;
  }
  if (c == delimiter_) {
    EndField();
    state_ = State::kFieldStart;
  } else if (c == '\n') {
    EndRecord();
    ++line_;
    state_ = State::kFieldStart;
  } else if (c == '\r') {
    beforeCarriageReturn_ = state_;
    state_ = State::kCarriageReturn;
  } else {
    field_.push_back(c);
    state_ = State::kUnquoted;
  }
}

void CsvStreamReader::Feed(std::string_view bytes) {
  std::size_t i = 0;
  // A byte-order mark is matched byte by byte, so it may span pieces; bytes
  // that turn out to be no mark are read as data.
  while (!started_ && i < bytes.size() && error_.empty() && !ended_) {
    if (bytes[i] == kUtf8Bom[bomMatched_]) {
      ++i;
      if (++bomMatched_ == kUtf8Bom.size()) started_ = true;
      continue;
    }
    started_ = true;
    for (std::size_t k = 0; k < bomMatched_ && error_.empty(); ++k) Step(kUtf8Bom[k]);
  }
  for (; i < bytes.size() && error_.empty() && !ended_; ++i) Step(bytes[i]);
}

void CsvStreamReader::End() {
  if (ended_ || !error_.empty()) return;
  if (!started_) {
    started_ = true;
    for (std::size_t k = 0; k < bomMatched_ && error_.empty(); ++k) Step(kUtf8Bom[k]);
    if (!error_.empty()) return;
  }
  ended_ = true;
  switch (state_) {
    case State::kQuoted:
      Fail(kUnterminatedQuote, record_.line);
      return;
    case State::kCarriageReturn:
      if (beforeCarriageReturn_ == State::kAfterQuote) {
        Fail(kBytesAfterQuote, line_);
        return;
      }
      field_.push_back('\r');
      break;
    default:
      break;
  }
  if (inRecord_) EndRecord();
}

bool CsvStreamReader::Next(CsvRecord& record) {
  if (ready_.empty()) return false;
  record = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

CsvResult ReadCsv(std::string_view bytes, char delimiter) {
  CsvStreamReader reader(0, delimiter);
  reader.Feed(bytes);
  reader.End();
  CsvResult result;
  CsvRecord record;
  while (reader.Next(record)) result.records.push_back(std::move(record));
  result.error = reader.Error();
  result.errorLine = reader.ErrorLine();
  return result;
}

}  // namespace yot::cli
