// The shared table of fleet cases (tests/cases/fleet_cases.txt) read into
// cases, and the simulated devices of one case on 127.0.0.1, for the tests
// that run the table through the library's fleet and through the tool.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_simulator.h"
#include "support/refusing_port.h"
#include "yotsync.h"

namespace yot::test {

struct FleetCase {
  std::string name, command, settings, run;
  std::vector<std::string> devices, results, reasons, files, attempts;
};

inline std::vector<std::string> FleetCaseWords(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The cases of the table's text; a malformed line is a case named by the
// fault, with no devices.
inline std::vector<FleetCase> ParseFleetCases(std::string_view text) {
  std::vector<FleetCase> cases;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    if (!line.empty() && line.back() == '|') f.emplace_back();
    if (f.size() != 9) {
      FleetCase fault;
      fault.name = "a line of " + std::to_string(f.size()) + " fields: " + line;
      cases.push_back(std::move(fault));
      continue;
    }
    FleetCase c{f[0],
                f[1],
                f[3],
                f[4],
                FleetCaseWords(f[2]),
                FleetCaseWords(f[5]),
                {},
                FleetCaseWords(f[7]),
                FleetCaseWords(f[8])};
    // Each device's reason is the start of its text, which may hold
    // blanks: a new one begins at '-' or at the words a reason starts with.
    std::string current;
    for (const std::string& word : FleetCaseWords(f[6])) {
      const bool starts = word == "-" || word == "error" || word == "interrupted" ||
                          word == "close" || word == "no" || word == "could";
      if (starts && !current.empty() && c.reasons.size() + 1 < c.devices.size()) {
        c.reasons.push_back(current == "-" ? "" : current);
        current.clear();
      }
      current += current.empty() ? word : " " + word;
    }
    c.reasons.push_back(current == "-" ? "" : current);
    cases.push_back(std::move(c));
  }
  return cases;
}

// One device of a case as a host names it.
struct CaseDevice {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

// The devices of one case: simulators for those that answer, a port that
// refuses, a name that does not resolve, the device before under another
// spelling of its address, a name that makes the upload file name of the
// device before it.
class CaseDevices {
 public:
  CaseDevices(const FleetCase& c, std::string_view records) {
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const std::string& kind = c.devices[i];
      CaseDevice device{"dev_" + std::to_string(i + 1), "127.0.0.1", 0};
      if (kind == "refused") {
        device.port = refusing_.Port();
      } else if (kind == "unresolved") {
        device.host = "no-such-device.invalid";
        device.port = YOT_DEFAULT_PORT;
      } else if (kind == "twice" && i > 0) {
        device.host = "localhost";
        device.port = devices_[i - 1].port;
      } else {
        auto simulator = std::make_unique<device::DeviceSimulator>();
        simulator->Seed(eDWL_PLU, records);
        device::Misbehaviour behaviour;
        if (kind == "reset") {
          behaviour.cut = device::Cut::kReset;
        } else if (kind == "silent") {
          behaviour.silent = true;
        } else if (kind == "slow") {
          behaviour.trickle = true;
          behaviour.piecePause = std::chrono::milliseconds(1);
        } else if (kind == "foreign") {
          behaviour.foreignLineAt = 0;
        }
        if (kind == "cleared-then-reset") {
          simulator->QueueMisbehaviour(device::Misbehaviour{});
          behaviour.cut = device::Cut::kReset;
        }
        simulator->SetMisbehaviour(behaviour);
        device.port = simulator->Port();
        if (kind == "samefile") device.name = "dev:" + std::to_string(i);
        simulators_.push_back(std::move(simulator));
      }
      devices_.push_back(device);
    }
  }
  const std::vector<CaseDevice>& Devices() const { return devices_; }
  // True when no simulated device saw an exchange.
  bool NoneContacted() const {
    for (const auto& simulator : simulators_) {
      if (!simulator->Exchanges().empty()) return false;
    }
    return true;
  }

 private:
  RefusingPort refusing_;
  std::vector<std::unique_ptr<device::DeviceSimulator>> simulators_;
  std::vector<CaseDevice> devices_;
};

// The PLU record every simulated device holds and a download sends: the
// category's 147 fields, those after the name empty.
inline const std::string kFleetCaseRecords = "PLU\t1\tone\t" + std::string(144, '\t') + "\r\n";

}  // namespace yot::test
