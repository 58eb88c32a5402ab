// The console's workspace: one folder holding the device list
// (devices.txt, in the --hosts format), the data files, the upload files
// and the history database. Every name a request gives stays inside it: a
// plain file name in UTF-8 (any characters but a path's, control bytes and
// those Windows refuses in names), never a path, never one of the console's
// own files. A name is written only as a plain file of the workspace (never
// through a link); a link inside the workspace is followed for reading, and
// never to one of the console's own files.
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

  // The path of a data or upload file a request reads; throws RequestError
  // 400 for a name that is not a plain file name or is one of the console's
  // own, 403 for a link that leads out of the workspace or to one of the
  // console's own files, 404 when there is no such file.
  std::filesystem::path ReadPath(const std::string& name) const;
  // The path of a file a build or an upload writes: as ReadPath, and 403 for
  // any link (a symbolic link, or a second name of one of the console's own
  // files) and for anything but a plain file already there.
  std::filesystem::path WritePath(const std::string& name) const;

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
  // The console's own files: devices.txt, the history and its companions,
  // anything in the scratch folder, also under another name (a link).
  bool OwnFile(const std::filesystem::path& path) const;

  std::filesystem::path folder_;  // absolute and canonical
};

// The refusals of a device list in the --hosts format, each with its line
// (the tool's own messages), then a device named twice; empty when the list
// may be used. `devices` receives the list.
std::vector<Workspace::Refusal> CheckDeviceList(const std::string& text, const std::string& name,
                                                std::vector<cli::DeviceEntry>& devices);

}  // namespace yot::console
