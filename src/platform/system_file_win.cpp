// Windows: the C runtime's low-level I/O (_open, _read, _write, _close) in
// binary mode, which sets errno as the stdio calls do, without a stdio
// stream.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/system_file.h"

namespace yot::platform {

// Holds one C runtime descriptor in descriptor_, with -1 for none; opening closes an earlier file
// first, and the reads and writes use whatever is open. Binary mode keeps line ends and Ctrl-Z
// bytes unchanged, and _O_NOINHERIT keeps the file from child processes.
bool SystemFile::OpenForReading(const char* path) noexcept {
  Close();
  descriptor_ = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return descriptor_ >= 0;
}

bool SystemFile::OpenForWriting(const char* path) noexcept {
  Close();
  descriptor_ = ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  return descriptor_ >= 0;
}

long SystemFile::Read(char* data, std::size_t size) noexcept {
  // _read takes at most INT_MAX bytes, so a larger request simply comes back short.
  const unsigned int count = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
  return static_cast<long>(::_read(descriptor_, data, count));
}

bool SystemFile::WriteAll(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    // 3 GiB goes out as 2147483647 and then 1073741825 bytes.
    const unsigned int count = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    const int n = ::_write(descriptor_, data, count);
    if (n <= 0) {
      // A write of 0 bytes sets no errno, and trying again could loop forever.
      if (n == 0) errno = ENOSPC;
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
  // Cleared before closing, so that a failed close is not repeated by the destructor.
  descriptor_ = -1;
  return ::_close(descriptor) == 0;
}

}  // namespace yot::platform
