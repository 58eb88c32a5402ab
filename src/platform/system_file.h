// A file read or written through the system's own descriptor calls, with no
// C stdio stream behind it. The C library keeps every open stream in one
// list under one process-wide lock, and closing a stream searches that list:
// with thousands of task files open at once (one per exchange), each close
// walked thousands of entries while every other thread that opened or closed
// a file waited. A descriptor's open and close take no such lock.
#pragma once

#include <cstddef>

namespace yot::platform {

class SystemFile {
 public:
  SystemFile() = default;
  ~SystemFile() { Close(); }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // Opens an existing file for reading, or creates (or empties) one for
  // writing, in binary mode. False when the system refused; errno says why.
  bool OpenForReading(const char* path) noexcept;
  bool OpenForWriting(const char* path) noexcept;
  bool IsOpen() const noexcept { return descriptor_ >= 0; }
  // Reads up to size bytes: the count read, 0 at the end of the file, -1 when
  // the read failed (errno says why).
  long Read(char* data, std::size_t size) noexcept;
  // Writes all size bytes; false when a write failed (errno says why).
  bool WriteAll(const char* data, std::size_t size) noexcept;
  // Closes the file; false when the system reported a failure (errno says
  // why). A file that is not open closes with true.
  bool Close() noexcept;

 private:
  int descriptor_ = -1;
};

}  // namespace yot::platform
