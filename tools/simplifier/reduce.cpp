#include "reduce.h"

#include <meshoptimizer.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <cmath>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <numeric>
#include <unordered_map>

#include "side_by_side.h"

namespace simp {

namespace {

// Twice the area of triangle abc, squared (0: no area).
double area2(const float* positions, unsigned a, unsigned b, unsigned c) {
  const float* p = positions + std::size_t(a) * 3;
  const float* q = positions + std::size_t(b) * 3;
  const float* r = positions + std::size_t(c) * 3;
  const double u[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
  const double v[3] = {double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
}

double length2(const float* positions, unsigned a, unsigned b) {
  double l = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = double(positions[std::size_t(a) * 3 + i]) - positions[std::size_t(b) * 3 + i];
    l += d * d;
  }
  return l;
}

}  // namespace

void flipSlivers(std::vector<unsigned>& indices, const float* positions) {
  auto key = [](unsigned a, unsigned b) { return std::uint64_t(a) << 32 | b; };
  std::vector<std::size_t> slivers;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const unsigned a = indices[t], b = indices[t + 1], c = indices[t + 2];
    if (a != b && b != c && c != a && area2(positions, a, b, c) == 0.0) slivers.push_back(t);
  }
  if (slivers.empty()) return;
  std::unordered_map<std::uint64_t, std::size_t> faceOf;  // directed edge -> face
  faceOf.reserve(indices.size());
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    for (std::size_t k = 0; k < 3; ++k) faceOf[key(indices[t + k], indices[t + (k + 1) % 3])] = t;
  auto setFace = [&](std::size_t t, unsigned a, unsigned b, unsigned c) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto it = faceOf.find(key(indices[t + k], indices[t + (k + 1) % 3]));
      if (it != faceOf.end() && it->second == t) faceOf.erase(it);
    }
    indices[t] = a, indices[t + 1] = b, indices[t + 2] = c;
    for (std::size_t k = 0; k < 3; ++k) faceOf[key(indices[t + k], indices[t + (k + 1) % 3])] = t;
  };
  for (std::size_t t : slivers) {
    const unsigned p[3] = {indices[t], indices[t + 1], indices[t + 2]};
    if (area2(positions, p[0], p[1], p[2]) != 0.0) continue;  // mended by an earlier flip
    // B lies between A and C: the edge opposite it is the longest.
    std::size_t m = 0;
    double longest = -1;
    for (std::size_t k = 0; k < 3; ++k) {
      const double l = length2(positions, p[(k + 1) % 3], p[(k + 2) % 3]);
      if (l > longest) longest = l, m = k;
    }
    const unsigned a = p[(m + 2) % 3], b = p[m], c = p[(m + 1) % 3];
    const auto it = faceOf.find(key(a, c));
    if (it == faceOf.end() || it->second == t) continue;
    const std::size_t g = it->second;
    unsigned d = indices[g];
    for (std::size_t k = 0; k < 3; ++k)
      if (indices[g + k] != a && indices[g + k] != c) d = indices[g + k];
    if (d == a || d == b || d == c) continue;
    setFace(t, a, b, d);
    setFace(g, b, c, d);
  }
}

