// A file's identity on Windows: the volume serial number and the file index
// GetFileInformationByHandle gives (names are no identity: "A.CSV",
// "a.csv" and "dir\..\a.csv" are one file).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "io/path_text.h"
#include "io/same_file.h"

namespace yot::cli {
namespace {

struct Found {
  bool exists = false;
  bool regular = false;
  BY_HANDLE_FILE_INFORMATION info{};
};

Found Look(const std::string& path) {
  Found found;
  HANDLE handle = CreateFileW(WideOfUtf8(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return found;
  found.exists = true;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &found.info)) {
    found.regular = (found.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  CloseHandle(handle);
  return found;
}

unsigned long long Index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The identity of an open handle that is a file on a disk.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber, Index(info), {}};
}

}  // namespace

std::optional<FileIdentity> StandardStreamIdentity(bool output) {
  return IdentityOfHandle(GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE));
}

// Windows names no stream of the process by a path: only standard output's
// own file, when it is one, is known.
std::optional<FileIdentity> StreamIdentityOf(const std::string& path) {
  if (path == "-") return StandardStreamIdentity(true);
  const std::optional<FileIdentity> file = IdentityOf(path);
  if (!file || !file->newName.empty()) return std::nullopt;
  return file;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  if (path.empty() || path == "-") return std::nullopt;
  const Found file = Look(path);
  if (file.exists) {
    if (!file.regular) return std::nullopt;
    return FileIdentity{file.info.dwVolumeSerialNumber, Index(file.info), {}};
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return std::nullopt;
  // A file still to be made: its folder and its name, in one letter case
  // (the file system's names do not tell case apart).
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const Found parent = Look(folder);
  if (name.empty() || !parent.exists ||
      (parent.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  return FileIdentity{parent.info.dwVolumeSerialNumber, Index(parent.info), name};
}

}  // namespace yot::cli
