// Which device's exchange starts when (--parallel N): at most N exchanges
// open at once, the next device started as one ends, and a device whose
// attempt is to be retried queued again for the moment its delay is over.
// A waiting retry holds no place among the N. Plain bookkeeping over device
// indexes and the times the caller passes in; one object belongs to one
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace yot::fleet {

class ExchangeScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // Devices 0..devices−1, all due at once; parallel 0 lets all of them run.
  ExchangeScheduler(std::size_t devices, std::size_t parallel);

  // The devices to start now, in the order they became due (first the
  // devices in their order, then retries by their time): while fewer than
  // the limit are open, each that is due. Each is counted open.
  std::vector<std::size_t> Start(Clock::time_point now);

  // An open device's attempt ended: it is done, or with `retryAt` it waits
  // and is due again at that time.
  void Ended(std::size_t device, std::optional<Clock::time_point> retryAt = std::nullopt);

  // A stop request: the devices still waiting are dropped and returned;
  // nothing starts any more.
  std::vector<std::size_t> Cancel();

  std::size_t Open() const { return open_; }
  // Nothing open and nothing waiting.
  bool Done() const { return open_ == 0 && waiting_.empty(); }
  // When the earliest waiting device is due; nullopt when none waits.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Waiting {
    std::size_t device;
    Clock::time_point due;
    std::size_t order;  // ties on `due` go by it
    bool operator<(const Waiting& other) const {
      return std::tie(due, order) < std::tie(other.due, other.order);
    }
  };

  std::size_t parallel_;
  std::size_t open_ = 0;
  std::size_t nextOrder_ = 0;
  bool cancelled_ = false;
  std::set<Waiting> waiting_;  // by due time
  std::vector<bool> running_;
};

}  // namespace yot::fleet
