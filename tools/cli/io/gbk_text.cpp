// The tool's text conversions: UTF-8 and UTF-16 decoded here, GBK through the
// system's code page 936 (detail::), with the rules that make both builds
// agree kept here once: GBK's byte structure, the user-defined areas and the
// characters beyond U+FFFF.
#include "io/gbk_text.h"

#include <algorithm>
#include <vector>

namespace yot::cli {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Code page 936's user-defined areas: Windows maps them to U+E000..U+E765
// (and 0xFF to U+F8F5), glibc does not; no device font holds them.
bool IsUserDefined(char32_t codePoint) { return codePoint >= 0xE000 && codePoint <= 0xF8FF; }

bool IsLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool IsTrail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

// One UTF-8 character at the start of `text`: its length and code point, or
// 0 for a byte sequence that is no character; `bad` is then the length of
// that sequence (the lead byte and the continuation bytes that followed it),
// and `cut` tells that the text ended inside a character that may go on.
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint, std::size_t& bad,
                       bool* cut = nullptr) {
  const auto lead = static_cast<unsigned char>(text[0]);
  bad = 1;
  if (cut != nullptr) *cut = false;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) {
      bad = i;
      if (cut != nullptr) *cut = true;
      return 0;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      bad = i;
      return 0;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    bad = length;
    return 0;
  }
  codePoint = value;
  return length;
}

// UTF-8 known to be valid as UTF-16.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string text;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t codePoint = 0;
    std::size_t bad = 0;
    const std::size_t length = DecodeUtf8(utf8.substr(at), codePoint, bad);
    if (length == 0) {
      text += u'\uFFFD';
      at += bad;
      continue;
    }
    if (codePoint > 0xFFFF) {
      codePoint -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (codePoint >> 10));
      text += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      text += static_cast<char16_t>(codePoint);
    }
    at += length;
  }
  return text;
}

// The bytes of `gbk` from `at` that form one unit of GBK's structure: one
// byte below 0x80, the single byte 0x80 (the euro sign), a lead byte with
// its trail byte; anything else is one byte that starts no character.
std::size_t GbkUnit(std::string_view gbk, std::size_t at) {
  const auto byte = static_cast<unsigned char>(gbk[at]);
  if (IsLead(byte) && at + 1 < gbk.size() && IsTrail(static_cast<unsigned char>(gbk[at + 1]))) {
    return 2;
  }
  return 1;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, unit);
  }
}

// A unit the system decoded as one character outside the user-defined areas.
bool DecodeGbkUnit(std::string_view unit, std::u16string& text) {
  text.clear();
  return detail::SystemGbkToUtf16(unit, text) && text.size() == 1 && !IsUserDefined(text[0]);
}

}  // namespace

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string HexEscaped(std::string_view bytes) {
  std::string out;
  AppendEscaped(out, bytes);
  return out;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    std::size_t bad = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), codePoint, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

GbkConversion Utf8ToGbk(std::string_view utf8) {
  GbkConversion result;
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    result.gbk.assign(utf8);
    return result;
  }
  // The text as UTF-16, with where each unit's character starts.
  std::u16string text;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t codePoint = 0;
    std::size_t bad = 0;
    const std::size_t length = DecodeUtf8(utf8.substr(at), codePoint, bad);
    if (length == 0) {
      result.fault = GbkFault::kNotUtf8;
      result.character.assign(utf8.substr(at, bad));
      result.offset = at;
      return result;
    }
    if (codePoint > 0xFFFF || IsUserDefined(codePoint)) {
      result.fault = GbkFault::kNoGbkForm;
      result.character.assign(utf8.substr(at, length));
      result.offset = at;
      return result;
    }
    text += static_cast<char16_t>(codePoint);
    starts.push_back(at);
    at += length;
  }
  if (detail::SystemUtf16ToGbk(text, result.gbk)) return result;
  // Which character it was: the first that does not convert alone.
  std::string one;
  for (std::size_t i = 0; i < text.size(); ++i) {
    one.clear();
    if (!detail::SystemUtf16ToGbk(text.substr(i, 1), one)) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : utf8.size();
      result.gbk.clear();
      result.fault = GbkFault::kNoGbkForm;
      result.character.assign(utf8.substr(starts[i], end - starts[i]));
      result.offset = starts[i];
      return result;
    }
  }
  // Each character converts alone but not the whole text: the system's
  // conversion is stateless for code page 936, so this does not happen;
  // the text is converted character by character all the same.
  result.gbk.clear();
  for (std::size_t i = 0; i < text.size(); ++i)
    detail::SystemUtf16ToGbk(text.substr(i, 1), result.gbk);
  return result;
}

