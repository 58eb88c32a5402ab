// The queue of due devices and the count of open exchanges.
#include "fleet/scheduler.h"

namespace yot::fleet {

ExchangeScheduler::ExchangeScheduler(std::size_t devices, std::size_t parallel)
    : parallel_(parallel == 0 ? devices : parallel), running_(devices, false) {
  for (std::size_t i = 0; i < devices; ++i) {
    // The earliest possible time makes each device due whatever time Start is given; the order
    // number keeps these equal times apart in the set, which would otherwise hold just one.
    waiting_.insert({i, Clock::time_point::min(), nextOrder_++});
  }
}

std::vector<std::size_t> ExchangeScheduler::Start(Clock::time_point now) {
  std::vector<std::size_t> started;
  if (cancelled_) return started;
  while (open_ < parallel_ && !waiting_.empty() && waiting_.begin()->due <= now) {
    const auto due = waiting_.begin();
    started.push_back(due->device);
    running_[due->device] = true;
    ++open_;
    waiting_.erase(due);
  }
  return started;
}

void ExchangeScheduler::Ended(std::size_t device, std::optional<Clock::time_point> retryAt) {
  // A second report of the same attempt ends here; counting it could take the unsigned open_ below
  // zero, where it wraps.
  if (device >= running_.size() || !running_[device]) return;
  running_[device] = false;
  --open_;
  if (retryAt && !cancelled_) waiting_.insert({device, *retryAt, nextOrder_++});
}

std::vector<std::size_t> ExchangeScheduler::Cancel() {
  // Open devices are not among those returned: they stay counted until Ended, which from now on
  // queues no retry, so Done can become true.
  cancelled_ = true;
  std::vector<std::size_t> dropped;
  for (const Waiting& waiting : waiting_) dropped.push_back(waiting.device);
  waiting_.clear();
  return dropped;
}

std::optional<ExchangeScheduler::Clock::time_point> ExchangeScheduler::NextDue() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.begin()->due;
}

}  // namespace yot::fleet
