// Opening an input file, or taking standard input.
#include "io/input_file.h"

#include <cerrno>

#include "io/path_text.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kCannotRead = ": cannot be read: ";

}  // namespace

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    // owned_ stays false on this path, so the destructor leaves stdin open for the rest of the
    // process.
    file_ = stdin;
    name_ = kStandardInputName;
    return;
  }
  name_ = path;
  RequireFile(path);
  file_ = OpenFileUtf8(path, "rb");
  if (file_ == nullptr) throw ToolError(path + kCannotRead + SystemErrorMessage(errno));
  // From here on the destructor closes the file.
  owned_ = true;
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

}  // namespace yot::cli
