// The comparison of the files a run names; the identity of one file is the
// platform's (same_file_posix.cpp, same_file_win.cpp).
#include "io/same_file.h"

#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kAnd = " and ";
constexpr const char* kOneFile = " are one file";
constexpr const char* kOneStream =
    " are one stream: both would be written to standard output; name a file for one of them";
constexpr const char* kStandardIn = " (standard input)";
constexpr const char* kStandardOut = " (standard output)";

bool IsStandard(const NamedFile& file) { return file.path == "-"; }

std::string Named(const NamedFile& file) {
  std::string text = file.role + " " + file.path;
  if (IsStandard(file)) text += file.written ? kStandardOut : kStandardIn;
  return text;
}

// Two results written to standard output: both "-", or "-" and a name of
// the same stream (/dev/stdout, /proc/self/fd/1, the terminal it is).
void RefuseOneStream(const std::vector<NamedFile>& files) {
  // The first pass finds the one result written to "-" and refuses a second. An input read from
  // "-" is passed over, as it is standard input.
  const NamedFile* standard = nullptr;
  for (const NamedFile& file : files) {
    if (file.written && IsStandard(file)) {
      if (standard) throw ToolError(Named(*standard) + kAnd + Named(file) + kOneStream);
      standard = &file;
    }
  }
  if (!standard) return;
  const std::optional<FileIdentity> stream = StreamIdentityOf("-");
  if (!stream) return;
  for (const NamedFile& file : files) {
    if (&file == standard || !file.written) continue;
    // `stream` holds a value here, so a path without a stream identity compares unequal and
    // passes.
    if (StreamIdentityOf(file.path) == stream) {
      // Both pointers lie in the same vector, so the lower address is the earlier entry and the
      // message names the two in the order of the list.
      const bool first = &file < standard;
      throw ToolError(Named(first ? file : *standard) + kAnd + Named(first ? *standard : file) +
                      kOneStream);
    }
  }
}

}  // namespace

void RefuseSameFiles(const std::vector<NamedFile>& files) {
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(files.size());
  // Runs before the general comparison so that two results on standard output get the message that
  // says what to do, not the plain "are one file".
  RefuseOneStream(files);
  for (const NamedFile& file : files) {
    // One entry is added per file, empty when there is no identity, so that index i means the same
    // file in both vectors.
    identities.push_back(IsStandard(file) ? StandardStreamIdentity(file.written)
                                          : IdentityOf(file.path));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!identities[i]) continue;
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      // Two inputs may be the same file; a pair is refused once at least one of the two is
      // written. Starting j at i + 1 compares each pair once: for three files 0-1, 0-2 and 1-2.
      if (!files[i].written && !files[j].written) continue;
      if (identities[j] && *identities[i] == *identities[j]) {
        throw ToolError(Named(files[i]) + kAnd + Named(files[j]) + kOneFile);
      }
    }
  }
}

}  // namespace yot::cli
