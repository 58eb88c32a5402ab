// Many simulated devices in one process, for the scale benchmark: every
// device listens on its own ephemeral port of 127.0.0.1, keeps its own record
// store and answers its exchanges by the device side of the protocol. The
// devices share a pool of threads (one io_context each) instead of one
// thread each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yot::bench {

// What the devices of a farm saw, summed over all of them.
struct FarmCounts {
  std::size_t accepted = 0;  // connections accepted
  std::size_t answered = 0;  // answers sent (a download's end line, an upload's records and end)
  std::size_t failed = 0;    // connections that ended by a reset or another error
};

class DeviceFarm {
 public:
  // Binds and listens on `devices` ports and starts serving on `threads`
  // threads; throws std::system_error when a port cannot be bound.
  DeviceFarm(std::size_t devices, unsigned threads);
  ~DeviceFarm();  // stops
  DeviceFarm(const DeviceFarm&) = delete;
  DeviceFarm& operator=(const DeviceFarm&) = delete;

  // The port of each device, in device order.
  const std::vector<std::uint16_t>& Ports() const noexcept { return ports_; }
  FarmCounts Counts() const;
  // Closes every listener and connection and joins the threads. Idempotent.
  void Stop();

 private:
  struct Devices;
  std::unique_ptr<Devices> devices_;
  std::vector<std::uint16_t> ports_;
};

}  // namespace yot::bench
