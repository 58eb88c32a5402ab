// When a device's failed exchange is tried again (--retries N, --retry-delay
// S): only for failures a new attempt can mend, the network's and the
// device's passing ones, after a delay that doubles from one retry to the
// next and is spread by a random part so a fleet that failed together does
// not come back all at once.
#pragma once

#include <chrono>
#include <random>

namespace yot::fleet {

struct RetryPolicy {
  unsigned retries = 0;       // attempts after the first
  double delaySeconds = 1.0;  // before the first retry; doubled for each further one
};

// The limits of the options, so that a delay fits the clock and a fleet run
// still ends within a day.
constexpr unsigned kMaxRetries = 100;
constexpr double kMaxRetryDelaySeconds = 3600;

// The wait before attempt `attempt` (2 is the first retry): delaySeconds ×
// 2^(attempt − 2), at most kMaxRetryDelaySeconds, times a factor between 0.5
// and 1 taken from `unit` (in [0, 1)).
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, unsigned attempt, double unit);

// The random part of the delays: each run draws its own.
class Jitter {
 public:
  Jitter();
  double Next();  // uniform in [0, 1)

 private:
  std::mt19937 generator_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

// How one attempt ended, as far as a retry is concerned.
struct AttemptOutcome {
  bool finished = false;        // the exchange finished: nothing to retry
  int error = 0;                // the task's error
  bool taskCanRetry = false;    // the library's answer for the closed task (YOT_Task_CanRetry)
  bool silenceCut = false;      // the tool cut the connection after its silence time-out
  bool interrupted = false;     // a stop request (Ctrl-C) ended it
  bool connectRefused = false;  // the agent refused to open the connection at all
};

// True when another attempt may succeed where this one failed: where the
// library says a new attempt may mend the closed task (a refused or
// timed-out connect, a reset or broken connection, an unreachable host or
// network), or after the tool's cut of a silent connection. Never for a
// finished or interrupted exchange or a refused connect request (a bad
// address or port); nor for a silent connection whose task had already
// failed with an error of its own, other than a refused send on a connection
// that was going down (a file that did not open or could not be written, a
// line of another exchange, an overflow, an empty data file, no command).
bool RetryCanFix(const AttemptOutcome& outcome);

}  // namespace yot::fleet
