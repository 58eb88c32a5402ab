// The GBK table and the UTF-8 check.
#include "text/gbk_utf8.h"

#include <cstdint>

namespace yot::text {
namespace {

// Turns GBK bytes into UTF-8 through one table indexed by lead and trail byte, and checks whether
// a text is already UTF-8. TextAsUtf8 runs that check first and converts only what fails it. Bytes
// without a table character come out as visible hex escapes, so no input makes the conversion
// fail.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0xFE;
constexpr unsigned kFirstTrail = 0x40;
constexpr unsigned kLastTrail = 0xFE;
constexpr unsigned kTrails = kLastTrail - kFirstTrail + 1;

constexpr std::uint16_t kGbkTable[] = {
#include "text/gbk_table.inc"
};
// Each lead byte owns a row of 191 entries, including a column for trail 0x7F that is never looked
// up; an entry too few would shift all later characters.
static_assert(sizeof kGbkTable / sizeof kGbkTable[0] == (kLastLead - kFirstLead + 1) * kTrails);

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xFF could index kHex with a
    // negative number.
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

void AppendUtf8(std::string& out, unsigned codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    // Table entries have 16 bits, so three bytes are enough: 0x4E2D becomes E4 B8 AD.
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// The length of the UTF-8 character at `at`, 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned value = 0;
  unsigned minimum = 0;
  // 0xC0 and 0xC1 could only start overlong forms, so they are refused here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte & 0x3Fu);
  }
  // The minimum catches longer overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsUtf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string GbkToUtf8(std::string_view gbk, std::size_t* escaped) {
  if (escaped != nullptr) *escaped = 0;
  std::string out;
  // A pair grows to three bytes at most; only escapes, four characters a byte, can exceed this.
  out.reserve(gbk.size() + gbk.size() / 2);
  for (std::size_t at = 0; at < gbk.size();) {
    const auto byte = static_cast<unsigned char>(gbk[at]);
    if (byte < 0x80) {
      out += gbk[at++];
      continue;
    }
    // A lead byte takes its trail byte along when it has one, as a device
    // reads the pair; the pair is then one unit, kept or escaped whole.
    std::size_t length = 1;
    // Zero stands for no character, whether the pair is malformed or its table entry is empty.
    unsigned unit = 0;
    if (byte >= kFirstLead && byte <= kLastLead && at + 1 < gbk.size()) {
      const auto trail = static_cast<unsigned char>(gbk[at + 1]);
      if (trail >= kFirstTrail && trail <= kLastTrail && trail != 0x7F) {
        length = 2;
        unit = kGbkTable[(byte - kFirstLead) * kTrails + (trail - kFirstTrail)];
      }
    }
    if (unit != 0) {
      AppendUtf8(out, unit);
    } else {
      // After an invalid trail only the lead is escaped: 81 30 gives \x81, then "0".
      AppendEscaped(out, gbk.substr(at, length));
      if (escaped != nullptr) ++*escaped;
    }
    at += length;
  }
  return out;
}

std::string TextAsUtf8(std::string_view text) {
  // Bytes valid in both encodings, such as C4 A3, stay unchanged.
  return IsUtf8(text) ? std::string(text) : GbkToUtf8(text);
}

}  // namespace yot::text
