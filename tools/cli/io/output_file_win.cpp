// OutputFile's system calls on Windows: CreateFile, WriteFile,
// FlushFileBuffers and MoveFileEx; a device or a pipe is written in place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "io/output_file.h"
#include "io/output_file_system.h"
#include "io/path_text.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace output_system {

int LastError() { return static_cast<int>(GetLastError()); }

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

const char* FolderSeparators() { return "/\\"; }

// Renames by UTF-16 path. MOVEFILE_REPLACE_EXISTING lets the rename take the place of an existing
// target, without it Commit would fail on every second run; MOVEFILE_WRITE_THROUGH holds the call
// back until the move is on the disk.
bool MoveOver(const std::string& from, const std::string& to) {
  return MoveFileExW(WideOfUtf8(from).c_str(), WideOfUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveFile(const std::string& path) { DeleteFileW(WideOfUtf8(path).c_str()); }

bool NamesOwnDescriptor(const std::string&) { return false; }

// CREATE_NEW tests for the name and takes it in one call, so two processes cannot both get it. The
// handle is closed at once because the scratch file is filled by name; false sends NewScratchFile
// on to its next name.
bool CreateScratch(const std::string& path) {
  HANDLE created =
      CreateFileW(WideOfUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created != INVALID_HANDLE_VALUE) {
    ::CloseHandle(created);
    return true;
  }
  if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw ToolError(CannotWriteMessage(path, SystemErrorMessage(LastError())));
  }
  return false;
}

}  // namespace output_system

using output_system::kIsAFolder;
using output_system::kNameAttempts;
using output_system::LastError;

bool OutputFile::OpenTarget() {
  replaced_ = target_;
  const DWORD attributes = GetFileAttributesW(WideOfUtf8(target_).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a target that does not
  // exist yet would pass for a folder.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail(kIsAFolder);
  }
  // A device or a pipe (NUL, \\.\pipe\...) is written in place; the
  // system tells no attributes for some of them.
  HANDLE existing =
      CreateFileW(WideOfUtf8(target_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open is no error here, since a target not there yet fails too and goes on to the
  // temporary file. A device keeps this handle for its writes. A disk file's handle is closed,
  // because held open without FILE_SHARE_DELETE it would block the rename over that file.
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      mode_ = Mode::kInPlace;
      writePath_ = target_;
      handle_ = existing;
      return true;
    }
    ::CloseHandle(existing);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = output_system::TemporaryPathFor(replaced_);
    HANDLE created = CreateFileW(WideOfUtf8(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      writePath_ = path;
      handle_ = created;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail(SystemErrorMessage(LastError()));
    }
  }
  return false;
}

std::size_t OutputFile::WriteSome(std::string_view bytes) {
  // WriteFile counts in 32 bits, so a size of exactly 4 GiB would turn into 0, which WriteThrough
  // reports as nothing written. Capped at 1 GiB a call, 2.5 GiB goes out as 1, 1 and 0.5 through
  // WriteThrough's loop.
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  DWORD written = 0;
  if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
    Fail(SystemErrorMessage(LastError()));
  }
  return written;
}

void OutputFile::SyncToDisk() {
  // After HandOver the handle is closed, so the file is opened again by name. FlushFileBuffers
  // needs write access, hence GENERIC_WRITE for a handle that writes nothing.
  if (handle_ == nullptr) {
    handle_ = CreateFileW(WideOfUtf8(writePath_).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      // A null handle is this class's mark for closed, so the failure value is replaced before
      // Fail throws and CloseQuietly looks at it.
      handle_ = nullptr;
      Fail(SystemErrorMessage(LastError()));
    }
  }
  if (!FlushFileBuffers(handle_)) Fail(SystemErrorMessage(LastError()));
}

void OutputFile::CloseHandle() {
  if (handle_ == nullptr) return;
  const bool closed = ::CloseHandle(handle_) != 0;
  // Cleared before Fail can throw, so that the Abandon that follows does not close the same handle
  // twice.
  handle_ = nullptr;
  if (!closed) Fail(SystemErrorMessage(LastError()));
}

void OutputFile::CloseQuietly() noexcept {
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace yot::cli
