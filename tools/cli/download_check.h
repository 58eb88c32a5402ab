// The check of a download data file before any device is contacted: what a
// device would not store, or could not send back, is refused here rather
// than found out on the devices.
#pragma once

#include <string>

namespace yot::cli {

// Reads the file at `path` line by line (the memory of one block). Refused,
// each with its line: an empty file, a byte-order mark at its start (the
// first line would not be sent), a line of the category longer than a
// device sends back (4096 bytes with its CR LF), and a file with no record
// line of `category`. Lines a download would leave out (of another
// category, of no category) are told and counted as a warning; with
// `strict` they refuse the file. Blank lines are left out silently.
// Returns true when the file may be sent; false once it has told why not on
// stderr (the tool then exits with kExitRefused). Throws ToolError when the
// file cannot be read.
// Messages name the file `shownName` (the path when empty): a copy of
// standard input is told as standard input.
bool CheckDownloadFile(const std::string& path, int category, bool strict,
                       const std::string& shownName = {});

}  // namespace yot::cli
