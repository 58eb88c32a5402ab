// What OutputFile asks of the system, one implementation per platform
// (output_file_posix.cpp: open/write/fsync/rename; output_file_win.cpp:
// CreateFile/WriteFile/FlushFileBuffers/MoveFileEx), beside what both share.
#pragma once

#include <cstdint>
#include <string>

namespace yot::cli::output_system {

// Temporary names tried before the tool gives up.
inline constexpr int kNameAttempts = 100;
inline constexpr const char* kIsAFolder = "is a folder, not a file";

// The system's error number of the last failed call (errno, GetLastError).
int LastError();
std::uint64_t ProcessId();
// The bytes that end a folder's name in a path.
const char* FolderSeparators();
// Renames `from` over `to` in one step.
bool MoveOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
// True when the path names one of the tool's own descriptors (POSIX only).
bool NamesOwnDescriptor(const std::string& path);
// Creates the empty file `path`, exclusively: true when created, false when
// a file of that name exists; throws ToolError on any other failure.
bool CreateScratch(const std::string& path);

// ".NAME.XXXXXX.tmp" in the target's folder.
std::string TemporaryPathFor(const std::string& target);

}  // namespace yot::cli::output_system
