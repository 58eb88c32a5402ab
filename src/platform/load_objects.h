// The objects the library creates when it is loaded and destroys when it is
// unloaded: a process-wide auto-reset event and the socket layer start-up.
// On platforms without such objects they do nothing.
#pragma once

namespace yot::platform {

// Starts the socket layer (Windows Sockets 2.2) for as long as it lives; one
// clean-up matches each start-up that succeeded. A failed start-up does not
// stop loading.
class SocketLayerStartup {
 public:
  SocketLayerStartup() noexcept;
  ~SocketLayerStartup();  // NOLINT(performance-trivially-destructible): Windows cleans up here
  SocketLayerStartup(const SocketLayerStartup&) = delete;
  SocketLayerStartup& operator=(const SocketLayerStartup&) = delete;

  bool Started() const noexcept { return started_; }

 private:
  bool started_ = false;
};

// One unnamed auto-reset event, initially not signalled, for timed pauses.
class ProcessEvent {
 public:
  ProcessEvent() noexcept;
  ~ProcessEvent();  // NOLINT(performance-trivially-destructible): Windows closes the event here
  ProcessEvent(const ProcessEvent&) = delete;
  ProcessEvent& operator=(const ProcessEvent&) = delete;

 private:
  // Unused where the platform has no such event (clang warns otherwise).
  [[maybe_unused]] void* handle_ = nullptr;
};

}  // namespace yot::platform
