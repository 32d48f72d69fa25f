// The reduction in blocks: the asked fraction, a closed surface stays
// closed, an open one keeps its outline, and vertices written twice at one
// position do not tear the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "reduce.h"

namespace simp {
namespace {

// A closed UV sphere: `rings` x 2 `rings` quads, poles fanned.
Mesh sphere(int rings, float r) {
  Mesh m;
  const int segs = 2 * rings;
  auto add = [&](double x, double y, double z) {
    m.positions.insert(m.positions.end(), {float(x), float(y), float(z)});
  };
  add(0, 0, r);
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const double th = std::numbers::pi * i / rings, ph = 2 * std::numbers::pi * j / segs;
      add(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
    }
  add(0, 0, -r);
  const unsigned south = unsigned(m.positions.size() / 3 - 1);
  auto at = [&](int i, int j) { return unsigned(1 + (i - 1) * segs + (j % segs)); };
  auto tri = [&](unsigned a, unsigned b, unsigned c) { m.indices.insert(m.indices.end(), {a, b, c}); };
  for (int j = 0; j < segs; ++j) tri(0, at(1, j), at(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  for (int j = 0; j < segs; ++j) tri(south, at(rings - 1, j + 1), at(rings - 1, j));
  return m;
}

// Every triangle with corners of its own (as a soup of facets is written).
Mesh unwelded(const Mesh& m) {
  Mesh s;
  for (unsigned k : m.indices) {
    s.positions.insert(s.positions.end(), m.positions.begin() + 3 * k, m.positions.begin() + 3 * k + 3);
    s.indices.push_back(unsigned(s.indices.size()));
  }
  return s;
}

using Position = std::array<float, 3>;
Position at(const Mesh& m, unsigned k) { return {m.positions[3 * k], m.positions[3 * k + 1], m.positions[3 * k + 2]}; }

// Closed: no border, every edge (between positions) used as often one way
// as the other. (The simplifier can fold a thin spot into two triangles
// back to back, so an edge may be used twice each way.)
void expectClosed(const Mesh& m, const std::vector<unsigned>& r) {
  std::map<std::pair<Position, Position>, int> edges;
  for (std::size_t t = 0; t + 2 < r.size(); t += 3)
    for (std::size_t k = 0; k < 3; ++k) ++edges[{at(m, r[t + k]), at(m, r[t + (k + 1) % 3])}];
  int open = 0;
  for (const auto& [e, n] : edges) {
    const auto back = edges.find({e.second, e.first});
    open += back == edges.end() || back->second != n;
  }
  EXPECT_EQ(open, 0);
}

void expectBox(const Mesh& m, const std::vector<unsigned>& r, float half, float tolerance) {
  Position lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (unsigned k : r)
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], at(m, k)[a]);
      hi[a] = std::max(hi[a], at(m, k)[a]);
    }
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], -half, tolerance);
    EXPECT_NEAR(hi[a], half, tolerance);
  }
}

TEST(SimplifierBlocks, ClosedSphereKeepsItsFractionBoxAndClosedSurface) {
  const Mesh m = sphere(160, 50.0f);  // about 100,000 triangles
  const std::size_t triangles = m.indices.size() / 3;
  // Whole, and in blocks of several sizes (two rounds each).
  for (std::size_t perBlock : {std::size_t(1) << 30, std::size_t(20000), std::size_t(3000)}) {
    SCOPED_TRACE(perBlock);
    const std::size_t target = triangles / 10 * 3;
    const std::vector<unsigned> r = reduceMesh(m, target, perBlock);
    EXPECT_NEAR(double(r.size()), double(target), 0.03 * double(target));
    expectClosed(m, r);
    expectBox(m, r, 50.0f, 2.0f);
  }
}

TEST(SimplifierBlocks, SoupIsTakenAsOneSurface) {
  const Mesh m = unwelded(sphere(100, 20.0f));
  const std::size_t target = m.indices.size() / 5 / 3 * 3;
  for (std::size_t perBlock : {std::size_t(1) << 30, std::size_t(5000)}) {
    SCOPED_TRACE(perBlock);
    const std::vector<unsigned> r = reduceMesh(m, target, perBlock);
    EXPECT_NEAR(double(r.size()), double(target), 0.03 * double(target));
    expectClosed(m, r);
    expectBox(m, r, 20.0f, 1.0f);
  }
}

