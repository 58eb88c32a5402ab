// Temporary folders of tests, fuzzers and benches, and whole-file reads and
// writes in binary mode. Header-only, so that every build reaches it: the
// test programs, the fuzz build and the bench build (neither of which adds
// tests/), on Linux and on Windows under Wine.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace yot::test {

// The running program's process id.
inline long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole content of `file`; throws when it cannot.
inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A folder of its own under the system's temporary folder, created empty and
// removed with everything in it at the end. Its name holds the process id, a
// count within the process and a random number, so that programs run at once
// (ctest -j) never share a folder, nor do two folders of one program; one
// left behind by an earlier program that ended abruptly is emptied first.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "yotsync") {
    static std::atomic<unsigned> count{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(ProcessId()) + "-" +
             std::to_string(++count) + "-" + std::to_string(random()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of `name` in the folder (the file need not exist).
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to `name` in the folder; returns its path.
  std::string Write(const std::string& name, std::string_view bytes) const {
    std::string file = File(name);
    WriteBytes(file, bytes);
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace yot::test
