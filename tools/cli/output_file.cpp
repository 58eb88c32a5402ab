// The complete-or-absent output file: the system's own file calls (POSIX
// open/write/fsync/rename, Win32 CreateFile/WriteFile/FlushFileBuffers/
// MoveFileEx), so that every failure has the system's reason and nothing is
// buffered where a failure could go unseen.
#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tool_support.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace yot::cli {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kNameAttempts = 100;
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kPartialKept = ": the incomplete result is kept\n";
constexpr const char* kPartialNotKept = ": the incomplete result could not be kept: ";
constexpr const char* kIsAFolder = "is a folder, not a file";
constexpr const char* kTemporaryName = "no temporary file name was free";
constexpr const char* kEarlierFailure = "an earlier write failed";
constexpr const char* kNothingWritten = "the system wrote nothing";
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Six letters for a temporary name: a mix of the time, the process and a
// count, so that names differ between runs and attempts; the exclusive
// create settles any clash.
std::string UniqueLetters() {
  // Shared by all threads and atomic, so two calls in one process get different counts even at the
  // same clock reading.
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t mix = static_cast<std::uint64_t>(
                          std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                      (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
#if defined(_WIN32)
  mix ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 32;
#else
  mix ^= static_cast<std::uint64_t>(getpid()) << 32;
#endif
  // Spreads each difference over the whole number, because six letters of 36 kinds carry only
  // about 31 of its 64 bits.
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 29;
  std::string letters;
  for (int i = 0; i < 6; ++i) {
    // sizeof counts the closing NUL, hence 37 - 1 = 36 letters. A mix of 75 gives 75 % 36 = 3, the
    // letter d, and leaves 75 / 36 = 2, which gives c next.
    letters += kNameLetters[mix % (sizeof(kNameLetters) - 1)];
    mix /= sizeof(kNameLetters) - 1;
  }
  return letters;
}

// ".NAME.XXXXXX.tmp" in the target's folder.
std::string TemporaryPathFor(const std::string& target) {
#if defined(_WIN32)
  const std::size_t slash = target.find_last_of("/\\");
#else
  const std::size_t slash = target.find_last_of('/');
#endif
  // For "out/up.txt" the slash is at 3 and the name starts at 4, giving "out/.up.txt.XXXXXX.tmp".
  // Staying in the same folder matters: a rename cannot cross file systems.
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + "." + UniqueLetters() +
         ".tmp";
}

#if defined(_WIN32)

int LastError() { return static_cast<int>(GetLastError()); }

bool MoveOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

#else

// errno lasts only until another call changes it, so it has to be read straight after the call
// that failed.
int LastError() { return errno; }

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

bool MoveOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

#endif

}  // namespace

std::string PartialPathOf(const std::string& target) { return target + kPartialSuffix; }

bool IsStreamTarget(const std::string& path) {
#if defined(_WIN32)
  return path == "-";
#else
  return path == "-" || DescriptorNamed(path).has_value();
#endif
}

std::string NewScratchFile() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  const std::string base = (ec ? std::filesystem::path(".") : folder).string() + "/yotsync";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryPathFor(base);
#if defined(_WIN32)
    HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      ::CloseHandle(created);
      return path;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw ToolError(CannotWriteMessage(path, SystemErrorMessage(LastError())));
    }
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) throw ToolError(CannotWriteMessage(path, SystemErrorMessage(errno)));
#endif
  }
  throw ToolError(CannotWriteMessage(base, kTemporaryName));
}

OutputFile::OutputFile(std::string target, bool keepPartial)
    : target_(std::move(target)), keepPartial_(keepPartial) {
  if (target_ == "-") {
    mode_ = Mode::kStandardOutput;
    target_ = kStandardOutputName;
    return;
  }
  buffer_.reserve(kBufferSize);
#if !defined(_WIN32)
  if (const std::optional<int> descriptor = DescriptorNamed(target_)) {
    if (*descriptor == 1) {
      mode_ = Mode::kStandardOutput;
      return;
    }
    fd_ = fcntl(*descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) Fail(SystemErrorMessage(LastError()));
    mode_ = Mode::kInPlace;
    stream_ = true;
    writePath_ = target_;
    return;
  }
#endif
  replaced_ = target_;
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail(kIsAFolder);
  }
  // A device or a pipe (NUL, \\.\pipe\...) is written in place; the
  // system tells no attributes for some of them.
  HANDLE existing = CreateFileA(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      mode_ = Mode::kInPlace;
      writePath_ = target_;
      handle_ = existing;
      return;
    }
    ::CloseHandle(existing);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = TemporaryPathFor(replaced_);
    HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      writePath_ = path;
      handle_ = created;
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail(SystemErrorMessage(LastError()));
    }
  }
#else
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
    return;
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
    const std::string path = TemporaryPathFor(replaced_);
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writePath_ = path;
      // The result keeps the permissions of the file it replaces.
      if (exists) fchmod(fd_, existing.st_mode & 07777);
      return;
    }
    if (errno != EEXIST) Fail(SystemErrorMessage(LastError()));
  }
#endif
  Fail(kTemporaryName);
}

OutputFile::~OutputFile() { Abandon(); }

