// The lines of data files as the tool checks them before the library sees
// them: what kind of line each one is (by its tag, the way the upload
// parser and the download read it), and a file read line by line with the
// memory of one block and the longest line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace yot::cli {

// The categories whose records span several lines: a head line (its tag),
// companion lines and an end line.
constexpr int kLabCategory = 19;  // LAB: LAS lines, LAE
constexpr int kLastCategory = 21;
bool IsGroupCategory(int category);
// "LAS", "RES" or "ORS"; "LAE", "REE" or "ORE" (empty for other categories).
std::string_view CompanionTag(int category);
std::string_view GroupEndTag(int category);

enum class LineKind {
  kBlank,      // no field (an empty line, CR LF alone, no TAB)
  kCommand,    // a command or end word of the protocol (DWL, UPL, END, CLR, ZUM)
  kRecord,     // a record line: one of the 21 tags
  kCompanion,  // LAS, RES, ORS
  kGroupEnd,   // LAE, REE, ORE
  kUnknown,
};

struct LineClass {
  LineKind kind = LineKind::kUnknown;
  int category = 0;  // of record, companion and group end lines
};

// A line of an uploaded file (its bytes up to the LF) as the upload parser
// reads it: the fields are the bytes before each TAB; a line of no field is
// blank; a protocol word with a second field is a command; a record or
// companion tag needs a second field, an end tag is one by itself.
LineClass ClassifyUploadLine(std::string_view line);

// A line of a download data file (without its line end) as a download
// sends it: its first four bytes, a tag and a TAB, decide.
LineClass ClassifyDownloadLine(std::string_view line);

// The start of a line for a message, between quotes, without its line end.
std::string ShownLine(std::string_view line);

// A file opened for reading in byte mode, or standard input for "-".
// Throws ToolError when it cannot be opened.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* Get() const { return file_; }
  const std::string& Name() const { return name_; }  // the path, or "standard input"

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  bool owned_ = false;
};

// A file (or standard input) in lines. Read errors throw ToolError.
class LineReader {
 public:
  LineReader(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

  // The next line with its LF (the last line of a file may have none); the
  // view stays valid until the next call. False at the end of the file.
  bool Next(std::string_view& line);
  std::size_t LineNumber() const { return lineNumber_; }  // of the last line returned

 private:
  std::FILE* file_;
  std::string name_;
  std::string block_;
  std::size_t at_ = 0;    // next unread byte of block_
  std::size_t held_ = 0;  // bytes of block_ read from the file
  std::string longLine_;  // a line that spans blocks
  bool atEnd_ = false;
  std::size_t lineNumber_ = 0;
};

}  // namespace yot::cli