TEST(SimplifierBlocks, OpenSheetKeepsItsOutline) {
  // 200 x 200 quads, slightly bumpy: the border stays where it is, its
  // four corners kept and its edges running all the way round. (A flap the
  // library folds against the border, two faces back to back, is cleaned
  // away with the border vertex at its tip, which lies on the outline.)
  // Being flat, the sheet also shows slivers of three corners on one line.
  Mesh m;
  const int n = 200;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) m.positions.insert(m.positions.end(), {float(j), float(i), 0.01f * float((i * 7 + j * 3) % 5)});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const unsigned a = unsigned(i * (n + 1) + j);
      m.indices.insert(m.indices.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
    }
  for (std::size_t perBlock : {std::size_t(1) << 30, std::size_t(4000)}) {
    SCOPED_TRACE(perBlock);
    const std::vector<unsigned> r = reduceMesh(m, m.indices.size() / 10 / 3 * 3, perBlock);
    std::map<std::pair<unsigned, unsigned>, int> edges;
    std::set<unsigned> corners;
    for (std::size_t t = 0; t < r.size(); t += 3)
      for (std::size_t k = 0; k < 3; ++k) {
        ++edges[std::minmax(r[t + k], r[t + (k + 1) % 3])];
        const Position p = at(m, r[t + k]);
        if ((p[0] == 0 || p[0] == n) && (p[1] == 0 || p[1] == n)) corners.insert(r[t + k]);
      }
    EXPECT_EQ(corners.size(), 4u);
    double outline = 0;
    for (const auto& [e, uses] : edges) {
      if (uses != 1) continue;
      const Position a = at(m, e.first), b = at(m, e.second);
      const bool along = (a[0] == b[0] && (a[0] == 0 || a[0] == n)) || (a[1] == b[1] && (a[1] == 0 || a[1] == n));
      if (along) outline += std::fabs(double(a[0]) - b[0]) + std::fabs(double(a[1]) - b[1]);
    }
    EXPECT_DOUBLE_EQ(outline, 4.0 * n);
    EXPECT_LT(r.size(), m.indices.size() / 8);
  }
}

// ---- faces the library must not see or leave ----

