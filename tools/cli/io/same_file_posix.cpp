// A file's identity on POSIX systems: the device and inode stat gives.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/same_file.h"

namespace yot::cli {

// Follows links, so a link and its target share a device and inode. When stat finds nothing, the
// folder is looked up instead: for a missing a.csv, "a.csv" and "./a.csv" both give the inode of
// the current folder with the name "a.csv", and compare equal.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  if (path.empty() || path == "-") return std::nullopt;
  struct stat file {};
  if (stat(path.c_str(), &file) == 0) {
    if (!S_ISREG(file.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(file.st_dev),
                        static_cast<unsigned long long>(file.st_ino),
                        {}};
  }
  // Only a missing path counts as a file still to be made; a denied search or a loop of links
  // gives no identity.
  if (errno != ENOENT) return std::nullopt;
  // A file still to be made: its folder and its name.
  const std::size_t slash = path.find_last_of('/');
  // The slash stays with the folder, so "/a.csv" looks up "/" and not an empty path.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat parent {};
  if (name.empty() || stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<unsigned long long>(parent.st_dev),
                      static_cast<unsigned long long>(parent.st_ino), name};
}

std::optional<FileIdentity> StandardStreamIdentity(bool output) {
  struct stat file {};
  if (fstat(output ? STDOUT_FILENO : STDIN_FILENO, &file) != 0 || !S_ISREG(file.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino),
                      {}};
}

std::optional<FileIdentity> StreamIdentityOf(const std::string& path) {
  struct stat file {};
  if (path == "-" ? fstat(STDOUT_FILENO, &file) != 0 : stat(path.c_str(), &file) != 0) {
    return std::nullopt;
  }
  struct stat null {};
  // st_rdev tells which device a node stands for; st_dev would only tell where the node is kept.
  if (S_ISCHR(file.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == file.st_rdev) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino),
                      {}};
}

}  // namespace yot::cli
