// The file calls the fleet's complete-or-absent upload files need that
// differ between Windows and POSIX systems: a file created only when no file
// of its name exists, a rename that replaces its target in one step, a
// removal. The fleet holds its paths as UTF-8 (its upload files are named by
// device names, UTF-8 from any hosts list); these calls take them so, and
// the two conversions below turn a path between that form and the one the
// narrow file calls of the system take (the same bytes on POSIX systems, the
// ANSI code page on Windows, where the calls here use the wide API).
#pragma once

#include <string>

namespace yot::platform {

// Creates the empty file `path` unless something of that name exists:
// 1 created, 0 the name is taken, -1 another failure (errno-like code in
// *error, the system's own on Windows).
int CreateNewFile(const std::string& path, int* error) noexcept;

// Renames `from` over `to`, replacing it in one step; false with the
// system's code in *error.
bool RenameOver(const std::string& from, const std::string& to, int* error) noexcept;

// Removes the file `path`; false when it could not be removed.
bool RemoveFile(const std::string& path) noexcept;

// A path in the system's narrow form (a host's path) as UTF-8.
std::string Utf8PathOf(const std::string& systemPath);
// A UTF-8 path in the system's narrow form, for the narrow file calls (a
// character the ANSI code page lacks becomes the system's stand-in).
std::string SystemPathOf(const std::string& utf8Path);

// Writes what the system still holds of the file `path` to its disk, so
// that a file renamed into place after it is whole also after a power cut;
// false with the system's code in *error.
bool SyncToDisk(const std::string& path, int* error) noexcept;

// The text of a code from the calls above.
std::string FileSystemErrorText(int error);

}  // namespace yot::platform
