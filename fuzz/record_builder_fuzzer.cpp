// Fuzz target: sequences of record builder operations decoded from the input
// (reset to a code, set any field to any bytes, the two PLU rule setters,
// format, the last message), with the builder's invariants checked after
// every step against the regex reference and a snapshot of its fields.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes.h"
#include "fuzz_support.h"
#include "records/record_builder.h"
#include "records/record_layouts.h"
#include "support/regex_reference.h"

namespace {

using yot::FieldKind;
using yot::fuzz::ByteReader;

// The builder's state copied between operations, so that a check can compare the fields before and
// after one call. A type without a layout leaves fields empty; otherwise it has fieldCount + 1
// entries, so a field number is used directly as the index.
struct Snapshot {
  int type = 0;
  std::vector<std::string> fields;  // fields[i] is field i; 0 and 1 unused
};

// Only a positive type is looked up. The checks read a null result as a record without fields, for
// which setters must fail.
const yot::RecordLayout* LayoutOf(int type) { return type > 0 ? yot::FindLayout(type) : nullptr; }

// Reads the state through GetType and GetItemText and copies each text, so the snapshot stays
// usable after later calls change the builder. Taking one is itself a check: the type must be one
// of the two special values or a category whose layout names that same category.
Snapshot Take(yot::RecordBuilder& builder, std::string_view input) {
  Snapshot s;
  s.type = builder.GetType();
  const yot::RecordLayout* layout = LayoutOf(s.type);
  YOT_FUZZ_CHECK(s.type == yot::RecordBuilder::kNoType ||
                     s.type == yot::RecordBuilder::kUnsupported ||
                     (layout != nullptr && layout->category == s.type),
                 input);
  if (layout == nullptr) return s;
  // With a fieldCount of 5 this makes entries 0 to 5, and the loop fills 2 to 5.
  s.fields.resize(static_cast<std::size_t>(layout->fieldCount) + 1);
  for (int i = 2; i <= layout->fieldCount; ++i) {
    const char* text = nullptr;
    YOT_FUZZ_CHECK(builder.GetItemText(i, &text) && text != nullptr, input);
    s.fields[static_cast<std::size_t>(i)] = text;
  }
  return s;
}

// The scaled decimal text the reference makes of a text for a decimal
// field (a work area of 128 cleared bytes, capacity 127), or none.
std::optional<std::string> ReferenceScaled(const char* text) {
  // A null text counts as not convertible and never reaches the reference.
  if (text == nullptr) return std::nullopt;
  // The capacity passed is one less than the array, and a result below 1 means there is no
  // converted text.
  char area[128] = {};
  const int n = yot::test::reference::DecimalToScaledText(text, area, 127);
  if (n < 1) return std::nullopt;
  return std::string(area, static_cast<std::size_t>(n));
}

// Accepts an optional minus, one or more digits, a comma and one or more digits, with nothing
// after them. For "-12,3" the mantissa starts at 1, the comma is at 3, the decimals start at 4 and
// the scan ends at 5, the size, so it passes. "12," fails because no digit follows the comma.
bool IsScaledShape(std::string_view text) {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const std::size_t mantissa = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // The end of the text is tested before text[i] is read, so a text of digits alone is refused
  // without reading past it.
  if (i == mantissa || i == text.size() || text[i] != ',') return false;
  // Steps over the comma and remembers where the decimals start, so the last line can require at
  // least one digit there.
  const std::size_t decimals = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size() && i > decimals;
}

// What every typed record holds whatever was done to it: texts within their
// limits, integers in their normal form and range, decimals as scaled
// decimal text, and each group of text messages within its total.
void CheckFields(const Snapshot& s, std::string_view input) {
  const yot::RecordLayout* layout = LayoutOf(s.type);
  if (layout == nullptr) return;
  // Indexed by message group number; groups 1 to 3 are checked and entry 0 is not.
  std::size_t groupBytes[4] = {};
  for (int i = 2; i <= layout->fieldCount; ++i) {
    const yot::FieldSpec& spec = layout->fields[i];
    const std::string& text = s.fields[static_cast<std::size_t>(i)];
    switch (spec.kind) {
      case FieldKind::kText:
        YOT_FUZZ_CHECK(text.size() <= static_cast<std::size_t>(spec.limit), input);
        YOT_FUZZ_CHECK(text.find_first_of("\t\r\n") == std::string::npos, input);
        break;
      case FieldKind::kInteger: {
        std::int32_t value = 0;
        YOT_FUZZ_CHECK(yot::test::reference::ParseIntegerText(text.c_str(), value) == 1, input);
        // Writing the value back must give the stored text, which rules out other spellings: a
        // stored "007" would fail, since 7 is written as "7". Only an upper limit is tested, so a
        // negative value may pass.
        YOT_FUZZ_CHECK(value <= spec.limit && std::to_string(value) == text, input);
        break;
      }
      case FieldKind::kDecimal:
        YOT_FUZZ_CHECK(IsScaledShape(text), input);
        break;
      case FieldKind::kMessage:
        YOT_FUZZ_CHECK(text.find_first_of("\t\r\n") == std::string::npos, input);
        // For a message, limit is the number of its group, not a byte count; the byte limit
        // applies to the group's sum and is checked after the loop.
        groupBytes[spec.limit] += text.size();
        break;
      case FieldKind::kTag:
        // A tag field may not appear from field 2 on, where this loop starts.
        YOT_FUZZ_CHECK(false, input);
    }
  }
  for (int g = 1; g <= 3; ++g) YOT_FUZZ_CHECK(groupBytes[g] <= yot::kMessageGroups[g].limit, input);
}

// Fields other than [first, last] are as they were.
void CheckOthersUnchanged(const Snapshot& before, const Snapshot& after, int first, int last,
                          std::string_view input) {
  // Equal sizes are established first, because the loop indexes both vectors with the same i.
  YOT_FUZZ_CHECK(before.type == after.type && before.fields.size() == after.fields.size(), input);
  for (std::size_t i = 2; i < after.fields.size(); ++i) {
    // Callers pass 0 and -1 for an empty range: no i is both at least 0 and at most -1, so every
    // field is compared.
    if (static_cast<int>(i) >= first && static_cast<int>(i) <= last) continue;
    YOT_FUZZ_CHECK(before.fields[i] == after.fields[i], input);
  }
}

// A text argument: null now and then, else the text up to its first NUL as
// the host would pass it.
struct TextArgument {
  std::string bytes;
  bool null = false;
  // The pointer refers to bytes, so it is valid only while this object lives and bytes is
  // unchanged.
  const char* get() const { return null ? nullptr : bytes.c_str(); }
};

// Null is chosen when the low five bits of the first byte are all set, which 8 of the 256 byte
// values have. No text is then taken from the input. Past the input's end the byte is 0, so the
// argument is an empty text, not null.
TextArgument ReadText(ByteReader& reader) {
  TextArgument t;
  t.null = (reader.Byte() & 0x1F) == 0x1F;
  if (!t.null) t.bytes = reader.Text();
  // Cuts the text at its first NUL so that bytes.size() agrees with what a callee sees through the
  // pointer: "ab", NUL, "cd" becomes two bytes. The length checks below rely on this.
  t.bytes.resize(std::strlen(t.bytes.c_str()));
  return t;
}

// Works out from the snapshot taken before the call whether SetItem must succeed and what it must
// store, then compares both with the outcome.
void CheckSetItem(const Snapshot& before, const Snapshot& after, int index,
                  const TextArgument& text, bool ok, std::string_view input) {
  const yot::RecordLayout* layout = LayoutOf(before.type);
  // These cases must be settled before the layout and the snapshots are indexed. The call has to
  // fail and leave all fields alone.
  if (layout == nullptr || index < 2 || index > layout->fieldCount) {
    YOT_FUZZ_CHECK(!ok, input);
    CheckOthersUnchanged(before, after, 0, -1, input);
    return;
  }
  CheckOthersUnchanged(before, after, index, index, input);
  const yot::FieldSpec& spec = layout->fields[index];
  const std::string& was = before.fields[static_cast<std::size_t>(index)];
  const std::string& now = after.fields[static_cast<std::size_t>(index)];
  // Staying empty means that the call must be refused, so has_value() doubles as the expected
  // result.
  std::optional<std::string> expected;  // the stored text, when stored
  // A TAB, CR or LF would break the record line: no text holding one is
  // stored, and the field keeps its text.
  const bool breaksLine = !text.null && text.bytes.find_first_of("\t\r\n") != std::string::npos;
  // The line break rule is applied here to texts and messages only; for integers and decimals the
  // reference conversion alone decides.
  const bool textKind = spec.kind == FieldKind::kText || spec.kind == FieldKind::kMessage;
  if (!text.null && !(textKind && breaksLine)) {
    switch (spec.kind) {
      case FieldKind::kText:
        if (text.bytes.size() <= static_cast<std::size_t>(spec.limit)) expected = text.bytes;
        break;
      case FieldKind::kInteger: {
        std::int32_t value = 0;
        if (yot::test::reference::ParseIntegerText(text.get(), value) == 1 && value <= spec.limit)
          expected = std::to_string(value);
        break;
      }
      case FieldKind::kDecimal:
        expected = ReferenceScaled(text.get());
        break;
      case FieldKind::kMessage: {
        // The group's total as it would be after the call: the new text plus the other fields,
        // without this field's old text, which is being replaced. With 30 and 20 bytes in the
        // others and 40 new ones the sum is 90, whatever this field held. A sum equal to the limit
        // still fits.
        std::size_t sum = text.bytes.size();
        const yot::MessageGroup& group = yot::kMessageGroups[spec.limit];
        for (int f = group.firstField; f <= group.lastField; ++f)
          if (f != index) sum += before.fields[static_cast<std::size_t>(f)].size();
        if (sum <= group.limit) expected = text.bytes;
        break;
      }
      case FieldKind::kTag:
        break;
    }
  }
  YOT_FUZZ_CHECK(ok == expected.has_value(), input);
  if (ok) {
    YOT_FUZZ_CHECK(now == *expected, input);
  } else if (spec.kind == FieldKind::kMessage && !text.null && !breaksLine) {
    YOT_FUZZ_CHECK(now.empty(), input);  // a message refused for its length empties its field
  } else {
    // Other refusals, including a null message or one with a line break, keep the old text.
    YOT_FUZZ_CHECK(now == was, input);
  }
}

// Two kinds of failure are told apart. A wrong record type or a lowerKind above 3 must change
// nothing, while for a later failure only the fields outside the discount range are compared, so
// the fields inside it may have changed.
void CheckDiscount(const Snapshot& before, const Snapshot& after, std::uint32_t lowerKind,
                   const TextArgument& lower, std::uint32_t upperKind, const TextArgument& upper,
                   bool ok, std::string_view input) {
  if (before.type != yot::kPluCategory || lowerKind > 3) {
    YOT_FUZZ_CHECK(!ok, input);
    CheckOthersUnchanged(before, after, 0, -1, input);
    return;
  }
  CheckOthersUnchanged(before, after, yot::kDiscountLowerKindField, yot::kDiscountUpperBoundField,
                       input);
  const auto lowerScaled = ReferenceScaled(lower.get());
  const auto upperScaled = ReferenceScaled(upper.get());
  // Both kinds must be at most 3 and both bounds must convert; upperKind is tested here and not
  // above because its failure does not promise an untouched record.
  YOT_FUZZ_CHECK(ok == (lowerScaled && upperKind <= 3 && upperScaled), input);
  if (!ok) return;
  YOT_FUZZ_CHECK(after.fields[yot::kDiscountLowerKindField] == std::to_string(lowerKind), input);
  YOT_FUZZ_CHECK(after.fields[yot::kDiscountUpperKindField] == std::to_string(upperKind), input);
  YOT_FUZZ_CHECK(after.fields[yot::kDiscountLowerBoundField] == *lowerScaled, input);
  YOT_FUZZ_CHECK(after.fields[yot::kDiscountUpperBoundField] == *upperScaled, input);
}

// A bound of an activity rule as stored: a time of day for a time period,
// else a decimal number.
std::optional<std::string> RuleBound(int conditionType, const TextArgument& bound) {
  if (conditionType != 2) return ReferenceScaled(bound.get());
  if (bound.null) return std::nullopt;
  // The reference normalizes its argument in place, so it is given a copy.
  std::string time = bound.bytes;
  if (!yot::test::reference::NormalizeTimeText(time)) return std::nullopt;
  return time + ",0";
}

// Like the discount check: a wrong record type, rule or condition type must leave everything as it
// was, whereas a bad option, bound or value only guarantees the fields outside this rule. Note
// that upper comes before lower in the arguments.
void CheckActivityRule(const Snapshot& before, const Snapshot& after, int rule, int conditionType,
                       int option, const TextArgument& upper, const TextArgument& lower,
                       const TextArgument& value, bool ok, std::string_view input) {
  if (before.type != yot::kPluCategory || rule < 1 || rule > yot::kActivityRuleCount ||
      conditionType < 0 || conditionType > 2) {
    YOT_FUZZ_CHECK(!ok, input);
    CheckOthersUnchanged(before, after, 0, -1, input);
    return;
  }
  // A rule takes five consecutive fields, f to f + 4: condition type, option, lower bound, upper
  // bound and value.
  const int f = yot::kActivityRuleFirstField[rule];
  CheckOthersUnchanged(before, after, f, f + 4, input);
  const auto lowerText = RuleBound(conditionType, lower);
  const auto upperText = RuleBound(conditionType, upper);
  const auto valueText = ReferenceScaled(value.get());
  // The option has an upper limit only, so a negative one such as -4 is accepted and must be
  // stored as "-4".
  YOT_FUZZ_CHECK(ok == (option <= 127 && lowerText && upperText && valueText), input);
  if (!ok) return;
  const auto field = [&after](int i) -> const std::string& {
    return after.fields[static_cast<std::size_t>(i)];
  };
  YOT_FUZZ_CHECK(field(f) == std::to_string(conditionType), input);
  YOT_FUZZ_CHECK(field(f + 1) == std::to_string(option), input);
  YOT_FUZZ_CHECK(field(f + 2) == *lowerText && field(f + 3) == *upperText, input);
  YOT_FUZZ_CHECK(field(f + 4) == *valueText, input);
}

// Rebuilds the line from the snapshot and compares it with what Format returned. The snapshot is
// taken after Format, so line must also survive the reads that made it.
void CheckFormat(yot::RecordBuilder& builder, const Snapshot& s, const char* line,
                 std::string_view input) {
  if (s.type == yot::RecordBuilder::kNoType) {
    YOT_FUZZ_CHECK(line == nullptr, input);
    YOT_FUZZ_CHECK(std::string_view(builder.GetLastError()) == yot::kNullTypeMessage, input);
    return;
  }
  // The line and the last message are one text.
  YOT_FUZZ_CHECK(line != nullptr && line == builder.GetLastError(), input);
  std::string expected;
  std::size_t fieldTabs = 0;
  // A type that is neither kNoType nor positive has no tag and no fields, so its whole line is CR
  // LF.
  if (s.type > 0) {
    expected.append(yot::CategoryTag(s.type)).append("\t");
    for (std::size_t i = 2; i < s.fields.size(); ++i) {
      expected.append(s.fields[i]).append("\t");
      // Tabs inside field texts are counted apart, so the total below can be split into separators
      // and content.
      for (const char c : s.fields[i]) fieldTabs += c == '\t';
    }
  }
  expected.append("\r\n");
  const std::string_view got(line);
  YOT_FUZZ_CHECK(got == expected, input);
  std::size_t tabs = 0;
  for (const char c : got) tabs += c == '\t';
  // One tab follows the tag and one follows each field from 2 on, which makes fields.size() - 1:
  // with fields up to number 5 the size is 6 and there are 5 separators.
  const std::size_t fieldCount = s.type > 0 ? s.fields.size() - 1 : 0;
  YOT_FUZZ_CHECK(tabs == fieldCount + fieldTabs, input);
  // The size is tested first because got.size() - 3 would wrap around for a shorter line.
  if (s.type > 0) YOT_FUZZ_CHECK(got.size() >= 3 && got.substr(got.size() - 3) == "\t\r\n", input);
}

}  // namespace

