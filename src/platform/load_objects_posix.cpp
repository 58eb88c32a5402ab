// POSIX: sockets need no start-up and timed pauses need no event, so both
// load objects are empty.
#include "platform/load_objects.h"

namespace yot::platform {

SocketLayerStartup::SocketLayerStartup() noexcept : started_(true) {}
SocketLayerStartup::~SocketLayerStartup() = default;

ProcessEvent::ProcessEvent() noexcept = default;
ProcessEvent::~ProcessEvent() = default;

}  // namespace yot::platform
