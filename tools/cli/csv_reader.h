// A CSV reader over bytes: RFC 4180 records (quoted fields may hold commas,
// quotes doubled, CR and LF), with no character-set conversion. It does no
// I/O, so the tool, its tests and a fuzzer all feed it the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yot::cli {

struct CsvRecord {
  std::size_t line = 0;             // line of the file on which the record starts (1-based)
  std::vector<std::string> fields;  // the field bytes, unquoted
};

struct CsvResult {
  std::vector<CsvRecord> records;
  std::string error;          // empty when the whole text was read
  std::size_t errorLine = 0;  // line of the fault when error is not empty
};

// Reads every record of `bytes`. A record ends at LF or CR LF outside
// quotes; a line end at the very end adds no empty record, and a last record
// without one counts. A lone CR outside quotes is an ordinary byte. A quote
// inside an unquoted field is an ordinary byte; a quoted field runs to its
// closing quote ("" is one quote) and only a comma or a line end may follow
// it. A UTF-8 byte-order mark at the very start is not data and is skipped.
// Rows may have different numbers of fields. On a fault (an unterminated
// quoted field, bytes after a closing quote) the records before the faulty
// one are kept and error says what went wrong.
CsvResult ReadCsv(std::string_view bytes);

}  // namespace yot::cli
