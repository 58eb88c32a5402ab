// Category tags from the public header's category map, file reading and
// writing in byte mode, and byte-exact standard output.
#include "io/tool_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "io/path_text.h"
#include "yotsync.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace yot::cli {
namespace {

struct TagEntry {
  std::string_view tag;
  int category;
};

// The category map applies this macro to its entries, so kTags takes its contents and size from
// the public header, and both lookups below follow a change there. The `#` makes each tag a string
// literal, so the views stay valid for the whole run.
#define YOT_CLI_TAG_ENTRY_(tag, category) TagEntry{#tag, category},
constexpr std::array kTags = {YOT_CATEGORY_MAP(YOT_CLI_TAG_ENTRY_)};
#undef YOT_CLI_TAG_ENTRY_

constexpr const char* kUnknownTag = "unknown category tag '";
constexpr const char* kCannotRead = ": cannot be read: ";
constexpr const char* kCannotWrite = ": cannot be written: ";
constexpr const char* kIsAFolder = ": is a folder, not a file";

// Changes ASCII letters only, whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Letter case is ignored on the caller's side only: the given tag is raised and compared with the
// entry as it stands, so "nil" matches an entry "NIL", but an entry with small letters would never
// match. The sizes are compared first because std::equal reads as many characters from the entry
// as `tag` has.
int CategoryOfTag(std::string_view tag) {
  for (const TagEntry& entry : kTags) {
    if (entry.tag.size() == tag.size() &&
        std::equal(tag.begin(), tag.end(), entry.tag.begin(),
                   [](char a, char b) { return Upper(a) == b; })) {
      return entry.category;
    }
  }
  std::string known;
  for (const TagEntry& entry : kTags) {
    known += known.empty() ? "" : " ";
    known += entry.tag;
  }
  throw ToolError(kUnknownTag + std::string(tag) + "' (known: " + known + ")");
}

// Falls back to "NIL" for a number outside the map, where CategoryOfTag throws for an unknown tag.
std::string_view TagOfCategory(int category) {
  for (const TagEntry& entry : kTags) {
    if (entry.category == category) return entry.tag;
  }
  return "NIL";
}

namespace {

// The file opened for reading, or the error that names it.
std::FILE* OpenForReading(const std::string& path) {
  // With an error code, is_directory returns false instead of throwing, so a missing path goes on
  // to the open, whose error gives the reason. Folders are refused first because POSIX systems can
  // open one for reading and fail only at the read.
  std::error_code ec;
  if (std::filesystem::is_directory(FileSystemPathOf(path), ec)) {
    throw ToolError(path + kIsAFolder);
  }
  std::FILE* file = OpenFileUtf8(path, "rb");
  if (file == nullptr) throw ToolError(path + kCannotRead + std::strerror(errno));
  return file;
}

}  // namespace

void RequireFile(const std::string& path) { std::fclose(OpenForReading(path)); }

std::string ReadFileBytes(const std::string& path) {
  std::FILE* in = OpenForReading(path);
  std::string bytes;
  std::string block(64 * 1024, '\0');
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    bytes.append(block.data(), got);
    // A short block means the end or an error, which ferror tells apart below. A file of exactly
    // 64 KiB takes a second read that returns 0.
    if (got < block.size()) break;
  }
  const bool failed = std::ferror(in) != 0;
  // Closed before the throw, so a failed read leaks no stream; the error flag had to be read
  // earlier, while the stream was open.
  std::fclose(in);
  if (failed) throw ToolError(path + kCannotRead + "read error");
  return bytes;
}

std::string SystemErrorMessage(int code) {
#if defined(_WIN32)
  char* text = nullptr;
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = size > 0 && text != nullptr ? std::string(text, size) : std::string();
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a full stop and a line break, which would split the message they are
  // put into.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
#else
  return std::strerror(code);
#endif
}

std::string CannotWriteMessage(const std::string& path, const std::string& reason) {
  return path + kCannotWrite + reason;
}

void SetBinaryOutput() {
#if defined(_WIN32)
  // In text mode Windows would write each "\n" as "\r\n" and end input at a Ctrl-Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

namespace {

// The system's error of the last failed write to a stream, 0 for none.
int LastStreamError() {
#if defined(_WIN32)
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

// Set once a write to standard output found its reader gone: the error of
// a later flush no longer tells (the C library has given up on the stream).
std::atomic<bool> standardOutputReaderGone{false};

}  // namespace

void WriteOut(std::FILE* stream, std::string_view bytes) {
  // A Windows console shows UTF-8 only through its UTF-16 function; a file
  // or a pipe gets the bytes.
  if (WriteUtf8ToConsole(stream, bytes)) return;
  // Output is buffered, so a failure may show here or only at the flush. Errors other than a lost
  // reader are left to the stream's error flag, which FinishStandardOutput checks.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() && stream == stdout &&
      IsReaderGone(LastStreamError())) {
    standardOutputReaderGone = true;
  }
}

bool IsReaderGone(int systemError) {
#if defined(_WIN32)
  return systemError == ERROR_NO_DATA || systemError == ERROR_BROKEN_PIPE ||
         systemError == ERROR_PIPE_NOT_CONNECTED;
#else
  // EPIPE is seen only when SIGPIPE does not end the process first.
  return systemError == EPIPE;
#endif
}

void FinishStandardOutput() {
  // Old error codes are cleared so that one left by an earlier call is not taken for the flush's
  // own.
  errno = 0;
#if defined(_WIN32)
  SetLastError(0);
#endif
  // ferror also catches an earlier write that failed although this flush succeeds. errno may then
  // be 0, hence the plain "write error" below.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Saved at once, before the calls below can change it.
    const int error = errno;
    std::clearerr(stdout);
    if (standardOutputReaderGone || IsReaderGone(LastStreamError()) || error == EPIPE) {
      throw ReaderGone();
    }
    throw ToolError(CannotWriteMessage(kStandardOutputName,
                                       error != 0 ? SystemErrorMessage(error) : "write error"));
  }
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  if (!_isatty(_fileno(stream))) return false;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // _isatty also accepts other character devices, such as NUL; only a console has a mode to read.
  // True then means that escape sequences work as well, since the last step turns them on and
  // keeps the other mode bits.
  if (!GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace yot::cli