void cleanFaces(std::vector<unsigned>& indices, const float* positions, bool cancelOpposite, bool keepSlivers) {
  struct Face {
    unsigned k[3];   // corners, the smallest first, in the face's turn
    bool flipped;    // turning the other way than k[0] k[1] k[2] sorted
    std::size_t at;  // place in `indices`
  };
  std::vector<Face> faces;
  faces.reserve(indices.size() / 3);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const unsigned a = indices[t], b = indices[t + 1], c = indices[t + 2];
    if (a == b || b == c || c == a || (!keepSlivers && area2(positions, a, b, c) == 0.0)) continue;
    Face f{{a, b, c}, false, t};
    std::rotate(f.k, std::min_element(f.k, f.k + 3), f.k + 3);
    f.flipped = f.k[1] > f.k[2];
    if (f.flipped) std::swap(f.k[1], f.k[2]);
    faces.push_back(f);
  }
  std::sort(faces.begin(), faces.end(), [](const Face& x, const Face& y) {
    if (x.k[0] != y.k[0]) return x.k[0] < y.k[0];
    if (x.k[1] != y.k[1]) return x.k[1] < y.k[1];
    if (x.k[2] != y.k[2]) return x.k[2] < y.k[2];
    return x.at < y.at;
  });
  // Of each set of corners: one face; faces turning both ways cancel
  // pairwise (a fold of no volume), the surplus of one way leaving one.
  std::vector<std::size_t> keep;
  keep.reserve(faces.size());
  for (std::size_t i = 0, j; i < faces.size(); i = j) {
    std::size_t ways[2] = {0, 0};
    std::size_t first[2] = {SIZE_MAX, SIZE_MAX};
    for (j = i; j < faces.size() && std::equal(faces[j].k, faces[j].k + 3, faces[i].k); ++j) {
      const int w = faces[j].flipped;
      if (ways[w]++ == 0) first[w] = faces[j].at;
    }
    if (!cancelOpposite) {
      keep.push_back(std::min(first[0], first[1]));
      if (ways[0] && ways[1]) keep.push_back(std::max(first[0], first[1]));
    } else if (ways[0] != ways[1]) {
      keep.push_back(first[ways[0] > ways[1] ? 0 : 1]);
    }
  }
  std::sort(keep.begin(), keep.end());
  std::vector<unsigned> out;
  out.reserve(keep.size() * 3);
  for (std::size_t t : keep) out.insert(out.end(), indices.begin() + std::ptrdiff_t(t), indices.begin() + std::ptrdiff_t(t + 3));
  indices = std::move(out);
}

namespace {

std::uint64_t edgeKey(unsigned a, unsigned b) { return std::uint64_t(std::min(a, b)) << 32 | std::max(a, b); }

// Every edge of `indices` (either way round) with the face using it, in
// the edges' order.
std::vector<std::pair<std::uint64_t, std::size_t>> edgeUses(const std::vector<unsigned>& indices) {
  std::vector<std::pair<std::uint64_t, std::size_t>> uses;
  uses.reserve(indices.size());
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    for (std::size_t k = 0; k < 3; ++k) uses.emplace_back(edgeKey(indices[t + k], indices[t + (k + 1) % 3]), t);
  std::sort(uses.begin(), uses.end());
  return uses;
}

// The edges of more than two faces, in order.
std::vector<std::uint64_t> crowdedEdges(const std::vector<unsigned>& indices) {
  const auto uses = edgeUses(indices);
  std::vector<std::uint64_t> crowded;
  for (std::size_t i = 0; i + 2 < uses.size(); ++i)
    if (uses[i].first == uses[i + 2].first && (crowded.empty() || crowded.back() != uses[i].first))
      crowded.push_back(uses[i].first);
  return crowded;
}

// Six times the volume between the two ways of splitting quad B-X-A-Y.
double flipVolume(const float* positions, unsigned a, unsigned b, unsigned x, unsigned y) {
  double d[3][3];
  for (int i = 0; i < 3; ++i) {
    const unsigned v = i == 0 ? b : i == 1 ? x : y;
    for (int k = 0; k < 3; ++k) d[i][k] = double(positions[std::size_t(v) * 3 + k]) - positions[std::size_t(a) * 3 + k];
  }
  return std::fabs(d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) - d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                   d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]));
}

}  // namespace

std::size_t mendCrowdedEdges(std::vector<unsigned>& indices, const std::vector<unsigned>& before, const float* positions) {
  return mendCrowdedEdges(indices, positions, [&](const std::vector<std::uint64_t>& crowded) {
    const std::vector<std::uint64_t> had = crowdedEdges(before);
    std::vector<std::uint64_t> both;
    std::set_intersection(crowded.begin(), crowded.end(), had.begin(), had.end(), std::back_inserter(both));
    return both;
  });
}

