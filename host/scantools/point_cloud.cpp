/*
 * Holds a point cloud read from an OBJ's vertex lines and answers nearest-point queries inside a
 * fixed box around a query point. load parses the lines, optionally dropping repeated texts
 * through SeenLines, and keeps the bounds. buildIndex then sorts the points by z into stored_, and
 * buildGrid bins them into a uniform grid whose members are copied into cellPoints_ in cell order.
 * nearest searches grid cells in growing shells around the query's cell, while nearestReference
 * scans the z-sorted points; both prefer the lower z rank on equal distances. sizeCellsFor and
 * searchOrder tune the grid and the order of queries, and save writes the points back over the
 * source's vertex lines.
 */
#include "host/scantools/point_cloud.h"

#include "host/scantools/tool_files.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <functional>
#include <string_view>

#include "host/core/host_core.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/obj_vertex_lines.h"
#include "host/mesh/text_out_file.h"

namespace ph {

namespace {

// Measures the distance with vect3Length on the stored single-precision coordinates and narrows
// the result to float.
float dist(const std::array<float, 3>& q, vect3 p) {
  return float(vect3Length(vect3{q[0], q[1], q[2]} - p));
}

// The texts of the lines seen so far, to leave out repeated ones: all texts
// in one buffer and a table of their places (a node and a string per line
// cost more than reading the line).
class SeenLines {
 public:
  // True when the text was not seen before.
  bool add(std::string_view line) {
    // Keeps the table at most half full, and the first call grows the empty table to 1024 slots.
    // The slot count stays a power of two, so masking with size - 1 picks the start slot.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t h = std::hash<std::string_view>{}(line);
    // Linear probing: starting at the hash's slot, it steps to the next slot, wrapping round,
    // until it finds an empty slot or the same text. The half-full rule guarantees that an empty
    // slot exists.
    for (std::size_t s = h & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1)) {
      Slot& e = slots_[s];
      if (e.length == kEmpty) {
        // The slot records the hash, the text's offset in text_ and its length, and the text is
        // appended to the buffer once.
        e = {h, text_.size(), line.size()};
        text_.append(line);
        ++count_;
        return true;
      }
      // The hash is compared first, so texts are compared only when their hashes match.
      if (e.hash == h && std::string_view(text_).substr(e.at, e.length) == line) return false;
    }
  }

