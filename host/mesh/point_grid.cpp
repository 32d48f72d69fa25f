/*
 * Sizes the grid and sorts point numbers into its cells; shape must run before fill, since cellAt
 * reads the cell size and dimensions it sets. fillCells is a counting sort: it counts points per
 * cell, turns the counts into start offsets, then places each point number at its cell's next free
 * slot.
 */
#include "host/mesh/point_grid.h"

#include <algorithm>

namespace ph {

double UniformPointGrid::surfaceCell(const double lo[3], const double hi[3], std::size_t points) {
  const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  const double area = 2.0 * (ex * ey + ey * ez + ez * ex);
  // A flat box 1 by 1 by 0 with 2 points has area 2, so s = 1.5 * sqrt(1) = 1.5; a box with no
  // extent gives 0 and takes the fallback.
  const double s = 1.5 * std::sqrt(area / double(points));
  if (s > 0.0) return s;
  const double largest = std::max({ex, ey, ez, 0.0});
  return largest > 0.0 ? largest : 1.0;
}

void UniformPointGrid::shape(const double lo[3], const double hi[3], double cell, std::size_t points) {
  for (int a = 0; a < 3; ++a) lo_[a] = lo[a];
  dims_[0] = dims_[1] = dims_[2] = 1;
  cell_ = cell;
  if (points > 0) {
    const double ext[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    auto cells = [&](double size) {
      return (std::floor(ext[0] / size) + 1) * (std::floor(ext[1] / size) + 1) * (std::floor(ext[2] / size) + 1);
    };
    const double limit = std::max(4.0 * double(points), 4096.0);
    while (cells(cell_) > limit) cell_ *= 1.25;
    for (int a = 0; a < 3; ++a) dims_[a] = int(std::floor(ext[a] / cell_)) + 1;
  }
}

void UniformPointGrid::fillCells(const std::vector<std::uint32_t>& cellOfPoint) {
  const std::size_t total = cellCount();
  start_.assign(total + 1, 0);
  // Counts go one slot up so that the running sum below leaves each cell's first position in
  // start_[c].
  for (const std::uint32_t c : cellOfPoint) ++start_[c + 1];
  for (std::size_t c = 0; c < total; ++c) start_[c + 1] += start_[c];
  members_.resize(cellOfPoint.size());
  // Each cell's next free slot, starting at its first position.
  std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
  // Numbers go in ascending, so each cell lists its points in order.
  for (std::size_t i = 0; i < cellOfPoint.size(); ++i) members_[fill[cellOfPoint[i]]++] = std::uint32_t(i);
}

}  // namespace ph