namespace {

// Of the `crowded` edges between vertices at `positions`, those where more
// than two of `source`'s faces share an edge between the same positions.
std::vector<std::uint64_t> crowdedInSource(const Mesh& source, const float* positions, const std::vector<std::uint64_t>& crowded) {
  // Positions as their bits: the reduction takes vertices at one position as one.
  using Bits = std::array<std::uint32_t, 3>;
  auto bitsOf = [](const float* p) {
    Bits b;
    std::memcpy(b.data(), p, sizeof b);
    return b;
  };
  std::map<Bits, unsigned> endOf;  // an end of an edge asked about: its number
  for (std::uint64_t e : crowded)
    for (unsigned v : {unsigned(e >> 32), unsigned(e)}) endOf.emplace(bitsOf(positions + std::size_t(v) * 3), v);
  std::vector<unsigned> named(source.positions.size() / 3, ~0u);
  for (std::size_t v = 0; v < named.size(); ++v) {
    const auto it = endOf.find(bitsOf(source.positions.data() + v * 3));
    if (it != endOf.end()) named[v] = it->second;
  }
  std::map<std::uint64_t, int> faces;
  for (std::uint64_t e : crowded) faces[e] = 0;
  for (std::size_t t = 0; t + 2 < source.indices.size(); t += 3)
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned a = named[source.indices[t + k]], b = named[source.indices[t + (k + 1) % 3]];
      if (a == ~0u || b == ~0u || a == b) continue;
      const auto it = faces.find(edgeKey(a, b));
      if (it != faces.end()) ++it->second;
    }
  std::vector<std::uint64_t> had;
  for (const auto& [e, n] : faces)
    if (n > 2) had.push_back(e);
  return had;
}

}  // namespace

std::size_t mendCrowdedEdges(std::vector<unsigned>& indices, const float* positions, const SourceHad& sourceHad) {
  std::vector<std::uint64_t> allowed;
  bool allowedKnown = false;
  std::size_t left = 0;
  // A flip can only make a crowded edge out of an edge that already has
  // faces, which it never picks, so a few passes settle it.
  for (int pass = 0; pass < 8; ++pass) {
    const auto uses = edgeUses(indices);
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [from, to) in `uses`
    for (std::size_t i = 0, j; i < uses.size(); i = j) {
      for (j = i; j < uses.size() && uses[j].first == uses[i].first; ++j) {
      }
      if (j - i > 2) groups.emplace_back(i, j);
    }
    if (!groups.empty() && !allowedKnown) {
      // Flips never crowd an edge, so the first pass asks about them all.
      std::vector<std::uint64_t> crowded;
      for (const auto& g : groups) crowded.push_back(uses[g.first].first);
      allowed = sourceHad(crowded);
      allowedKnown = true;
    }
    std::erase_if(groups, [&](const auto& g) { return std::binary_search(allowed.begin(), allowed.end(), uses[g.first].first); });
    left = groups.size();
    if (groups.empty()) return 0;
    auto present = [&](std::uint64_t e, const std::vector<std::uint64_t>& added) {
      const auto it = std::lower_bound(uses.begin(), uses.end(), std::pair{e, std::size_t(0)});
      return (it != uses.end() && it->first == e) || std::find(added.begin(), added.end(), e) != added.end();
    };
    std::vector<std::uint64_t> added;
    std::vector<std::size_t> touched;
    bool flipped = false;
    for (const auto& [from, to] : groups) {
      const unsigned a = unsigned(uses[from].first >> 32), b = unsigned(uses[from].first);
      // The third corner of a face using the edge, and whether it runs A to B.
      auto third = [&](std::size_t t, bool& forward) {
        for (std::size_t k = 0; k < 3; ++k)
          if (indices[t + k] != a && indices[t + k] != b) {
            forward = indices[t + (k + 1) % 3] == a;
            return indices[t + k];
          }
        return a;
      };
      std::size_t bestF = 0, bestG = 0;
      unsigned bestX = 0, bestY = 0;
      double least = INFINITY;
      for (std::size_t i = from; i < to; ++i)
        for (std::size_t j = from; j < to; ++j) {
          const std::size_t f = uses[i].second, g = uses[j].second;
          if (std::find(touched.begin(), touched.end(), f) != touched.end() ||
              std::find(touched.begin(), touched.end(), g) != touched.end())
            continue;
          bool fForward = false, gForward = true;
          const unsigned x = third(f, fForward), y = third(g, gForward);
          if (!fForward || gForward || x == y || present(edgeKey(x, y), added)) continue;
          if (area2(positions, x, a, y) == 0.0 || area2(positions, y, b, x) == 0.0) continue;
          const double v = flipVolume(positions, a, b, x, y);
          if (v < least) least = v, bestF = f, bestG = g, bestX = x, bestY = y;
        }
      if (least == INFINITY) continue;
      // A-B-X and B-A-Y become X-A-Y and Y-B-X: the same outline, split
      // along X-Y instead, so A-B loses two faces and nothing opens.
      indices[bestF] = bestX, indices[bestF + 1] = a, indices[bestF + 2] = bestY;
      indices[bestG] = bestY, indices[bestG + 1] = b, indices[bestG + 2] = bestX;
      touched.insert(touched.end(), {bestF, bestG});
      added.push_back(edgeKey(bestX, bestY));
      flipped = true;
    }
    if (!flipped) break;
  }
  return left;
}

