// The cells of a build's CSV that are worth a word although the record
// takes them: an empty cell in a column the header names where the field
// then holds a default the sheet does not show (an empty price 0.00; an
// empty text whose default is empty hides nothing) and
// a negative number in an integer field whose limit is positive (an item
// number of -5). build warns about each, naming row and field, and refuses
// them with --strict.
#pragma once

#include <string>
#include <string_view>

namespace yot::cli {

enum class CellNoticeKind { kNone, kEmpty, kNegative };

struct CellNotice {
  CellNoticeKind kind = CellNoticeKind::kNone;
  std::string text;  // "field 6: the cell is empty: the field takes its default 0"
};

// What `cell` (the CSV's bytes) of `field` of `category`'s layout is worth
// saying; kNone for a cell with a value of its own.
CellNotice NoticeOfCell(int category, int field, std::string_view cell);

}  // namespace yot::cli
