// The fleet's file calls on POSIX systems: open(O_CREAT | O_EXCL), fsync,
// rename.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/socket_options.h"

namespace yot::platform {

// Turns the outcome of POSIX file calls into return values, and copies errno out, where the caller
// gave a place for it, before a later call can change it. SyncToDisk takes a path and opens the
// file itself, so it belongs before RenameOver, while the file still has its first name.
int CreateNewFile(const std::string& path, int* error) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return 1;
  }
  if (errno == EEXIST) return 0;
  if (error != nullptr) *error = errno;
  return -1;
}

bool RenameOver(const std::string& from, const std::string& to, int* error) noexcept {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

bool SyncToDisk(const std::string& path, int* error) noexcept {
  // A read-only descriptor is enough: fsync writes out the file's data, whichever descriptor wrote
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  // errno is taken before close, which may set its own.
  if (!synced && error != nullptr) *error = errno;
  ::close(fd);
  return synced;
}

std::string FileSystemErrorText(int error) { return FileErrorText(error); }

bool RemoveFile(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

// File names are bytes here: a path is the same in both forms.
std::string Utf8PathOf(const std::string& systemPath) { return systemPath; }
std::string SystemPathOf(const std::string& utf8Path) { return utf8Path; }

}  // namespace yot::platform