 private:
  // An impossible length marks an empty slot, so an empty line of length 0 is still stored as a
  // text.
  static constexpr std::size_t kEmpty = ~std::size_t(0);
  struct Slot {
    std::size_t hash = 0, at = 0, length = kEmpty;
  };
  void grow() {
    // Rehashes from the saved hashes into a table twice as large, at least 1024 slots, without
    // touching text_.
    std::vector<Slot> old(std::max<std::size_t>(1024, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& e : old)
      if (e.length != kEmpty)
        for (std::size_t s = e.hash & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1))
          if (slots_[s].length == kEmpty) {
            slots_[s] = e;
            break;
          }
  }
  std::string text_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

bool PointCloud::load(HostCore& core, const std::string& name, bool unique) {
  *this = PointCloud();
  sourceFile = name;
  LineReader in;
  if (!openToolLines(core, in, name)) return false;
  SeenLines seen;
  std::string_view line;
  while (in.next(line)) {
    if (!isVertexLine(line)) continue;
    // A repeated line is skipped before parsing, so it adds no point and no bounds. Only identical
    // texts count: "v 1 2 3" and "v 1.0 2 3" both stay.
    if (unique && !seen.add(line)) continue;
    // Skips the two-character "v " prefix. bad receives the piece that failed to parse.
    std::string_view rest = line.substr(2), bad;
    float v[3];
    if (!readVertexNumbers(rest, v, 3, bad)) {
      core.memoPrintf("%s line %lld: '%s' is not a number", name, in.lineNumber(), std::string(bad));
      *this = PointCloud();
      return false;
    }
    for (int a = 0; a < 3; ++a) {
      if (!(v[a] > min_[a])) min_[a] = v[a];
      if (v[a] > max_[a]) max_[a] = v[a];
    }
    points.push_back({v[0], v[1], v[2]});
  }
  if (in.failed()) {
    tellReadFailure(core, in);
    *this = PointCloud();
    return false;
  }
  // The z order and the grid are built only after a complete, successful read.
  buildIndex();
  return true;
}

void PointCloud::buildIndex() {
  const std::size_t n = points.size();
  // The list is read front-pushed and sorted stably by x, y, then z: equal
  // z falls back on y, x and the later point first.
  zOrder.resize(n);
  // Ties in z fall back on y, then x. Points equal in all three put the larger number first, so
  // identical points 3 and 7 rank 7 before 3.
  std::iota(zOrder.begin(), zOrder.end(), 0);
  std::sort(zOrder.begin(), zOrder.end(), [&](std::int32_t a, std::int32_t b) {
    const vect3 &p = points[std::size_t(a)], &q = points[std::size_t(b)];
    if (float(p.z) != float(q.z)) return float(p.z) < float(q.z);
    if (float(p.y) != float(q.y)) return float(p.y) < float(q.y);
    if (float(p.x) != float(q.x)) return float(p.x) < float(q.x);
    return a > b;
  });
  stored_.resize(n);
  zRankOf_.resize(n);
  // stored_ copies the points in rank order in single precision, and zRankOf_ is the inverse map
  // from point number to rank.
  for (std::size_t r = 0; r < n; ++r) {
    const vect3& p = points[std::size_t(zOrder[r])];
    stored_[r] = {float(p.x), float(p.y), float(p.z)};
    zRankOf_[std::size_t(zOrder[r])] = std::int32_t(r);
  }
  // Clearing baseCell_ makes buildGrid derive the cell size from this cloud again.
  baseCell_ = 0.0;
  buildGrid(0.0);
}

void PointCloud::sizeCellsFor(double distance) {
  // Rebuilds only when distance leaves the band of 0.8 to 1.25 times the current cell. With cells
  // of 2, a distance of 2.4 keeps the grid and 2.6 rebuilds it. An empty cloud or a NaN distance
  // changes nothing.
  if (stored_.empty() || !(distance > cell_ * 1.25 || distance < cell_ * 0.8)) return;
  buildGrid(distance);
}

void PointCloud::buildGrid(double atLeast) {
  const std::size_t n = stored_.size();
  if (n == 0) return;
  double lo[3], hi[3], largest = 0.0;
  for (int a = 0; a < 3; ++a) {
    lo[a] = double(min_[a]);
    hi[a] = double(max_[a]);
    largest = std::max(largest, hi[a] - lo[a]);
  }
  // About two points per occupied cell on a surface.
  if (baseCell_ == 0.0) baseCell_ = std::max(UniformPointGrid::surfaceCell(lo, hi, n), largest / 2048.0);
  // Asked-for cells from half the cloud's own size up to the box's half.
  const double s = atLeast > 0.0 ? std::clamp(atLeast, 0.5 * baseCell_, double(kCloudBoxHalf)) : baseCell_;
  // With a base cell of 0.4, asking for 0.1 gives cells of 0.2 and asking for 50 gives 30. The
  // grid then sets its own size, so cell_ is read back from it.
  grid_.shape(lo, hi, s, n);
  cell_ = grid_.cellSize();
  // fill receives each rank's stored coordinates, so members() lists ranks grouped by cell.
  grid_.fill(n, [&](std::size_t r) { return stored_[r]; });
  // The points again in cell order, so a cell is read in one sweep.
  cellPoints_.resize(n);
  for (std::size_t e = 0; e < n; ++e) {
    const std::uint32_t r = grid_.members()[e];
    cellPoints_[e] = {stored_[r][0], stored_[r][1], stored_[r][2], std::int32_t(r)};
  }
}

std::vector<std::uint32_t> PointCloud::searchOrder(const std::vector<vect3>& queries) const {
  std::vector<std::uint32_t> order(queries.size());
  if (stored_.empty()) {
    // With an empty cloud, the queries keep their own order.
    std::iota(order.begin(), order.end(), 0u);
    return order;
  }
  // Counted into the grid's cells, in cell order.
  std::vector<std::uint32_t> cellOfQuery(queries.size()), start(grid_.cellCount() + 2, 0);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const vect3& p = queries[i];
    cellOfQuery[i] = std::uint32_t(grid_.cellAt(double(float(p.x)), double(float(p.y)), double(float(p.z))));
    // Counting sort: each query is counted at its cell + 1, the running sum then gives each cell's
    // first place, and the scatter keeps the queries of one cell in input order. Cells 2, 0, 2
    // give the order 1, 0, 2.
    ++start[cellOfQuery[i] + 1];
  }
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  for (std::size_t i = 0; i < queries.size(); ++i) order[start[cellOfQuery[i]]++] = std::uint32_t(i);
  return order;
}

int PointCloud::cellOf(float v, int axis) const { return grid_.cellOf(double(v), axis); }

PointCloud::Box PointCloud::boxAround(vect3 p) const {
  Box b;
  // The box is built in single precision, so p's coordinates are rounded to float first.
  const float c[3] = {float(p.x), float(p.y), float(p.z)};
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = c[a] - kCloudBoxHalf;
    b.hi[a] = c[a] + kCloudBoxHalf;
  }
  return b;
}

