// The check of a download data file before any device is contacted: what a
// device would not store, or could not send back, is refused here rather
// than found out on the devices.
#pragma once

#include <cstddef>
#include <string>

namespace yot::fleet {

// The most messages of one kind told; the rest are counted.
constexpr std::size_t kMessagesOfOneKind = 20;

// What the check found: whether the file may be sent, and what it told.
struct DownloadCheck {
  bool mayBeSent = false;
  // The messages, one a line ending in LF, as the command line prints them
  // on stderr: escaped, at most kMessagesOfOneKind of one kind (quoted lines
  // in GBK as UTF-8), then how
  // many more; empty when there is nothing to tell.
  std::string told;
};

// Checks the file at `path` with the library's data file check, which
// reads it as the download does. Refused, each told with its line: a
// byte-order mark at its start (the first line would not be sent), a line
// of the category longer than a device sends back (4096 bytes with its CR
// LF), a record whose number of fields is not its category's, a last line
// without CR LF (the file is cut short), and a file with no line of
// `category` (an empty one too). Lines a download would leave out (of
// another category, of no category) are told and counted as a warning;
// with `strict` they refuse the file. Blank lines are left out silently.
// Nothing is written: the host shows `told`. Throws FleetError when the
// file cannot be read. Messages name the file `shownName` (the path when empty): a copy
// of standard input is told as standard input.
DownloadCheck CheckDownloadFile(const std::string& path, int category, bool strict,
                                const std::string& shownName = {});

}  // namespace yot::fleet
