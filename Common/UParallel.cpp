/*
 * Hands out the indexes below count through one shared atomic counter: each fetch gives a
 * different index, so no item is worked on twice.
 */
#include "UParallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

unsigned HardwareThreads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelForEach(size_t count, const std::function<void(size_t)>& work, unsigned threads) {
  if (count == 0) return;
  if (threads == 0) threads = HardwareThreads();
  // The caller is one of the workers, so a single item starts no thread at all.
  threads = static_cast<unsigned>(std::min<size_t>(threads, count));
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();  // the calling thread works too
  for (auto& thread : pool) thread.join();
}
