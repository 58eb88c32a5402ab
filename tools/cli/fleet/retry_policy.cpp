// The retry delays and the classification of an attempt's failure by the
// task's error and the platform's close code.
#include "fleet/retry_policy.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include "yotsync.h"

namespace yot::cli {
namespace {

// The close codes of a connection the network or a restarting device broke.
#if defined(_WIN32)
constexpr std::array kPassingCloseCodes = {
    WSAECONNREFUSED, WSAETIMEDOUT,   WSAECONNRESET, WSAECONNABORTED,
    WSAEHOSTUNREACH, WSAENETUNREACH, WSAENETRESET,  WSAENETDOWN,
};
#else
constexpr std::array kPassingCloseCodes = {
    ECONNREFUSED, ETIMEDOUT,   ECONNRESET, ECONNABORTED, EPIPE,
    EHOSTUNREACH, ENETUNREACH, ENETRESET,  ENETDOWN,
};
#endif

}  // namespace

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
  // A refused send is a line the engine would not send because the
  // connection was going down; the close code then says why.
  if (outcome.error != YOT_TASK_ERROR_NONE && outcome.error != YOT_TASK_ERROR_SEND_REFUSED) {
    return false;
  }
  if (outcome.silenceCut) return true;
  return std::find(kPassingCloseCodes.begin(), kPassingCloseCodes.end(), outcome.closeError) !=
         kPassingCloseCodes.end();
}

}  // namespace yot::cli
