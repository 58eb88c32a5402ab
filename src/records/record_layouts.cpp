// The thirteen record layouts as constant tables, each written as rows of
// field ranges and expanded at compile time into one entry per field number;
// the expansion refuses (fails to compile) a gap, an overlap or a tag that
// is not field 1.
#include "records/record_layouts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "codes/codes.h"

namespace yot {
namespace {

// Turns hand-written rows into the constant tables from which a record builder resets, checks and
// sizes its fields. At compile time Expand makes one FieldSpec per field, LayoutTables derives
// slots and default texts from those, Layout gathers pointers to the three arrays, and
// kLayoutIndex maps a category number to the result. Index f means field f in these arrays, with
// index 0 as a placeholder. At run time FindLayout hands out a pointer into this static data, and
// FieldMeaning describes a field of such a layout in words.
constexpr std::string_view kIntegerDefault = "0";
constexpr std::string_view kDecimalDefault = "0,0";

constexpr std::string_view kEmptyDefault = "";

constexpr FieldSpec Tag() { return {FieldKind::kTag, 0, kEmptyDefault}; }
constexpr FieldSpec Text(std::int32_t maxBytes) {
  return {FieldKind::kText, maxBytes, kEmptyDefault};
}
// The limit is the highest accepted value, and `initial` must be one of the texts in kDefaultPool.
// Integer(99, "3") accepts numbers up to 99 and starts out as 3.
constexpr FieldSpec Integer(std::int32_t maxValue, std::string_view initial = kIntegerDefault) {
  return {FieldKind::kInteger, maxValue, initial};
}
constexpr FieldSpec Decimal(std::string_view initial = kDecimalDefault) {
  return {FieldKind::kDecimal, 0, initial};
}
// Here `limit` carries the group number, not a byte count. Slots replaces it with the byte limit
// the group shares, so a FieldSpec and a FieldSlot hold different limits for the same message
// field.
constexpr FieldSpec Message(std::int32_t group) {
  return {FieldKind::kMessage, group, kEmptyDefault, static_cast<std::uint8_t>(group)};
}

// Both ends are inclusive; a single field has `first` equal to `last`.
struct Row {
  int first;
  int last;
  FieldSpec spec;
};
constexpr Row Field(int number, FieldSpec spec, std::string_view meaning = "") {
  spec.meaning = meaning;
  return {number, number, spec};
}
constexpr Row Fields(int first, int last, FieldSpec spec) { return {first, last, spec}; }

// Rows in field order, covering 1..Count exactly once, into a table indexed
// by field number. A throw here stops the compilation of the table.
template <int Count>
constexpr std::array<FieldSpec, Count + 1> Expand(std::initializer_list<Row> rows) {
  std::array<FieldSpec, Count + 1> table{};
  int next = 1;
  for (const Row& row : rows) {
    // `next` is the first field not covered yet: a row starting above it leaves a gap, one
    // starting below it overlaps. The check against Count comes before the loop that writes, which
    // keeps the index inside the table. In Expand<3>, rows for fields 1, 2 and 3 move `next` to 4,
    // the Count + 1 expected at the end.
    if (row.first != next || row.last < row.first || row.last > Count) throw "rows leave a gap";
    for (int f = row.first; f <= row.last; ++f) table[static_cast<std::size_t>(f)] = row.spec;
    next = row.last + 1;
  }
  if (next != Count + 1) throw "rows stop short of the last field";
  if (table[1].kind != FieldKind::kTag) throw "field 1 is the tag";
  for (int f = 2; f <= Count; ++f) {
    if (table[static_cast<std::size_t>(f)].kind == FieldKind::kTag) throw "only field 1 is a tag";
  }
  return table;
}

// A rule's lower bound is stored before its upper bound, while SetActivityRuleToPLU takes the
// upper bound first. Renumbering the discount, rule or message fields also means changing the
// field constants that PluFieldsAgree compares with this table.
constexpr auto kPlu = Expand<147>({
    Field(1, Tag()),
    Fields(2, 3, Integer(99999999)),
    Field(4, Text(21)),
    Field(5, Integer(99, "3")),
    Fields(6, 8, Decimal()),
    Fields(9, 10, Integer(99)),
    Field(11, Integer(65535)),
    Fields(12, 13, Integer(99)),
    Field(14, Integer(65535)),
    Field(15, Integer(999)),
    Field(16, Text(35)),
    Fields(17, 23, Message(1)),
    Fields(24, 28, Integer(1)),
    Field(29, Integer(999)),
    Field(30, Integer(2359)),
    Field(31, Integer(999)),
    Field(32, Integer(2359)),
    Field(33, Integer(999)),
    Fields(34, 35, Integer(3)),  // discount: the numbers that go with the bounds
    Fields(36, 37, Decimal()),   // discount: lower and upper bound
    // Activity rules 1 to 4: condition type, option, lower, upper, value.
    Field(38, Integer(2)),
    Field(39, Integer(127)),
    Fields(40, 42, Decimal()),
    Field(43, Integer(2)),
    Field(44, Integer(127)),
    Fields(45, 47, Decimal()),
    Field(48, Integer(2)),
    Field(49, Integer(127)),
    Fields(50, 52, Decimal()),
    Field(53, Integer(2)),
    Field(54, Integer(127)),
    Fields(55, 57, Decimal()),
    Field(58, Integer(3)),
    Field(59, Integer(9999)),
    Field(60, Integer(3)),
    Field(61, Decimal()),
    Field(62, Integer(99)),
    Field(63, Integer(499)),
    Fields(64, 65, Decimal()),
    Field(66, Integer(1)),
    Field(67, Integer(9999999)),
    Field(68, Integer(1)),
    Field(69, Integer(9999999)),
    Field(70, Integer(1)),
    Field(71, Integer(9999999)),
    Field(72, Integer(1)),
    Field(73, Integer(9999999)),
    Field(74, Integer(1)),
    Field(75, Integer(9999999)),
    Field(76, Integer(1)),
    Field(77, Decimal()),
    Field(78, Integer(99)),
    Field(79, Decimal()),
    Fields(80, 92, Message(2)),
    // Activity rules 5 and 6.
    Field(93, Integer(2)),
    Field(94, Integer(127)),
    Fields(95, 97, Decimal()),
    Field(98, Integer(2)),
    Field(99, Integer(127)),
    Fields(100, 102, Decimal()),
    Fields(103, 122, Message(3)),
    Field(123, Integer(99)),
    Fields(124, 147, Decimal()),
});

// The operations that fill the discount and the activity rules, and the text
// message groups, rely on these fields having these kinds.
constexpr bool PluFieldsAgree() {
  if (kPlu[kDiscountLowerKindField].limit != 3 || kPlu[kDiscountUpperKindField].limit != 3 ||
      kPlu[kDiscountLowerBoundField].kind != FieldKind::kDecimal ||
      kPlu[kDiscountUpperBoundField].kind != FieldKind::kDecimal)
    return false;
  for (int rule = 1; rule <= kActivityRuleCount; ++rule) {
    const auto f = static_cast<std::size_t>(kActivityRuleFirstField[rule]);
    if (kPlu[f].kind != FieldKind::kInteger || kPlu[f].limit != 2) return false;
    if (kPlu[f + 1].kind != FieldKind::kInteger || kPlu[f + 1].limit != 127) return false;
    // Offsets 2 to 4 from the rule's first field are its two bounds and its value; offsets 0 and 1
    // are the condition type and the option tested above.
    for (std::size_t d = 2; d <= 4; ++d) {
      if (kPlu[f + d].kind != FieldKind::kDecimal) return false;
    }
  }
  for (int group = 1; group <= 3; ++group) {
    for (int f = kMessageGroups[group].firstField; f <= kMessageGroups[group].lastField; ++f) {
      const FieldSpec& spec = kPlu[static_cast<std::size_t>(f)];
      if (spec.kind != FieldKind::kMessage || spec.limit != group) return false;
      // RecordBuilder's byte total per group begins at zero and is adjusted by stores, so a
      // message with a non-empty default would hold bytes that the total does not include.
      if (!spec.defaultText.empty()) return false;
    }
  }
  return true;
}
// Ties the table to the field constants: if one is changed without the other, the build stops
// instead of an operation writing to a field of another kind.
static_assert(PluFieldsAgree());

constexpr auto kTmt = Expand<3>({Field(1, Tag()), Field(2, Integer(24)), Field(3, Text(190))});

constexpr auto kTms =
    Expand<3>({Field(1, Tag()), Field(2, Integer(499)), Field(3, Integer(999999999))});

constexpr auto kScp = Expand<4>(
    {Field(1, Tag()), Field(2, Integer(3)), Field(3, Integer(127)), Field(4, Integer(99999999))});

// Field 5 starts as "1,0" rather than the usual decimal default, so that text needs its own entry
// in kDefaultPool.
constexpr auto kUnt = Expand<5>({Field(1, Tag()), Field(2, Integer(99)), Field(3, Text(41)),
                                 Field(4, Integer(3)), Field(5, Decimal("1,0"))});

constexpr auto kCls =
    Expand<4>({Field(1, Tag()), Field(2, Integer(999)), Field(3, Text(41)), Field(4, Integer(99))});

constexpr auto kSal =
    Expand<4>({Field(1, Tag()), Field(2, Integer(99)), Field(3, Text(41)), Field(4, Text(21))});

// Fields 6 and 7 have the largest limit a signed 32-bit number can hold.
constexpr auto kBar =
    Expand<8>({Field(1, Tag()), Field(2, Integer(99)), Field(3, Text(41)), Field(4, Integer(9)),
               Field(5, Integer(3)), Fields(6, 7, Integer(2147483647)), Field(8, Text(192))});

constexpr auto kLck = Expand<2>({Field(1, Tag()), Field(2, Integer(9))});

constexpr auto kDpt = Expand<3>({Field(1, Tag()), Field(2, Integer(99)), Field(3, Text(41))});

constexpr auto kVip = Expand<15>({
    Field(1, Tag()),
    Fields(2, 5, Integer(999999999)),
    Field(6, Decimal()),
    Field(7, Integer(99)),
    Field(8, Text(40)),
    Field(9, Decimal()),
    Fields(10, 11, Text(1)),
    Field(12, Text(40)),
    Field(13, Text(60)),
    Fields(14, 15, Text(20)),
});

// A date and time: year within the century, month, day, hour, minute, second.
constexpr auto kTim =
    Expand<7>({Field(1, Tag()), Field(2, Integer(99, "21"), "year within the century"),
               Field(3, Integer(12, "8"), "month"), Field(4, Integer(31, "8"), "day"),
               Field(5, Integer(23, "8"), "hour"), Field(6, Integer(59, "8"), "minute"),
               Field(7, Integer(59, "8"), "second")});

constexpr auto kPwt = Expand<4>(
    {Field(1, Tag()), Field(2, Decimal()), Field(3, Integer(99)), Field(4, Integer(999999))});

// The room a stored text of the field can need, its NUL included: two
// integer texts, the longest scaled decimal text the decimal setter accepts,
// the text's limit, the whole group's limit; never less than kMinimumRoom.
constexpr std::uint32_t NeededRoom(const FieldSpec& spec) {
  switch (spec.kind) {
    case FieldKind::kTag:
      return 0;
    case FieldKind::kText:
      return static_cast<std::uint32_t>(spec.limit) + 1;
    case FieldKind::kInteger:
      return kIntegerRoom;
    case FieldKind::kDecimal:
      return kDecimalRoom;
    case FieldKind::kMessage:
      // `limit` is still the group number here and picks the group. Each message gets room for the
      // full group limit because one message may use all of it while the others are empty.
      return kMessageGroups[spec.limit].limit + 1;
  }
  return 0;
}
// The tag is never set, so it takes no slot bytes. Other slots are raised to kMinimumRoom so that
// a fixed copy of that size stays within the slot even for a short text: Text(1) needs only 2
// bytes.
constexpr std::uint32_t Room(const FieldSpec& spec) {
  return spec.kind == FieldKind::kTag ? 0 : std::max(NeededRoom(spec), kMinimumRoom);
}

template <std::size_t Size>
constexpr std::array<FieldSlot, Size> Slots(const std::array<FieldSpec, Size>& fields) {
  std::array<FieldSlot, Size> slots{};
  // Slots are described by offsets, not addresses, so one constant table serves every builder's
  // own buffer. In kTmt the tag takes nothing, field 2 starts at 0 and field 3 starts right after
  // field 2's room.
  std::uint32_t offset = 0;
  for (std::size_t f = 1; f < Size; ++f) {
    const FieldSpec& spec = fields[f];
    // A set checks a text against its limit only; its slot holds that many.
    if (spec.kind == FieldKind::kText && spec.limit < 1) throw "a text field without a limit";
    const std::int32_t limit = spec.kind == FieldKind::kMessage
                                   ? static_cast<std::int32_t>(kMessageGroups[spec.limit].limit)
                                   : spec.limit;
    slots[f] = {spec.kind, spec.group, limit, offset, Room(spec)};
    offset += slots[f].room;
  }
  return slots;
}

template <std::size_t Size>
constexpr std::uint32_t SlotBytes(const std::array<FieldSlot, Size>& slots) {
  return slots[Size - 1].offset + slots[Size - 1].room;
}

// The default texts, each in kMinimumRoom bytes, so that a record line copies
// a default like a stored text: with one copy of that size.
constexpr char kDefaultPool[][kMinimumRoom] = {"", "0", "0,0", "1,0", "3", "8", "21"};

constexpr FieldText PooledDefault(std::string_view text) {
  for (const auto& entry : kDefaultPool) {
    // The view ends at the first NUL, so the padding after a short entry plays no part in the
    // comparison. "0,0" gives a pointer to its padded entry and the length 3.
    if (std::string_view(entry) == text) return {entry, text.size()};
  }
  throw "a default text missing from the pool";
}

template <std::size_t Size>
constexpr std::array<FieldText, Size> Defaults(const std::array<FieldSpec, Size>& fields) {
  std::array<FieldText, Size> defaults{};
  // Starts at index 0, so the placeholder's default text must be in the pool as well.
  for (std::size_t f = 0; f < Size; ++f) defaults[f] = PooledDefault(fields[f].defaultText);
  return defaults;
}

// Each layout's fields, slots and default texts side by side.
template <std::size_t Size>
struct LayoutTables {
  constexpr explicit LayoutTables(const std::array<FieldSpec, Size>& specs)
      : fields(specs), slots(Slots(specs)), defaults(Defaults(specs)) {}
  std::array<FieldSpec, Size> fields;
  std::array<FieldSlot, Size> slots;
  std::array<FieldText, Size> defaults;
};

// These are named constants because RecordLayout keeps bare pointers into them; they have to live
// as long as the program.
constexpr LayoutTables kPluTables(kPlu);
constexpr LayoutTables kTmtTables(kTmt);
constexpr LayoutTables kTmsTables(kTms);
constexpr LayoutTables kScpTables(kScp);
constexpr LayoutTables kUntTables(kUnt);
constexpr LayoutTables kClsTables(kCls);
constexpr LayoutTables kSalTables(kSal);
constexpr LayoutTables kBarTables(kBar);
constexpr LayoutTables kLckTables(kLck);
constexpr LayoutTables kDptTables(kDpt);
constexpr LayoutTables kVipTables(kVip);
constexpr LayoutTables kTimTables(kTim);
constexpr LayoutTables kPwtTables(kPwt);

template <std::size_t Size>
constexpr RecordLayout Layout(int category, const LayoutTables<Size>& tables) {
  // The arrays include the placeholder at index 0, so the field count is one less than Size: 148
  // entries for the PLU make 147 fields.
  return {category,
          static_cast<int>(Size) - 1,
          tables.fields.data(),
          tables.slots.data(),
          SlotBytes(tables.slots),
          tables.defaults.data()};
}

// Each category number must be unique and below kCategoryRange. A repeated number would make the
// later entry replace the earlier one in the index, while one of 30 or more fails to compile.
constexpr RecordLayout kLayouts[] = {
    Layout(2, kPluTables),  Layout(3, kTmtTables),  Layout(4, kTmsTables),  Layout(5, kScpTables),
    Layout(6, kUntTables),  Layout(7, kClsTables),  Layout(8, kSalTables),  Layout(9, kBarTables),
    Layout(10, kLckTables), Layout(13, kDptTables), Layout(15, kVipTables), Layout(16, kTimTables),
    Layout(18, kPwtTables),
};

// Category number (0..29) to its layout: one look-up per reset.
constexpr int kCategoryRange = 30;
constexpr std::array<const RecordLayout*, kCategoryRange> MakeIndex() {
  // Starts with null everywhere, so numbers without a layout, such as 0, 11 or 17, stay null.
  std::array<const RecordLayout*, kCategoryRange> index{};
  for (const RecordLayout& layout : kLayouts)
    index[static_cast<std::size_t>(layout.category)] = &layout;
  return index;
}
constexpr auto kLayoutIndex = MakeIndex();

}  // namespace

const RecordLayout* FindLayout(int category) noexcept {
  // The remainder of a negative code is negative or zero in C++ (-31 % 30 is -1), so a reduced
  // code can still fall below the range. A code of 32 reduces to 2 and finds the PLU layout.
  if (category < 0 || category >= kCategoryRange) return nullptr;
  return kLayoutIndex[static_cast<std::size_t>(category)];
}

namespace {

// The five fields of an activity rule, in order from its first field.
constexpr std::string_view kActivityRuleParts[] = {"condition type", "option", "lower bound",
                                                   "upper bound", "value"};

std::string PluMeaning(int field) {
  switch (field) {
    case kDiscountLowerKindField:
      return "discount: dwLowerBound";
    case kDiscountUpperKindField:
      return "discount: dwUpperBound";
    case kDiscountLowerBoundField:
      return "discount: lower bound, lpszLowerBound";
    case kDiscountUpperBoundField:
      return "discount: upper bound, lpszUpperBound";
    default:
      break;
  }
  for (int rule = 1; rule <= kActivityRuleCount; ++rule) {
    // Fields before the rule give a negative part and fields after it give 5 or more, so only the
    // rule's own five match. With rule 5 starting at field 93, field 95 gives part 2, "lower
    // bound".
    const int part = field - kActivityRuleFirstField[rule];
    if (part >= 0 && part < static_cast<int>(std::size(kActivityRuleParts))) {
      return "activity rule " + std::to_string(rule) + ": " + std::string(kActivityRuleParts[part]);
    }
  }
  return {};
}

// Text messages are numbered from 1 through the groups in order.
std::string MessageMeaning(int group, int field) {
  // Counts the messages in the earlier groups. With group 1 spanning fields 17 to 23 and group 2
  // starting at 80, field 82 becomes 7 + 82 - 80 + 1, text message 10.
  int before = 0;
  for (int g = 1; g < group; ++g)
    before += kMessageGroups[g].lastField - kMessageGroups[g].firstField + 1;
  return "text message " + std::to_string(before + field - kMessageGroups[group].firstField + 1);
}

}  // namespace

std::string FieldMeaning(const RecordLayout& layout, int field) {
  // An empty result stands both for a field outside the record and for one with no description, so
  // callers cannot tell the two apart.
  if (field < 1 || field > layout.fieldCount) return {};
  const FieldSpec& spec = layout.fields[field];
  if (!spec.meaning.empty()) return std::string(spec.meaning);
  if (spec.kind == FieldKind::kMessage) return MessageMeaning(spec.group, field);
  // The order of these tests decides which description wins: one given in the table first, then
  // the message number, then the sort key, and the PLU names last.
  if (field == kSortKeyField && IsKeyedCategory(layout.category))
    return "sort key: a data pack saves the records in its order";
  if (layout.category == kPluCategory) return PluMeaning(field);
  return {};
}

}  // namespace yot
