// The uniform point grid: every point listed once, in the cell its place
// gives, in ascending order; the cells few enough for the points.
#include "host/mesh/point_grid.h"

#include <gtest/gtest.h>

#include <random>

namespace ph {
namespace {

using P = std::array<double, 3>;

TEST(UniformPointGrid, EveryPointIsListedOnceInItsOwnCellInOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  std::vector<P> pts(3000);
  for (P& p : pts) p = {u(rng), u(rng) * 0.1, u(rng) + 200.0};
  pts[5] = pts[9];  // a repeated point
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const P& p : pts)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[std::size_t(a)]);
      hi[a] = std::max(hi[a], p[std::size_t(a)]);
    }
  UniformPointGrid g;
  // Far too fine a cell is coarsened to the limit.
  g.shape(lo, hi, 1e-6, pts.size());
  EXPECT_LE(double(g.cellCount()), 4.0 * double(pts.size()));
  g.fill(pts.size(), [&](std::size_t i) { return pts[i]; });
  std::vector<int> seen(pts.size(), 0);
  for (std::size_t c = 0; c < g.cellCount(); ++c)
    for (std::uint32_t e = g.first(c); e < g.last(c); ++e) {
      const std::uint32_t i = g.members()[e];
      ++seen[i];
      EXPECT_EQ(g.cellAt(pts[i][0], pts[i][1], pts[i][2]), c);
      if (e > g.first(c)) {
        EXPECT_LT(g.members()[e - 1], i);
      }
      // Inside its cell's box (the end cells also hold what lies beyond).
      for (int a = 0; a < 3; ++a) {
        const int k = g.cellOf(pts[i][std::size_t(a)], a);
        if (k > 0) {
          EXPECT_GE(pts[i][std::size_t(a)], g.cellLow(k, a));
        }
        if (k < g.dim(a) - 1) {
          EXPECT_LT(pts[i][std::size_t(a)], g.cellLow(k + 1, a));
        }
      }
    }
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(UniformPointGrid, PlacesOutsideTheBoxAndNotANumberGoToTheEndCells) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  UniformPointGrid g;
  g.shape(lo, hi, 1.0, 5000);
  ASSERT_EQ(g.dim(0), 11);
  EXPECT_EQ(g.cellOf(-5.0, 0), 0);
  EXPECT_EQ(g.cellOf(50.0, 0), 10);
  EXPECT_EQ(g.cellOf(std::nan(""), 0), 0);
  EXPECT_EQ(g.cellOf(3.5, 1), 3);
}

TEST(UniformPointGrid, WithoutPointsItIsOneEmptyCell) {
  const double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  UniformPointGrid g;
  g.shape(lo, hi, 0.5, 0);
  g.fill(0, [](std::size_t) { return P{}; });
  EXPECT_EQ(g.cellCount(), 1u);
  EXPECT_EQ(g.first(0), g.last(0));
}

}  // namespace
}  // namespace ph
