// Fuzz target: the tool's text conversions on arbitrary bytes. GBK read as
// UTF-8 is always valid UTF-8 and loses nothing (a text without escapes goes
// back to the same bytes); UTF-8 converted to GBK comes back as the same
// UTF-8; the checks and decoders fed in two pieces, cut where the input's
// first byte says, give what the whole text gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "io/gbk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace yot::cli;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);

  std::size_t escaped = 0;
  const std::string utf8 = GbkToUtf8(input, &escaped);
  YOT_FUZZ_CHECK(IsUtf8(utf8), input);
  YOT_FUZZ_CHECK(IsUtf8(TextAsUtf8(input)), input);
  if (escaped == 0) {
    const GbkConversion back = Utf8ToGbk(utf8);
    YOT_FUZZ_CHECK(back.fault == GbkFault::kNone && back.gbk == input, input);
  }

  const GbkConversion gbk = Utf8ToGbk(input);
  if (gbk.fault == GbkFault::kNone) {
    std::size_t none = 0;
    YOT_FUZZ_CHECK(GbkToUtf8(gbk.gbk, &none) == input && none == 0, input);
  } else {
    YOT_FUZZ_CHECK(gbk.gbk.empty() && !gbk.character.empty(), input);
    YOT_FUZZ_CHECK(input.substr(gbk.offset, gbk.character.size()) == gbk.character, input);
    // A character without a GBK form may come before bytes that are no UTF-8.
    YOT_FUZZ_CHECK(gbk.fault != GbkFault::kNotUtf8 || !IsUtf8(input), input);
    YOT_FUZZ_CHECK(!IsUtf8(input) || gbk.fault == GbkFault::kNoGbkForm, input);
  }

  Utf8Check check;
  check.Feed(input.substr(0, cut));
  check.Feed(input.substr(cut));
  YOT_FUZZ_CHECK(check.End() == IsUtf8(input), input);

  for (const bool bigEndian : {false, true}) {
    Utf16Decoder whole(bigEndian);
    std::string one;
    const bool wholeOk = whole.Feed(input, one) && whole.End();
    Utf16Decoder pieces(bigEndian);
    std::string two;
    bool piecesOk = pieces.Feed(input.substr(0, cut), two);
    piecesOk = piecesOk && pieces.Feed(input.substr(cut), two) && pieces.End();
    YOT_FUZZ_CHECK(wholeOk == piecesOk, input);
    if (wholeOk) YOT_FUZZ_CHECK(one == two && IsUtf8(one), input);
  }
  return 0;
}