bool PointCloud::inside(const Box& b, const std::array<float, 3>& q) {
  for (int a = 0; a < 3; ++a)
    if (q[std::size_t(a)] < b.lo[a] || !(q[std::size_t(a)] < b.hi[a])) return false;
  return true;
}

vect3 PointCloud::nearestReference(vect3 p) const {
  const Box b = boxAround(p);
  int best = -1;
  float bestD = 99999.0f;
  // Along z from the first point at or above the box's bottom.
  auto it = std::lower_bound(stored_.begin(), stored_.end(), b.lo[2],
                             [](const std::array<float, 3>& q, float v) { return q[2] < v; });
  // Relies on stored_ being sorted by z, which buildIndex gives. The walk ends at the first point
  // at or above the box's top.
  for (; it != stored_.end() && (*it)[2] < b.hi[2]; ++it) {
    if (!inside(b, *it)) continue;
    const float d = dist(*it, p);
    // The strict test keeps the first point of equal distance, which is the lower rank.
    if (d < bestD) {
      bestD = d;
      best = int(it - stored_.begin());
    }
  }
  if (best < 0) return noCloudPoint();
  const auto& q = stored_[std::size_t(best)];
  return {q[0], q[1], q[2]};
}

vect3 PointCloud::nearest(vect3 p) const {
  if (stored_.empty()) return noCloudPoint();
  const Box b = boxAround(p);
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // A box that misses the cloud's bounds on any axis holds no point, so the search stops before
    // touching the grid.
    if (b.hi[a] < min_[a] || b.lo[a] > max_[a]) return noCloudPoint();
    lo[a] = cellOf(b.lo[a], a);
    hi[a] = cellOf(b.hi[a], a);
  }
  const int c0[3] = {cellOf(float(p.x), 0), cellOf(float(p.y), 1), cellOf(float(p.z), 2)};
  int cc[3];
  // The start cell is clamped into the box's cell range.
  for (int a = 0; a < 3; ++a) cc[a] = std::clamp(c0[a], lo[a], hi[a]);
  int best = -1;
  float bestD = 99999.0f;
  auto visit = [&](int i, int j, int k) {
    // gap2 is the squared distance from p to the cell's block. A cell farther away than the best
    // distance found, with a 1e-5 relative slack, cannot improve the answer and is skipped.
    double gap2 = 0.0;
    const int idx[3] = {i, j, k};
    const double pv[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      const double b0 = grid_.cellLow(idx[a], a), b1 = b0 + cell_;
      const double g = pv[a] < b0 ? b0 - pv[a] : pv[a] > b1 ? pv[a] - b1 : 0.0;
      gap2 += g * g;
    }
    if (best >= 0 && std::sqrt(gap2) > double(bestD) * (1.0 + 1e-5)) return;
    const std::size_t c = grid_.cellIndex(i, j, k);
    // A cell clear of the box's faces needs no test per point (the end
    // cells hold the points beyond the grid's bounds).
    bool whole = true;
    for (int a = 0; a < 3 && whole; ++a) {
      const double b0 = grid_.cellLow(idx[a], a), b1 = b0 + cell_;
      whole = idx[a] > 0 && idx[a] < grid_.dim(a) - 1 && b0 > double(b.lo[a]) + 1e-3 * cell_ && b1 < double(b.hi[a]) - 1e-3 * cell_;
    }
    for (std::uint32_t e = grid_.first(c); e < grid_.last(c); ++e) {
      const CellPoint& cp = cellPoints_[e];
      const int r = cp.rank;
      const std::array<float, 3> q{cp.x, cp.y, cp.z};
      if (!whole && !inside(b, q)) continue;
      if (best >= 0) {
        // Clearly farther than the best: no root needed.
        const double dx = double(q[0]) - pv[0], dy = double(q[1]) - pv[1], dz = double(q[2]) - pv[2];
        const double limit = double(bestD) * (1.0 + 1e-5);
        // Compares squared distances, so the square root is taken only for points that may win.
        if (dx * dx + dy * dy + dz * dz > limit * limit) continue;
      }
      const float d = dist(q, p);
      // On equal distance the lower rank wins, the same tie rule as nearestReference, so the
      // answer does not depend on the order in which cells are visited.
      if (d < bestD || (d == bestD && best >= 0 && r < best)) {
        if (d < bestD || r < best) {
          bestD = d;
          best = r;
        }
      }
    }
  };
  // maxD is the largest shell needed to reach every cell of the box's range.
  const int maxD = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) + 1;
  const double pv[3] = {p.x, p.y, p.z};
  // Shell d visits the cells whose greatest index difference from cc is exactly d. It takes whole
  // rows on the two k faces and two j faces and only the two i ends elsewhere; at d = 0 the d > 0
  // guard stops cc being visited twice.
  for (int d = 0; d <= maxD; ++d) {
    if (best >= 0 && d > 0) {
      // Every point still unseen lies in a cell of the box beyond the
      // cells within d - 1 of the centre cell on some side.
      double bound = 1e300;
      for (int a = 0; a < 3; ++a) {
        const int lowCell = cc[a] - (d - 1), highCell = cc[a] + (d - 1);
        // A side already at the box's cell limit adds no bound, since no cell lies beyond it. If
        // every side is there, the bound stays 1e300 and the loop ends.
        if (lowCell > lo[a]) bound = std::min(bound, pv[a] - grid_.cellLow(lowCell, a));
        if (highCell < hi[a]) bound = std::min(bound, grid_.cellLow(highCell + 1, a) - pv[a]);
      }
      // If the nearest unvisited block is 0.8 away and the best distance is 0.5, no later shell
      // can win.
      if (bound > double(bestD) * (1.0 + 1e-5)) break;
    }
    for (int k = std::max(cc[2] - d, lo[2]); k <= std::min(cc[2] + d, hi[2]); ++k) {
      const bool kFace = std::abs(k - cc[2]) == d;
      for (int j = std::max(cc[1] - d, lo[1]); j <= std::min(cc[1] + d, hi[1]); ++j) {
        if (kFace || std::abs(j - cc[1]) == d) {
          for (int i = std::max(cc[0] - d, lo[0]); i <= std::min(cc[0] + d, hi[0]); ++i) visit(i, j, k);
        } else {
          if (cc[0] - d >= lo[0]) visit(cc[0] - d, j, k);
          if (d > 0 && cc[0] + d <= hi[0]) visit(cc[0] + d, j, k);
        }
      }
    }
  }
  // best is a rank, so the answer is read from stored_ in single precision.
  if (best < 0) return noCloudPoint();
  const auto& q = stored_[std::size_t(best)];
  return {q[0], q[1], q[2]};
}

