// OutputFile's system calls on POSIX systems: open, write, fsync, rename,
// and the tool's own descriptors (/dev/stdout, /proc/self/fd/N) written
// through as streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "io/output_file.h"
#include "io/output_file_system.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

// The descriptor of the tool's own that a path names: /dev/stdout,
// /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N or /proc/PID/fd/N of
// this process, directly or through links. Such a path opened anew would
// be truncated (a shell's `>> log` replaced); written through the
// descriptor itself, the bytes go wherever it points, appended.
std::optional<int> DescriptorNamed(std::string path) {
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (int hop = 0; hop < 16; ++hop) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), self}) {
      if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
      const std::string number = path.substr(prefix.size());
      if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) break;
      return std::stoi(number);
    }
    char link[4096];
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length < 0) return std::nullopt;
    const std::string to(link, static_cast<std::size_t>(length));
    if (to.starts_with('/')) {
      path = to;
    } else {
      path.resize(path.find_last_of('/') + 1);  // the link's folder ("" when none)
      path += to;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace output_system {

int LastError() { return errno; }

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(getpid()); }

const char* FolderSeparators() { return "/"; }

bool MoveOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool NamesOwnDescriptor(const std::string& path) { return DescriptorNamed(path).has_value(); }

bool CreateScratch(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EEXIST) throw ToolError(CannotWriteMessage(path, SystemErrorMessage(errno)));
  return false;
}

}  // namespace output_system

using output_system::kIsAFolder;
using output_system::kNameAttempts;
using output_system::LastError;

bool OutputFile::OpenTarget() {
  if (const std::optional<int> descriptor = DescriptorNamed(target_)) {
    if (*descriptor == 1) {
      mode_ = Mode::kStandardOutput;
      return true;
    }
    fd_ = fcntl(*descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) Fail(SystemErrorMessage(LastError()));
    mode_ = Mode::kInPlace;
    stream_ = true;
    writePath_ = target_;
    return true;
  }
  replaced_ = target_;
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) Fail(kIsAFolder);
  // A file the user may not write stays protected: the rename would
  // replace it all the same.
  if (exists && access(target_.c_str(), W_OK) != 0) Fail(SystemErrorMessage(LastError()));
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device (/dev/full, /dev/null), a pipe or a socket is written in
    // place, after whatever it holds.
    fd_ = open(target_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) Fail(SystemErrorMessage(LastError()));
    mode_ = Mode::kInPlace;
    writePath_ = target_;
    return true;
  }
  // A symbolic link stays a link: the file it names is the one replaced.
  struct stat link {};
  if (exists && lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = realpath(target_.c_str(), nullptr)) {
      replaced_ = resolved;
      std::free(resolved);
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = output_system::TemporaryPathFor(replaced_);
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writePath_ = path;
      // The result keeps the permissions of the file it replaces.
      if (exists) fchmod(fd_, existing.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) Fail(SystemErrorMessage(LastError()));
  }
  return false;
}

std::size_t OutputFile::WriteSome(std::string_view bytes) {
  for (;;) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail(SystemErrorMessage(LastError()));
    return static_cast<std::size_t>(written);
  }
}

void OutputFile::SyncToDisk() {
  if (fd_ < 0) {
    fd_ = open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Fail(SystemErrorMessage(LastError()));
  }
  if (fsync(fd_) != 0) Fail(SystemErrorMessage(LastError()));
}

void OutputFile::CloseHandle() {
  if (fd_ < 0) return;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!closed) Fail(SystemErrorMessage(LastError()));
}

void OutputFile::CloseQuietly() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace yot::cli
