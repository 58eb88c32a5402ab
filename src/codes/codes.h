// The code catalogue as the library uses it: the categories and their tags,
// the arithmetic on codes, and ClassifyLine, which turns the first bytes of a
// protocol line into its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yotsync.h"

namespace yot {

constexpr int kCategoryCount = 21;  // INF (1) .. ORP (21); 0 is no category
constexpr int kBlockSize = 30;

// The three-letter tag of a category (1..21); empty for anything else.
std::string_view CategoryTag(int category) noexcept;

// Every code of the catalogue with its enumerator name, in declaration order.
struct CodeName {
  std::string_view name;
  int value;
};
inline constexpr CodeName kCodeNames[] = {
#define YOT_CODE_NAME_(name, value) {#name, value},
    YOT_CODE_MAP(YOT_CODE_NAME_)
#undef YOT_CODE_NAME_
};
inline constexpr std::size_t kCodeCount = sizeof kCodeNames / sizeof kCodeNames[0];
static_assert(kCodeCount == 145);

// Category and block of a code, with truncating division: -1 gives -1 and 0.
constexpr int CategoryOf(int code) noexcept { return code % kBlockSize; }
constexpr int BlockOf(int code) noexcept { return code / kBlockSize; }

// A data line: a record line (151..171) or a companion line of a LAB, REP or
// ORP record (199..201, 229..231), tested as one unsigned comparison.
constexpr bool IsDataLine(int code) noexcept {
  return static_cast<unsigned>(code - eDAT_INF) <= 88u;  // 151 .. 239
}

// End lines of a category's transfer: 121 .. 149.
constexpr bool IsEndLine(int code) noexcept {
  return static_cast<unsigned>(code - eEND_INF) <= 28u;
}

// The code of a protocol line from its leading tags. Looks at no more than
// the first eight bytes of the `length` available: 0 for a null line or one
// that begins with CR LF, -1 (eDWL_ERR) for anything unrecognised. Stateless;
// callable from any thread.
int ClassifyLine(const char* line, std::size_t length) noexcept;

}  // namespace yot
