// A file the tool writes that is complete or absent. The bytes go to a
// temporary file of its own beside the target (".NAME.XXXXXX.tmp", created
// exclusively, so two runs on one target never share one); Commit() flushes,
// syncs and closes it, every step checked, and renames it over the target in
// one step. Until then the target keeps its previous content; an output
// given up (destroyed without Commit, or Abandon()) removes the temporary
// file, or with keepPartial keeps it as "TARGET.partial" and says so on
// stderr. Of two runs on one target the last rename wins, whole.
//
// "-" is standard output: streamed, no temporary file, each write checked;
// so is a name of the tool's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), written through the descriptor, so that the bytes are
// appended wherever it points (a shell's `>> log` stays an append). A
// target that exists and is not a regular file (a device such as
// /dev/full, a pipe) is written in place, appended, also checked: renaming
// over it would replace the device node itself. A symbolic link stays: the
// file it names is replaced. A file the user may not write is refused, as
// a write into it would be.
//
// Another writer (the library writing an upload file) can fill the
// temporary file by name: HandOver() closes the tool's own handle and gives
// WritePath(); Commit() after that writer's success syncs and renames it.
// A stream has no name another writer may open: HandOver() gives a scratch
// file in the system's temporary folder instead, which Commit() copies into
// the stream once the result is whole and Abandon() removes.
//
// Every failure throws ToolError naming the target and the system's reason.
// One object belongs to one thread.
#pragma once

#include <string>
#include <string_view>

namespace yot::cli {

class OutputFile {
 public:
  explicit OutputFile(std::string target, bool keepPartial = false);
  ~OutputFile();  // Abandon() unless committed; never throws
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // Empties the buffer into the file (not yet onto the disk).
  void Flush();
  // Makes the result the target's content; nothing is written afterwards.
  void Commit();
  // Gives the output up: the temporary file is removed (or kept as
  // TARGET.partial). Without effect after Commit or a first Abandon.
  void Abandon() noexcept;

  // Closes the tool's handle (the buffer flushed) so that another writer can
  // fill the file it returns: WritePath(), or a scratch file for a stream or
  // for a WritePath() the library's narrow paths cannot name (Windows).
  // Write() is not used afterwards.
  const std::string& HandOver();

  const std::string& Target() const { return target_; }
  // Where the bytes go: the temporary file, or the target itself when it is
  // written in place; empty for standard output.
  const std::string& WritePath() const { return writePath_; }
  bool IsStandardOutput() const { return mode_ == Mode::kStandardOutput; }
  // True when the bytes go to a temporary file of this output's own (the
  // one file a quitting tool may remove).
  bool IsTemporary() const { return mode_ == Mode::kTemporary; }
  // The scratch file HandOver() gave a stream; empty otherwise.
  const std::string& ScratchPath() const { return scratch_; }

 private:
  enum class Mode { kStandardOutput, kInPlace, kTemporary };

  void WriteThrough(std::string_view bytes);
  void CopyScratch();  // the scratch file's bytes into the stream
  // The system's side (output_file_posix.cpp, output_file_win.cpp).
  // OpenTarget opens the target or a temporary file beside it and sets the
  // mode; false when no temporary name was free.
  bool OpenTarget();
  std::size_t WriteSome(std::string_view bytes);  // at least one byte, or 0: nothing written
  void SyncToDisk();                              // the temporary file's bytes onto the disk
  void CloseHandle();                             // checked; throws
  void CloseQuietly() noexcept;
  [[noreturn]] void Fail(const std::string& reason);
  // A failed write to standard output: ReaderGone for a closed pipe.
  [[noreturn]] void FailStream();

  std::string target_;
  std::string replaced_;  // the file the result replaces: the target, or what its link names
  std::string writePath_;
  bool keepPartial_ = false;
  Mode mode_ = Mode::kTemporary;
  bool finished_ = false;  // committed or abandoned
  bool failed_ = false;    // a write failed: the file's content is not known
  bool stream_ = false;    // in place through a descriptor of the tool's own
  std::string scratch_;    // a stream's scratch file, given by HandOver()
#if defined(_WIN32)
  void* handle_ = nullptr;  // HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
  std::string buffer_;
};

// The path of the kept partial result of `target`.
std::string PartialPathOf(const std::string& target);

// True for "-" and for a name of one of the tool's own descriptors
// (/dev/stdout, /proc/self/fd/N): a stream, not a file of its own.
bool IsStreamTarget(const std::string& path);

// Creates an empty file of a new name in the system's temporary folder
// (".yotsync.XXXXXX.tmp", exclusively) and returns its path; the caller
// removes it. Throws ToolError when none can be made.
std::string NewScratchFile();

// Writes the file byte for byte, complete or not at all (an OutputFile);
// throws ToolError on failure.
void WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace yot::cli
