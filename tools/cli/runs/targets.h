// The devices of one download, upload or clear as the tool and the console
// hold them: read by the library's fleet by the rules of --host and --hosts
// (YOT_Fleet_AddHost, YOT_Fleet_AddHostsText) and refused by it when one
// device is named twice (YOT_Fleet_CheckDevices). The tool keeps no rule of
// its own here: these are the library's answers as plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yotsync.h"

namespace yot::cli {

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
// Its name, or its address when it has none.
std::string Label(const DeviceEntry& device);

// A --host text as the library reads it; throws ToolError "bad --host 'TEXT'".
DeviceEntry ParseHostOption(const std::string& text);

// The devices of a hosts file's bytes as the library reads them (names as
// UTF-8); throws ToolError "FILE:LINE: ..." for a refused line.
std::vector<DeviceEntry> ParseHostsText(std::string_view bytes, const std::string& fileName);

// A hosts file naming `devices`, one a line: ADDRESS:PORT and the name when
// there is one, as ParseHostsText reads it back.
std::string HostsText(const std::vector<DeviceEntry>& devices);

// Throws ToolError naming both places when the library refuses the list:
// a device named twice, two of one name or of one upload file name.
void RefuseDuplicates(const std::vector<DeviceEntry>& devices);

// The devices of the --host options, then of each hosts file in turn
// (standard input for "-", named "standard input" in messages),
// checked for duplicates; throws ToolError when a file cannot be read or
// names no device, and when no device is named at all.
std::vector<DeviceEntry> CollectDevices(const std::vector<std::string>& hostOptions,
                                        const std::vector<std::string>& hostsFiles);

// A fleet holding `devices` at their places, for the library's answers
// about them; the caller destroys it.
YOTFleet* FleetOf(const std::vector<DeviceEntry>& devices);

}  // namespace yot::cli
