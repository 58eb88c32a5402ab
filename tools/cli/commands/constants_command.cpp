// yotsync constants: the library's declaration text, whole or one section:
// the E-language declarations, or the C definitions and enumeration that
// follow them (the C part starts with the definition of eDWL_NIL).
#include <cstdio>
#include <memory>
#include <string_view>

#include "commands/commands.h"
#include "handles.h"
#include "io/tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr std::string_view kFirstCLine = "#define eDWL_NIL\t";

}  // namespace

int RunConstants(ConstantSection section) {
  ConstantTextPtr buffer(YOT_GetConstant());
  if (!buffer) {
    throw ToolError("out of memory");
  }
  const std::string_view text(buffer.get());
  const std::size_t cStart = text.find(kFirstCLine);
  if (cStart == std::string_view::npos) {
    throw ToolError("the declaration text has no C section");
  }
  switch (section) {
    case ConstantSection::kAll:
      WriteOut(stdout, text);
      break;
    case ConstantSection::kELanguage:
      WriteOut(stdout, text.substr(0, cStart));
      break;
    case ConstantSection::kC:
      WriteOut(stdout, text.substr(cStart));
      break;
  }
  return kExitOk;
}

}  // namespace yot::cli
