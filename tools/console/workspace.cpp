// Names inside the workspace, its file list and its device list.
#include "workspace.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "io/output_file.h"
#include "io/tool_support.h"

namespace yot::console {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameLength = 160;
constexpr const char* kBadName =
    "a file name is letters, digits, '.', '-' and '_', at most 160, not starting with '.': ";
constexpr const char* kParentName = "a file name cannot name the parent folder: ";
constexpr const char* kPathName = "a file name cannot be a path: ";
constexpr const char* kOwnName = "the console keeps this file itself: ";
constexpr const char* kLinkOut = "the file leads out of the workspace: ";
constexpr const char* kNoSuchFile = "no such file in the workspace: ";

bool PlainByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool OwnFile(const std::string& name) {
  return name == kDeviceListName || name.rfind(kHistoryName, 0) == 0;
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

fs::path Workspace::FilePath(const std::string& name, bool mustExist) const {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos) {
    throw RequestError{400, kPathName + name};
  }
  if (name == ".." || name.find("..") == 0) throw RequestError{400, kParentName + name};
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.' ||
      !std::all_of(name.begin(), name.end(), PlainByte)) {
    throw RequestError{400, kBadName + name};
  }
  if (OwnFile(name)) throw RequestError{400, kOwnName + name};
  fs::path path = folder_ / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status) && !Inside(folder_, path)) throw RequestError{403, kLinkOut + name};
  if (mustExist && !fs::is_regular_file(path, ec)) throw RequestError{404, kNoSuchFile + name};
  return path;
}

std::vector<Workspace::FileEntry> Workspace::Files() const {
  std::vector<FileEntry> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    try {
      const fs::path path = FilePath(name, true);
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
