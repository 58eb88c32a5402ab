// How build's CSV file is read as text. Auto-detection, in order: a UTF-16
// byte-order mark (LE or BE) is UTF-16; a UTF-8 byte-order mark is UTF-8;
// a file that is UTF-8 from its first byte to its last is UTF-8; anything
// else is GBK, taken as it is, and said once. ASCII alone is both.
#include "io/csv_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr const char* kCannotRead = ": cannot be read: ";
constexpr const char* kUnknownEncoding = "--encoding: '";
constexpr const char* kEncodings = "' is none of auto, utf-8, gbk";
constexpr const char* kBadDelimiter = "--delimiter: '";
constexpr const char* kDelimiters =
    "' is no delimiter (one byte, not a quote, CR or LF; tab for TAB)";
constexpr const char* kReadAsGbk =
    ": not UTF-8; the file is read as GBK, as it is (--encoding utf-8 or gbk says which)\n";
constexpr const char* kNotUtf16 = ": not UTF-16: a surrogate without its pair";
constexpr const char* kCutUtf16 = ": not UTF-16: the file ends inside a character";
constexpr std::string_view kUtf16Le = "\xFF\xFE";
constexpr std::string_view kUtf16Be = "\xFE\xFF";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kTsvExtension = ".tsv";

bool IsRegularFile(std::FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

bool EndsWithTsv(const std::string& path) {
  if (path.size() < kTsvExtension.size()) return false;
  std::string end = path.substr(path.size() - kTsvExtension.size());
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == kTsvExtension;
}

}  // namespace

CsvEncoding CsvEncodingOf(const std::string& name) {
  if (name == "auto") return CsvEncoding::kAuto;
  if (name == "utf-8" || name == "utf8") return CsvEncoding::kUtf8;
  if (name == "gbk" || name == "cp936") return CsvEncoding::kGbk;
  throw ToolError(kUnknownEncoding + name + kEncodings);
}

char DelimiterOf(const std::string& name) {
  if (name.empty()) return 0;
  if (name == "tab" || name == "TAB" || name == "\\t" || name == "\t") return '\t';
  if (name.size() != 1 || name[0] == '"' || name[0] == '\r' || name[0] == '\n' ||
      static_cast<unsigned char>(name[0]) >= 0x80 || name[0] == '\0') {
    throw ToolError(kBadDelimiter + name + kDelimiters);
  }
  return name[0];
}

CsvInput::CsvInput(std::FILE* file, std::string name, const std::string& path, CsvEncoding encoding,
                   char delimiter)
    : file_(file), name_(std::move(name)) {
  // Where the text starts, for reading it again (standard input may be a
  // file read from the middle); -1 for a stream that cannot be read twice.
  const long origin = IsRegularFile(file_) ? std::ftell(file_) : -1;
  ReadBlock(start_);
  const std::string_view start(start_);
  if (start.substr(0, 2) == kUtf16Le || start.substr(0, 2) == kUtf16Be) {
    utf16_ = true;
    decoder_ = Utf16Decoder(start.substr(0, 2) == kUtf16Be);
    start_.erase(0, 2);
  } else if (encoding == CsvEncoding::kGbk) {
    fieldsAreUtf8_ = false;
  } else if (encoding == CsvEncoding::kAuto && start.substr(0, 3) != kUtf8Bom) {
    // Valid UTF-8 throughout, or not: the whole file is checked before its
    // first row is read.
    Utf8Check check;
    check.Feed(start_);
    if (origin >= 0) {
      for (std::string block; check.Valid() && ReadBlock(block);) check.Feed(block);
      check.End();
      if (std::fseek(file_, origin, SEEK_SET) != 0) {
        throw ToolError(name_ + kCannotRead + SystemErrorMessage(errno));
      }
      start_.clear();
      ended_ = false;
    } else {
      memory_ = std::move(start_);
      start_.clear();
      for (std::string block; ReadBlock(block);) {
        if (check.Valid()) check.Feed(block);
        memory_ += block;
      }
      check.End();
      fromMemory_ = true;
    }
    if (!check.Valid()) {
      fieldsAreUtf8_ = false;
      WriteOut(stderr, name_ + ":" + std::to_string(check.FaultLine()) + kReadAsGbk);
    }
  }
  if (delimiter != 0) {
    delimiter_ = delimiter;
  } else if (utf16_ || EndsWithTsv(path)) {
    delimiter_ = '\t';
  }
}

bool CsvInput::ReadBlock(std::string& block) {
  block.assign(kReadBlock, '\0');
  if (ended_) {
    block.clear();
    return false;
  }
  const std::size_t got = std::fread(block.data(), 1, block.size(), file_);
  block.resize(got);
  if (got < kReadBlock) {
    if (std::ferror(file_)) throw ToolError(name_ + kCannotRead + SystemErrorMessage(errno));
    ended_ = true;
  }
  return got > 0;
}

bool CsvInput::Next(std::string& piece) {
  std::string bytes;
  if (fromMemory_) {
    if (memory_.empty()) return false;
    bytes = std::move(memory_);
    memory_.clear();
  } else if (!start_.empty()) {
    bytes = std::move(start_);
    start_.clear();
  } else if (!ReadBlock(bytes)) {
    if (utf16_ && !decoder_.End()) {
      throw ToolError(name_ + ":" + std::to_string(lines_) + kCutUtf16);
    }
    return false;
  }
  if (!utf16_) {
    piece = std::move(bytes);
    return true;
  }
  piece.clear();
  const bool whole = decoder_.Feed(bytes, piece);
  lines_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  if (!whole) throw ToolError(name_ + ":" + std::to_string(lines_) + kNotUtf16);
  return true;
}

}  // namespace yot::cli
