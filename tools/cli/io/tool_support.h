// What every subcommand of the yotsync tool shares: the error that ends the
// tool with one line, category tags, whole files as bytes, and output
// written byte for byte.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yot::cli {

// The tool's name, as it begins its messages on stderr.
constexpr const char* kToolName = "yotsync";

// Exit codes of the tool (the table of `yotsync --help`, the manual page
// and the README).
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;    // data refused: a value, a CSV that is no CSV, a data file
constexpr int kExitFailed = 1;     // download, upload, clear: a device did not finish
constexpr int kExitToolError = 2;  // usage, the tool's own files, a bad address, ...
// Standard output's reader went away first (`parse ... | head`): the tool
// ends without a word, with the code a POSIX shell gives a process ended by
// SIGPIPE, on Windows too (where no signal ends it).
constexpr int kExitReaderGone = 141;

// How messages name the standard streams.
constexpr const char* kStandardInputName = "standard input";
constexpr const char* kStandardOutputName = "standard output";

// A fault of the tool's own (not a refusal by the library): main prints its
// text as one line on stderr and exits with kExitToolError.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when a write to standard output fails because its reader went
// away (a closed pipe): main ends the tool quietly with kExitReaderGone.
class ReaderGone : public std::runtime_error {
 public:
  ReaderGone() : std::runtime_error("the reader of standard output went away") {}
};

// True for the system's error of a write to a pipe nobody reads any more
// (EPIPE; on Windows ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED).
bool IsReaderGone(int systemError);

// Data the tool refuses as a whole (a CSV file that breaks the CSV syntax,
// a header row without field numbers): main prints its text as one line on
// stderr and exits with kExitRefused, as for a refused value.
class DataRefused : public ToolError {
 public:
  using ToolError::ToolError;
};

// The category (1..21) of a three-letter tag, in any letter case; throws
// ToolError naming the known tags for anything else.
int CategoryOfTag(std::string_view tag);
// The tag of a category 1..21.
std::string_view TagOfCategory(int category);

// Throws ToolError unless `path` is a file that can be opened for reading.
void RequireFile(const std::string& path);
// The whole file as bytes; throws ToolError when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// The system's text for an error number: strerror on POSIX systems,
// FormatMessage on Windows (which also knows the socket errors).
std::string SystemErrorMessage(int code);
// "PATH: cannot be written: REASON".
std::string CannotWriteMessage(const std::string& path, const std::string& reason);

// Puts stdin, stdout and stderr in byte mode, so that CR LF passes the tool
// as it is (Windows would otherwise turn each LF into CR LF and back).
void SetBinaryOutput();
void WriteOut(std::FILE* stream, std::string_view bytes);
// Flushes standard output; throws ToolError when any of it could not be
// written (a full disk, a closed pipe), so the tool never ends "done" with
// output lost.
void FinishStandardOutput();

// True when the stream is a terminal that takes cursor control sequences
// (on Windows, a console switched to their processing).
bool IsTerminal(std::FILE* stream);

}  // namespace yot::cli
