// The fleet's file calls on Windows: CreateFile(CREATE_NEW), FlushFileBuffers
// and MoveFileEx with MOVEFILE_REPLACE_EXISTING.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_system.h"
#include "platform/socket_options.h"

namespace yot::platform {

int CreateNewFile(const std::string& path, int* error) noexcept {
  HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created != INVALID_HANDLE_VALUE) {
    CloseHandle(created);
    return 1;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return 0;
  if (error != nullptr) *error = static_cast<int>(code);
  return -1;
}

bool RenameOver(const std::string& from, const std::string& to, int* error) noexcept {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (error != nullptr) *error = static_cast<int>(GetLastError());
  return false;
}

bool SyncToDisk(const std::string& path, int* error) noexcept {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = static_cast<int>(GetLastError());
    return false;
  }
  const bool synced = FlushFileBuffers(file) != 0;
  if (!synced && error != nullptr) *error = static_cast<int>(GetLastError());
  CloseHandle(file);
  return synced;
}

// FormatMessage knows the system's file errors as it knows the socket ones.
std::string FileSystemErrorText(int error) { return SocketErrorText(error); }

}  // namespace yot::platform
