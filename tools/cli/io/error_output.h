// The tool's messages about the data it reads, on stderr (or kept as text
// for a front end that shows them elsewhere): every byte that
// is not printable (control bytes and DEL) escaped, so that a file's bytes
// cannot move the cursor or end a line early, and at most
// kMessagesOfOneKind messages of one kind, the rest counted and told at the
// end ("(37 more rows refused)").
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace yot::cli {

constexpr std::size_t kMessagesOfOneKind = 20;

// `text` with TAB, CR and LF as \t, \r, \n and the other bytes below 0x20 and
// DEL as \xHH; bytes from 0x80 stay as they are (texts in GBK or UTF-8).
std::string EscapeBytes(std::string_view text);

// "1 line", "3 lines".
std::string CountOf(std::size_t count, std::string_view one, std::string_view many);

class ErrorOutput {
 public:
  explicit ErrorOutput(std::FILE* stream = stderr) : stream_(stream) {}
  // The messages appended to `text` instead of written to a stream.
  explicit ErrorOutput(std::string& text) : text_(&text) {}
  ~ErrorOutput() { Finish(); }
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  // One message of `kind` (a plural phrase: "rows refused"), escaped, on a
  // line of its own, unless kMessagesOfOneKind of that kind came before.
  void Report(std::string_view kind, std::string_view message);
  // How many messages of `kind` came, shown or not.
  std::size_t Count(std::string_view kind) const;
  // Tells how many messages of each kind were not shown; once.
  void Finish();

 private:
  struct Kind {
    std::string name;
    std::size_t count = 0;
  };
  void Write(const std::string& line);

  std::FILE* stream_ = nullptr;
  std::string* text_ = nullptr;  // set: the messages go here, not to stream_
  std::vector<Kind> kinds_;
  bool finished_ = false;
};

}  // namespace yot::cli
