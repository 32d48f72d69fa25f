// The mesh tools' parallel step: an exception in any block (a lack of
// memory) reaches the caller once every thread has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/mesh/parallel_blocks.h"

namespace ph {
namespace {

TEST(ForBlocks, ABlockThatThrowsEndsTheStepWithItsExceptionAfterEveryBlockEnded) {
  ::setenv("PRISM_WORKERS", "4", 1);
  constexpr std::size_t kItems = 4 * 8192;
  // The block that throws: the calling thread's (the first) and another.
  for (std::size_t thrower : {std::size_t(2), std::size_t(0)}) {
    SCOPED_TRACE(thrower);
    std::vector<std::atomic<int>> runs(kItems);
    std::atomic<int> inside{0};
    bool thrown = false;
    try {
      forBlocks(kItems, [&](std::size_t b, std::size_t e) {
        ++inside;
        if (b / (kItems / 4) == thrower) {
          --inside;
          throw std::bad_alloc();
        }
        for (std::size_t i = b; i < e; ++i) ++runs[i];
        --inside;
      });
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(inside.load(), 0);
    // The other blocks ran whole, each item once.
    for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[i].load(), i / (kItems / 4) == thrower ? 0 : 1) << i;
  }
  ::unsetenv("PRISM_WORKERS");
}

}  // namespace
}  // namespace ph