std::string GbkToUtf8(std::string_view gbk, std::size_t* escaped) {
  if (escaped != nullptr) *escaped = 0;
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  // The whole text at once when its structure is whole and the system takes
  // it; unit by unit otherwise (and when a user-defined character came out).
  bool whole = true;
  bool ascii = true;
  for (std::size_t at = 0; at < gbk.size() && whole;) {
    const auto byte = static_cast<unsigned char>(gbk[at]);
    ascii = ascii && byte < 0x80;
    const std::size_t length = GbkUnit(gbk, at);
    whole = length == 2 || byte <= 0x80;
    at += length;
  }
  if (ascii) return std::string(gbk);
  std::u16string text;
  if (whole && detail::SystemGbkToUtf16(gbk, text) &&
      std::none_of(text.begin(), text.end(), [](char16_t unit) { return IsUserDefined(unit); })) {
    AppendUtf16AsUtf8(out, text);
    return out;
  }
  for (std::size_t at = 0; at < gbk.size();) {
    const auto byte = static_cast<unsigned char>(gbk[at]);
    if (byte < 0x80) {
      out += gbk[at++];
      continue;
    }
    const std::size_t length = GbkUnit(gbk, at);
    const std::string_view unit = gbk.substr(at, length);
    if (DecodeGbkUnit(unit, text)) {
      AppendUtf16AsUtf8(out, text);
    } else {
      AppendEscaped(out, unit);
      if (escaped != nullptr) ++*escaped;
    }
    at += length;
  }
  return out;
}

std::string TextAsUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : GbkToUtf8(text);
}

void Utf8Check::Feed(std::string_view bytes) {
  if (!valid_) return;
  std::string joined;
  std::string_view data = bytes;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    data = joined;
    pending_.clear();
  }
  for (std::size_t at = 0; at < data.size();) {
    const char c = data[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\n') ++line_;
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    std::size_t bad = 0;
    bool cut = false;
    const std::size_t length = DecodeUtf8(data.substr(at), codePoint, bad, &cut);
    if (length == 0) {
      if (cut) {  // the next piece may complete it
        pending_.assign(data.substr(at));
        return;
      }
      valid_ = false;
      faultLine_ = line_;
      return;
    }
    at += length;
  }
}

bool Utf8Check::End() {
  if (valid_ && !pending_.empty()) {
    valid_ = false;
    faultLine_ = line_;
  }
  return valid_;
}

bool Utf16Decoder::Feed(std::string_view bytes, std::string& utf8) {
  std::size_t at = 0;
  auto nextUnit = [&](char16_t& unit) {
    unsigned char pair[2];
    if (!held_.empty()) {
      if (at >= bytes.size()) return false;
      pair[0] = static_cast<unsigned char>(held_[0]);
      pair[1] = static_cast<unsigned char>(bytes[at++]);
      held_.clear();
    } else {
      if (at + 1 >= bytes.size()) {
        if (at < bytes.size()) held_.assign(1, bytes[at++]);
        return false;
      }
      pair[0] = static_cast<unsigned char>(bytes[at]);
      pair[1] = static_cast<unsigned char>(bytes[at + 1]);
      at += 2;
    }
    unit = bigEndian_ ? static_cast<char16_t>((pair[0] << 8) | pair[1])
                      : static_cast<char16_t>((pair[1] << 8) | pair[0]);
    return true;
  };
  for (char16_t unit = 0; nextUnit(unit);) {
    if (highSurrogate_ != 0) {
      if (unit < 0xDC00 || unit > 0xDFFF) return false;
      AppendUtf8(utf8, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_ = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else {
      AppendUtf8(utf8, unit);
    }
  }
  return true;
}

bool WriteGbkToTerminal(std::FILE* stream, std::string_view gbk) {
  switch (detail::TerminalOf(stream)) {
    case detail::Terminal::kNone:
      return false;
    case detail::Terminal::kGbk:
      std::fwrite(gbk.data(), 1, gbk.size(), stream);
      return true;
    case detail::Terminal::kUtf8: {
      const std::string utf8 = GbkToUtf8(gbk);
      std::fwrite(utf8.data(), 1, utf8.size(), stream);
      return true;
    }
    case detail::Terminal::kConsole:
      return detail::WriteConsoleText(stream, Utf8ToUtf16(GbkToUtf8(gbk)));
  }
  return false;
}

}  // namespace yot::cli
