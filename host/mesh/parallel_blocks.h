#pragma once
// A parallel step of the mesh tools: n independent items cut into one
// block per worker (the processors this process may use, or PRISM_WORKERS),
// the calling thread taking the first block; returns when all are done.
// Small counts run on the calling thread alone. A block whose thread cannot
// be started (no memory for its stack) runs on the calling thread. An
// exception in any block (a lack of memory) is thrown again here once every
// thread has been joined: the first one, by the order in which they came.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace ph {

template <class F>
void forBlocks(std::size_t n, F&& f) {
  int workers = plat::requestedWorkers();
  if (workers == 0) workers = plat::usableProcessors();
  workers = int(std::min<std::size_t>(std::size_t(std::max(workers, 1)), n / 4096 + 1));
  const std::size_t step = (n + std::size_t(workers) - 1) / std::size_t(workers);
  std::exception_ptr first;
  std::mutex firstLock;
  auto block = [&](std::size_t b, std::size_t e) noexcept {
    try {
      f(b, e);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(firstLock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  int started = 1;  // blocks from this one on run here
  try {
    threads.reserve(std::size_t(workers));
    for (; started < workers; ++started) {
      const std::size_t b = std::size_t(started) * step, e = std::min(n, b + step);
      if (b < e) threads.emplace_back(block, b, e);
    }
  } catch (...) {
    // Fewer threads: the calling thread runs the blocks left.
  }
  block(std::size_t(0), std::min(n, step));
  for (int w = started; w < workers; ++w) {
    const std::size_t b = std::size_t(w) * step, e = std::min(n, b + step);
    if (b < e) block(b, e);
  }
  for (auto& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace ph
