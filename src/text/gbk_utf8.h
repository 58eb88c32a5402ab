// GBK (code page 936) read as UTF-8 by one table, the same on both builds,
// for the texts the library passes on to UTF-8 readers (a device name from a
// hosts list saved as GBK, a quoted line of a data file in a message). The
// library converts nothing else: the devices' own bytes stay GBK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yot::text {

// True when every byte sequence of `text` is a UTF-8 character (no overlong
// forms, no surrogates, nothing beyond U+10FFFF).
bool IsUtf8(std::string_view text) noexcept;

// GBK bytes as UTF-8. A byte sequence that is no GBK character (a user-
// defined one included) is written as its bytes escaped (\xFF; a lead byte
// and its trail byte together: \xA2\xA0), never dropped; `escaped` (when
// given) counts them.
std::string GbkToUtf8(std::string_view gbk, std::size_t* escaped = nullptr);

// A text of unknown origin for a UTF-8 reader: valid UTF-8 as it is,
// anything else read as GBK.
std::string TextAsUtf8(std::string_view text);

}  // namespace yot::text
