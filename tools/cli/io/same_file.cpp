// The comparison of the files a run names; the identity of one file is the
// platform's (same_file_posix.cpp, same_file_win.cpp).
#include "io/same_file.h"

#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kAnd = " and ";
constexpr const char* kOneFile = " are one file";

std::string Named(const NamedFile& file) { return file.role + " " + file.path; }

}  // namespace

void RefuseSameFiles(const std::vector<NamedFile>& files) {
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(files.size());
  for (const NamedFile& file : files) identities.push_back(IdentityOf(file.path));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!identities[i]) continue;
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (!files[i].written && !files[j].written) continue;
      if (identities[j] && *identities[i] == *identities[j]) {
        throw ToolError(Named(files[i]) + kAnd + Named(files[j]) + kOneFile);
      }
    }
  }
}

}  // namespace yot::cli
