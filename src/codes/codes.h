// The code catalogue as the library uses it: the categories and their tags,
// the arithmetic on codes, the keyed categories and their sort key, and
// ClassifyLine, which turns the first bytes of a protocol line into its code.
// The tool and the simulator take these facts from here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yotsync.h"

namespace yot {

// The line limit of the header (YOT_LINE_LIMIT) as a string literal, for the
// messages that name it.
#define YOT_LINE_LIMIT_TEXT_(limit) #limit
#define YOT_LINE_LIMIT_TEXT_OF_(limit) YOT_LINE_LIMIT_TEXT_(limit)
#define YOT_LINE_LIMIT_TEXT YOT_LINE_LIMIT_TEXT_OF_(YOT_LINE_LIMIT)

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

// The command code that downloads, uploads or clears category `category`
// (1..21), and the code of the end line of its transfer.
constexpr int DownloadCommandOf(int category) noexcept { return eDWL_NIL + category; }
constexpr int UploadCommandOf(int category) noexcept { return eUPL_NIL + category; }
constexpr int ClearCommandOf(int category) noexcept { return eCLR_NIL + category; }
constexpr int EndLineOf(int category) noexcept { return eEND_NIL + category; }

// The keyed categories, INF up to LCK: a download data file holds their
// records in the order of their sort key, the leading number of field 2, and
// a device keeps one record per key. The later categories have no key: their
// records keep the order in which they come.
inline constexpr int kLastKeyedCategory = eDWL_LCK;
inline constexpr int kSortKeyField = 2;
constexpr bool IsKeyedCategory(int category) noexcept {
  return category >= 1 && category <= kLastKeyedCategory;
}

// The sort key of a record from `text`, the text of its field 2: white space (space,
// TAB, LF, VT, FF, CR) skipped, an optional sign, the decimal digits up to the
// first other byte; 0 without digits. Digits beyond the 32-bit range saturate
// at its ends.
std::int32_t SortKey(std::string_view text) noexcept;
// The sort key of a record line: SortKey of its field 2, the bytes from the
// first TAB to the next TAB or the line's end; 0 for a line without a TAB.
std::int32_t SortKeyOfLine(std::string_view line) noexcept;

// LAB, REP and ORP, the categories from this one on, have records of several
// lines: a head line, companion lines (block 6) and a closing line (block 7).
constexpr int kFirstMultiLineCategory = eDWL_LAB;
constexpr bool IsMultiLineCategory(int category) noexcept {
  return category >= kFirstMultiLineCategory && category <= kCategoryCount;
}

// The lines of the record of a multi-line category, by tag and line code:
// one head line (the category's data line), companion lines, one end line.
struct LineGroup {
  int category;
  std::string_view headTag;
  std::string_view companionTag;
  std::string_view endTag;
  int companionCode;
  int endCode;
};
inline constexpr LineGroup kLineGroups[] = {
    {eDWL_LAB, "LAB", "LAS", "LAE", eDAT_LAS, eDAT_LAE},
    {eDWL_REP, "REP", "RES", "REE", eDAT_RES, eDAT_REE},
    {eDWL_ORP, "ORP", "ORS", "ORE", eDAT_ORS, eDAT_ORE},
};
static_assert(static_cast<int>(sizeof kLineGroups / sizeof kLineGroups[0]) ==
              kCategoryCount - kFirstMultiLineCategory + 1);

// The line group of `category`, or null for a category of one-line records.
constexpr const LineGroup* LineGroupOf(int category) noexcept {
  return IsMultiLineCategory(category) ? &kLineGroups[category - kFirstMultiLineCategory] : nullptr;
}

// The end line of a LAB, REP or ORP record (LAE, REE, ORE).
constexpr bool IsGroupEndLine(int code) noexcept {
  return code == eDAT_LAE || code == eDAT_REE || code == eDAT_ORE;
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