namespace {

// The library's reduction between two cleanings: faces without area or
// repeating another are dropped before (they make its work quadratic and
// trip its checks) and after (its collapses can fold a thin spot into a
// pair of faces back to back, or leave a sliver whose corners lie on one
// line, which is first flipped into its neighbour so no crack opens, or
// pinch a thin spot so that one edge carries two sheets). A block keeps a
// sliver it cannot flip (its neighbour lies in the next block: dropped, it
// would leave a crack of no area) for the whole-model round to flip.
std::vector<unsigned> simplify(std::vector<unsigned> indices, const float* positions, std::size_t vertexCount,
                               std::size_t target, bool block, const Mesh* source) {
  flipSlivers(indices, positions);
  cleanFaces(indices, positions, false, block);
  // Fewer faces may be left than asked for.
  target = std::min(target, indices.size());
  if (indices.empty()) return indices;
  std::vector<unsigned> out(indices.size());
  out.resize(meshopt_simplify(out.data(), indices.data(), indices.size(), positions, vertexCount, 3 * sizeof(float),
                              target, 1.0f, meshopt_SimplifyLockBorder, nullptr));
  flipSlivers(out, positions);
  cleanFaces(out, positions, true, block);
  if (source)
    mendCrowdedEdges(out, positions, [&](const std::vector<std::uint64_t>& crowded) { return crowdedInSource(*source, positions, crowded); });
  else
    mendCrowdedEdges(out, indices, positions);
  return out;
}

// One entry per vertex for each worker, all 0 between uses: a block's
// number for each of its vertices, plus 1. Mapped fresh (zero, in huge
// pages), so only the pages a worker's blocks reach are ever touched.
class Scratch {
 public:
  explicit Scratch(std::size_t vertices) : bytes_(std::max<std::size_t>(1, vertices) * sizeof(unsigned)), arrays_(workers()) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (void* a : arrays_)
      if (a) ::munmap(a, bytes_);
  }
  unsigned* of(unsigned worker) {
    void*& a = arrays_[worker];
    if (!a) {
      a = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (a == MAP_FAILED) {
        a = nullptr;
        throw std::bad_alloc();
      }
      ::madvise(a, bytes_, MADV_HUGEPAGE);
    }
    return static_cast<unsigned*>(a);
  }

 private:
  std::size_t bytes_;
  std::vector<void*> arrays_;
};

// Triangles of the whole model (their numbers in `triangles`) simplified
// over only the vertices they use, vertices at one position taken as one
// (so seams of the texture or of the writer do not count as borders); the
// result names the whole model's vertices (of each position the lowest
// number the part uses).
std::vector<unsigned> simplifyPart(const std::vector<unsigned>& indices, const unsigned* triangles, std::size_t count,
                                   const std::vector<float>& positions, std::size_t target, unsigned* localOf,
                                   bool block, const Mesh* source) {
  std::vector<unsigned> local(count * 3), globalOf;
  globalOf.reserve(count);
  for (std::size_t t = 0; t < count; ++t)
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned v = indices[std::size_t(triangles[t]) * 3 + k];
      if (localOf[v] == 0) {
        globalOf.push_back(v);
        localOf[v] = unsigned(globalOf.size());
      }
      local[t * 3 + k] = localOf[v] - 1;
    }
  for (unsigned v : globalOf) localOf[v] = 0;
  // Equal positions: each vertex to the first of its position.
  const std::size_t used = globalOf.size();
  const auto* bits = reinterpret_cast<const std::uint32_t*>(positions.data());
  std::size_t slots = 16;
  while (slots < 2 * used) slots *= 2;
  std::vector<unsigned> table(slots, ~0u), firstOf(used);
  bool merged = false;
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint32_t* p = bits + std::size_t(globalOf[i]) * 3;
    std::uint64_t h = (std::uint64_t(p[0]) << 32 | p[1]) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ std::uint64_t(p[2])) * 0xC2B2AE3D27D4EB4Full;
    for (std::size_t s = std::size_t(h >> 40) & (slots - 1);; s = (s + 1) & (slots - 1)) {
      if (table[s] == ~0u) {
        table[s] = unsigned(i);
        firstOf[i] = unsigned(i);
        break;
      }
      if (std::memcmp(bits + std::size_t(globalOf[table[s]]) * 3, p, 3 * sizeof(std::uint32_t)) == 0) {
        firstOf[i] = table[s];
        merged = true;
        break;
      }
    }
  }
  std::vector<float> localPositions;
  if (merged) {
    // Renumbered over the first vertices only, each named by the lowest
    // number among its position's.
    std::vector<unsigned> number(used), lowest;
    for (std::size_t i = 0; i < used; ++i)
      if (firstOf[i] == i) {
        number[i] = unsigned(lowest.size());
        lowest.push_back(globalOf[i]);
      } else {
        unsigned& l = lowest[number[firstOf[i]]];
        l = std::min(l, globalOf[i]);
      }
    for (unsigned& c : local) c = number[firstOf[c]];
    globalOf = std::move(lowest);
  }
  localPositions.resize(globalOf.size() * 3);
  for (std::size_t i = 0; i < globalOf.size(); ++i)
    for (std::size_t a = 0; a < 3; ++a) localPositions[i * 3 + a] = positions[std::size_t(globalOf[i]) * 3 + a];
  std::vector<unsigned> r = simplify(std::move(local), localPositions.data(), globalOf.size(), target, block, source);
  for (unsigned& i : r) i = globalOf[i];
  return r;
}

