// The fleet's text helpers.
#include "fleet/fleet_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/socket_options.h"

namespace yot::fleet {
namespace {

constexpr const char* kCannotRead = ": cannot be read: ";
constexpr const char* kIsAFolder = ": is a folder, not a file";
constexpr const char* kReadError = "read error";
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string CountOf(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string ReadFileBytes(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FleetError(path + kIsAFolder);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FleetError(path + kCannotRead + platform::FileErrorText(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw FleetError(path + kCannotRead + kReadError);
  return bytes.str();
}

int WriteText(const std::string& text, char* buffer, int capacity) noexcept {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 1)) return -1;
  if (buffer == nullptr || capacity <= 0) return static_cast<int>(text.size());
  std::size_t length = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
  // A cut falls between UTF-8 characters: no continuation byte starts the rest.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace yot::fleet
