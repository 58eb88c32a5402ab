// Builds the declaration text from the code catalogue: each section walks the
// codes in declaration order, so the three sections always agree.
#include "catalogue/constant_text.h"

#include <charconv>
#include <string_view>

#include "codes/codes.h"

namespace yot {
namespace {

// ".版本 2" and ".常量 " in GBK (code page 936), the encoding the E language
// expects in its source text.
constexpr std::string_view kEVersionLine = ".\xB0\xE6\xB1\xBE 2\r\n\r\n";
constexpr std::string_view kEConstant = ".\xB3\xA3\xC1\xBF ";

constexpr std::string_view kEnumHead = "typedef enum ZUM_XXX\r\n{\r\n";
constexpr std::string_view kEnumTail = "} eZUM_XXX;\r\n";

void AppendInt(std::string& out, int value) {
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // an int always fits in 12 characters
  out.append(digits, end);
}

// The explicit part of an enumeration line: empty where the value follows
// from counting on from the previous enumerator.
std::string_view EnumValueExpression(const CodeName& code, int previous, std::string& scratch) {
  if (code.value == eDAT_ROS) return "eDAT_LAB + 29";
  if (code.value == eDAT_ROE) return "eDAT_LAS + 29";
  if (&code != &kCodeNames[0] && code.value == previous + 1) return {};
  scratch.clear();
  AppendInt(scratch, code.value);
  return scratch;
}

}  // namespace

std::string ConstantText() {
  std::string text;
  text.reserve(8192);

  text += kEVersionLine;
  for (const CodeName& code : kCodeNames) {
    text += kEConstant;
    text += code.name;
    text += ",\"";
    AppendInt(text, code.value);
    text += "\"\r\n";
  }

  for (const CodeName& code : kCodeNames) {
    text += "#define ";
    text += code.name;
    text += '\t';
    AppendInt(text, code.value);
    text += "\r\n";
  }

  text += kEnumHead;
  std::string scratch;
  int previous = 0;
  for (const CodeName& code : kCodeNames) {
    text += '\t';
    text += code.name;
    if (std::string_view value = EnumValueExpression(code, previous, scratch); !value.empty()) {
      text += " = ";
      text += value;
    }
    if (&code != &kCodeNames[kCodeCount - 1]) text += ',';
    text += "\r\n";
    previous = code.value;
  }
  text += kEnumTail;
  return text;
}

}  // namespace yot