// The values at which `keys` is cut into `pieces` of equal counts.
std::vector<float> equalCountCuts(std::vector<float> keys, std::size_t pieces) {
  std::vector<float> cuts;
  for (std::size_t p = 1; p < pieces && !keys.empty(); ++p) {
    const double share = double(p) / double(pieces);
    auto at = keys.begin() + std::ptrdiff_t(double(keys.size()) * share);
    std::nth_element(keys.begin(), at, keys.end());
    cuts.push_back(*at);
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

std::uint32_t pieceOf(const std::vector<float>& cuts, float key) {
  return std::uint32_t(std::upper_bound(cuts.begin(), cuts.end(), key) - cuts.begin());
}

// The triangles of `indices` in blocks of about `perBlock`: cut into slabs
// of about equal counts along the longest side, each slab likewise along
// the second longest (the cuts taken from a sample of the triangles).
// Returns the
// triangles grouped by block, in their order within each (the simplifier
// is much faster on a scan's own order than on a shuffled one), and where
// each block starts.
std::vector<unsigned> cutIntoBlocks(const std::vector<unsigned>& indices, const std::vector<float>& positions,
                                    std::size_t perBlock, std::vector<std::size_t>& starts) {
  const std::size_t triangles = indices.size() / 3;
  auto centre = [&](std::size_t t, std::size_t axis) {
    return positions[std::size_t(indices[t * 3]) * 3 + axis] + positions[std::size_t(indices[t * 3 + 1]) * 3 + axis] +
           positions[std::size_t(indices[t * 3 + 2]) * 3 + axis];
  };
  const std::size_t step = std::max<std::size_t>(1, triangles / 65536);
  std::vector<std::size_t> sample;
  for (std::size_t t = 0; t < triangles; t += step) sample.push_back(t);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t t : sample)
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], centre(t, a));
      hi[a] = std::max(hi[a], centre(t, a));
    }
  std::size_t axes[3] = {0, 1, 2};
  std::sort(axes, axes + 3, [&](std::size_t a, std::size_t b) { return hi[a] - lo[a] > hi[b] - lo[b]; });
  // Blocks about as long as wide on the two longest sides.
  const double blocks = std::max(1.0, double(triangles) / double(perBlock));
  const double ratio = double(hi[axes[0]] - lo[axes[0]]) / std::max(1e-30, double(hi[axes[1]] - lo[axes[1]]));
  const std::size_t slabs =
      std::size_t(std::clamp(std::round(std::sqrt(blocks * std::clamp(ratio, 1.0, blocks))), 1.0, blocks));
  const std::size_t across = std::max<std::size_t>(1, std::size_t(std::round(blocks / double(slabs))));
  std::vector<float> keys;
  for (std::size_t t : sample) keys.push_back(centre(t, axes[0]));
  const std::vector<float> slabCuts = equalCountCuts(keys, slabs);
  std::vector<std::vector<float>> inSlab(slabCuts.size() + 1);
  for (std::size_t t : sample) inSlab[pieceOf(slabCuts, centre(t, axes[0]))].push_back(centre(t, axes[1]));
  std::vector<std::vector<float>> acrossCuts;
  for (auto& k : inSlab) acrossCuts.push_back(equalCountCuts(std::move(k), across));
  const std::uint32_t pieces = std::uint32_t(across + 1), blockCount = std::uint32_t(inSlab.size()) * pieces;
  // Each part of the triangles counts its blocks, then puts them in place:
  // grouped by block, each in file order.
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(workers() * 2, triangles / 65536));
  std::vector<std::uint32_t> block(triangles);
  std::vector<std::vector<std::size_t>> counts(parts, std::vector<std::size_t>(blockCount, 0));
  sideBySide(parts, [&](std::size_t p) {
    for (std::size_t t = triangles * p / parts; t < triangles * (p + 1) / parts; ++t) {
      const std::uint32_t s = pieceOf(slabCuts, centre(t, axes[0]));
      block[t] = s * pieces + pieceOf(acrossCuts[s], centre(t, axes[1]));
      ++counts[p][block[t]];
    }
  });
  starts.assign(1, 0);
  std::size_t at = 0;
  for (std::uint32_t b = 0; b < blockCount; ++b) {
    for (std::size_t p = 0; p < parts; ++p) {
      const std::size_t n = counts[p][b];
      counts[p][b] = at;
      at += n;
    }
    if (at > starts.back()) starts.push_back(at);
  }
  std::vector<unsigned> order(triangles);
  sideBySide(parts, [&](std::size_t p) {
    std::vector<std::size_t>& next = counts[p];
    for (std::size_t t = triangles * p / parts; t < triangles * (p + 1) / parts; ++t) order[next[block[t]]++] = unsigned(t);
  });
  return order;
}

