// Paths and terminal text at the tool's edges. The tool holds every path
// and every name as UTF-8 (on Windows its arguments are read as wide text
// and converted), opens files through the wide API on Windows, and hands
// the library the system's narrow form where the library's entry takes one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace yot::cli {

// std::fopen of a UTF-8 path (_wfopen on Windows); null with errno set.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// A UTF-8 path as the file system library takes it (UTF-16 on Windows).
std::filesystem::path FileSystemPathOf(const std::string& path);

// The path in the form the library's narrow path entries take: the same
// bytes on POSIX, the ANSI code page on Windows; a ToolError naming the path
// when it has no form in that code page.
std::string LibraryPath(const std::string& path);

// Whether LibraryPath would take the path.
bool HasLibraryPath(const std::string& path);

// Writes UTF-8 text to a Windows console through the console's UTF-16
// function. False (nothing written) when the stream is no console or the
// text is no UTF-8: the caller writes the bytes then. Always false on POSIX.
bool WriteUtf8ToConsole(std::FILE* stream, std::string_view text);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back (invalid sequences become U+FFFD).
std::wstring WideOfUtf8(std::string_view text);
std::string Utf8OfWide(std::wstring_view text);
#endif

}  // namespace yot::cli
