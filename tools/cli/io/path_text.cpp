// Paths and terminal text at the tool's edges: the system's conversions on
// Windows, the bytes as they are on POSIX.
#include "io/path_text.h"

#include "io/tool_support.h"

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#endif

namespace yot::cli {

#if defined(_WIN32)
namespace {

constexpr const char* kNoSystemForm = ": the name has characters that code page ";
constexpr const char* kNoSystemFormEnd =
    " (this system's) cannot hold, which this file needs; choose a name without them";

}  // namespace

// Converts in two calls, the first for the length and the second for the text: the two bytes of
// "é" give one unit, a four-byte emoji gives two. Empty text returns early because the system call
// refuses a length of 0.
std::wstring WideOfUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(units, 0)), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

std::string Utf8OfWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int units = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), units, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

namespace {

// The ANSI form of a UTF-8 path; false when a character has none.
bool AnsiOf(const std::string& path, std::string& ansi) {
  const std::wstring wide = WideOfUtf8(path);
  ansi.clear();
  // An empty path is its own ANSI form; an empty result from any other path means that the
  // conversion failed.
  if (wide.empty()) return path.empty();
  const int units = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS stops the system from putting a similar letter in place of a missing one.
  // On code page 1252 "Ā" would otherwise become "A" and name a different file; with the flag,
  // usedDefault is set and the path is refused.
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                        0, nullptr, &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  ansi.resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, ansi.data(), bytes,
                             nullptr, &usedDefault) == bytes &&
         !usedDefault;
}

}  // namespace

std::filesystem::path FileSystemPathOf(const std::string& path) {
  return std::filesystem::path(WideOfUtf8(path));
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(WideOfUtf8(path).c_str(), WideOfUtf8(mode).c_str());
}

std::string LibraryPath(const std::string& path) {
  std::string ansi;
  if (!AnsiOf(path, ansi)) {
    throw ToolError(path + kNoSystemForm + std::to_string(GetACP()) + kNoSystemFormEnd);
  }
  return ansi;
}

// The same test as LibraryPath, without the throw. HandOver asks it first and turns to a scratch
// file on false.
bool HasLibraryPath(const std::string& path) {
  std::string ansi;
  return AnsiOf(path, ansi);
}

bool WriteUtf8ToConsole(std::FILE* stream, std::string_view text) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds for console handles alone, so a stream redirected to a file or a pipe
  // leaves here and its bytes stay UTF-8.
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  // Unlike WideOfUtf8, this conversion is strict: one invalid sequence makes the count 0, and the
  // caller gets false before anything is shown.
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
  // WriteConsoleW goes past the stream's buffer, so text already waiting there must go out first
  // or it would appear after this text.
  std::fflush(stream);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Long text goes out in pieces: 20000 units take 8192, 8192 and 3616 when each call writes all
    // it is given. A shorter write is continued from where it stopped.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    DWORD written = 0;
    if (WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) == 0 || written == 0) {
      return true;  // the console is gone: nothing more to show
    }
    rest.remove_prefix(written);
  }
  return true;
}

#else

std::filesystem::path FileSystemPathOf(const std::string& path) {
  return std::filesystem::path(path);
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::string LibraryPath(const std::string& path) { return path; }

// With every path accepted, HandOver on POSIX uses a scratch file for streams alone.
bool HasLibraryPath(const std::string&) { return true; }

bool WriteUtf8ToConsole(std::FILE*, std::string_view) { return false; }

#endif

}  // namespace yot::cli
