#pragma once

#include <cstddef>
#include <functional>

namespace tessoral {

// A fixed set of threads for the processing layer's parallel work, one per core, started on first
// use and kept for the life of the process. Jobs run in the order they were posted; a job must
// not throw and must not wait for a job posted after it.
namespace WorkerPool {

void post(std::function<void()> job);
// Runs job(i) for every i below `parts`, on this thread and on the pool threads that come free
// while some remain, and returns once all have ended; rethrows the first failure. It waits only for
// parts already under way, so it ends even when the pool is busy (or is called from a pool job).
void forEach(std::size_t parts, const std::function<void(std::size_t)>& job);
// How many threads the pool runs.
unsigned size();

}  // namespace WorkerPool

}  // namespace tessoral
