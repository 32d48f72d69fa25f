// mesh_bench subcommand measuring the reduction's accuracy:
//
//   mesh_bench objred SOURCE.obj FRACTION
//       reduces a vertex-coloured OBJ in process as `simpcmd` does (in
//       blocks), and once more as one whole model, and prints for each the
//       time, how far sampled source vertices lie from the reduced surface
//       (mean, 99th percentile and worst, as a share of the bounding box's
//       diagonal), the change of enclosed volume, the faces that repeat,
//       have no area or share an edge with two others (and of those edges
//       the ones the source did not have), and the colour error
//       of the colour transfer onto the result (source colour against the
//       transferred colours interpolated at the nearest surface point, in
//       steps of 1/255).
//
// The distance search is the benchmark's own (a grid of triangles), shared
// with nothing it measures.
#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/core/testing/core_fixture.h"
#include "host/mesh/obj_reduce.h"
#include "tools/bench/mesh_bench_commands.h"
#include "tools/simplifier/obj_mesh.h"
#include "tools/simplifier/reduce.h"

namespace {

using V3 = std::array<double, 3>;
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The closest point of triangle abc to p, as barycentric weights.
V3 closestWeights(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return {1, 0, 0};
  const V3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return {0, 1, 0};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double v = d1 / (d1 - d3);
    return {1 - v, v, 0};
  }
  const V3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return {0, 0, 1};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const double w = d2 / (d2 - d6);
    return {1 - w, 0, w};
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return {0, 1 - w, w};
  }
  const double denom = va + vb + vc;
  if (!(std::fabs(denom) > 0)) return {1, 0, 0};
  const double v = vb / denom, w = vc / denom;
  return {1 - v - w, v, w};
}

struct Surface {
  std::vector<V3> v;
  std::vector<std::array<unsigned, 3>> f;
  std::vector<V3> colour;  // per vertex, when known
};

// Triangles in a uniform grid of cells about twice their mean edge long.
class TriangleGrid {
 public:
  explicit TriangleGrid(const Surface& s) : s_(s) {
    lo_ = {1e300, 1e300, 1e300};
    V3 hi{-1e300, -1e300, -1e300};
    double edges = 0;
    for (const auto& t : s.f)
      for (int k = 0; k < 3; ++k) {
        const V3& p = s.v[t[k]];
        for (int a = 0; a < 3; ++a) lo_[a] = std::min(lo_[a], p[a]), hi[a] = std::max(hi[a], p[a]);
        edges += std::sqrt(dot(sub(p, s.v[t[(k + 1) % 3]]), sub(p, s.v[t[(k + 1) % 3]])));
      }
    cell_ = std::max(2.0 * edges / std::max<double>(1, 3.0 * double(s.f.size())), 1e-9);
    for (;;) {
      double cells = 1;
      for (int a = 0; a < 3; ++a) dims_[a] = int((hi[a] - lo_[a]) / cell_) + 1, cells *= dims_[a];
      if (cells <= 3e7) break;
      cell_ *= 1.3;
    }
    start_.assign(std::size_t(dims_[0]) * dims_[1] * dims_[2] + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t t = 0; t < s.f.size(); ++t) {
        int c0[3], c1[3];
        box(t, c0, c1);
        for (int k = c0[2]; k <= c1[2]; ++k)
          for (int j = c0[1]; j <= c1[1]; ++j)
            for (int i = c0[0]; i <= c1[0]; ++i) {
              const std::size_t c = index(i, j, k);
              if (pass == 0) ++start_[c + 1];
              else items_[fill_[c]++] = unsigned(t);
            }
      }
      if (pass == 0) {
        for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        items_.resize(start_.back());
        fill_.assign(start_.begin(), start_.end() - 1);
      }
    }
  }

  // The nearest surface point: its distance, triangle and weights.
  double nearest(const V3& p, std::size_t& tri, V3& weights) const {
    int c[3];
    for (int a = 0; a < 3; ++a) c[a] = cellOf(p[a], a);
    double best = 1e300;
    const int most = std::max({dims_[0], dims_[1], dims_[2]});
    for (int d = 0; d <= most; ++d) {
      if (best < (d - 1) * cell_) break;
      for (int k = c[2] - d; k <= c[2] + d; ++k)
        for (int j = c[1] - d; j <= c[1] + d; ++j)
          for (int i = c[0] - d; i <= c[0] + d; ++i) {
            if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(k - c[2])}) != d) continue;
            if (i < 0 || j < 0 || k < 0 || i >= dims_[0] || j >= dims_[1] || k >= dims_[2]) continue;
            const std::size_t cc = index(i, j, k);
            for (std::size_t e = start_[cc]; e < start_[cc + 1]; ++e) {
              const auto& t = s_.f[items_[e]];
              const V3 w = closestWeights(p, s_.v[t[0]], s_.v[t[1]], s_.v[t[2]]);
              V3 q{};
              for (int a = 0; a < 3; ++a) q[a] = w[0] * s_.v[t[0]][a] + w[1] * s_.v[t[1]][a] + w[2] * s_.v[t[2]][a];
              const double dd = std::sqrt(dot(sub(p, q), sub(p, q)));
              if (dd < best) best = dd, tri = items_[e], weights = w;
            }
          }
    }
    return best;
  }

 private:
  int cellOf(double x, int a) const { return std::clamp(int((x - lo_[a]) / cell_), 0, dims_[a] - 1); }
  std::size_t index(int i, int j, int k) const { return (std::size_t(k) * dims_[1] + j) * dims_[0] + i; }
  void box(std::size_t t, int* c0, int* c1) const {
    for (int a = 0; a < 3; ++a) {
      c0[a] = dims_[a];
      c1[a] = -1;
      for (unsigned v : s_.f[t]) c0[a] = std::min(c0[a], cellOf(s_.v[v][a], a)), c1[a] = std::max(c1[a], cellOf(s_.v[v][a], a));
    }
  }
  const Surface& s_;
  V3 lo_{};
  double cell_ = 1;
  int dims_[3] = {1, 1, 1};
  std::vector<std::size_t> start_, fill_;
  std::vector<unsigned> items_;
};

