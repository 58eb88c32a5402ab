// The tool's text conversions against code page 936: one table of characters
// and byte sequences, and digests of the whole table, the same on Linux
// (glibc's iconv) and in the Win32 build under Wine (the system's code page).
#include "io/gbk_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace yot::test {
namespace {

using cli::AppendUtf8;
using cli::GbkConversion;
using cli::GbkFault;
using cli::GbkToUtf8;
using cli::TextAsUtf8;
using cli::Utf16Decoder;
using cli::Utf8Check;
using cli::Utf8ToGbk;

struct EncodeCase {
  const char* name;
  std::string utf8;
  std::string gbk;        // the expected bytes when the text converts
  GbkFault fault;         // kNone when it converts
  std::string character;  // the character or bytes refused
  std::size_t offset;
};

const EncodeCase kEncodeCases[] = {
    {"ASCII", "Apple 2,49;\"x\"", "Apple 2,49;\"x\"", GbkFault::kNone, "", 0},
    {"common hanzi", "苹果", "\xC6\xBB\xB9\xFB", GbkFault::kNone, "", 0},
    {"first and rare hanzi", "一龘龥", "\xD2\xBB\xFD\x93\xFD\x9B", GbkFault::kNone, "", 0},
    {"full-width forms", "Ａ，￥　", "\xA3\xC1\xA3\xAC\xA3\xA4\xA1\xA1", GbkFault::kNone, "", 0},
    {"euro sign", "€5",
     "\x80"
     "5",
     GbkFault::kNone, "", 0},
    {"symbols and Latin letters", "·—é№", "\xA1\xA4\xA1\xAA\xA8\xA6\xA1\xED", GbkFault::kNone, "",
     0},
    {"empty", "", "", GbkFault::kNone, "", 0},
    {"emoji beyond U+FFFF", "苹果😀梨", "", GbkFault::kNoGbkForm, "😀", 6},
    {"Hangul", "a한", "", GbkFault::kNoGbkForm, "한", 1},
    {"hanzi after GBK's range", "鿦", "", GbkFault::kNoGbkForm, "鿦", 0},
    {"extension A hanzi", "㐀", "", GbkFault::kNoGbkForm, "㐀", 0},
    {"half-width yen", "¥1", "", GbkFault::kNoGbkForm, "¥", 0},
    {"wave dash", "1〜2", "", GbkFault::kNoGbkForm, "〜", 1},
    {"C1 control", "\xC2\x80", "", GbkFault::kNoGbkForm, "\xC2\x80", 0},
    // Windows maps its user-defined areas; no device font holds them.
    {"user-defined area start", "\xEE\x80\x80", "", GbkFault::kNoGbkForm, "\xEE\x80\x80", 0},
    {"Windows' 0xFF stand-in", "\xEF\xA3\xB5", "", GbkFault::kNoGbkForm, "\xEF\xA3\xB5", 0},
    {"bad continuation", "x\xC3(", "", GbkFault::kNotUtf8, "\xC3", 1},
    {"cut at the end", "\xE8\x8B", "", GbkFault::kNotUtf8, "\xE8\x8B", 0},
    {"overlong slash", "\xC0\xAF", "", GbkFault::kNotUtf8, "\xC0", 0},
    {"surrogate", "\xED\xA0\x80", "", GbkFault::kNotUtf8, "\xED\xA0\x80", 0},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", GbkFault::kNotUtf8, "\xF4\x90\x80\x80", 0},
    // 苹果 in GBK: C6 BB is the UTF-8 of U+01BB, B9 starts no character.
    {"GBK bytes given as UTF-8", "\xC6\xBB\xB9\xFB", "", GbkFault::kNotUtf8, "\xB9", 2},
};

TEST(GbkText, EncodesTheTableOfCharacters) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    const GbkConversion result = Utf8ToGbk(c.utf8);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.gbk, c.gbk);
    EXPECT_EQ(result.character, c.character);
    EXPECT_EQ(result.offset, c.offset);
  }
}

struct DecodeCase {
  const char* name;
  std::string gbk;
  std::string utf8;
  std::size_t escaped;
};

const DecodeCase kDecodeCases[] = {
    {"common hanzi", "\xC6\xBB\xB9\xFB", "苹果", 0},
    {"rare hanzi and a trail byte below 0x80", "\xFD\x93\xC6\x41", "龘艫", 0},
    {"euro sign", "\x80", "€", 0},
    {"full-width and symbols", "\xA3\xC1\xA1\xA4\xA2\xA1", "Ａ·ⅰ", 0},
    {"ASCII", "PLU\t1,0\r\n", "PLU\t1,0\r\n", 0},
    {"0xFF",
     "a\xFF"
     "b",
     "a\\xFFb", 1},
    {"unassigned pair", "\xA2\xA0", "\\xA2\\xA0", 1},
    {"user-defined area", "\xAA\xA1\xC6\xBB", "\\xAA\\xA1苹", 1},
    {"lead byte at the end", "\xC6\xBB\xC6", "苹\\xC6", 1},
    {"lead byte before a comma", "\xC6,1", "\\xC6,1", 1},
    {"lead byte before DEL", "\x81\x7F", "\\x81\x7F", 1},
};

TEST(GbkText, DecodesAndEscapesTheTableOfBytes) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    std::size_t escaped = 99;
    EXPECT_EQ(GbkToUtf8(c.gbk, &escaped), c.utf8);
    EXPECT_EQ(escaped, c.escaped);
  }
}

