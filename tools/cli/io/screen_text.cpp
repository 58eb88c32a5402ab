// The widths of characters on a terminal, by ranges of the Unicode
// character database (East Asian Width W and F; general categories Mn, Me
// and Cf), enough for the names and reasons the tool prints.
#include "io/screen_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace yot::cli {
namespace {

// Both ends are included. The tables must stay sorted by `first` with no overlaps inside a table,
// because In searches them by halves.
struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks (Mn, Me) and the zero-width characters: no column.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},
    {0x07A6, 0x07B0},   {0x0816, 0x082D},   {0x0900, 0x0902},   {0x093A, 0x093C},
    {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0962, 0x0963},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},
    {0x20D0, 0x20FF},   {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0x1D167, 0x1D169}, {0x1D173, 0x1D182},
    {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth: two columns.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Characters with no visible form besides the zero-width ones.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
    {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164}, {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

// upper_bound finds the first range that starts after `c`, so only the range before it can hold
// `c`. For U+05BE in kZeroWidth that is 0591 to 05BD, which ends too early, so the answer is
// false. A `c` below the whole table has no range before it, which the test against begin catches.
template <std::size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  const auto at = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t value, const Range& r) { return value < r.first; });
  return at != std::begin(ranges) && c <= std::prev(at)->last;
}

// One character at `at`: its code and its length in bytes; a byte that is
// no start of a UTF-8 character is taken alone, as U+FFFD.
struct Decoded {
  char32_t character;
  // At least 1 even for a bad byte, so the loops that add it to their position always end.
  std::size_t length;
};

// Needs `at` inside the text. The lead byte gives the length and the top bits, and each following
// byte adds six more: E2 82 AC starts with 2, becomes 0x82, then 0x20AC, with length 3. Every
// failure takes one byte only, so decoding resumes at the very next byte and a good character
// after a broken one is kept.
Decoded Decode(std::string_view text, std::size_t at) {
  // A plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t character = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. Likewise, leads
  // above F4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // Checked before the following bytes are read, so a character cut off at the end never reads
  // past the text: E2 82 alone becomes two bad bytes.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    character = (character << 6) | (byte(at + i) & 0x3F);
  }
  // The smallest character that needs this length. E0 80 80 decodes to 0, below 0x800, and is
  // refused as an overlong form; ED A0 80 gives the surrogate 0xD800 and is refused too.
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (character < least || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {character, length};
}

}  // namespace

// The zero-width table must be asked first: U+302A and U+3099 are combining marks that also lie
// inside ranges of kWide, and would otherwise count two columns.
int CharacterColumns(char32_t character) {
  if (In(kZeroWidth, character)) return 0;
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0;
  return In(kWide, character) ? 2 : 1;
}

std::size_t ColumnsOf(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = Decode(utf8, at);
    columns += static_cast<std::size_t>(CharacterColumns(d.character));
    at += d.length;
  }
  return columns;
}

std::string_view FirstColumns(std::string_view utf8, std::size_t columns) {
  std::size_t taken = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Decoded d = Decode(utf8, at);
    const auto width = static_cast<std::size_t>(CharacterColumns(d.character));
    // Tested before the character is taken, so with 3 columns and two wide characters only the
    // first is kept. The loop goes on once the count is full, because a mark of width 0 still fits
    // and belongs to the character just taken.
    if (taken + width > columns) break;
    taken += width;
    at += d.length;
  }
  return utf8.substr(0, at);
}

// Tries tails from the longest to the shortest. For "a", a wide character and "b" with 2 columns,
// the tails measure 4, 3 and 1, so "b" is returned. When no tail fits, the result is an empty view
// at the end of the text.
std::string_view LastColumns(std::string_view utf8, std::size_t columns) {
  // The first start of a visible character from which the rest fits (a
  // combining mark stays with the character before it). The texts are
  // short (names, reasons), so each tail is measured whole.
  for (std::size_t at = 0; at < utf8.size();) {
    const std::string_view tail = utf8.substr(at);
    const Decoded d = Decode(utf8, at);
    if (CharacterColumns(d.character) > 0 && ColumnsOf(tail) <= columns) return tail;
    at += d.length;
  }
  return utf8.substr(utf8.size());
}

// Unlike FirstColumns, this takes the character that crosses the count. With two wide characters
// and 3 columns, FirstColumns keeps the first and this returns nothing, so the two results join
// into the whole text only when the cut falls between characters.
std::string_view AfterColumns(std::string_view utf8, std::size_t columns) {
  std::size_t taken = 0;
  std::size_t at = 0;
  while (at < utf8.size() && taken < columns) {
    const Decoded d = Decode(utf8, at);
    taken += static_cast<std::size_t>(CharacterColumns(d.character));
    at += d.length;
  }
  // Marks that belong to the last character dropped go with it.
  while (at < utf8.size()) {
    const Decoded d = Decode(utf8, at);
    if (CharacterColumns(d.character) > 0) break;
    at += d.length;
  }
  return utf8.substr(at);
}

std::string PadColumns(std::string text, std::size_t columns) {
  const std::size_t taken = ColumnsOf(text);
  // The test also guards the subtraction, which is unsigned and would wrap to a huge count for a
  // text that is already wider.
  if (taken < columns) text.append(columns - taken, ' ');
  return text;
}

bool IsInvisible(char32_t character) { return In(kInvisible, character); }

std::string VisibleText(std::string_view utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = Decode(utf8, at);
    // A real U+FFFD in the text is three bytes long, while Decode reports a bad byte as U+FFFD
    // with length 1. The length tells the two apart.
    const bool valid =
        !(d.character == 0xFFFD && d.length == 1 && static_cast<unsigned char>(utf8[at]) >= 0x80);
    if (valid && IsInvisible(d.character)) {
      char escape[16];
      if (d.character <= 0xFFFF) {
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(d.character));
      } else {
        std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(d.character));
      }
      shown += escape;
    } else {
      // Copies the source bytes instead of encoding the character again, which would turn a bad
      // byte into a three-byte U+FFFD.
      shown.append(utf8.substr(at, d.length));
    }
    at += d.length;
  }
  return shown;
}

}  // namespace yot::cli
