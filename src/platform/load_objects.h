// The object the library creates when it is loaded and destroys when it is
// unloaded: the socket layer start-up. On platforms without one it does
// nothing.
#pragma once

namespace yot::platform {

// Starts the socket layer (Windows Sockets 2.2) for as long as it lives; the
// clean-up matches a start-up that succeeded. A failed start-up does not stop
// loading.
class SocketLayerStartup {
 public:
  SocketLayerStartup() noexcept;
  ~SocketLayerStartup();  // NOLINT(performance-trivially-destructible): Windows cleans up here
  SocketLayerStartup(const SocketLayerStartup&) = delete;
  SocketLayerStartup& operator=(const SocketLayerStartup&) = delete;

 private:
  // Unused where the platform has no start-up (clang warns otherwise).
  [[maybe_unused]] bool started_ = false;
};

}  // namespace yot::platform
