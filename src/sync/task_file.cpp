// A task's file through its own buffer: line reading by the data file's one
// line rule, buffered writing whose failures are kept until the close.
#include "sync/task_file.h"

#include <cerrno>
#include <cstring>

namespace yot::sync {

bool TaskFile::OpenForReading(const char* path, std::size_t bufferSize) {
  Close();
  buffer_ = std::make_unique<char[]>(bufferSize);
  capacity_ = bufferSize;
  begin_ = end_ = 0;
  writing_ = exhausted_ = failed_ = false;
  failure_ = 0;
  return file_.OpenForReading(path);
}

bool TaskFile::OpenForWriting(const char* path, std::size_t bufferSize) {
  Close();
  buffer_ = std::make_unique<char[]>(bufferSize);
  capacity_ = bufferSize;
  begin_ = end_ = 0;
  exhausted_ = failed_ = false;
  writing_ = true;
  failure_ = 0;
  return file_.OpenForWriting(path);
}

bool TaskFile::Fill() {
  if (writing_ || exhausted_ || !file_.IsOpen()) return false;
  const long n = file_.Read(buffer_.get(), capacity_);
  if (n <= 0) {
    exhausted_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

bool TaskFile::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !Fill()) return !line.empty();  // a last line without line feed
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const void* found = std::memchr(start, '\n', available);
    if (found == nullptr) {
      line.append(start, available);
      begin_ = end_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
    line.append(start, length);
    begin_ += length + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

bool TaskFile::Flush() {
  if (end_ == 0) return true;
  const std::size_t size = end_;
  end_ = 0;
  if (file_.WriteAll(buffer_.get(), size)) return true;
  failed_ = true;
  failure_ = errno;
  return false;
}

bool TaskFile::Write(const char* data, std::size_t size) {
  if (!writing_ || failed_ || !file_.IsOpen()) {
    errno = failed_ ? failure_ : EBADF;
    return false;
  }
  if (end_ + size > capacity_ && !Flush()) return false;
  if (size >= capacity_) {
    if (file_.WriteAll(data, size)) return true;
    failed_ = true;
    failure_ = errno;
    return false;
  }
  std::memcpy(buffer_.get() + end_, data, size);
  end_ += size;
  return true;
}

bool TaskFile::Close() noexcept {
  if (!file_.IsOpen()) return true;
  // A reading file holds no bytes to write out.
  const bool written = !writing_ || (!failed_ && Flush());
  const int failure = failure_;
  const bool closed = file_.Close();
  buffer_.reset();
  begin_ = end_ = 0;
  if (!written) {
    errno = failure;
    return false;
  }
  return closed;
}

}  // namespace yot::sync
