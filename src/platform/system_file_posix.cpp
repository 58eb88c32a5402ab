// POSIX: open, read, write and close on a descriptor (no stdio stream).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_file.h"

namespace yot::platform {

bool SystemFile::OpenForReading(const char* path) noexcept {
  Close();
  do {
    descriptor_ = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
  return descriptor_ >= 0;
}

bool SystemFile::OpenForWriting(const char* path) noexcept {
  Close();
  do {
    descriptor_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor_ < 0 && errno == EINTR);
  return descriptor_ >= 0;
}

long SystemFile::Read(char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::read(descriptor_, data, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool SystemFile::WriteAll(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(descriptor_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SystemFile::Close() noexcept {
  if (descriptor_ < 0) return true;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // Not retried on EINTR: the descriptor is released either way on Linux.
  return ::close(descriptor) == 0;
}

}  // namespace yot::platform
