// A file the tool reads, opened in byte mode, or standard input for "-".
#pragma once

#include <cstdio>
#include <string>

namespace yot::cli {

// Throws ToolError when the file cannot be opened.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* Get() const { return file_; }
  const std::string& Name() const { return name_; }  // the path, or "standard input"

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  bool owned_ = false;
};

}  // namespace yot::cli
