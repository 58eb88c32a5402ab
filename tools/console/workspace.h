// The console's workspace: one folder holding the device list
// (devices.txt, in the --hosts format), the data files, the upload files
// and the history database. Every name a request gives stays inside it: a
// plain file name of letters, digits, '.', '-' and '_', never a path, and
// never a symbolic link that leads out of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runs/targets.h"

namespace yot::console {

constexpr const char* kDeviceListName = "devices.txt";
constexpr const char* kHistoryName = "history.sqlite3";
// The console's own scratch folder inside the workspace (hidden from the
// file list): the CSV of a build, the devices and result of each run.
constexpr const char* kScratchName = ".console";

// A request's fault in words, answered with the status it carries.
struct RequestError {
  int status;
  std::string message;
};

class Workspace {
 public:
  // Creates the folder (and its scratch folder) when missing; throws
  // std::runtime_error when it cannot.
  explicit Workspace(const std::filesystem::path& folder);

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Scratch() const { return folder_ / kScratchName; }

  // The path of a data or upload file named by a request; throws
  // RequestError 400 for a name that is not a plain file name or is one of
  // the console's own, 403 for a symbolic link that leads out of the
  // workspace. `mustExist`: 404 when there is no such file.
  std::filesystem::path FilePath(const std::string& name, bool mustExist) const;

  struct FileEntry {
    std::string name;
    std::uintmax_t size = 0;
    std::size_t lines = 0;
  };
  // The data and upload files: regular files with plain names, the
  // console's own files and links out of the workspace left out; by name.
  std::vector<FileEntry> Files() const;

  // The device list; empty when there is no devices.txt yet.
  std::vector<cli::DeviceEntry> Devices() const;
  // Replaces devices.txt (complete or not at all) by `text` once it passed
  // the --hosts rules; otherwise nothing is written and the refusals come
  // back, each with its line.
  struct Refusal {
    std::size_t line = 0;  // 0: the list as a whole
    std::string message;
  };
  std::vector<Refusal> SetDevices(const std::string& text);

 private:
  std::filesystem::path folder_;  // absolute and canonical
};

// The refusals of a device list in the --hosts format, each with its line
// (the tool's own messages), then a device named twice; empty when the list
// may be used. `devices` receives the list.
std::vector<Workspace::Refusal> CheckDeviceList(const std::string& text, const std::string& name,
                                                std::vector<cli::DeviceEntry>& devices);

}  // namespace yot::console
