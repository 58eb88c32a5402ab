// Text encodings at the tool's edges. The devices store, show and print text
// in GBK (code page 936) and count their field limits in its bytes; people
// write spreadsheets in UTF-8 or UTF-16 and read UTF-8 terminals. The
// library converts nothing: these functions are the tool's one conversion,
// the same on both builds (glibc's iconv on POSIX systems, the system's code
// page 936 on Windows, behind one pair of functions in gbk_text_posix.cpp and
// gbk_text_win.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace yot::cli {

// What a conversion to GBK stopped at.
enum class GbkFault {
  kNone,
  kNotUtf8,    // a byte sequence that is no UTF-8 character
  kNoGbkForm,  // a character that GBK cannot hold
};

struct GbkConversion {
  std::string gbk;  // the whole text converted (empty on a fault)
  GbkFault fault = GbkFault::kNone;
  // On a fault: the character without a GBK form (its UTF-8 bytes) or the
  // bytes that are no UTF-8, and where they start in the text.
  std::string character;
  std::size_t offset = 0;
};

// A UTF-8 text as GBK bytes. Code page 936 is the reference; the characters
// of its user-defined areas (U+E000 to U+F8FF, which only Windows maps and no
// device font holds) and every character beyond U+FFFF have no GBK form.
GbkConversion Utf8ToGbk(std::string_view utf8);

// GBK bytes as UTF-8. A byte sequence that is no GBK character is written as
// its bytes escaped (\xFF, a lead byte and its trail byte together:
// \xA2\xA0), never dropped or replaced; `escaped` (when given) counts them.
std::string GbkToUtf8(std::string_view gbk, std::size_t* escaped = nullptr);

// A text of unknown origin for a UTF-8 reader (a JSON document): valid UTF-8
// as it is, anything else read as GBK by GbkToUtf8.
std::string TextAsUtf8(std::string_view text);

// Every byte as \xHH (a byte sequence that is no character, for a message).
std::string HexEscaped(std::string_view bytes);

// True when every byte sequence of `text` is a UTF-8 character (no overlong
// forms, no surrogates, nothing beyond U+10FFFF).
bool IsUtf8(std::string_view text);

// Checks a text given in pieces for UTF-8, a character may span pieces.
class Utf8Check {
 public:
  void Feed(std::string_view bytes);
  // The text has ended; true when it was UTF-8 throughout.
  bool End();
  bool Valid() const { return valid_; }
  // The line (1-based) of the first byte that is no UTF-8, when not Valid.
  std::size_t FaultLine() const { return faultLine_; }

 private:
  bool valid_ = true;
  std::size_t line_ = 1;
  std::size_t faultLine_ = 0;
  std::string pending_;  // the start of a character cut by the piece's end
};

// UTF-16 (LE or BE) given in pieces as UTF-8. An unpaired surrogate is a
// fault; the text before it is kept.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
  // Appends the UTF-8 of the complete characters of `bytes` (and of the bytes
  // held from the piece before) to `utf8`; false on a fault.
  bool Feed(std::string_view bytes, std::string& utf8);
  // The text has ended; false when it ends inside a character.
  bool End() const { return held_.empty() && highSurrogate_ == 0; }

 private:
  bool bigEndian_;
  std::string held_;            // an odd byte of the piece before
  char16_t highSurrogate_ = 0;  // a high surrogate waiting for its low one
};

// The UTF-8 of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// Writes GBK text to a terminal in the terminal's own encoding (a UTF-8
// terminal gets UTF-8, a Windows console UTF-16 through the console
// functions, a GBK terminal the bytes). Returns false when `stream` is no
// terminal: nothing is written then.
bool WriteGbkToTerminal(std::FILE* stream, std::string_view gbk);

namespace detail {
// The system's conversions of code page 936, whole texts at once: false when
// any character has no form or any byte sequence is no character. The
// common code hands them only texts that it checked and cut itself, and
// keeps the rules (user-defined areas, characters beyond U+FFFF) of its own.
bool SystemUtf16ToGbk(std::u16string_view text, std::string& gbk);
bool SystemGbkToUtf16(std::string_view gbk, std::u16string& text);
// What kind of terminal `stream` is: none (a file or a pipe), one whose
// locale is UTF-8 or GBK (POSIX: LC_ALL, LC_CTYPE, LANG), a Windows console.
enum class Terminal { kNone, kUtf8, kGbk, kConsole };
Terminal TerminalOf(std::FILE* stream);
// Writes UTF-16 text to a Windows console; false when it cannot.
bool WriteConsoleText(std::FILE* stream, std::u16string_view text);
}  // namespace detail

}  // namespace yot::cli
