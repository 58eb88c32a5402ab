// A CSV reader over bytes: RFC 4180 records (quoted fields may hold commas,
// quotes doubled, CR and LF), with no character-set conversion. It does no
// I/O, so the tool, its tests and a fuzzer all feed it the same way: the
// stream reader takes the text in pieces of any size and hands out each
// record once it is complete, so a file is read with the memory of one
// record; ReadCsv reads a whole text at once by the same rules.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace yot::cli {

struct CsvRecord {
  std::size_t line = 0;             // line of the file on which the record starts (1-based)
  std::vector<std::string> fields;  // the field bytes, unquoted
};

// The rules (with the delimiter a comma, or any other byte that is no quote,
// CR or LF: a TAB, a semicolon): a record ends at LF or CR LF outside quotes; a line end at the
// very end adds no empty record, and a last record without one counts. A
// lone CR outside quotes is an ordinary byte. A quote inside an unquoted
// field is an ordinary byte; a quoted field runs to its closing quote (""
// is one quote) and only the delimiter or a line end may follow it. A UTF-8
// byte-order mark at the very start is not data and is skipped. Rows may
// have different numbers of fields. On a fault (an unterminated quoted
// field, bytes after a closing quote, a record beyond the size limit) the
// records before the faulty one are kept and the fault says what went wrong.
class CsvStreamReader {
 public:
  // A record of more bytes than `maxRecordBytes` (0: no limit) is a fault.
  explicit CsvStreamReader(std::size_t maxRecordBytes = 0, char delimiter = ',')
      : maxRecordBytes_(maxRecordBytes), delimiter_(delimiter) {}

  // The next bytes of the text. Nothing is read after End or a fault.
  void Feed(std::string_view bytes);
  // The text has no more bytes: the last record is complete.
  void End();
  // Moves the next complete record into `record`; false when there is none
  // (yet, or any more).
  bool Next(CsvRecord& record);

  // The line of the file being read (1-based).
  std::size_t Line() const { return line_; }
  const std::string& Error() const { return error_; }  // empty while there is no fault
  std::size_t ErrorLine() const { return errorLine_; }

 private:
  enum class State {
    kFieldStart,
    kUnquoted,
    kQuoted,
    kQuoteInQuoted,
    kAfterQuote,
    kCarriageReturn
  };

  void Step(char c);
  void Fail(const char* message, std::size_t line);
  void EndField();
  void EndRecord();

  std::size_t maxRecordBytes_;
  char delimiter_;
  State state_ = State::kFieldStart;
  State beforeCarriageReturn_ = State::kFieldStart;  // the state a CR outside quotes came in
  std::size_t bomMatched_ = 0;  // bytes of a byte-order mark matched at the start
  bool started_ = false;        // past the place of a byte-order mark
  bool ended_ = false;
  std::size_t line_ = 1;
  bool inRecord_ = false;  // some byte of the current record has been read
  std::size_t recordBytes_ = 0;
  CsvRecord record_;
  std::string field_;
  std::deque<CsvRecord> ready_;
  std::string error_;
  std::size_t errorLine_ = 0;
};

struct CsvResult {
  std::vector<CsvRecord> records;
  std::string error;          // empty when the whole text was read
  std::size_t errorLine = 0;  // line of the fault when error is not empty
};

// Every record of `bytes`, by the rules above, with no size limit.
CsvResult ReadCsv(std::string_view bytes, char delimiter = ',');

}  // namespace yot::cli
