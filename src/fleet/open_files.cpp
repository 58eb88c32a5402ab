// The open-file limit: RLIMIT_NOFILE on POSIX systems; on Windows sockets
// have no such limit, but every task's file is a C library stream, of which
// the C library allows a fixed number.
#include "fleet/open_files.h"

#include <filesystem>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <cstdio>
#else
#include <sys/resource.h>
#endif

namespace yot::fleet {
namespace {

#if defined(_WIN32)
// The most streams the Windows C library takes, and those the tool holds
// besides its exchanges' (the standard streams and a few of its own).
constexpr int kMostStreams = 2048;
constexpr std::size_t kOwnStreams = 16;
#else
// Where a Linux process finds its open descriptors, and what to assume
// where there is no such folder.
constexpr const char* kDescriptorFolder = "/proc/self/fd";
constexpr const char* kThreadFolder = "/proc/self/task";
constexpr std::size_t kAssumedDescriptors = 256;
constexpr std::size_t kDescriptorsPerEventLoop = 3;  // epoll, eventfd, timerfd

// The entries of a folder; 0 when it cannot be read.
std::size_t EntriesOf(const char* folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? 0 : count;
}
#endif

}  // namespace

void RaiseOpenFileLimit() {
#if defined(_WIN32)
  _setmaxstdio(kMostStreams);
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::size_t OpenFileLimit() {
#if defined(_WIN32)
  const int streams = _getmaxstdio();
  return streams > 0 ? static_cast<std::size_t>(streams) : 0;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  if (limit.rlim_cur > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
#endif
}

std::size_t HeldDescriptors() {
#if defined(_WIN32)
  return kOwnStreams;
#else
  const std::size_t open = EntriesOf(kDescriptorFolder);
  if (open == 0) return kAssumedDescriptors;
  // Less the folder's own descriptor, open while it is read.
  return open - 1 + kDescriptorsPerEventLoop * EntriesOf(kThreadFolder);
#endif
}

std::size_t ExchangesThatFit(std::size_t limit, std::size_t held, std::size_t perExchange) {
  if (limit == 0 || perExchange == 0) return std::numeric_limits<std::size_t>::max();
  const std::size_t used = held + kSpareDescriptors;
  if (limit < used + perExchange) return 0;
  return (limit - used) / perExchange;
}

}  // namespace yot::fleet
