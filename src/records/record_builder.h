// RecordBuilder, the record builder behind a VAKData handle: one record of one
// data category as a list of field texts, each value validated as it is set,
// formatted as one record line (every field followed by TAB, then CR LF).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/handle_object.h"
#include "records/record_layouts.h"

namespace yot {

// Set by a reset to code 0 and by every operation on a builder with no type;
// the data pack gives the same answer for such a record.
inline constexpr std::string_view kNullTypeMessage =
    "The data type is NULL. You need to reset the data type before operating";

class RecordBuilder final : public HandleObject {
 public:
  // The category states besides a supported category number.
  static constexpr int kNoType = 0;
  static constexpr int kUnsupported = -1;

  // A builder reset to code % 30; an unsupported or zero category leaves its
  // message in the result text, as a reset would.
  explicit RecordBuilder(int code);
  // Field texts point into the builder's own buffers.
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // Drops every field and fills in the defaults of the category code % 30.
  // False for code 0 (no type) and for an unsupported category.
  bool ResetType(int code);
  // Validates `text` by the kind of field `index` and stores it: the one way
  // a field is set, also for the PLU operations. False with a message when
  // the builder has no layout, the index is 1 or beyond the record, or the
  // value is refused. Defined below, inline: the exported entry goes
  // straight on to the setter of the field's kind.
  bool SetItem(int index, const char* text);
  // SetItem as the exported entry's 1 or 0. It throws nothing (a message
  // that cannot be stored for want of memory leaves the result text empty),
  // so the entry needs no guard and each setter ends the entry's call.
  int SetItemResult(int index, const char* text) noexcept;
  // The record line, rebuilt in the result text; null while no type is set.
  const char* Format();
  // The result text: the last message or the last formatted line.
  const char* GetLastError() const noexcept;
  int GetType() const;
  // Field `index`'s text (valid until that field changes or the builder is
  // reset); false for a null `text`, index below 2 or beyond the record.
  bool GetItemText(int index, const char** text);
  // As GetItemText, into `out`, which reads "0" when there is no such field.
  bool CopyItemText(int index, std::string& out);

  // The PLU discount: fields 34 to 37, written in turn; a failing step
  // keeps what the steps before it stored.
  bool SetDiscountToPLU(std::uint32_t lowerKind, const char* lowerBound, std::uint32_t upperKind,
                        const char* upperBound);
  // One PLU activity rule (1..6): condition type, option, bounds, value.
  bool SetActivityRuleToPLU(int ruleIndex, int conditionType, int ruleOption,
                            const char* upperBound, const char* lowerBound, const char* ruleValue);

 private:
  // A reset to no type or to an unsupported category: no fields, no layout,
  // `state` as the category, false with `message`.
  bool DropLayout(int state, std::string_view message);
  // The failures leave their message (with a number and a tail after it)
  // in the result text and are false; one that cannot get the memory for its
  // message leaves the text empty.
  bool Fail(std::string_view message, std::string_view number = {},
            std::string_view tail = {}) noexcept;
  // The message of a whole number above the field's limit.
  bool FailRange(std::int32_t maxValue) noexcept;
  // The message of a text beyond its limit.
  bool FailTextTooLong(std::uint32_t maxBytes) noexcept;
  // The message of a text message beyond its group's limit by `excess`
  // bytes; the field is left empty.
  bool FailMessageGroup(FieldText& field, const FieldSlot& entry, std::uint64_t excess) noexcept;
  // The message of a text holding `byte`, a TAB, CR or LF; the field stays.
  bool FailBreakingByte(const FieldText& field, char byte) noexcept;
  // SetItem's message for an index that names no settable field.
  int RefuseIndex(int index) noexcept;
  // SetItem's setters, one per field kind, for a field of that kind.
  int SetTextField(FieldText& field, const FieldSlot& entry, const char* text) noexcept;
  int SetIntegerField(FieldText& field, const FieldSlot& entry, const char* text) noexcept;
  int SetDecimalField(FieldText& field, const FieldSlot& entry, const char* text) noexcept;
  int SetMessageField(FieldText& field, const FieldSlot& entry, const char* text) noexcept;
  // SetDecimalField for a text of another shape than the usual one.
  int SetDecimalFieldAnyShape(FieldText& field, char* slot, const char* text) noexcept;

  // A field's text: a default of the layout (constant) or the bytes in the
  // field's slot; NUL-terminated either way. A reset only points every field
  // at its default, and a stored value is copied into the field's slot, so
  // refilling a builder allocates nothing.
  std::vector<FieldText> fields_;  // fields[0] is field 1, the tag
  // The bytes the text messages of each group (1..3) hold together, kept up
  // to date by every store, so a message is checked without a sum.
  std::size_t groupBytes_[4] = {};
  std::unique_ptr<char[]> slots_;  // the layout's slots, one after the other
  std::size_t slotsSize_ = 0;
  std::string resultText_;
  int category_ = kNoType;
  const RecordLayout* layout_ = nullptr;
  // The layout's slot entries and its number of settable fields (0 without
  // a layout), kept at hand for SetItem.
  const FieldSlot* slotTable_ = nullptr;
  unsigned settableFields_ = 0;
};

inline bool RecordBuilder::SetItem(int index, const char* text) {
  return SetItemResult(index, text) != 0;
}

inline int RecordBuilder::SetItemResult(int index, const char* text) noexcept {
  // Fields 2 .. fieldCount in one unsigned comparison; without a layout
  // there are none.
  if (static_cast<unsigned>(index) - 2u >= settableFields_) return RefuseIndex(index);
  const auto f = static_cast<std::size_t>(index);
  const FieldSlot& entry = slotTable_[f];
  FieldText& field = fields_[f - 1];
  // One setter per kind, each for a field known to be of its kind.
  switch (entry.kind) {
    case FieldKind::kText:
      return SetTextField(field, entry, text);
    case FieldKind::kInteger:
      return SetIntegerField(field, entry, text);
    case FieldKind::kDecimal:
      return SetDecimalField(field, entry, text);
    case FieldKind::kMessage:
      return SetMessageField(field, entry, text);
    case FieldKind::kTag:
      break;
  }
  return RefuseIndex(1);  // only field 1 is the tag
}

}  // namespace yot