bool PointCloud::save(HostCore& core, const std::string& output) const {
  LineReader in;
  // Rereads sourceFile, so that file must still hold the vertex lines that were loaded.
  if (!in.open(sourceFile)) {
    core.memoPrintf("no file %s", sourceFile);
    return false;
  }
  TextOutFile out(core, output);
  if (!out.open()) return false;
  std::size_t next = 0;
  // The points in reading order take the vertex lines' places.
  copyVertexLines(in, out, [&](std::string_view) {
    if (next >= points.size()) {
      core.memoPrintf("too few points");
      return true;
    }
    const vect3 p = points[next++];
    // %g writes at most six significant digits.
    out.putLine(plat::format("v %g %g %g", p.x, p.y, p.z));
    return true;
  });
  if (in.failed()) {
    core.memoPrintf("cannot read from file: %s", sourceFile);
    return false;
  }
  return out.commit();
}

// Finds the parameters s and t of the point a0 + s·e0 + t·e1 nearest to p, with s and t at least 0
// and s + t at most 1.
vect3 closestPointOnTriangle(vect3 v0, vect3 v1, vect3 v2, vect3 p) {
  using F3 = std::array<float, 3>;
  const F3 a0{float(v0.x), float(v0.y), float(v0.z)}, a1{float(v1.x), float(v1.y), float(v1.z)},
      a2{float(v2.x), float(v2.y), float(v2.z)}, pp{float(p.x), float(p.y), float(p.z)};
  F3 e0, e1, dd;
  for (std::size_t i = 0; i < 3; ++i) {
    e0[i] = a1[i] - a0[i];
    e1[i] = a2[i] - a0[i];
    dd[i] = a0[i] - pp[i];
  }
  auto dot = [](const F3& x, const F3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  auto clamp01 = [](float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; };
  // a to e are the coefficients of the squared distance as a quadratic in s and t. The initial s
  // and t are its unconstrained minimum scaled by det.
  const float a = dot(e0, e0), b = dot(e0, e1), c = dot(e1, e1), d = dot(e0, dd), e = dot(e1, dd);
  const float det = a * c - b * b;
  float s = b * e - c * d, t = b * d - a * e;
  // s + t < det puts the minimum on v0's side of edge v1 v2; a negative s or t clamps it onto an
  // edge or v0. Triangle (0,0,0), (1,0,0), (0,1,0) with p (0.25,0.25,5) gives a = c = 1, b = 0, d
  // = e = -0.25, det = 1 and s = t = 0.25, so the answer is (0.25,0.25,0).
  if (s + t < det) {
    if (s < 0.0f && t < 0.0f) {
      if (d < 0.0f) {
        s = clamp01(-d / a);
        t = 0.0f;
      } else {
        s = 0.0f;
        t = clamp01(-e / c);
      }
    } else if (s < 0.0f) {
      s = 0.0f;
      t = clamp01(-e / c);
    } else if (t < 0.0f) {
      s = clamp01(-d / a);
      t = 0.0f;
    } else {
      s /= det;
      t /= det;
    }
  } else {
    // Beyond edge v1 v2 the minimum along s + t = 1 is taken, or the minimum on an adjacent edge
    // when the slope points there. With the same triangle and p (2,2,0), s = t = 2 at first, then
    // s = (1 - 2 + 2) / 2 = 0.5 and t = 0.5, giving (0.5,0.5,0).
    if (s < 0.0f) {
      if (c + e > b + d) {
        s = clamp01((c + e - b - d) / (a - 2 * b + c));
        t = 1.0f - s;
      } else {
        s = 0.0f;
        t = clamp01(-e / c);
      }
    } else if (t < 0.0f) {
      if (b + e < a + d) {
        s = clamp01((c + e - b - d) / (a - 2 * b + c));
        t = 1.0f - s;
      } else {
        s = clamp01(-d / a);
        t = 0.0f;
      }
    } else {
      s = clamp01((c + e - b - d) / (a - 2 * b + c));
      t = 1.0f - s;
    }
  }
  F3 r;
  for (std::size_t i = 0; i < 3; ++i) r[i] = a0[i] + s * e0[i] + t * e1[i];
  return {r[0], r[1], r[2]};
}

}  // namespace ph
