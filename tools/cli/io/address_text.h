// Addresses as the tool's options take them (--host, --listen, a hosts
// file's line): a text that looks like a number address but is none
// ("256.1.1.1", "10.0.0") would otherwise be looked up as a host name and
// fail as an unreachable device; a port out of range is named as such.
#pragma once

#include <string>
#include <string_view>

namespace yot::cli {

// Why `host` (no port, no brackets) is no address although it reads like
// an IPv4 one: digits and dots alone, not four numbers 0 to 255. Empty
// when it is an address or reads like a host name.
std::string NumberAddressProblem(std::string_view host);

// Why `port` (digits) is no port: "port 70000 is out of range 1 to 65535"
// (0 allowed when `zeroAllowed`, a listener's "any free port"). Empty when it
// is a port or is not made of digits alone (left to the caller's own words).
std::string PortProblem(std::string_view port, bool zeroAllowed);

// The two checks on HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; empty when
// neither finds a fault.
std::string AddressProblem(std::string_view text, bool zeroPortAllowed);

}  // namespace yot::cli