TEST(SimplifierCleaning, FacesWithoutAreaOrOnTheSameCornersAreDropped) {
  // Corners 0..3 on a square, 4 on the line from 0 to 1.
  const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 0, 0};
  using Faces = std::vector<unsigned>;
  const struct Case {
    const char* what;
    Faces in;
    Faces kept, cancelled;  // without and with opposite faces cancelling
  } cases[] = {
      {"a corner twice", {0, 0, 1, 0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
      {"corners on one line", {0, 4, 1, 0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
      {"a face repeated, also turned round", {0, 1, 2, 1, 2, 0, 0, 2, 3, 2, 0, 1}, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 0, 2, 3}},
      {"back to back", {0, 1, 2, 0, 2, 3, 2, 1, 0}, {0, 1, 2, 0, 2, 3, 2, 1, 0}, {0, 2, 3}},
      {"twice one way, once the other", {2, 1, 0, 0, 1, 2, 1, 2, 0}, {2, 1, 0, 0, 1, 2}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    Faces kept = c.in, cancelled = c.in;
    cleanFaces(kept, positions.data(), false);
    cleanFaces(cancelled, positions.data(), true);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(cancelled, c.cancelled) << c.what;
  }
}

// Faces that repeat or have no area in the source reach neither the
// library nor the result.
TEST(SimplifierCleaning, RepeatedAndEmptyFacesOfTheSourceLeaveNoTrace) {
  Mesh m = sphere(60, 20.0f);
  const std::size_t faces = m.indices.size() / 3;
  for (int copy = 0; copy < 2000; ++copy) m.indices.insert(m.indices.end(), {m.indices[0], m.indices[1], m.indices[2]});
  for (unsigned k = 0; k < 500; ++k) m.indices.insert(m.indices.end(), {k, k, k + 1});
  for (std::size_t perBlock : {std::size_t(1) << 30, std::size_t(2000)}) {
    SCOPED_TRACE(perBlock);
    const std::vector<unsigned> r = reduceMesh(m, faces / 4 * 3, perBlock);
    std::set<std::array<unsigned, 3>> seen;
    for (std::size_t t = 0; t < r.size(); t += 3) {
      std::array<unsigned, 3> k = {r[t], r[t + 1], r[t + 2]};
      std::sort(k.begin(), k.end());
      EXPECT_TRUE(seen.insert(k).second) << "repeated face " << k[0] << " " << k[1] << " " << k[2];
      EXPECT_TRUE(k[0] != k[1] && k[1] != k[2]);
    }
    expectClosed(m, r);
  }
}

// A scanned head as a scanner writes it: `rows` rings of `cols` vertices
// around a bumpy ellipsoid, open at the poles, where its triangles grow
// long and thin, at positions rounded as the file holds them.
Mesh scanTube(int rows, int cols) {
  Mesh m;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double th = std::numbers::pi * (i + 0.5) / rows, ph = 2 * std::numbers::pi * j / cols;
      const double r = 80.0 + 3.0 * std::sin(7 * th) * std::cos(5 * ph);
      // Written with four decimals.
      for (double x : {r * std::sin(th) * std::cos(ph), 0.8 * r * std::sin(th) * std::sin(ph), 1.3 * r * std::cos(th)})
        m.positions.push_back(float(std::round(x * 1e4) / 1e4));
    }
  for (int i = 0; i + 1 < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const unsigned a = unsigned(i * cols + j), b = unsigned(i * cols + (j + 1) % cols), c = a + unsigned(cols),
                     d = b + unsigned(cols);
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

// How many edges (between positions) are used by one face, and by more
// than two.
std::pair<int, int> borderAndCrowdedEdges(const Mesh& m, const std::vector<unsigned>& r) {
  std::map<std::pair<Position, Position>, int> edges;
  for (std::size_t t = 0; t + 2 < r.size(); t += 3)
    for (std::size_t k = 0; k < 3; ++k) ++edges[std::minmax(at(m, r[t + k]), at(m, r[t + (k + 1) % 3]))];
  std::pair<int, int> n{0, 0};
  for (const auto& [e, uses] : edges) {
    n.first += uses == 1;
    n.second += uses > 2;
  }
  return n;
}

// Near the poles the library pinches a thin spot so that one edge carries
// two sheets, four faces, or leaves a sliver along a block's cut whose
// neighbour lies in the next block; the result has no such edge and no new
// hole.
TEST(SimplifierCleaning, NoEdgeOfMoreThanTwoFacesAndNoHoleIsMade) {
  const struct Case {
    int rows, cols;
    double fraction;
    std::size_t perBlock;
  } cases[] = {{100, 400, 0.01, std::size_t(1) << 30}, {100, 400, 0.01, 2000}, {200, 1414, 0.1, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " to " << c.fraction << " in blocks of " << c.perBlock);
    const Mesh m = scanTube(c.rows, c.cols);
    const auto [sourceBorder, sourceCrowded] = borderAndCrowdedEdges(m, m.indices);
    ASSERT_EQ(sourceCrowded, 0);
    const std::size_t target = std::size_t(double(m.indices.size() / 3) * c.fraction) * 3;
    const auto [border, crowded] = borderAndCrowdedEdges(m, reduceMesh(m, target, c.perBlock));
    EXPECT_EQ(crowded, 0);
    EXPECT_EQ(border, sourceBorder);
  }
}

// Two octahedra touching along one edge (as the library leaves a pinch):
// one pair of faces on it is split the other way, the rest stays closed.
// An edge of more than two faces that the source had is left as it is.
TEST(SimplifierCleaning, AnEdgeOfTwoSheetsIsFlippedApart) {
  Mesh m;
  m.positions = {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  const std::vector<unsigned> octahedron = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 1, 0, 5, 2, 1, 5, 3, 2, 5, 0, 3, 5};
  // The second turned half round about the vertical line through (0.5, 0.5):
  // its first two corners change places, the others are its own.
  for (unsigned k = 0; k < 6; ++k) {
    const Position p = at(m, k);
    m.positions.insert(m.positions.end(), {1 - p[0], 1 - p[1], p[2]});
  }
  const unsigned second[6] = {1, 0, 8, 9, 10, 11};
  m.indices = octahedron;
  for (unsigned k : octahedron) m.indices.push_back(second[k]);
  std::vector<unsigned> r = m.indices;
  EXPECT_EQ(mendCrowdedEdges(r, octahedron, m.positions.data()), 0u);
  EXPECT_EQ(r.size(), m.indices.size());
  EXPECT_EQ(borderAndCrowdedEdges(m, r), std::make_pair(0, 0));
  expectClosed(m, r);

  std::vector<unsigned> kept = m.indices;
  EXPECT_EQ(mendCrowdedEdges(kept, m.indices, m.positions.data()), 0u);
  EXPECT_EQ(kept, m.indices);
}

// ---- accuracy: the block cuts leave no trace ----

// The distance from p to triangle abc (the test's own).
double pointTriangle(const Position& p, const Position& a, const Position& b, const Position& c) {
  auto sub = [](const Position& u, const Position& v) {
    return std::array<double, 3>{double(u[0]) - v[0], double(u[1]) - v[1], double(u[2]) - v[2]};
  };
  auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const std::array<double, 3> n = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
  const double nn = dot(n, n);
  // Inside the triangle's prism: the distance to its plane.
  const double u = dot({ap[1] * ac[2] - ap[2] * ac[1], ap[2] * ac[0] - ap[0] * ac[2], ap[0] * ac[1] - ap[1] * ac[0]}, n) / nn;
  const double v = dot({ab[1] * ap[2] - ab[2] * ap[1], ab[2] * ap[0] - ab[0] * ap[2], ab[0] * ap[1] - ab[1] * ap[0]}, n) / nn;
  if (nn > 0 && u >= 0 && v >= 0 && u + v <= 1) return std::fabs(dot(ap, n)) / std::sqrt(nn);
  // Else the nearest of the three edges.
  auto segment = [&](const Position& s, const Position& e) {
    const auto se = sub(e, s), sp = sub(p, s);
    const double t = std::clamp(dot(sp, se) / std::max(dot(se, se), 1e-300), 0.0, 1.0);
    const std::array<double, 3> d = {sp[0] - t * se[0], sp[1] - t * se[1], sp[2] - t * se[2]};
    return std::sqrt(dot(d, d));
  };
  return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

struct Accuracy {
  double mean = 0, worst = 0;
};

// How far every 7th source vertex lies from the reduced surface.
Accuracy accuracy(const Mesh& m, const std::vector<unsigned>& r) {
  Accuracy a;
  int n = 0;
  for (unsigned k = 0; k < m.positions.size() / 3; k += 7, ++n) {
    double d = 1e300;
    for (std::size_t t = 0; t < r.size(); t += 3) d = std::min(d, pointTriangle(at(m, k), at(m, r[t]), at(m, r[t + 1]), at(m, r[t + 2])));
    a.mean += d;
    a.worst = std::max(a.worst, d);
  }
  a.mean /= n;
  return a;
}

TEST(SimplifierBlocks, BlockCutsCostNoAccuracyAgainstTheWholeModel) {
  // A bumpy closed surface, so that where the vertices go matters.
  Mesh m = sphere(100, 50.0f);
  for (std::size_t k = 0; k < m.positions.size(); k += 3) {
    float* p = &m.positions[k];
    const double th = std::atan2(double(p[1]), double(p[0])), z = p[2] / 50.0;
    const double scale = 1.0 + 0.04 * std::sin(5 * th) * std::cos(4 * std::acos(std::clamp(z, -1.0, 1.0)));
    for (int a = 0; a < 3; ++a) p[a] = float(p[a] * scale);
  }
  const std::size_t triangles = m.indices.size() / 3;
  for (double fraction : {0.01, 0.10}) {
    SCOPED_TRACE(fraction);
    const std::size_t target = std::size_t(double(triangles) * fraction) * 3;
    const Accuracy whole = accuracy(m, reduceMesh(m, target, std::size_t(1) << 30));
    const std::vector<unsigned> r = reduceMesh(m, target, 1500);
    const Accuracy blocks = accuracy(m, r);
    EXPECT_LE(blocks.mean, 2.0 * whole.mean) << "whole model " << whole.mean;
    EXPECT_LE(blocks.worst, 2.0 * whole.worst) << "whole model " << whole.worst;
    expectClosed(m, r);
  }
}

}  // namespace
}  // namespace simp
