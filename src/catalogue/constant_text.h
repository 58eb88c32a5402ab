// The code catalogue as ready-made declaration text for host programmers:
// E-language constants, C #define lines and a C enumeration, in that order.
#pragma once

#include <string>

namespace yot {

// The whole declaration text (8066 bytes, CR LF line ends, two GBK words).
// The same bytes on every call.
std::string ConstantText();

}  // namespace yot
