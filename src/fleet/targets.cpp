// Device addresses and hosts files read into entries, and the check that no
// device is named twice. Addresses are resolved through Asio's resolver
// (which also starts Winsock on Windows); numeric ones are only parsed.
#include "fleet/targets.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <charconv>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "fleet/fleet_error.h"
#include "text/gbk_utf8.h"

namespace yot::fleet {
namespace {

constexpr const char* kBadHostOption = "bad --host '";
constexpr const char* kBadAddress = ": bad device address '";
constexpr const char* kTooManyWords = ": a line holds ADDRESS[:PORT] and an optional name, not '";
constexpr const char* kControlInName = ": the name holds a control byte";
constexpr const char* kQuoteHint = "' (a name with blanks goes in double quotes)";
constexpr std::string_view kOpenQuote = ": a name in double quotes has no closing quote: '";
constexpr std::string_view kAfterQuote =
    ": a name in double quotes goes on after its closing quote (blanks in a name need the "
    "whole name in quotes, a quote inside it doubled): '";
constexpr const char* kIPv6Hint = "': write an IPv6 address as [ADDR]:PORT";
constexpr const char* kNamedTwice = " is named twice: ";
constexpr const char* kSameName = "two devices have the same name ";
constexpr const char* kSameFileLabel = "two devices would write the same upload file, named by ";
constexpr const char* kSameFile = "two devices would write the same upload file ";
constexpr const char* kBadPort = ": bad port ";
constexpr const char* kNoAddress = "no device address";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";
// The bytes some file system refuses in a file name (Windows the most).
constexpr const char* kNotInFileNames = "/\\:*?\"<>|";

// "FILE:LINE: WHAT TEXT END", the line's bytes escaped.
[[noreturn]] void RefuseLine(const std::string& place, std::string_view what,
                             std::string_view text = "", std::string_view end = "") {
  std::string message = place;
  message.append(what).append(EscapeBytes(text)).append(end);
  throw FleetError(message);
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  return text;
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; nullopt with a hint (possibly
// empty) for anything else.
std::optional<DeviceEntry> ParseAddress(const std::string& text, std::string& hint) {
  DeviceEntry device;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    device.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    if (text.find(':', colon + 1) != std::string::npos) {
      hint = kIPv6Hint;
      return std::nullopt;
    }
    device.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  } else {
    device.host = text;
  }
  if (device.host.empty() || std::any_of(device.host.begin(), device.host.end(), IsControl)) {
    return std::nullopt;
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    device.port = static_cast<std::uint16_t>(value);
  }
  return device;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a hosts line up to its comment: blanks between words, a word
// in double quotes may hold blanks and '#', "" inside it one quote. False
// with `fault` set for a quote left open or a closing quote with more of
// the word after it.
bool Words(std::string_view line, std::vector<std::string>& words, std::string_view& fault) {
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') return true;
    std::string word;
    if (line[at] == '"') {
      ++at;
      bool closed = false;
      while (at < line.size()) {
        if (line[at] == '"') {
          if (at + 1 < line.size() && line[at + 1] == '"') {
            word += '"';
            at += 2;
            continue;
          }
          ++at;
          closed = true;
          break;
        }
        word += line[at++];
      }
      if (!closed) {
        fault = kOpenQuote;
        return false;
      }
      if (at < line.size() && !IsBlank(line[at]) && line[at] != '#') {
        fault = kAfterQuote;
        return false;
      }
    } else {
      while (at < line.size() && !IsBlank(line[at]) && line[at] != '#') word += line[at++];
    }
    words.push_back(std::move(word));
  }
}

// A name as a hosts line writes it: in double quotes (a quote inside
// doubled) when it holds a blank, a quote or a '#', as it is otherwise.
std::string HostsName(const std::string& name) {
  if (name.find_first_of(" \t\"#") == std::string::npos) return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// "--host 127.0.0.1" or "hosts.txt:3 (localhost:4001)": where a device was
// named and, for a file, what the line said.
std::string Place(const DeviceEntry& device) {
  if (device.origin.rfind("--host", 0) == 0) return device.origin;
  return device.origin + " (" + AddressText(device) + ")";
}

std::string AddressKey(const std::string& address, std::uint16_t port) {
  return address + "|" + std::to_string(port);
}

std::string NormalAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

std::string AddressText(const DeviceEntry& device) {
  const bool ipv6 = device.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + device.host + "]" : device.host) + ":" + std::to_string(device.port);
}

std::string Label(const DeviceEntry& device) {
  return device.name.empty() ? AddressText(device) : device.name;
}

std::string FileLabel(const DeviceEntry& device) {
  std::string label =
      device.name.empty() ? device.host + "_" + std::to_string(device.port) : device.name;
  // Only what no file system takes in a name is replaced; every other byte
  // (a UTF-8 name such as 一号秤) stays.
  for (char& c : label) {
    if (IsControl(c) || std::string_view(kNotInFileNames).find(c) != std::string_view::npos)
      c = '_';
  }
  return label;
}

DeviceEntry MakeDevice(const std::string& name, const std::string& host, unsigned port,
                       const std::string& origin) {
  if (host.empty()) throw FleetError(origin + ": " + kNoAddress);
  if (port > 65535) throw FleetError(origin + kBadPort + std::to_string(port));
  std::string hint = "'";
  std::optional<DeviceEntry> device;
  if (port == 0) {
    device = ParseAddress(host, hint);
  } else {
    // A host alone with the port given apart: an IPv6 address may come
    // with or without its brackets.
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
      bare = bare.substr(1, bare.size() - 2);
    }
    if (!bare.empty() && bare.find(':') == std::string::npos) {
      device = ParseAddress(bare, hint);
    } else if (!bare.empty()) {
      device = ParseAddress("[" + bare + "]", hint);
    }
    if (device) device->port = static_cast<std::uint16_t>(port);
  }
  if (!device) RefuseLine(origin, kBadAddress, host, hint);
  if (std::any_of(name.begin(), name.end(), IsControl)) RefuseLine(origin, kControlInName);
  device->name = name;
  device->origin = origin;
  return *device;
}

DeviceEntry ParseHostOption(const std::string& text) {
  std::string hint = "'";
  // An address pasted with blanks around it is the address.
  const std::size_t first = text.find_first_not_of(kBlanks);
  const std::string address = first == std::string::npos
                                  ? std::string()
                                  : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  std::optional<DeviceEntry> device = ParseAddress(address, hint);
  if (!device) throw FleetError(kBadHostOption + text + hint);
  device->origin = "--host " + text;
  return *device;
}

std::vector<DeviceEntry> ParseHostsText(std::string_view bytes, const std::string& fileName) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  // A list saved as GBK (its bytes no UTF-8) is read once as GBK: every
  // output then has the names as UTF-8. Addresses are ASCII either way.
  std::string converted;
  if (!text::IsUtf8(bytes)) {
    converted = text::GbkToUtf8(bytes);
    bytes = converted;
  }
  std::vector<DeviceEntry> devices;
  std::size_t lineNumber = 0;
  while (!bytes.empty()) {
    ++lineNumber;
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string place = fileName + ":" + std::to_string(lineNumber);
    std::vector<std::string> words;
    std::string_view fault;
    if (!Words(line, words, fault)) RefuseLine(place, fault, line, "'");
    if (words.empty()) continue;
    if (words.size() > 2) {
      RefuseLine(place, kTooManyWords, line.substr(0, line.find('#')), kQuoteHint);
    }
    std::string hint = "'";
    std::optional<DeviceEntry> device = ParseAddress(words[0], hint);
    if (!device) RefuseLine(place, kBadAddress, words[0], hint);
    if (words.size() == 2 && !words[1].empty()) {
      if (std::any_of(words[1].begin(), words[1].end(), IsControl)) {
        RefuseLine(place, kControlInName);
      }
      device->name = words[1];
    }
    device->origin = place;
    devices.push_back(std::move(*device));
  }
  return devices;
}

std::string HostsText(const std::vector<DeviceEntry>& devices) {
  std::string text;
  for (const DeviceEntry& device : devices) {
    text += AddressText(device);
    if (!device.name.empty()) text += " " + HostsName(device.name);
    text += "\n";
  }
  return text;
}

std::vector<std::string> ResolveAddresses(const std::string& host) {
  std::error_code ec;
  const asio::ip::address numeric = asio::ip::make_address(host, ec);
  if (!ec) return {NormalAddress(numeric)};
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  // Every address the name stands for, as the engine tries them: without
  // the resolver's default "addresses configured" rule, which leaves out
  // ::1 for localhost on a host with no global IPv6 address.
  const auto results = resolver.resolve(host, "", asio::ip::tcp::resolver::flags(), ec);
  std::vector<std::string> addresses;
  if (ec) return addresses;
  for (const auto& result : results) {
    std::string address = NormalAddress(result.endpoint().address());
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

void RefuseDuplicates(const std::vector<DeviceEntry>& devices, const AddressResolver& resolve) {
  // Each key with the index of the device that had it first.
  std::unordered_map<std::string, std::size_t> addresses;
  std::unordered_map<std::string, std::size_t> names;
  std::unordered_map<std::string, std::size_t> fileLabels;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceEntry& device = devices[i];
    std::vector<std::string> resolved = resolve(device.host);
    if (resolved.empty()) resolved.push_back(Lowered(device.host));
    for (const std::string& address : resolved) {
      const auto [seen, fresh] = addresses.emplace(AddressKey(address, device.port), i);
      if (!fresh && seen->second != i) {
        const DeviceEntry& first = devices[seen->second];
        throw FleetError(AddressText(first) + kNamedTwice + Place(first) + " and " + Place(device));
      }
    }
    if (!device.name.empty()) {
      const auto [seen, fresh] = names.emplace(Lowered(device.name), i);
      if (!fresh) {
        throw FleetError(kSameName + device.name + ": " + Place(devices[seen->second]) + " and " +
                         Place(device));
      }
    }
    const auto [seen, fresh] = fileLabels.emplace(Lowered(FileLabel(device)), i);
    if (!fresh) {
      throw FleetError(kSameFileLabel + FileLabel(device) + ": " + Place(devices[seen->second]) +
                       " and " + Place(device));
    }
  }
}

void RefuseSharedFiles(const std::vector<DeviceEntry>& devices,
                       const std::vector<std::string>& files) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < devices.size() && i < files.size(); ++i) {
    const auto [first, fresh] = seen.emplace(Lowered(files[i]), i);
    if (!fresh) {
      throw FleetError(kSameFile + files[i] + " (their names cut to fit a file name): " +
                       Place(devices[first->second]) + " and " + Place(devices[i]));
    }
  }
}

}  // namespace yot::fleet