// One round: the blocks reduced side by side to `fraction` of their
// triangles, their cut edges locked. A block of n triangles has some
// 3 sqrt(n) vertices on its cuts, all kept; it keeps kCutRoom sqrt(n)
// triangles at least, so its cuts never eat its inside however small it is.
std::vector<unsigned> reduceBlocks(const std::vector<unsigned>& indices, const std::vector<float>& positions,
                                   std::size_t perBlock, double fraction, Scratch& scratch) {
  std::vector<std::size_t> starts;
  const std::vector<unsigned> order = cutIntoBlocks(indices, positions, perBlock, starts);
  const std::size_t blocks = starts.size() - 1;
  std::vector<std::vector<unsigned>> out(blocks);
  sideBySide(blocks, [&](std::size_t b, unsigned worker) {
    const std::size_t count = starts[b + 1] - starts[b];
    const double keep = std::min(double(count), std::max(double(count) * fraction, kCutRoom * std::sqrt(double(count))));
    const std::size_t target = std::max<std::size_t>(1, std::size_t(std::lround(keep))) * 3;
    out[b] = simplifyPart(indices, order.data() + starts[b], count, positions, target, scratch.of(worker), true, nullptr);
  });
  std::size_t total = 0;
  for (const auto& r : out) total += r.size();
  std::vector<unsigned> joined;
  joined.reserve(total);
  for (const auto& r : out) joined.insert(joined.end(), r.begin(), r.end());
  return joined;
}

}  // namespace

std::vector<unsigned> reduceMesh(const Mesh& mesh, std::size_t target, std::size_t perBlock) {
  const std::size_t indices = mesh.indices.size();
  Scratch scratch(mesh.positions.size() / 3);
  // After the blocks, an edge crowded in the input may come from two blocks
  // each using a chord between the same two cut vertices: only the model's
  // own crowded edges are left as they are.
  auto whole = [&](const std::vector<unsigned>& from, const Mesh* source) {
    std::vector<unsigned> all(from.size() / 3);
    std::iota(all.begin(), all.end(), 0u);
    return simplifyPart(from, all.data(), all.size(), mesh.positions, target, scratch.of(0), false, source);
  };
  const double fraction = double(target) / double(std::max<std::size_t>(1, indices));
  const double firstRound = std::max(fraction * kFirstRoundRoom, kFirstRoundLeast);
  if (indices / 3 <= perBlock || firstRound >= kBlocksWorthIt) return whole(mesh.indices, nullptr);
  // The blocks take the bulk of the work side by side, keeping enough
  // triangles that their locked cut edges leave room inside; the whole
  // model then goes the rest of the way with every cut free.
  return whole(reduceBlocks(mesh.indices, mesh.positions, perBlock, firstRound, scratch), &mesh);
}

}  // namespace simp