// Decodes a starting code and then up to 64 operations, each framed by snapshots. An empty input
// still constructs a builder, with code -4 (a byte of 0 less 4), and runs no step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ByteReader reader(data, size);
  yot::RecordBuilder builder(reader.Number());

  // Empty is tested only between steps; an operation whose arguments run past the end gets zero
  // bytes and empty texts.
  for (int step = 0; step < 64 && !reader.Empty(); ++step) {
    const Snapshot before = Take(builder, input);
    // The copy keeps the message's content while held keeps its address. Comparing the two after
    // the call shows whether the text behind the old pointer was altered.
    const std::string messageBefore = builder.GetLastError();
    const char* held = builder.GetLastError();
    bool ok = false;
    bool formats = false;
    // The remainder picks the operation, so a byte of 8 gives case 2, the discount setter.
    switch (reader.Byte() % 6) {
      case 0: {
        const int code = reader.Number();
        ok = builder.ResetType(code);
        const Snapshot after = Take(builder, input);
        // Code 0 is set apart from codes without a layout: both must fail, but the first leaves
        // kNoType and the second kUnsupported.
        const bool supported = code != 0 && yot::FindLayout(yot::CategoryOf(code)) != nullptr;
        YOT_FUZZ_CHECK(ok == supported, input);
        YOT_FUZZ_CHECK(after.type == (ok          ? yot::CategoryOf(code)
                                      : code == 0 ? yot::RecordBuilder::kNoType
                                                  : yot::RecordBuilder::kUnsupported),
                       input);
        // A successful reset must bring each field to its layout default, whatever earlier steps
        // had stored.
        if (ok) {
          const yot::RecordLayout* layout = yot::FindLayout(after.type);
          for (int i = 2; i <= layout->fieldCount; ++i) {
            const yot::FieldText& d = layout->defaults[i];
            YOT_FUZZ_CHECK(
                after.fields[static_cast<std::size_t>(i)] == std::string_view(d.data, d.size),
                input);
          }
        }
        break;
      }
      case 1: {
        // Arguments are read in separate statements because C++ leaves the evaluation order of
        // call arguments open, and the same input must always decode to the same operation.
        const int index = reader.Number();
        const TextArgument text = ReadText(reader);
        ok = builder.SetItem(index, text.get());
        CheckSetItem(before, Take(builder, input), index, text, ok, input);
        break;
      }
      case 2: {
        // The cast turns a negative number into a large one, -1 into 4294967295, so kinds above 3
        // are tried as well.
        const std::uint32_t lowerKind = static_cast<std::uint32_t>(reader.Number());
        const TextArgument lower = ReadText(reader);
        const std::uint32_t upperKind = static_cast<std::uint32_t>(reader.Number());
        const TextArgument upper = ReadText(reader);
        ok = builder.SetDiscountToPLU(lowerKind, lower.get(), upperKind, upper.get());
        CheckDiscount(before, Take(builder, input), lowerKind, lower, upperKind, upper, ok, input);
        break;
      }
      case 3: {
        const int rule = reader.Number();
        const int conditionType = reader.Number();
        const int option = reader.Number();
        const TextArgument upper = ReadText(reader);
        const TextArgument lower = ReadText(reader);
        const TextArgument value = ReadText(reader);
        ok = builder.SetActivityRuleToPLU(rule, conditionType, option, upper.get(), lower.get(),
                                          value.get());
        CheckActivityRule(before, Take(builder, input), rule, conditionType, option, upper, lower,
                          value, ok, input);
        break;
      }
      case 4: {
        // Format replaces the last message with its line or the null type message, so the message
        // checks after the switch do not apply.
        formats = true;
        const char* line = builder.Format();
        CheckFormat(builder, Take(builder, input), line, input);
        break;
      }
      case 5:
        ok = true;  // reading the text changes nothing
        YOT_FUZZ_CHECK(builder.GetLastError() == held, input);
        break;
    }
    // Runs after each kind of step, failed ones included, since a refused call may still have
    // changed fields.
    CheckFields(Take(builder, input), input);
    if (formats) continue;
    if (ok) {
      // Successes leave the last message, and the text last returned, alone.
      YOT_FUZZ_CHECK(std::string_view(builder.GetLastError()) == messageBefore, input);
      // Reads through the old pointer, so a success must neither move nor overwrite the text a
      // caller may still hold.
      YOT_FUZZ_CHECK(std::string_view(held) == messageBefore, input);
    } else {
      // A refused operation must leave some message, but its wording is not compared.
      YOT_FUZZ_CHECK(builder.GetLastError()[0] != '\0', input);
    }
  }
  return 0;
}
