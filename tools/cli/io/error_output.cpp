// Escaped, limited messages on stderr or into a text.
#include "io/error_output.h"

#include "io/tool_support.h"

namespace yot::cli {

std::string EscapeBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed: without the cast a GBK byte such as 0xB0 would compare as
    // negative, miss the printable branch and come out escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      // The high four bits come first, always two digits: ESC (0x1B) gives \x1B, from 0x1B >> 4 =
      // 1 and 0x1B & 0xF = 11, the digit B.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string CountOf(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

void ErrorOutput::Write(const std::string& line) {
  if (text_ != nullptr) {
    *text_ += line;
  } else {
    WriteOut(stream_, line);
  }
}

void ErrorOutput::Report(std::string_view kind, std::string_view message) {
  Kind* entry = nullptr;
  for (Kind& k : kinds_) {
    if (k.name == kind) entry = &k;
  }
  if (entry == nullptr) entry = &kinds_.emplace_back(Kind{std::string(kind), 0});
  // Counting comes before the limit check, so the 20th message is still written, while the 21st is
  // dropped but counted for Finish.
  if (++entry->count > kMessagesOfOneKind) return;
  Write(EscapeBytes(message) + "\n");
}

std::size_t ErrorOutput::Count(std::string_view kind) const {
  for (const Kind& k : kinds_) {
    if (k.name == kind) return k.count;
  }
  return 0;
}

void ErrorOutput::Finish() {
  // The destructor calls Finish too, so an earlier explicit call must not lead to a second set of
  // totals.
  if (finished_) return;
  finished_ = true;
  for (const Kind& k : kinds_) {
    if (k.count > kMessagesOfOneKind) {
      Write("(" + std::to_string(k.count - kMessagesOfOneKind) + " more " + k.name + ")\n");
    }
  }
}

}  // namespace yot::cli
