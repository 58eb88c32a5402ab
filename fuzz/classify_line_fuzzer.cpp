// Fuzz target: the line classifiers. ClassifyLine on any bytes and any
// length, and the upload parser's TAB splitting and classification by
// fields, checked against each other and against their invariants.
#include <cstring>
#include <memory>
#include <string_view>

#include "codes/codes.h"
#include "fuzz_support.h"
#include "records/line_fields.h"

namespace {

using yot::fuzz::Fail;

// Every code a line can be given: commands, data and companion lines, end
// lines, the version line, 0 and -1.
bool IsLineCode(int code) {
  const auto in = [code](int low, int high) { return code >= low && code <= high; };
  return in(-1, 21) || in(61, 82) || in(91, 112) || in(121, 141) || in(151, 171) || in(199, 201) ||
         in(229, 231) || code == 240 || code == 241;
}

// ClassifyLine over exactly `length` bytes of their own allocation, so that
// AddressSanitizer stops any read past them.
int ClassifyExact(const char* line, std::size_t length) {
  const std::unique_ptr<char[]> copy(new char[length]);
  if (length != 0) std::memcpy(copy.get(), line, length);
  return yot::ClassifyLine(copy.get(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string_view input(bytes, size);

  const int code = ClassifyExact(bytes, size);
  YOT_FUZZ_CHECK(IsLineCode(code), input);

  // Every shorter length reads only its own bytes, and at most 8 of them:
  // the result for a length does not depend on any byte beyond it, nor on
  // any byte beyond the eighth.
  for (std::size_t length = 0; length <= size && length <= 9; ++length) {
    const int exact = ClassifyExact(bytes, length);
    YOT_FUZZ_CHECK(IsLineCode(exact), input);
    YOT_FUZZ_CHECK(yot::ClassifyLine(bytes, length) == exact, input);
  }
  if (size > 8) {
    std::unique_ptr<char[]> changed(new char[size]);
    std::memcpy(changed.get(), bytes, size);
    for (std::size_t i = 8; i < size; ++i) changed[i] = static_cast<char>(~changed[i]);
    YOT_FUZZ_CHECK(yot::ClassifyLine(changed.get(), size) == code, input);
    YOT_FUZZ_CHECK(yot::ClassifyLine(bytes, 8) == code, input);
  }

  // TAB splitting: one field per TAB, the bytes between TABs, nothing of the
  // bytes after the last one; a limit keeps the first fields only.
  yot::FieldList fields;
  const int count = yot::SplitTabFields(input, fields);
  std::size_t tabs = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\t') continue;
    YOT_FUZZ_CHECK(tabs < fields.size(), input);
    YOT_FUZZ_CHECK(fields[tabs].data() == bytes + start && fields[tabs].size() == i - start, input);
    ++tabs;
    start = i + 1;
  }
  YOT_FUZZ_CHECK(static_cast<std::size_t>(count) == tabs && fields.size() == tabs, input);

  const int byFields = yot::ClassifyLineFields(fields);
  YOT_FUZZ_CHECK(IsLineCode(byFields), input);

  // The parser splits at most two fields before it classifies: that must
  // give the same code as the whole split.
  yot::FieldList firstTwo;
  const int limited = yot::SplitTabFields(input, firstTwo, 2);
  YOT_FUZZ_CHECK(static_cast<std::size_t>(limited) == (tabs < 2 ? tabs : 2), input);
  for (std::size_t i = 0; i < firstTwo.size(); ++i) YOT_FUZZ_CHECK(firstTwo[i] == fields[i], input);
  YOT_FUZZ_CHECK(yot::ClassifyLineFields(firstTwo) == byFields, input);

  // The two classifiers agree wherever both recognise a line: a code by
  // fields is the code of the line's leading words, and a code of the
  // leading words is the code by fields once the line has the fields it
  // needs (two, or one for a group end line).
  if (byFields != 0 && byFields != -1) YOT_FUZZ_CHECK(code == byFields, input);
  const bool groupEnd = code == 229 || code == 230 || code == 231;
  if (code != 0 && code != -1 && (count >= 2 || groupEnd)) YOT_FUZZ_CHECK(byFields == code, input);
  return 0;
}