TEST(GbkText, UnknownTextsBecomeUtf8) {
  EXPECT_EQ(TextAsUtf8("苹果"), "苹果");
  EXPECT_EQ(TextAsUtf8("\xC6\xBB\xB9\xFB"), "苹果");
  EXPECT_EQ(TextAsUtf8("\xFF"), "\\xFF");
}

std::uint64_t Fnv(std::uint64_t state, std::string_view bytes) {
  for (const char c : bytes) {
    state ^= static_cast<unsigned char>(c);
    state *= 0x100000001b3ULL;
  }
  return state;
}
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;

std::string Hex(unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
  return text;
}

// The whole table: every character of the Basic Multilingual Plane, every
// single byte from 0x80 and every pair of a lead and a trail byte. The
// figures are those of an independent implementation of code page 936 (its
// characters outside the user-defined areas: Python's "gbk" codec with the
// euro sign at 0x80), digested as "XXXX" code point, the GBK bytes, LF for
// each character that converts and "BBBB" bytes, the UTF-8, LF for each
// byte sequence that decodes.
TEST(GbkText, WholeTableMatchesCodePage936) {
  std::uint64_t digest = kFnvStart;
  std::size_t characters = 0;
  for (char32_t codePoint = 0; codePoint < 0x10000; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint < 0xE000) continue;
    std::string utf8;
    AppendUtf8(utf8, codePoint);
    const GbkConversion result = Utf8ToGbk(utf8);
    if (result.fault != GbkFault::kNone) {
      EXPECT_EQ(result.fault, GbkFault::kNoGbkForm) << Hex(codePoint, 4);
      continue;
    }
    ++characters;
    digest = Fnv(digest, Hex(codePoint, 4) + result.gbk + "\n");
    // Each character comes back as it went.
    std::size_t escaped = 0;
    EXPECT_EQ(GbkToUtf8(result.gbk, &escaped), utf8) << Hex(codePoint, 4);
  }
  EXPECT_EQ(characters, 21920u);
  EXPECT_EQ(digest, 0x9d35450f6da4303cULL);

  digest = kFnvStart;
  std::size_t sequences = 0;
  auto decode = [&](const std::string& bytes, unsigned value, int digits) {
    std::size_t escaped = 0;
    const std::string utf8 = GbkToUtf8(bytes, &escaped);
    if (escaped != 0) return;
    ++sequences;
    digest = Fnv(digest, Hex(value, digits) + utf8 + "\n");
  };
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    decode(std::string(1, static_cast<char>(byte)), byte, 2);
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      decode(std::string{static_cast<char>(lead), static_cast<char>(trail)}, lead << 8 | trail, 4);
    }
  }
  EXPECT_EQ(sequences, 21792u);
  EXPECT_EQ(digest, 0xf369258f3ca4ec9dULL);
}

TEST(GbkText, Utf8CheckFollowsCharactersAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool valid;
    std::size_t faultLine;
  };
  const Case cases[] = {
      {"a character cut between pieces", {"2,\xE8", "\x8B\xB9\xE6\x9E", "\x9C\n"}, true, 0},
      {"a cut character never completed", {"1\n2,\xE8\x8B"}, false, 2},
      {"GBK on line 3", {"2,4\n", "1,a\n2,\xC6\xBB\xB9\xFB\n"}, false, 3},
      // 苹 alone in GBK is also the UTF-8 of U+01BB: no check can tell.
      {"GBK that is UTF-8 too", {"2,4\n2,\xC6\xBB\n"}, true, 0},
      {"a bad byte after a cut",
       {"\xE8",
        "\x8B"
        "x"},
       false,
       1},
      {"empty", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Check check;
    for (const std::string& piece : c.pieces) check.Feed(piece);
    EXPECT_EQ(check.End(), c.valid);
    EXPECT_EQ(check.FaultLine(), c.faultLine);
  }
}

TEST(GbkText, Utf16DecoderTakesBothByteOrdersInAnyPieces) {
  // "2,苹😀" as UTF-16: 0032 002C 82F9 D83D DE00.
  const std::string little("2\0,\0\xF9\x82\x3D\xD8\x00\xDE", 10);
  const std::string big(
      "\0"
      "2\0,\x82\xF9\xD8\x3D\xDE\x00",
      10);
  for (const bool bigEndian : {false, true}) {
    const std::string& bytes = bigEndian ? big : little;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(std::to_string(cut) + (bigEndian ? " BE" : " LE"));
      Utf16Decoder decoder(bigEndian);
      std::string utf8;
      EXPECT_TRUE(decoder.Feed(bytes.substr(0, cut), utf8));
      EXPECT_TRUE(decoder.Feed(bytes.substr(cut), utf8));
      EXPECT_TRUE(decoder.End());
      EXPECT_EQ(utf8, "2,苹😀");
    }
  }
  Utf16Decoder lone(false);
  std::string utf8;
  EXPECT_FALSE(lone.Feed(std::string("a\0\x00\xDC", 4), utf8));
  EXPECT_EQ(utf8, "a");
  Utf16Decoder odd(false);
  EXPECT_TRUE(odd.Feed(std::string("a\0b", 3), utf8));
  EXPECT_FALSE(odd.End());
}

}  // namespace
}  // namespace yot::test
