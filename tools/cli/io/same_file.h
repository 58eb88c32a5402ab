// Files a run names, compared as files rather than as spellings: two paths
// (a link and its file, "./a.csv" and "a.csv", /dev/stdin fed from up.txt)
// that reach one file would have the tool read what it is replacing, or
// write two results into one place. The check runs before anything is
// written and before any device is contacted.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yot::cli {

// What makes a file the file it is: on POSIX systems its device and inode;
// on Windows its volume serial number and file index
// (GetFileInformationByHandle). A path that names no file yet is known by
// its folder's identity and its name, so that two spellings of one new
// file still compare equal.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  std::string newName;  // empty for an existing file
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, following links; nullopt for "-",
// for a file that is not a regular file (a device, a pipe, a folder), and
// when neither the file nor its folder can be found.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The identity of the tool's standard input (`output` false) or standard
// output, as IdentityOf gives it for a regular file; nullopt for a terminal,
// a pipe or a device.
std::optional<FileIdentity> StandardStreamIdentity(bool output);

// The identity of what `path` names, of any kind (a pipe, a terminal, a
// socket), following links; for "-" that of standard output. Nullopt for the
// null device (what goes there is dropped, however many write it) and when
// nothing can be found. Tells `--json /dev/stdout` from another stream.
std::optional<FileIdentity> StreamIdentityOf(const std::string& path);

// A file a run names, with the words that tell the user which one it is
// ("--json", "-o", "the data file", "the upload file of scale-1").
struct NamedFile {
  std::string role;
  std::string path;
  bool written = false;  // the run writes it (an input is only read)
};

// Throws ToolError naming both when a written file is one file with any
// other file of the list. Only files that are, or would be, regular files
// count (see IdentityOf): two names of one terminal or of /dev/null clash
// on nothing. Standard output is the exception: two results written to it
// (`upload --json - -`, `--json /dev/stdout -`) would be one stream of
// both, whatever it is, and are refused too.
void RefuseSameFiles(const std::vector<NamedFile>& files);

}  // namespace yot::cli