double volume(const Surface& s) {
  double v = 0;
  for (const auto& t : s.f) v += dot(s.v[t[0]], cross(s.v[t[1]], s.v[t[2]])) / 6.0;
  return v;
}

struct Defects {
  long repeated = 0, zeroArea = 0, overShared = 0, newOverShared = 0;
};

// Each vertex named by the first vertex at its position.
std::vector<unsigned> byPosition(const Surface& s) {
  struct Hash {
    std::size_t operator()(const V3& p) const {
      return std::hash<double>()(p[0]) ^ (std::hash<double>()(p[1]) * 31) ^ (std::hash<double>()(p[2]) * 1009);
    }
  };
  std::unordered_map<V3, unsigned, Hash> first;
  first.reserve(s.v.size());
  std::vector<unsigned> out(s.v.size());
  for (std::size_t i = 0; i < s.v.size(); ++i) out[i] = first.emplace(s.v[i], unsigned(i)).first->second;
  return out;
}

// The edges (between positions, `named` as byPosition names them) that
// more than two faces share, in order.
std::vector<std::uint64_t> overSharedEdges(const Surface& s, const std::vector<unsigned>& named) {
  std::vector<std::uint64_t> keys;
  keys.reserve(s.f.size() * 3);
  for (const auto& t : s.f)
    for (int e = 0; e < 3; ++e) {
      const unsigned a = named[t[e]], b = named[t[(e + 1) % 3]];
      keys.push_back(std::uint64_t(std::min(a, b)) << 32 | std::max(a, b));
    }
  std::sort(keys.begin(), keys.end());
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i + 2 < keys.size(); ++i)
    if (keys[i] == keys[i + 2] && (out.empty() || out.back() != keys[i])) out.push_back(keys[i]);
  return out;
}

// Faces repeating another's corners (any order), faces of no area, and
// edges that more than two faces share, of them those the source's own
// edge did not have (`sourceOverShared`, named as `named` names them).
Defects defects(const Surface& s, const std::vector<unsigned>& named, const std::vector<std::uint64_t>& sourceOverShared) {
  Defects d;
  std::map<std::array<unsigned, 3>, int> seen;
  for (const auto& t : s.f) {
    std::array<unsigned, 3> k = t;
    std::sort(k.begin(), k.end());
    if (seen[k]++) ++d.repeated;
    const V3 n = cross(sub(s.v[t[1]], s.v[t[0]]), sub(s.v[t[2]], s.v[t[0]]));
    if (dot(n, n) == 0) ++d.zeroArea;
  }
  for (std::uint64_t e : overSharedEdges(s, named)) {
    ++d.overShared;
    d.newOverShared += !std::binary_search(sourceOverShared.begin(), sourceOverShared.end(), e);
  }
  return d;
}

Surface surfaceOf(const simp::Mesh& m, const std::vector<unsigned>& indices) {
  Surface s;
  for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
    s.v.push_back({m.positions[i], m.positions[i + 1], m.positions[i + 2]});
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) s.f.push_back({indices[i], indices[i + 1], indices[i + 2]});
  return s;
}

// The vertex colours of an OBJ's "v x y z r g b" lines (0..1).
std::vector<V3> colours(const std::string& name) {
  std::vector<V3> out;
  std::ifstream in(name);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("v ", 0) != 0) continue;
    std::istringstream w(l.substr(2));
    double x, y, z;
    V3 c{0, 0, 0};
    w >> x >> y >> z >> c[0] >> c[1] >> c[2];
    out.push_back(c);
  }
  return out;
}

