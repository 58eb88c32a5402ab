// Checks and conversions of field values given as text: whole numbers,
// decimals, times of day, and the protocol's scaled decimal text ("125,1" is
// 12.5: the digits without the point, a comma, the number of decimals).
// Every function is pure, keeps no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yot {

// What a check of a value's text found: kTextOk (1), kTextMissing (0, a
// null text), kTextTooSmall (-1, a destination too small), kTextBadForm (-2,
// a text of the wrong form). The conversions that write a text return its
// length (> 0) instead of kTextOk, as an int.
enum TextResult : int {
  kTextOk = 1,
  kTextMissing = 0,
  kTextTooSmall = -1,
  kTextBadForm = -2,
};

// A time of day: spaces, leading zeros, HMM or HHMM (00:00 .. 23:59), an
// optional point with zeros only, spaces. On success `text` becomes the bare
// time number ("0930" -> "930") and the result is true; else it is unchanged.
bool NormalizeTimeText(std::string& text);

// A whole number: optional sign, digits, nothing else (the empty text is 0).
// kTextOk and `value` set; kTextBadForm for another form or a value outside
// the 32-bit signed range; kTextMissing for a null text. `value` is set on
// success only.
inline TextResult ParseIntegerText(const char* text, std::int32_t& value);

// The longest text of a 32-bit whole number ("-2147483648"), without NUL.
constexpr int kIntegerTextRoom = 11;

// The same form rewritten in place as its integer text ("-007" -> "-7",
// "-000" -> "-0", "" -> "0"): kTextOk, or kTextBadForm with `text`
// unchanged.
TextResult NormalizeIntegerText(std::string& text);

// The same, written to `out` (room for text.size() + 1 bytes; no NUL; `out`
// may be where `text` starts): the integer text's length, or -2 with nothing
// written.
int NormalizeIntegerText(std::string_view text, char* out);

// A decimal number ("-007.50", "12", ".5") as scaled decimal text ("-75,1").
// Returns the text's length n and copies exactly n bytes (no NUL) into
// `buffer` when it is not null and `capacity` >= n; -1 when the capacity is
// smaller (buffer untouched); -2 when the text is no decimal number; 0 for
// a null text. `capacity` is unsigned: a negative int passed in is large.
// `buffer` may be where `text` starts.
inline int DecimalToScaledText(const char* text, char* buffer, unsigned capacity);

// Scaled decimal text ("  -125 , 1 ") to its value: the mantissa through
// single precision, then divided by 10^decimals in double. kTextOk and
// `value` set, or kTextBadForm with `value` untouched (also for a mantissa
// beyond the single-precision range).
TextResult ScaledTextToDouble(std::string_view text, double& value);

// Scaled decimal text of an uploaded field ("345,2") rewritten in place as
// ordinary decimal text with that many decimals ("3.45"): kTextOk, or
// kTextBadForm with `text` unchanged.
TextResult ScaledTextToDecimal(std::string& text);

// The same, written to `out` (room for kWorkArea bytes; no NUL): the decimal
// text's length, or -2 with nothing written.
inline int ScaledTextToDecimal(std::string_view text, char* out);

// The exact value of scaled decimal text of an uploaded field ("123456789,2"
// is "1234567.89"), written in the form ScaledTextToDecimal writes (the same
// sign, leading zero and decimals) but from the digits themselves, with no
// single-precision step: where the two differ, the field reads back as
// another number than the one it holds. kTextOk and `out` set, or
// kTextBadForm with `out` untouched for a text ScaledTextToDecimal refuses.
TextResult ScaledTextToExactDecimal(std::string_view text, std::string& out);

// Whether scaled decimal text certainly reads back as its own digits: a
// mantissa of at most seven digits (leading zeros aside) lies below 2^24,
// which single precision holds exactly. False says nothing: ask
// ScaledTextToExactDecimal.
bool ScaledTextReadsBackExactly(std::string_view text) noexcept;

// The same for a text whose first 16 bytes from its start can be read (the
// text and what follows it), written to an `out` apart from those bytes:
// the common shapes are converted with fixed-size copies.
inline int ScaledTextToDecimalPadded(std::string_view text, char* out);

// The exported number conversions, behind ConVert_StringToDouble and
// ConVert_DoubleToString.

// Every formatted number is written into a cleared work area of this size,
// so it has at most kWorkArea - 1 characters.
constexpr int kWorkArea = 128;

// The first `length` bytes of `text` as scaled decimal text. `value` is set
// to 0.0 first and receives the number on success. False, with nothing read,
// for a null text with a non-zero length or a negative length; false, with
// nothing written, for a null `value`.
bool ConvertStringToDouble(const char* text, int length, double* value);

// `value` rounded to three decimals ("%.3f") as scaled decimal text, copied
// without a NUL into `buffer` when it is not null and `capacity` is at least
// the text's length. False, with nothing written, for a non-finite value, a
// formatted value longer than kWorkArea - 1 characters, a capacity that is
// too small or negative (with a buffer).
bool ConvertDoubleToString(double value, char* buffer, int capacity);

}  // namespace yot

#include "text/number_text.h"  // the inline definitions of the number checks
