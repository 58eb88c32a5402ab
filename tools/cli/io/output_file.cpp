// The complete-or-absent output file: what both platforms share. The
// system's own file calls, so that every failure has the system's reason and
// nothing is buffered where a failure could go unseen, are in
// output_file_posix.cpp and output_file_win.cpp.
#include "io/output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "io/output_file_system.h"
#include "io/path_text.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

using output_system::kNameAttempts;
using output_system::LastError;
using output_system::MoveOver;
using output_system::RemoveFile;
using output_system::TemporaryPathFor;

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kPartialKept = ": the incomplete result is kept\n";
constexpr const char* kPartialNotKept = ": the incomplete result could not be kept: ";
constexpr const char* kTemporaryName = "no temporary file name was free";
constexpr const char* kEarlierFailure = "an earlier write failed";
constexpr const char* kNothingWritten = "the system wrote nothing";
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Six letters for a temporary name: a mix of the time, the process and a
// count, so that names differ between runs and attempts; the exclusive
// create settles any clash.
std::string UniqueLetters() {
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t mix = static_cast<std::uint64_t>(
                          std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                      (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  mix ^= output_system::ProcessId() << 32;
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 29;
  std::string letters;
  for (int i = 0; i < 6; ++i) {
    letters += kNameLetters[mix % (sizeof(kNameLetters) - 1)];
    mix /= sizeof(kNameLetters) - 1;
  }
  return letters;
}

}  // namespace

namespace output_system {

// ".NAME.XXXXXX.tmp" in the target's folder.
std::string TemporaryPathFor(const std::string& target) {
  const std::size_t slash = target.find_last_of(FolderSeparators());
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + "." + UniqueLetters() +
         ".tmp";
}

}  // namespace output_system

std::string PartialPathOf(const std::string& target) { return target + kPartialSuffix; }

bool IsStreamTarget(const std::string& path) {
  return path == "-" || output_system::NamesOwnDescriptor(path);
}

std::string NewScratchFile() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  const std::string base = (ec ? std::filesystem::path(".") : folder).string() + "/yotsync";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryPathFor(base);
    if (output_system::CreateScratch(path)) return path;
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
  if (!OpenTarget()) Fail(kTemporaryName);
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Fail(const std::string& reason) {
  failed_ = true;
  throw ToolError(CannotWriteMessage(target_, reason));
}

void OutputFile::FailStream() {
  const int error = LastError();
  if (IsReaderGone(error)) {
    failed_ = true;
    throw ReaderGone();
  }
  Fail(SystemErrorMessage(error));
}

void OutputFile::WriteThrough(std::string_view bytes) {
  if (failed_) return;
  if (mode_ == Mode::kStandardOutput) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) FailStream();
    return;
  }
  while (!bytes.empty()) {
    const std::size_t written = WriteSome(bytes);
    if (written == 0) Fail(kNothingWritten);
    bytes.remove_prefix(written);
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (mode_ == Mode::kStandardOutput) {
    WriteThrough(bytes);
    return;
  }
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
    if (std::fflush(stdout) != 0) FailStream();
    return;
  }
  WriteThrough(buffer_);
  buffer_.clear();
}

const std::string& OutputFile::HandOver() {
  Flush();
  if (mode_ == Mode::kStandardOutput || stream_ || !HasLibraryPath(writePath_)) {
    // The other writer would open the stream's name anew, or is the
    // library, whose narrow paths have no form for every name on Windows:
    // it fills a scratch file instead, which Commit copies into the output.
    scratch_ = NewScratchFile();
    return scratch_;
  }
  CloseHandle();
  return writePath_;
}

void OutputFile::CopyScratch() {
  std::FILE* in = OpenFileUtf8(scratch_, "rb");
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
    SyncToDisk();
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
  CloseQuietly();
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

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  OutputFile out(path);
  out.Write(bytes);
  out.Commit();
}

}  // namespace yot::cli
