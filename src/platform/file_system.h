// The two file calls the fleet's complete-or-absent upload files need that
// differ between Windows and POSIX systems: a file created only when no file
// of its name exists, and a rename that replaces its target in one step.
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

// Writes what the system still holds of the file `path` to its disk, so
// that a file renamed into place after it is whole also after a power cut;
// false with the system's code in *error.
bool SyncToDisk(const std::string& path, int* error) noexcept;

// The text of a code from the calls above.
std::string FileSystemErrorText(int error);

}  // namespace yot::platform
