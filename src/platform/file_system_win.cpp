// The fleet's file calls on Windows: CreateFileW(CREATE_NEW),
// FlushFileBuffers, MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// DeleteFileW, on UTF-8 paths turned into UTF-16, so that a device name in
// any script names its file as it is; the ANSI code page only for the
// narrow calls of the rest.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_system.h"
#include "platform/socket_options.h"

namespace yot::platform {
namespace {

// Takes UTF-8 paths through Wide into UTF-16 for the wide file calls, and turns their failures
// into return values with the GetLastError code. The two path conversions chain Wide and Narrow,
// since Windows converts between two code pages only by way of UTF-16. Building a wide string may
// throw, so the noexcept calls catch that and report it as a failure of their own.
std::wstring Wide(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int bytes = static_cast<int>(text.size());
  // The first call has no buffer and only counts; the second fills. As the length is passed, no
  // terminator is counted and the string fits exactly: "é" in UTF-8 is 2 bytes and gives 1 unit.
  const int units = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), bytes, wide.data(), units);
  return wide;
}

// The way back, again counting before filling: "é" is 1 unit and gives 2 bytes with CP_UTF8. Empty
// input returns early because the system call refuses a length of 0.
std::string Narrow(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  const int units = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(codePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), units, text.data(), bytes, nullptr, nullptr);
  return text;
}

}  // namespace

int CreateNewFile(const std::string& path, int* error) noexcept {
  try {
    // CREATE_NEW makes the test for the name and the creation one step, so of two callers only one
    // gets 1.
    HANDLE created =
        CreateFileW(Wide(path, CP_UTF8).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      CloseHandle(created);
      return 1;
    }
  } catch (...) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return 0;
  if (error != nullptr) *error = static_cast<int>(code);
  return -1;
}

bool RenameOver(const std::string& from, const std::string& to, int* error) noexcept {
  try {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy; the
    // write-through flag holds the return until the move is on the disk.
    if (MoveFileExW(Wide(from, CP_UTF8).c_str(), Wide(to, CP_UTF8).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
  } catch (...) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (error != nullptr) *error = static_cast<int>(GetLastError());
  return false;
}

bool RemoveFile(const std::string& path) noexcept {
  try {
    return DeleteFileW(Wide(path, CP_UTF8).c_str()) != 0;
  } catch (...) {
    return false;
  }
}

std::string Utf8PathOf(const std::string& systemPath) {
  return Narrow(Wide(systemPath, CP_ACP), CP_UTF8);
}

std::string SystemPathOf(const std::string& utf8Path) {
  return Narrow(Wide(utf8Path, CP_UTF8), CP_ACP);
}

bool SyncToDisk(const std::string& path, int* error) noexcept {
  HANDLE file = INVALID_HANDLE_VALUE;
  try {
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    file = CreateFileW(Wide(path, CP_UTF8).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (...) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = static_cast<int>(GetLastError());
    return false;
  }
  const bool synced = FlushFileBuffers(file) != 0;
  // The code is read before CloseHandle, which may replace it.
  if (!synced && error != nullptr) *error = static_cast<int>(GetLastError());
  CloseHandle(file);
  return synced;
}

// FormatMessage knows the system's file errors as it knows the socket ones.
std::string FileSystemErrorText(int error) { return SocketErrorText(error); }

}  // namespace yot::platform
