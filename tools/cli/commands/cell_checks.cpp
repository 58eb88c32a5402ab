// The notices on cells, from the record layouts: the field's kind, limit
// and default.
#include "commands/cell_checks.h"

#include "records/record_layouts.h"

namespace yot::cli {
namespace {

constexpr const char* kEmpty = ": the cell is empty: the field takes its default ";
constexpr const char* kNegative = " is negative, where the field's numbers run from 0 to ";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A default as a sheet would write it: a decimal's scaled text "125,1" as
// 12.5, a text in quotes.
std::string ShownDefault(const FieldSpec& spec) {
  const std::string_view text = spec.defaultText;
  if (spec.kind == FieldKind::kText || spec.kind == FieldKind::kMessage) {
    return "\"" + std::string(text) + "\"";
  }
  const std::size_t comma = text.find(',');
  if (spec.kind != FieldKind::kDecimal || comma == std::string_view::npos) return std::string(text);
  std::string digits(text.substr(0, comma));
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  std::size_t scale = 0;
  for (const char c : text.substr(comma + 1))
    scale = scale * 10 + static_cast<std::size_t>(c - '0');
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, ".");
  }
  return (negative ? "-" : "") + digits;
}

}  // namespace

CellNotice NoticeOfCell(int category, int field, std::string_view cell) {
  const RecordLayout* layout = FindLayout(category);
  if (layout == nullptr || field < 2 || field > layout->fieldCount) return {};
  const FieldSpec& spec = layout->fields[field];
  const std::string name = "field " + std::to_string(field);
  const bool number = spec.kind == FieldKind::kInteger || spec.kind == FieldKind::kDecimal;
  const std::string_view value = number ? Trimmed(cell) : cell;
  // An empty text that stays empty hides nothing; a number the sheet does
  // not show (an empty price stored as 0.00) does.
  if (value.empty() && (number || !spec.defaultText.empty())) {
    return {CellNoticeKind::kEmpty, name + kEmpty + ShownDefault(spec)};
  }
  if (spec.kind == FieldKind::kInteger && spec.limit > 0 && value.front() == '-' &&
      value.find_first_not_of("-0") != std::string_view::npos) {
    return {CellNoticeKind::kNegative,
            name + ": " + std::string(value) + kNegative + std::to_string(spec.limit)};
  }
  return {};
}

}  // namespace yot::cli
