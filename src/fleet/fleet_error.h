// What the fleet refuses, as one exception type its entries turn into the
// fleet's last error, and the few text helpers its messages share.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yot::fleet {

// A refusal in words an operator understands ("hosts.txt:3: bad device
// address 'x:'"); the fleet keeps it as its last error.
class FleetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `text` with TAB, CR and LF as \t, \r, \n and the other bytes below 0x20 and
// DEL as \xHH; bytes from 0x80 stay as they are (texts in GBK or UTF-8).
std::string EscapeBytes(std::string_view text);

// "1 line", "3 lines".
std::string CountOf(std::size_t count, std::string_view one, std::string_view many);

// The bytes of a file; throws FleetError "PATH: cannot be read: REASON".
std::string ReadFileBytes(const std::string& path);

// The text into `buffer` with a NUL, cut to fit `capacity` between UTF-8
// characters; the length written, or the length needed for a null buffer or
// no capacity.
int WriteText(const std::string& text, char* buffer, int capacity) noexcept;

}  // namespace yot::fleet
