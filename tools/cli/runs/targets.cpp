// The device lists through the library's fleet: each text handed to it and
// its devices read back.
#include "runs/targets.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "io/input_file.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kNoDevice = "no device: name one with --host or --hosts FILE";
constexpr const char* kFileNamesNone = ": names no device";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kHostPlace = "--host ";
constexpr const char* kCannotReadInput = ": cannot be read";

// A hosts file's bytes, standard input's for "-".
std::pair<std::string, std::string> HostsBytes(const std::string& path) {
  if (path != "-") return {ReadFileBytes(path), path};
  const InputFile input(path);
  std::string bytes;
  std::string block(64 * 1024, '\0');
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), input.Get());
    bytes.append(block.data(), got);
    if (got < block.size()) break;
  }
  if (std::ferror(input.Get())) throw ToolError(input.Name() + kCannotReadInput);
  return {std::move(bytes), input.Name()};
}

// A name as a hosts line writes it, for the library's reading of hosts
// lines: in double quotes (a quote inside doubled) when it holds a blank, a
// quote or a '#'.
std::string HostsName(const std::string& name) {
  if (name.find_first_of(" \t\"#") == std::string::npos) return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

struct FleetRelease {
  void operator()(YOTFleet* fleet) const noexcept { Destroy_YOTFleet(fleet); }
};
using FleetPtr = std::unique_ptr<YOTFleet, FleetRelease>;

FleetPtr NewFleet() {
  FleetPtr fleet(Create_YOTFleet());
  if (!fleet) throw ToolError(kNoMemory);
  return fleet;
}

std::string DeviceText(YOTFleet* fleet, int index, int text) {
  std::string value(static_cast<std::size_t>(
                        std::max(0, YOT_Fleet_GetDeviceText(fleet, index, text, nullptr, 0))) +
                        1,
                    '\0');
  value.resize(static_cast<std::size_t>(std::max(
      0,
      YOT_Fleet_GetDeviceText(fleet, index, text, value.data(), static_cast<int>(value.size())))));
  return value;
}

// The devices of `fleet` from index `first` on.
std::vector<DeviceEntry> DevicesOf(YOTFleet* fleet, int first) {
  std::vector<DeviceEntry> devices;
  for (int i = first; i < YOT_Fleet_GetDeviceCount(fleet); ++i) {
    DeviceEntry device;
    device.host = DeviceText(fleet, i, YOT_FLEET_DEVICE_HOST);
    device.port =
        static_cast<std::uint16_t>(YOT_Fleet_GetDeviceValue(fleet, i, YOT_FLEET_VALUE_PORT));
    device.name = DeviceText(fleet, i, YOT_FLEET_DEVICE_NAME);
    device.origin = DeviceText(fleet, i, YOT_FLEET_DEVICE_PLACE);
    devices.push_back(std::move(device));
  }
  return devices;
}

[[noreturn]] void Refused(YOTFleet* fleet) {
  const char* why = YOT_Fleet_GetLastError(fleet);
  throw ToolError(why != nullptr ? why : kNoMemory);
}

// Where a hosts line came from: its file and line number (origin
// "FILE:LINE"); nullopt for a --host text or a device added by its parts.
struct HostsLine {
  std::string source;
  std::size_t line = 0;
};

std::optional<HostsLine> HostsLineOf(const DeviceEntry& device) {
  if (device.origin.rfind(kHostPlace, 0) == 0) return std::nullopt;
  const std::size_t colon = device.origin.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::size_t line = 0;
  try {
    line = std::stoul(device.origin.substr(colon + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (line == 0 || line > 1000000) return std::nullopt;
  return HostsLine{device.origin.substr(0, colon), line};
}

void AddText(YOTFleet* fleet, const std::string& text, const std::string& source) {
  if (YOT_Fleet_AddHostsText(fleet, text.data(), static_cast<int>(text.size()), source.c_str()) <
      0) {
    Refused(fleet);
  }
}

// Adds a --host text as such, a device with no line as its parts.
void AddApart(YOTFleet* fleet, const DeviceEntry& device) {
  if (device.origin.rfind(kHostPlace, 0) == 0) {
    if (!YOT_Fleet_AddHost(fleet, device.origin.substr(std::string(kHostPlace).size()).c_str())) {
      Refused(fleet);
    }
    return;
  }
  if (!YOT_Fleet_AddDevice(fleet, device.name.c_str(), device.host.c_str(), device.port)) {
    Refused(fleet);
  }
}

}  // namespace

std::string AddressText(const DeviceEntry& device) {
  const bool ipv6 = device.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + device.host + "]" : device.host) + ":" + std::to_string(device.port);
}

std::string Label(const DeviceEntry& device) {
  return device.name.empty() ? AddressText(device) : device.name;
}

DeviceEntry ParseHostOption(const std::string& text) {
  const FleetPtr fleet = NewFleet();
  if (!YOT_Fleet_AddHost(fleet.get(), text.c_str())) Refused(fleet.get());
  return DevicesOf(fleet.get(), 0).front();
}

std::vector<DeviceEntry> ParseHostsText(std::string_view bytes, const std::string& fileName) {
  const FleetPtr fleet = NewFleet();
  if (YOT_Fleet_AddHostsText(fleet.get(), bytes.data(), static_cast<int>(bytes.size()),
                             fileName.c_str()) < 0) {
    Refused(fleet.get());
  }
  return DevicesOf(fleet.get(), 0);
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

YOTFleet* FleetOf(const std::vector<DeviceEntry>& devices) {
  FleetPtr fleet = NewFleet();
  // The lines of a hosts file that follow one another in the list go to the
  // fleet as one text, each behind as many line ends as put it at its line
  // number, so that messages place it where it was: one pass over the list,
  // however many devices it names.
  std::string text;
  std::string source;
  std::size_t lastLine = 0;  // the line number the text ends with
  const auto flush = [&] {
    if (!text.empty()) AddText(fleet.get(), text, source);
    text.clear();
    lastLine = 0;
  };
  for (const DeviceEntry& device : devices) {
    const std::optional<HostsLine> place = HostsLineOf(device);
    if (!place) {
      flush();
      AddApart(fleet.get(), device);
      continue;
    }
    if (place->source != source || place->line <= lastLine) flush();
    source = place->source;
    text.append(place->line - lastLine - 1, '\n');
    text += AddressText(device) + (device.name.empty() ? "" : " " + HostsName(device.name)) + "\n";
    lastLine = place->line;
  }
  flush();
  return fleet.release();
}

void RefuseDuplicates(const std::vector<DeviceEntry>& devices) {
  const FleetPtr fleet(FleetOf(devices));
  if (!YOT_Fleet_CheckDevices(fleet.get())) Refused(fleet.get());
}

std::vector<DeviceEntry> CollectDevices(const std::vector<std::string>& hostOptions,
                                        const std::vector<std::string>& hostsFiles) {
  const FleetPtr fleet = NewFleet();
  for (const std::string& text : hostOptions) {
    if (!YOT_Fleet_AddHost(fleet.get(), text.c_str())) Refused(fleet.get());
  }
  for (const std::string& file : hostsFiles) {
    const auto [bytes, shown] = HostsBytes(file);
    const int added = YOT_Fleet_AddHostsText(fleet.get(), bytes.data(),
                                             static_cast<int>(bytes.size()), shown.c_str());
    if (added < 0) Refused(fleet.get());
    if (added == 0) throw ToolError(shown + kFileNamesNone);
  }
  if (YOT_Fleet_GetDeviceCount(fleet.get()) == 0) throw ToolError(kNoDevice);
  if (!YOT_Fleet_CheckDevices(fleet.get())) Refused(fleet.get());
  return DevicesOf(fleet.get(), 0);
}

}  // namespace yot::cli
