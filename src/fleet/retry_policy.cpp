// The retry delays and the classification of an attempt's failure: the
// tool's own cuts here, the closed task's by the library.
#include "fleet/retry_policy.h"

#include <algorithm>
#include <cmath>

#include "yotsync.h"

namespace yot::fleet {

std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, unsigned attempt, double unit) {
  const unsigned doublings = std::min(attempt < 2 ? 0u : attempt - 2, 30u);
  const double base = std::min(policy.delaySeconds * std::ldexp(1.0, static_cast<int>(doublings)),
                               kMaxRetryDelaySeconds);
  const double factor = 0.5 + 0.5 * std::clamp(unit, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(std::llround(base * factor * 1000)));
}

Jitter::Jitter() : generator_(std::random_device{}()) {}

double Jitter::Next() { return unit_(generator_); }

bool RetryCanFix(const AttemptOutcome& outcome) {
  if (outcome.finished || outcome.interrupted || outcome.connectRefused) return false;
  // The tool's own cut closes in order, which the library cannot tell from
  // a device's: the device's silence is passing unless the task had failed
  // first. A refused send is a line the engine would not send because the
  // connection was going down.
  if (outcome.silenceCut) {
    return outcome.error == YOT_TASK_ERROR_NONE || outcome.error == YOT_TASK_ERROR_SEND_REFUSED;
  }
  return outcome.taskCanRetry;
}

}  // namespace yot::fleet
