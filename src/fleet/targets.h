// The devices of a fleet run: named one by one (an address and a name, or
// a --host text) and by hosts lists (one device a line with an optional
// name), and refused when one device is named twice, also under two
// spellings of one address (localhost and 127.0.0.1), or when two would
// share a name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "yotsync.h"

namespace yot::fleet {

// The device port used when an address names none.
constexpr std::uint16_t kDefaultDevicePort = YOT_DEFAULT_PORT;

struct DeviceEntry {
  std::string host;  // as written, an IPv6 address without its brackets
  std::uint16_t port = kDefaultDevicePort;
  std::string name;    // from a hosts file; empty when none was given
  std::string origin;  // where it was named: "--host 127.0.0.1" or "hosts.txt:3"
};

// HOST:PORT, an IPv6 address as [ADDR]:PORT.
std::string AddressText(const DeviceEntry& device);
// What the display, the summary and the result show of the device: its name,
// or its address when it has none.
std::string Label(const DeviceEntry& device);
// The device's part of an upload file name: its name, or HOST_PORT; the
// bytes no file system takes in a name (/ \ : * ? " < > |, control bytes)
// as '_', every other byte (UTF-8 names) kept.
std::string FileLabel(const DeviceEntry& device);

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT (port 1..65535, default 4001) as
// given to --host; throws FleetError "bad --host 'TEXT'".
DeviceEntry ParseHostOption(const std::string& text);

// The devices of a hosts file's bytes: one a line, ADDRESS[:PORT] with an
// optional name after it (spaces or tabs between), '#' to the end of the line
// a comment, blank lines and CR LF line ends allowed, a UTF-8 byte-order mark
// at the start ignored. `fileName` names the file in messages; throws
// FleetError "FILE:LINE: ..." for a line that is none of that. Bytes that
// are not UTF-8 are read as GBK: the names come out as UTF-8.
std::vector<DeviceEntry> ParseHostsText(std::string_view bytes, const std::string& fileName);

// A hosts file naming `devices`, one a line: ADDRESS:PORT and the name when
// there is one, as ParseHostsText reads it back.
std::string HostsText(const std::vector<DeviceEntry>& devices);

// The addresses a host name or address stands for, as address texts (an
// IPv4-mapped IPv6 address as its IPv4 form); empty when it does not resolve.
using AddressResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system's resolver; numeric addresses are not looked up.
std::vector<std::string> ResolveAddresses(const std::string& host);

// A device given one by one: `host` a host name or address (an IPv6
// address with or without brackets), `port` 1..65535 or 0 for the port the
// address names (HOST:PORT, [IPv6]:PORT) or the default; placed as
// `origin` in messages. Throws FleetError for a bad address, port or name.
DeviceEntry MakeDevice(const std::string& name, const std::string& host, unsigned port,
                       const std::string& origin);

// Throws FleetError naming both places when two devices share a resolved
// address and port (a host that does not resolve is compared by its text,
// in any letter case), or when two share a name or an upload file label
// (compared in any letter case, as Windows compares file names).
void RefuseDuplicates(const std::vector<DeviceEntry>& devices,
                      const AddressResolver& resolve = ResolveAddresses);

// Throws FleetError naming both places when two devices' upload files
// (`files`, one for each of `devices`) are one file (compared in any letter
// case): long names cut to fit a file name that meet.
void RefuseSharedFiles(const std::vector<DeviceEntry>& devices,
                       const std::vector<std::string>& files);

}  // namespace yot::fleet
