#pragma once
// A uniform grid over a set of points: cells of one size over the points'
// box, each cell listing its points by number (ascending), so a search
// reads only the cells near a place. The point clouds of the scan tools,
// the near-face wiping and the reduced-vertex index of the OBJ reduction
// search through it; each keeps its own search rule.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ph {

class UniformPointGrid {
 public:
  // About 1.5 times the mean spacing of `points` points spread over the
  // surface of the box lo..hi; the box's largest side (or 1) when that
  // gives nothing.
  static double surfaceCell(const double lo[3], const double hi[3], std::size_t points);

  // Cells of at least `cell` over lo..hi, made a quarter coarser at a time
  // until there are no more than max(4 * points, 4096) of them. Without
  // points the grid is one cell. The cells are read only after fill.
  void shape(const double lo[3], const double hi[3], double cell, std::size_t points);
  // Sorts points 0..n-1 into the cells; at(i) gives point i as three
  // coordinates. A point outside the box goes to the nearest end cell.
  template <class At>
  void fill(std::size_t n, At at) {
    std::vector<std::uint32_t> cellOfPoint(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = at(i);
      cellOfPoint[i] = std::uint32_t(cellAt(double(p[0]), double(p[1]), double(p[2])));
    }
    fillCells(cellOfPoint);
  }

  // The cell number along an axis, clamped to the grid (0 for NaN).
  int cellOf(double v, int axis) const {
    const double t = std::floor((v - lo_[axis]) / cell_);
    if (!(t > 0.0)) return 0;
    if (t >= double(dims_[axis] - 1)) return dims_[axis] - 1;
    return int(t);
  }
  std::size_t cellIndex(int i, int j, int k) const {
    return (std::size_t(k) * std::size_t(dims_[1]) + std::size_t(j)) * std::size_t(dims_[0]) + std::size_t(i);
  }
  std::size_t cellAt(double x, double y, double z) const { return cellIndex(cellOf(x, 0), cellOf(y, 1), cellOf(z, 2)); }
  // The low side of cell `index` along an axis.
  double cellLow(int index, int axis) const { return lo_[axis] + index * cell_; }
  double cellSize() const { return cell_; }
  int dim(int axis) const { return dims_[axis]; }
  std::size_t cellCount() const { return std::size_t(dims_[0]) * std::size_t(dims_[1]) * std::size_t(dims_[2]); }

  // Cell c's points are members()[first(c)] .. members()[last(c) - 1].
  std::uint32_t first(std::size_t c) const { return start_[c]; }
  std::uint32_t last(std::size_t c) const { return start_[c + 1]; }
  const std::vector<std::uint32_t>& members() const { return members_; }

 private:
  void fillCells(const std::vector<std::uint32_t>& cellOfPoint);
  double lo_[3] = {0, 0, 0};
  double cell_ = 1.0;
  int dims_[3] = {1, 1, 1};
  std::vector<std::uint32_t> start_{0, 0};
  std::vector<std::uint32_t> members_;
};

}  // namespace ph
