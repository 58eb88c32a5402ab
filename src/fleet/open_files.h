// The tool's share of the files a process may hold open: the limit raised at
// start as far as the system allows, and how many exchanges fit in what it
// leaves, so that a device never fails for the tool's own descriptors.
#pragma once

#include <cstddef>

namespace yot::fleet {

// Raises the soft limit of open files to the hard one (POSIX systems), or
// the C library's streams to their most (Windows). Called once at start.
void RaiseOpenFileLimit();

// The number of files the process may hold open now; 0 when none counts.
std::size_t OpenFileLimit();

// The descriptors (Windows: C library streams) the process holds now or
// will hold besides its exchanges: those open, and for each of its threads
// the three an event loop opens on its first use (an agent's worker threads
// open theirs with their first connections).
std::size_t HeldDescriptors();

// Descriptors kept free besides those open and the exchanges': a download's
// line count at its start, the result files, the resolver.
constexpr std::size_t kSpareDescriptors = 16;

// How many exchanges fit in `limit` (0: no limit, any number) beside the
// `held` descriptors, each exchange holding `perExchange`; 0 when not one
// fits.
std::size_t ExchangesThatFit(std::size_t limit, std::size_t held, std::size_t perExchange);

}  // namespace yot::fleet