void measure(const char* label, const simp::Mesh& source, const std::vector<V3>& sourceColour,
             const std::vector<unsigned>& reduced, double seconds, const std::string& sourceName) {
  // The reduced model written as simpcmd writes it, coloured by the
  // colour transfer.
  const std::string dir = std::filesystem::temp_directory_path() / ("objred_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream o(dir + "/red.obj");
    for (const std::string& t : simp::objText(source.positions, reduced)) o << t;
  }
  ph::CoreFixture fixture;
  int fallbacks = 0;
  const bool coloured = ph::transferColours(fixture.core, {sourceName, dir + "/red.obj", dir + "/out.obj", dir + "/temp.gfk"}, fallbacks);
  Surface src = surfaceOf(source, source.indices), red = surfaceOf(source, reduced);
  if (coloured) red.colour = colours(dir + "/out.obj");
  std::filesystem::remove_all(dir);

  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const V3& p : src.v)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  const double diag = std::sqrt(dot(sub(hi, lo), sub(hi, lo)));
  TriangleGrid grid(red);
  const std::size_t step = std::max<std::size_t>(1, src.v.size() / 200000);
  std::vector<std::size_t> samples;
  for (std::size_t i = 0; i < src.v.size(); i += step) samples.push_back(i);
  std::vector<double> dist(samples.size()), colourError(samples.size(), 0.0);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < threads; ++w)
    pool.emplace_back([&, w] {
      for (std::size_t k = w; k < samples.size(); k += threads) {
        std::size_t tri = 0;
        V3 wgt{};
        dist[k] = grid.nearest(src.v[samples[k]], tri, wgt);
        if (red.colour.size() == red.v.size() && samples[k] < sourceColour.size()) {
          double worst = 0;
          for (int c = 0; c < 3; ++c) {
            double at = 0;
            for (int i = 0; i < 3; ++i) at += wgt[i] * red.colour[red.f[tri][i]][c];
            worst = std::max(worst, std::fabs(at - sourceColour[samples[k]][c]));
          }
          colourError[k] = 255.0 * worst;
        }
      }
    });
  for (auto& t : pool) t.join();
  double mean = 0, cmean = 0;
  for (double d : dist) mean += d;
  for (double c : colourError) cmean += c;
  mean /= double(std::max<std::size_t>(1, dist.size()));
  cmean /= double(std::max<std::size_t>(1, dist.size()));
  std::vector<double> sorted = dist;
  std::sort(sorted.begin(), sorted.end());
  const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  const double worst = sorted.empty() ? 0 : sorted.back();
  const double cworst = colourError.empty() ? 0 : *std::max_element(colourError.begin(), colourError.end());
  const double v0 = volume(src), v1 = volume(red);
  const std::vector<unsigned> named = byPosition(src);
  const Defects d = defects(red, named, overSharedEdges(src, named));
  std::printf(
      "%s: %zu of %zu triangles in %.3f s; distance mean %.5f%% p99 %.4f%% worst %.4f%% of the diagonal %.1f "
      "(mean %.4f, worst %.3f); volume %+.3f%%; repeated %ld, zero-area %ld, edges of 3+ faces %ld (%ld new); "
      "colour mean %.2f worst %.0f of 255%s\n",
      label, reduced.size() / 3, source.indices.size() / 3, seconds, 100 * mean / diag, 100 * p99 / diag,
      100 * worst / diag, diag, mean, worst, v0 != 0 ? 100 * (v1 - v0) / std::fabs(v0) : 0.0, d.repeated, d.zeroArea,
      d.overShared, d.newOverShared, cmean, cworst, coloured ? "" : " (colour transfer failed)");
}

int objred(int argc, char** argv) {
  if (argc != 3) return 2;
  simp::Mesh m;
  std::string why;
  if (!simp::readObjFile(argv[1], m, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const double fraction = std::atof(argv[2]);
  const std::vector<V3> sourceColour = colours(argv[1]);
  const std::size_t target = std::size_t(double(m.indices.size() / 3) * fraction + 0.5) * 3;
  const std::size_t whole = std::size_t(1) << 40;
  for (auto [label, perBlock] : {std::pair{"blocks", simp::kTrianglesPerBlock}, std::pair{"whole model", whole}}) {
    const auto t = std::chrono::steady_clock::now();
    const std::vector<unsigned> r = simp::reduceMesh(m, target, perBlock);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    measure(label, m, sourceColour, r, s, argv[1]);
  }
  return 0;
}

bench::RegisterMeshBenchCommand objredCommand("objred", "SOURCE.obj FRACTION", objred);

}  // namespace
