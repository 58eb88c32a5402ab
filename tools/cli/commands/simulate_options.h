// The command line of `yotsync device` turned into the simulator's terms:
// the fault options into a Misbehaviour, and the byte texts they take, which
// are written with escapes so that CR, LF, TAB and any byte fit on a command line.
#pragma once

#include <string>
#include <string_view>

#include "commands/commands.h"
#include "device/device_simulator.h"

namespace yot::cli {

// The bytes of `text` with its escapes resolved: \t \r \n \\ and \xHH (two
// hexadecimal digits); every other byte stands for itself. Throws ToolError
// naming `option` for a backslash followed by anything else.
std::string UnescapeBytes(std::string_view text, std::string_view option);

// The misbehaviour the fault options describe (none when none is given).
device::Misbehaviour MisbehaviourOf(const DeviceFaults& faults);

}  // namespace yot::cli