// Does not return, and the callers count on that: the lines after a failed call use its result as
// good.
void OutputFile::Fail(const std::string& reason) {
  failed_ = true;
  throw ToolError(CannotWriteMessage(target_, reason));
}

void OutputFile::WriteThrough(std::string_view bytes) {
  // Bytes written after a failed piece would leave a gap in a kept partial file, so they are
  // dropped.
  if (failed_) return;
  if (mode_ == Mode::kStandardOutput) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      Fail(SystemErrorMessage(LastError()));
    }
    return;
  }
  // The system may take less than offered: if 60 of 100 bytes go out, the next round offers the
  // other 40.
  while (!bytes.empty()) {
#if defined(_WIN32)
    // DWORD has 32 bits, so the size is capped at 1 GiB before the cast; 3 GiB takes at least
    // three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
      Fail(SystemErrorMessage(LastError()));
    }
#else
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    // A signal came before anything was written, so the same bytes are offered again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail(SystemErrorMessage(LastError()));
#endif
    // Without this a call that keeps writing nothing would loop for ever.
    if (written == 0) Fail(kNothingWritten);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (mode_ == Mode::kStandardOutput) {
    WriteThrough(bytes);
    return;
  }
  // With 60000 bytes held, 10000 more would make 70000, over 65536: the old ones go out first,
  // which keeps the order, and the new ones are buffered. A piece of 65536 or more skips the
  // buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() >= kBufferSize) {
      WriteThrough(bytes);
      return;
    }
  }
  buffer_.append(bytes);
}

void OutputFile::Flush() {
  if (mode_ == Mode::kStandardOutput) {
    if (std::fflush(stdout) != 0) Fail(SystemErrorMessage(LastError()));
    return;
  }
  WriteThrough(buffer_);
  buffer_.clear();
}

// The handle is marked closed before the result is checked, so that Abandon, running after a
// failure here, does not close it a second time.
void OutputFile::CloseHandle() {
#if defined(_WIN32)
  if (handle_ == nullptr) return;
  const bool closed = ::CloseHandle(handle_) != 0;
  handle_ = nullptr;
#else
  if (fd_ < 0) return;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
#endif
  if (!closed) Fail(SystemErrorMessage(LastError()));
}

const std::string& OutputFile::HandOver() {
  Flush();
  if (mode_ == Mode::kStandardOutput || stream_) {
    // The other writer would open the stream's name anew: it fills a
    // scratch file instead, which Commit copies into the stream.
    scratch_ = NewScratchFile();
    return scratch_;
  }
  CloseHandle();
  return writePath_;
}

void OutputFile::CopyScratch() {
  std::FILE* in = std::fopen(scratch_.c_str(), "rb");
  if (in == nullptr) Fail(SystemErrorMessage(LastError()));
  std::string block(kBufferSize, '\0');
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    if (got > 0) {
      try {
        WriteThrough(std::string_view(block.data(), got));
      } catch (...) {
        std::fclose(in);
        throw;
      }
    }
    if (got < block.size()) break;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) Fail(SystemErrorMessage(LastError()));
}

void OutputFile::Commit() {
  if (finished_) return;
  if (failed_) Fail(kEarlierFailure);
  Flush();
  if (!scratch_.empty()) {
    CopyScratch();
    RemoveFile(scratch_);
    scratch_.clear();
  }
  if (mode_ == Mode::kStandardOutput) {
    finished_ = true;
    return;
  }
  if (mode_ == Mode::kTemporary) {
    // The bytes reach the disk before the name does, so that the target
    // after a crash is the old file or the whole new one.
#if defined(_WIN32)
    if (handle_ == nullptr) {
      handle_ = CreateFileA(writePath_.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        Fail(SystemErrorMessage(LastError()));
      }
    }
    if (!FlushFileBuffers(handle_)) Fail(SystemErrorMessage(LastError()));
#else
    if (fd_ < 0) {
      fd_ = open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) Fail(SystemErrorMessage(LastError()));
    }
    if (fsync(fd_) != 0) Fail(SystemErrorMessage(LastError()));
#endif
  }
  CloseHandle();
  if (mode_ == Mode::kTemporary && !MoveOver(writePath_, replaced_)) {
    Fail(SystemErrorMessage(LastError()));
  }
  finished_ = true;
}

void OutputFile::Abandon() noexcept {
  if (!scratch_.empty()) RemoveFile(scratch_);
  scratch_.clear();
  if (finished_) return;
  finished_ = true;
  if (mode_ == Mode::kStandardOutput) {
    std::fflush(stdout);
    return;
  }
  try {
    if (keepPartial_ && mode_ == Mode::kTemporary) Flush();
  } catch (const ToolError&) {
    // What could be written is kept; the failure was reported already.
  }
#if defined(_WIN32)
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
#else
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
#endif
  if (mode_ != Mode::kTemporary) return;
  if (!keepPartial_) {
    RemoveFile(writePath_);
    return;
  }
  const std::string partial = PartialPathOf(target_);
  if (MoveOver(writePath_, partial)) {
    WriteOut(stderr, partial + kPartialKept);
  } else {
    WriteOut(stderr, partial + kPartialNotKept + SystemErrorMessage(LastError()) + "\n");
    RemoveFile(writePath_);
  }
}

}  // namespace yot::cli
