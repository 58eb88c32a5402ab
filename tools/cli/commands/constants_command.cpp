// yotsync constants: the library's declaration text, whole or one section:
// the E-language declarations, or the C definitions and enumeration that
// follow them (the C part starts with the definition of eDWL_NIL). The text
// holds GBK words: files and pipes get its bytes unchanged, a terminal gets
// it in the terminal's own encoding unless --raw asks for the bytes.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "handles.h"
#include "io/gbk_text.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr std::string_view kFirstCLine = "#define eDWL_NIL\t";

}  // namespace

int RunConstants(ConstantSection section, bool raw) {
  ConstantTextPtr buffer(YOT_GetConstant());
  if (!buffer) {
    throw ToolError("out of memory");
  }
  const std::string_view text(buffer.get());
  const std::size_t cStart = text.find(kFirstCLine);
  if (cStart == std::string_view::npos) {
    throw ToolError("the declaration text has no C section");
  }
  std::string_view shown = text;
  switch (section) {
    case ConstantSection::kAll:
      break;
    case ConstantSection::kELanguage:
      shown = text.substr(0, cStart);
      break;
    case ConstantSection::kC:
      shown = text.substr(cStart);
      break;
  }
  if (raw || !WriteGbkToTerminal(stdout, shown)) WriteOut(stdout, shown);
  return kExitOk;
}

}  // namespace yot::cli
