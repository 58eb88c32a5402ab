// Telling the code of a line of an uploaded file by its first fields.
#include "records/line_fields.h"

#include <cstring>

#include "codes/codes.h"

namespace yot {
namespace {

bool IsWord(std::string_view field, const char (&word)[4]) {
  return field.size() == 3 && std::memcmp(field.data(), word, 3) == 0;
}

// The code ClassifyLine gives the words `first` and `second`, each with its
// TAB, or -1 when a word is not three bytes long.
int ClassifyWords(std::string_view first, std::string_view second = {}) {
  if (first.size() != 3) return eDWL_ERR;
  char words[8] = {first[0], first[1], first[2], '\t', 0, 0, 0, 0};
  if (second.empty()) return ClassifyLine(words, 4);
  if (second.size() != 3) return eDWL_ERR;
  std::memcpy(words + 4, second.data(), 3);
  words[7] = '\t';
  return ClassifyLine(words, 8);
}

}  // namespace

int ClassifyLineFields(const FieldList& fields) {
  if (fields.empty()) return 0;
  const std::string_view first = fields[0];
  if (fields.size() == 1) {
    const int code = ClassifyWords(first);
    return IsGroupEndLine(code) ? code : eDWL_ERR;
  }
  if (IsWord(first, "DWL") || IsWord(first, "END") || IsWord(first, "CLR") ||
      IsWord(first, "UPL") || IsWord(first, "ZUM")) {
    const int code = ClassifyWords(first, fields[1]);
    return code == eDWL_ERR ? 0 : code;
  }
  return ClassifyWords(first);  // a data, companion or end tag, or -1
}

std::string QuotedLineStart(std::string_view text) {
  constexpr std::size_t kShownBytes = 40;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown = "'";
  for (std::size_t i = 0; i < text.size() && i < kShownBytes; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += text[i];
    }
  }
  shown += text.size() > kShownBytes ? "...'" : "'";
  return shown;
}

}  // namespace yot
