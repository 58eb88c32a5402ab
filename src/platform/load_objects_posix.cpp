// POSIX: sockets need no start-up, so the load object is empty.
#include "platform/load_objects.h"

namespace yot::platform {

SocketLayerStartup::SocketLayerStartup() noexcept = default;
SocketLayerStartup::~SocketLayerStartup() = default;

}  // namespace yot::platform
