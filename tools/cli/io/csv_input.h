// The CSV file of `yotsync build` as text: which encoding it is in (a
// byte-order mark, a check of the whole file for UTF-8, or --encoding), and
// its bytes in pieces for the CSV reader, UTF-16 decoded to UTF-8 on the way.
// The fields are converted to GBK one by one afterwards (build_command.cpp),
// so that a refusal names its row and field.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "io/gbk_text.h"

namespace yot::cli {

// --encoding of build: auto, utf-8 or gbk.
enum class CsvEncoding { kAuto, kUtf8, kGbk };
// The encoding named on the command line; throws ToolError for another.
CsvEncoding CsvEncodingOf(const std::string& name);
// --delimiter: one byte that is no quote, CR or LF, or "tab" (or "\t") for
// a TAB; throws ToolError for anything else. An empty name: no choice.
char DelimiterOf(const std::string& name);

class CsvInput {
 public:
  // Reads the start of `file` (and, for auto with no byte-order mark, all of
  // it once: a regular file is read again from its start, standard input
  // and pipes are kept in memory). `delimiter` 0: the default for the file.
  CsvInput(std::FILE* file, std::string name, const std::string& path, CsvEncoding encoding,
           char delimiter);

  // True when the fields are UTF-8 to convert to GBK; false when they are
  // GBK bytes to take as they are.
  bool FieldsAreUtf8() const { return fieldsAreUtf8_; }
  char Delimiter() const { return delimiter_; }
  // The next piece of the text (UTF-8, or GBK as it is); false at the end.
  bool Next(std::string& piece);

 private:
  bool ReadBlock(std::string& block);

  std::FILE* file_;
  std::string name_;
  bool fieldsAreUtf8_ = true;
  bool utf16_ = false;
  char delimiter_ = ',';
  std::string start_;   // bytes read before the text is handed on
  std::string memory_;  // all of a file that cannot be read twice
  bool fromMemory_ = false;
  bool ended_ = false;
  std::size_t lines_ = 1;  // of the UTF-8 handed on, for a UTF-16 fault
  Utf16Decoder decoder_{false};
};

}  // namespace yot::cli
