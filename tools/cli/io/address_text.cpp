// The checks on address texts, before any name is looked up.
#include "io/address_text.h"

#include <algorithm>

namespace yot::cli {
namespace {

constexpr const char* kNoAddress = " is no IPv4 address (four numbers 0 to 255, as 192.168.1.20)";
constexpr const char* kPort = "port ";
constexpr const char* kPortRange = " is out of range 1 to 65535";
constexpr const char* kPortRangeZero = " is out of range 0 to 65535 (0: any free port)";
constexpr unsigned long kLastPort = 65535;

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string NumberAddressProblem(std::string_view host) {
  if (host.empty() ||
      !std::all_of(host.begin(), host.end(), [](char c) { return Digit(c) || c == '.'; })) {
    return "";
  }
  if (host.find('.') == std::string_view::npos) return "";  // a bare number: a name
  int parts = 0;
  std::size_t at = 0;
  bool fits = true;
  while (true) {
    // With no further dot, npos is clamped to the text's end, which marks the last part. After a
    // trailing dot, `at` equals the size, still valid for substr, and the empty part fails the
    // check.
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    ++parts;
    // The tests for empty and over-long parts come first, so stoul sees one to three digits and
    // can't throw.
    if (part.empty() || part.size() > 3 || std::stoul(std::string(part)) > 255) fits = false;
    if (dot == host.size()) break;
    at = dot + 1;
  }
  if (fits && parts == 4) return "";
  return std::string(host) + kNoAddress;
}

std::string PortProblem(std::string_view port, bool zeroAllowed) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), Digit)) return "";
  // Leading zeros don't count towards the length: "00080" becomes "80". For "000" npos is clamped
  // to the size, leaving no digits, which stands for port 0 below.
  const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  // At most five digits reach stoul, so a very long number is out of range instead of an overflow
  // exception.
  const bool inRange =
      digits.size() <= 5 && (digits.empty() ? 0 : std::stoul(std::string(digits))) <= kLastPort;
  if (inRange && (zeroAllowed || !digits.empty())) return "";
  return kPort + std::string(port) + (zeroAllowed ? kPortRangeZero : kPortRange);
}

std::string AddressProblem(std::string_view text, bool zeroPortAllowed) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return "";
    if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    // Only the port is checked here, not the text in brackets: "[::1]:70000" is reported for its
    // port.
    return PortProblem(port, zeroPortAllowed);
  }
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (text.find(':', colon + 1) != std::string_view::npos) return "";  // IPv6, unbracketed
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::string problem = NumberAddressProblem(host);
  if (problem.empty()) problem = PortProblem(port, zeroPortAllowed);
  return problem;
}

}  // namespace yot::cli
