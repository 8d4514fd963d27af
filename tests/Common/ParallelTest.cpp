// The pool over independent items: every item once, and as many at once as the machine
// has cores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "UParallel.h"

namespace {

TEST(ParallelForEach, EveryItemOnceOnEveryCore) {
  const unsigned cores = HardwareThreads();
  const size_t count = 4 * cores + 3;
  std::vector<std::atomic<int>> seen(count);
  // The first `cores` items wait until all of them have started: this ends only when that
  // many threads work at once (a generous limit keeps a loaded machine from failing it).
  std::mutex mutex;
  std::condition_variable all;
  unsigned started = 0;
  bool together = true;
  ParallelForEach(count, [&](size_t i) {
    ++seen[i];
    if (i >= cores) return;
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    all.notify_all();
    if (!all.wait_for(lock, std::chrono::seconds(60), [&] { return started >= cores; })) together = false;
  });
  EXPECT_TRUE(together);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << i;

  // Fewer items than threads, one thread, no items.
  std::atomic<int> calls{0};
  ParallelForEach(1, [&](size_t) { ++calls; });
  ParallelForEach(5, [&](size_t) { ++calls; }, 1);
  ParallelForEach(0, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 6);
}

}  // namespace
