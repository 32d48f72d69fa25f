// The simplifier's threads: an exception in any worker (a lack of memory)
// reaches the caller once every thread has ended; none is left running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "side_by_side.h"

namespace simp {
namespace {

struct Workers {
  explicit Workers(int n) { ::setenv("PRISM_WORKERS", std::to_string(n).c_str(), 1); }
  ~Workers() { ::unsetenv("PRISM_WORKERS"); }
};

TEST(SideBySide, AWorkerThatThrowsEndsTheStepWithItsExceptionAfterEveryThreadEnded) {
  Workers four(4);
  ASSERT_EQ(workers(), 4u);
  // The worker that throws: one started for the step, and the calling
  // thread itself.
  for (unsigned thrower : {2u, 0u}) {
    SCOPED_TRACE(thrower);
    std::atomic<int> inside{0}, done{0};
    bool thrown = false;
    try {
      sideBySide(400, [&](std::size_t i, unsigned worker) {
        ++inside;
        if (worker == thrower && i > 8) {
          --inside;
          throw std::bad_alloc();
        }
        volatile double x = 0;
        for (int k = 0; k < 20000; ++k) x = x + double(k);
        ++done;
        --inside;
      });
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(inside.load(), 0);  // no item still runs
    EXPECT_LT(done.load(), 400);
  }
}

TEST(SideBySide, EveryItemRunsOnceWhenNothingThrows) {
  Workers three(3);
  std::vector<std::atomic<int>> runs(1000);
  sideBySide(runs.size(), [&](std::size_t i) { ++runs[i]; });
  for (const auto& r : runs) ASSERT_EQ(r.load(), 1);
}

}  // namespace
}  // namespace simp
