// The retry options of a run (--retries N, --retry-delay S) as the tool
// holds them: the library's fleet retries only the failures a new attempt
// can mend, after a delay that doubles from one retry to the next, and
// refuses values out of its ranges (YOT_FLEET_RETRIES, YOT_FLEET_RETRY_DELAY).
#pragma once

namespace yot::cli {

struct RetryPolicy {
  unsigned retries = 0;       // attempts after the first
  double delaySeconds = 1.0;  // before the first retry; doubled for each further one
};

// The library's limits, for the options' help and their checks.
constexpr unsigned kMaxRetries = 100;
constexpr double kMaxRetryDelaySeconds = 3600;

}  // namespace yot::cli
