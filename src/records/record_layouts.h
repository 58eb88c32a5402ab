// The record layouts of the categories the record builder supports: per
// category the number of fields and, per field number, the field's kind,
// limit, text after a reset and, where the library fixes one, its meaning.
// Constant tables, shared by every builder (and listed by the tool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yot {

enum class FieldKind : std::uint8_t {
  kTag,      // field 1, written by a reset, never set by the host
  kText,     // any bytes, at most `limit` of them
  kInteger,  // a whole number, at most `limit`, no lower bound
  kDecimal,  // a decimal number, stored as scaled decimal text
  kMessage,  // a text message; `limit` is the number of its group (1..3)
};

struct FieldSpec {
  FieldKind kind = FieldKind::kTag;
  std::int32_t limit = 0;
  std::string_view defaultText = "";  // a literal: NUL-terminated
  std::uint8_t group = 0;             // a text message's group, else 0
  std::string_view meaning = "";      // what the field holds, where its row says (see FieldMeaning)
};

// Every stored text of a field has room for this many bytes at least, so a
// whole number's text (at most 11 bytes and its NUL) is written straight into
// any field's slot, and a text of up to this many bytes is copied with one
// fixed-size copy.
inline constexpr std::uint32_t kMinimumRoom = 16;

// The room of a whole-number field's slot: two halves of kMinimumRoom bytes,
// each with room for the longest integer text ("-2147483648") and its NUL,
// so that a set writes its text into the half the field's text is not in,
// as it reads the value.
inline constexpr std::uint32_t kIntegerRoom = 2 * kMinimumRoom;

// The room of a decimal field's slot: the longest scaled decimal text the
// builder accepts and its NUL.
inline constexpr std::uint32_t kDecimalRoom = 128;

// The PLU record's text messages come in three groups of consecutive fields;
// the texts of one group together hold at most `limit` bytes.
struct MessageGroup {
  int firstField;
  int lastField;
  std::uint32_t limit;
};
inline constexpr MessageGroup kMessageGroups[] = {
    {0, 0, 0},        // groups count from 1
    {17, 23, 706},    // text messages 1 to 7
    {80, 92, 666},    // text messages 8 to 20
    {103, 122, 666},  // text messages 21 to 40
};

// A field's text as a builder holds it: NUL-terminated bytes and their count.
struct FieldText {
  const char* data;
  std::size_t size;
};

// What setting one field needs, in one entry: its kind and limit (for a
// text message, the byte limit of its group), its group, and where its
// stored text goes in a builder's slot buffer: bytes offset .. offset +
// room - 1, room for the longest text its kind and limit allow and a NUL.
struct FieldSlot {
  FieldKind kind;
  std::uint8_t group;
  std::int32_t limit;
  std::uint32_t offset;
  std::uint32_t room;
};

struct RecordLayout {
  int category;
  int fieldCount;
  // Indexed by field number: fields[1] is the tag, fields[fieldCount] the
  // last field; fields[0] is unused.
  const FieldSpec* fields;
  // Indexed by field number as `fields`; slots[1], the tag's, has no room.
  const FieldSlot* slots;
  // The bytes of a builder's slot buffer: the slots one after the other.
  std::uint32_t slotBytes;
  // The texts after a reset, indexed by field number, each with at least
  // kMinimumRoom readable bytes; text messages start empty. defaults[1] is
  // empty: the tag comes from the code catalogue.
  const FieldText* defaults;
};

// The layout of a category (code % 30), or null when the builder does not
// support it (INF, LOG, RLK, FID, WUT, LAB, REP, ORP, 0, 22..29, negatives).
const RecordLayout* FindLayout(int category) noexcept;

// The PLU fields the discount and activity-rule operations fill.
inline constexpr int kPluCategory = 2;
inline constexpr int kDiscountLowerKindField = 34;
inline constexpr int kDiscountUpperKindField = 35;
inline constexpr int kDiscountLowerBoundField = 36;
inline constexpr int kDiscountUpperBoundField = 37;
// First field of activity rules 1..6 (index 0 unused): condition type,
// option, lower bound, upper bound, value follow one another from there.
inline constexpr int kActivityRuleFirstField[] = {0, 38, 43, 48, 53, 93, 98};
inline constexpr int kActivityRuleCount = 6;

// INF records have no builder layout; the upload parser converts these
// fields of theirs as whole numbers and takes the others as they are.
inline constexpr int kInfCategory = 1;
inline constexpr int kInfWholeNumberFields[] = {4, 6, 7};

// The meaning the library gives field `field` of a layout: the data pack's
// sort key, a text message by its number, the discount's and the activity
// rules' parts, or what the layout's row says (a date and time part); empty
// for a field known by its number only.
std::string FieldMeaning(const RecordLayout& layout, int field);

}  // namespace yot
