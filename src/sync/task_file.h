// A task's file: the download's data file read line by line, or the upload's
// file written line by line, each through a buffer of its own, one system
// read or write per buffer-full. On the system's descriptor calls rather than
// a C stdio stream (see platform/system_file.h): an agent holds one such file
// per exchange, thousands at once, and opens and closes them on its threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/system_file.h"

namespace yot::sync {

class TaskFile {
 public:
  // Opens for reading or for writing (created or emptied) with a buffer of
  // bufferSize bytes; false when the file did not open (errno says why).
  bool OpenForReading(const char* path, std::size_t bufferSize);
  bool OpenForWriting(const char* path, std::size_t bufferSize);
  bool IsOpen() const noexcept { return file_.IsOpen(); }

  // Reads the next line into line, without its line end, by ReadLine's rule
  // (line_reader.h): a line feed ends a line, a CR right before it belongs to
  // the line end, a last line without line feed is a line too. False (line
  // empty) when the file is exhausted, has failed or is not open.
  bool ReadLine(std::string& line);

  // Appends bytes; false when a system write failed (errno says why): the
  // file is then incomplete, and every later write fails as well.
  bool Write(const char* data, std::size_t size);

  // Writes out what the buffer holds and closes the file. False when that
  // failed or an earlier write had failed (errno says why, for the first
  // failure). A file that is not open closes with true.
  bool Close() noexcept;

 private:
  bool Fill();
  bool Flush();

  platform::SystemFile file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // reading: the first byte not yet read
  std::size_t end_ = 0;    // reading: the end of the bytes read; writing: of those buffered
  bool writing_ = false;
  bool exhausted_ = false;  // reading: the end of the file was reached, or a read failed
  bool failed_ = false;     // writing: a write failed
  int failure_ = 0;         // that write's errno
};

}  // namespace yot::sync
