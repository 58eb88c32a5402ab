// Text as a terminal shows it: how many columns a UTF-8 text takes (an East
// Asian wide or fullwidth character two, a combining mark or a character
// with no visible form none), cuts by columns that never split a character,
// and the characters with no visible form (a zero-width space, a private-use
// character such as U+E000) written as escapes in messages, so that a quoted
// value never looks empty or like another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yot::cli {

// The columns one character takes: 0, 1 or 2.
int CharacterColumns(char32_t character);

// The columns `utf8` takes on a terminal; a byte that is no UTF-8 counts 1.
std::size_t ColumnsOf(std::string_view utf8);

// The longest start of `utf8` that takes at most `columns`, whole
// characters (a combining mark stays with the character before it).
std::string_view FirstColumns(std::string_view utf8, std::size_t columns);
// The longest end of `utf8` that takes at most `columns`, whole characters.
std::string_view LastColumns(std::string_view utf8, std::size_t columns);

// What follows the first characters of `utf8` that take `columns` (a wide
// character that straddles the count is dropped too).
std::string_view AfterColumns(std::string_view utf8, std::size_t columns);

// `utf8` padded with spaces to `columns` (unchanged when it takes more).
std::string PadColumns(std::string text, std::size_t columns);

// True for a character with no visible form: controls, format characters
// (zero-width space and joiners, direction marks, the byte-order mark),
// variation selectors, private-use characters.
bool IsInvisible(char32_t character);

// `utf8` with each invisible character written as \uXXXX (\UXXXXXXXX beyond
// the basic plane); everything else, bytes that are no UTF-8 included, as
// it is.
std::string VisibleText(std::string_view utf8);

}  // namespace yot::cli
