// yotsync categories and yotsync fields: what the library does with each
// category (a record it builds, the fields its upload parser converts, the
// groups of lines it joins into one record) and the fields of a record
// layout, read from the library's own layout tables and code catalogue.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "commands/commands.h"
#include "io/tool_support.h"
#include "records/record_layouts.h"

namespace yot::cli {
namespace {

constexpr const char* kNoLayout = " has no record layout: the library builds no ";
constexpr const char* kCategoriesFooter =
    "\nbuild: the fields of the record `yotsync build` makes (see `yotsync fields TAG`).\n"
    "parse: what `yotsync parse` and the upload parser convert; other fields stay as sent.\n"
    "groups: lines the upload parser joins into one record with sub-items.\n"
    "download, upload and clear take every tag.\n";
constexpr const char* kFieldsFooter =
    "\nlimit: the most bytes of a text, the largest whole number (no lower bound), the most\n"
    "bytes of a text message group together. A decimal is given as 12.50 and stored as\n"
    "scaled decimal text (125,1). The CSV file for `yotsync build` names these field numbers\n"
    "in its header row; field 1 is written by the library.\n";
constexpr const char* kPluFooter =
    "VAKData_SetDiscountToPLU fills the discount, VAKData_SetActivityRuleToPLU an activity rule.\n";

std::string BuildText(const RecordLayout* layout) {
  return layout != nullptr ? std::to_string(layout->fieldCount) + " fields" : "-";
}

std::string ParseText(int category, const RecordLayout* layout) {
  if (category == kInfCategory) {
    std::string fields;
    for (const int field : kInfWholeNumberFields)
      fields += (fields.empty() ? "" : ", ") + std::to_string(field);
    return "fields " + fields + " as whole numbers";
  }
  bool integers = false;
  bool decimals = false;
  for (int f = 2; layout != nullptr && f <= layout->fieldCount; ++f) {
    integers = integers || layout->fields[f].kind == FieldKind::kInteger;
    decimals = decimals || layout->fields[f].kind == FieldKind::kDecimal;
  }
  if (integers && decimals) return "its integer and decimal fields";
  if (integers) return "its integer fields";
  if (decimals) return "its decimal fields";
  return "fields as sent";
}

std::string GroupsText(int category) {
  const LineGroup* group = LineGroupOf(category);
  if (group == nullptr) return "-";
  return std::string(group->headTag) + " line, " + std::string(group->companionTag) + " lines, " +
         std::string(group->endTag) + " line";
}

// Rows of columns, each column padded to its widest cell, the last one not.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string_view KindText(FieldKind kind) {
  switch (kind) {
    case FieldKind::kTag:
      return "tag";
    case FieldKind::kText:
      return "text";
    case FieldKind::kInteger:
      return "integer";
    case FieldKind::kDecimal:
      return "decimal";
    case FieldKind::kMessage:
      return "message";
  }
  return "?";
}

std::string LimitText(const FieldSpec& spec) {
  switch (spec.kind) {
    case FieldKind::kText:
    case FieldKind::kInteger:
      return std::to_string(spec.limit);
    case FieldKind::kMessage:
      return std::to_string(kMessageGroups[spec.group].limit);
    case FieldKind::kTag:
    case FieldKind::kDecimal:
      break;
  }
  return "-";
}

std::string MeaningText(const RecordLayout& layout, int field) {
  const FieldSpec& spec = layout.fields[field];
  if (spec.kind == FieldKind::kTag) return "the category tag, written by the library";
  std::string meaning = FieldMeaning(layout, field);
  if (spec.kind == FieldKind::kMessage) {
    const MessageGroup& group = kMessageGroups[spec.group];
    meaning += ", group " + std::to_string(spec.group) + " (fields " +
               std::to_string(group.firstField) + " to " + std::to_string(group.lastField) +
               " together)";
  }
  return meaning;
}

}  // namespace

int RunCategories() {
  std::vector<std::vector<std::string>> rows = {{"tag", "category", "build", "parse", "groups"}};
  for (int category = 1; category <= kCategoryCount; ++category) {
    const RecordLayout* layout = FindLayout(category);
    rows.push_back({std::string(CategoryTag(category)), std::to_string(category), BuildText(layout),
                    ParseText(category, layout), GroupsText(category)});
  }
  WriteOut(stdout, Table(rows) + kCategoriesFooter);
  return kExitOk;
}

int RunFields(const std::string& tag) {
  const int category = CategoryOfTag(tag);
  const RecordLayout* layout = FindLayout(category);
  const std::string name(CategoryTag(category));
  if (layout == nullptr) throw ToolError(name + kNoLayout + name + " records (yotsync categories)");
  std::vector<std::vector<std::string>> rows = {{"field", "kind", "limit", "default", "meaning"}};
  for (int f = 1; f <= layout->fieldCount; ++f) {
    const FieldSpec& spec = layout->fields[f];
    const std::string_view text = spec.kind == FieldKind::kTag ? name : spec.defaultText;
    rows.push_back({std::to_string(f), std::string(KindText(spec.kind)), LimitText(spec),
                    "\"" + std::string(text) + "\"", MeaningText(*layout, f)});
  }
  WriteOut(stdout, name + ": " + std::to_string(layout->fieldCount) + " fields\n" + Table(rows) +
                       kFieldsFooter + (category == kPluCategory ? kPluFooter : ""));
  return kExitOk;
}

}  // namespace yot::cli
