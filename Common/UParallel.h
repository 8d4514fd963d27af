// Work over a list of independent items on every core: a small pool of threads that take
// the next item until none is left.
#pragma once

#include <cstddef>
#include <functional>

// The number of threads the machine runs at once (at least 1).
unsigned HardwareThreads();

// Calls work(i) for every i below count, on up to `threads` threads at once (0: one per
// core, never more than count). Returns when every call has returned. The calls must not
// throw; each item is worked on by exactly one thread.
void ParallelForEach(size_t count, const std::function<void(size_t)>& work, unsigned threads = 0);
