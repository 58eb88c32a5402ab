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

// The command codes of an exchange: download (1..21), upload (61..81) and
// clear (91..111) of one category.
constexpr bool IsDownloadCommand(int code) noexcept { return code >= eDWL_INF && code <= eDWL_ORP; }
constexpr bool IsUploadCommand(int code) noexcept { return code >= eUPL_INF && code <= eUPL_ORP; }
constexpr bool IsClearCommand(int code) noexcept { return code >= eCLR_INF && code <= eCLR_ORP; }

// LAB, REP and ORP, the categories from this one on, have records of several
// lines: a head line, companion lines (block 6) and a closing line (block 7).
constexpr int kFirstMultiLineCategory = eDWL_LAB;
constexpr bool IsMultiLineCategory(int category) noexcept {
  return category >= kFirstMultiLineCategory && category <= kCategoryCount;
}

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
