#pragma once
// The simplifier's threads: one task per item, the items taken in turn by
// one worker per usable processor (or PRISM_WORKERS when measuring).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/workers.h"

namespace simp {

inline unsigned workers() {
  const int asked = plat::requestedWorkers();
  return unsigned(std::max(1, asked > 0 ? asked : plat::usableProcessors()));
}

// Runs f(i) for every i below n, or f(i, worker) with the number of the
// worker (below workers()) that runs it; returns when all are done. A worker
// that cannot be started (no memory for its stack) leaves its share to the
// others. An exception (a lack of memory) stops the items not yet taken;
// once every thread has been joined, the first one is thrown again here.
template <class F>
void sideBySide(std::size_t n, F&& f) {
  const std::size_t count = std::min<std::size_t>(n, workers());
  std::atomic<std::size_t> next{0};
  std::exception_ptr first;
  std::mutex firstLock;
  auto work = [&](unsigned worker) noexcept {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        if constexpr (std::is_invocable_v<F&, std::size_t, unsigned>)
          f(i, worker);
        else
          f(i);
      }
    } catch (...) {
      next.store(n);
      const std::lock_guard<std::mutex> hold(firstLock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(count > 0 ? count - 1 : 0);
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work, unsigned(t));
  } catch (...) {
    // Fewer workers: those started, and this thread, take every item.
  }
  work(0);
  for (auto& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace simp
