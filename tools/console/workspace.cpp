// Names inside the workspace, its file list and its device list.
#include "workspace.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "io/output_file.h"
#include "io/tool_support.h"

namespace yot::console {
namespace {

namespace fs = std::filesystem;

// Bytes, as file systems count a name's length.
constexpr std::size_t kMaxNameLength = 255;
constexpr const char* kBadName =
    "a file name is a plain name of at most 255 bytes in UTF-8, not starting with '.' nor ending "
    "with '.' or a space, without control characters or any of / \\ : * ? \" < > |, and not a "
    "device's name such as NUL or COM1: ";
constexpr const char* kParentName = "a file name cannot name the parent folder: ";
constexpr const char* kPathName = "a file name cannot be a path: ";
constexpr const char* kOwnName = "the console keeps this file itself: ";
constexpr const char* kLinkOut = "the file leads out of the workspace: ";
constexpr const char* kLinkToOwn = "the file is a link to one of the console's own files: ";
constexpr const char* kWriteThroughLink =
    "the file is a link: the console writes only plain files of the workspace: ";
constexpr const char* kNotPlainFile = "the name is taken by something that is not a plain file: ";
constexpr const char* kNoSuchFile = "no such file in the workspace: ";
// The history's own files beside the database, as SQLite names them.
constexpr const char* kHistorySuffixes[] = {"", "-wal", "-shm", "-journal"};

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A whole UTF-8 text: no stray continuation byte, no cut sequence, no
// overlong form, nothing beyond U+10FFFF and no surrogate.
bool Utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The bytes no name of the workspace holds: a control byte, and those some
// file system refuses (the same the tool replaces in upload file names).
bool RefusedByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ||
         std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
}

// A name Windows takes for another: with a trailing dot or space (dropped,
// so "devices.txt." is devices.txt) or a device's name (CON, NUL, COM1 ...,
// with any extension), which is no file at all.
bool WindowsAlias(const std::string& name) {
  if (name.back() == '.' || name.back() == ' ') return true;
  const std::string stem = Lowered(name.substr(0, name.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// devices.txt and the history's files (SQLite's beside it, and a damaged
// one moved aside), in any letter case.
bool OwnName(const std::string& name) {
  const std::string lowered = Lowered(name);
  return lowered == kDeviceListName || lowered.rfind(kHistoryName, 0) == 0;
}

// Throws RequestError 400 unless `name` is a plain name of the workspace and
// none of the console's own (compared in any letter case, as Windows and
// macOS compare names).
void CheckName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    throw RequestError{400, kPathName + name};
  }
  if (name.rfind("..", 0) == 0) throw RequestError{400, kParentName + name};
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.' ||
      std::any_of(name.begin(), name.end(), RefusedByte) || !Utf8(name) || WindowsAlias(name)) {
    throw RequestError{400, kBadName + name};
  }
  if (OwnName(name)) throw RequestError{400, kOwnName + name};
}

// True when `path` (made canonical) lies inside `folder`.
bool Inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return end == folder.end();
}

std::size_t CountLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  char buffer[65536];
  bool pendingText = false;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    pendingText = buffer[n - 1] != '\n';
  }
  return lines + (pendingText ? 1 : 0);
}

}  // namespace

Workspace::Workspace(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  folder_ = fs::canonical(folder, ec);
  if (ec) throw std::runtime_error("workspace " + folder.string() + ": " + ec.message());
  fs::create_directories(Scratch(), ec);
  if (ec) throw std::runtime_error("workspace " + Scratch().string() + ": " + ec.message());
}

bool Workspace::OwnFile(const fs::path& path) const {
  std::error_code ec;
  if (Inside(Scratch(), path)) return true;
  std::vector<fs::path> own = {folder_ / kDeviceListName};
  for (const char* suffix : kHistorySuffixes)
    own.push_back(folder_ / (kHistoryName + std::string(suffix)));
  for (const fs::path& file : own) {
    // The same file under another name: a symbolic or a hard link to it.
    if (fs::exists(file, ec) && fs::equivalent(file, path, ec)) return true;
  }
  // A link to one of them that does not exist yet.
  const fs::path real = fs::weakly_canonical(path, ec);
  return !ec && real.parent_path() == folder_ && OwnName(real.filename().string());
}

fs::path Workspace::ReadPath(const std::string& name) const {
  CheckName(name);
  fs::path path = folder_ / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status) && !Inside(folder_, path)) throw RequestError{403, kLinkOut + name};
  if (OwnFile(path)) throw RequestError{403, kLinkToOwn + name};
  if (!fs::is_regular_file(path, ec)) throw RequestError{404, kNoSuchFile + name};
  return path;
}

fs::path Workspace::WritePath(const std::string& name) const {
  CheckName(name);
  fs::path path = folder_ / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) throw RequestError{403, kWriteThroughLink + name};
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) throw RequestError{403, kNotPlainFile + name};
    if (OwnFile(path)) throw RequestError{403, kLinkToOwn + name};
  }
  return path;
}

std::vector<Workspace::FileEntry> Workspace::Files() const {
  std::vector<FileEntry> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    try {
      const fs::path path = ReadPath(name);
      files.push_back({name, fs::file_size(path, ec), CountLines(path)});
    } catch (const RequestError&) {
      // Not a file of the console's: a folder, its own files, a link out.
    }
  }
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return files;
}

std::vector<cli::DeviceEntry> Workspace::Devices() const {
  const fs::path path = folder_ / kDeviceListName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  return cli::ParseHostsText(cli::ReadFileBytes(path.string()), kDeviceListName);
}

std::vector<Workspace::Refusal> Workspace::SetDevices(const std::string& text) {
  std::vector<cli::DeviceEntry> devices;
  std::vector<Refusal> refusals = CheckDeviceList(text, kDeviceListName, devices);
  if (refusals.empty()) cli::WriteFileBytes((folder_ / kDeviceListName).string(), text);
  return refusals;
}

std::vector<Workspace::Refusal> CheckDeviceList(const std::string& text, const std::string& name,
                                                std::vector<cli::DeviceEntry>& devices) {
  // Each line on its own through the --hosts rules, behind as many empty
  // lines as come before it, so that each refusal names its own line in the
  // tool's own words; then the list as a whole for devices named twice.
  std::vector<Workspace::Refusal> refusals;
  std::size_t start = 0;
  std::size_t line = 0;
  while (start < text.size()) {
    ++line;
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string lineText = std::string(line - 1, '\n') + text.substr(start, end - start);
    start = end + 1;
    try {
      std::vector<cli::DeviceEntry> listed = cli::ParseHostsText(lineText, name);
      devices.insert(devices.end(), listed.begin(), listed.end());
    } catch (const cli::ToolError& e) {
      refusals.push_back({line, e.what()});
    }
  }
  if (refusals.empty()) {
    try {
      cli::RefuseDuplicates(devices);
    } catch (const cli::ToolError& e) {
      refusals.push_back({0, e.what()});
    }
  }
  return refusals;
}

}  // namespace yot::console
