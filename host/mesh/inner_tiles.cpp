#include <algorithm>
#include <cmath>
#include <ranges>

#include "host/core/host_core.h"
#include "host/mesh/hollow.h"

// The y- and z-facing walls of a cavity, as rows of tiles between the
// x-facing walls of the hollowing.
namespace ph {

namespace {
constexpr std::uint16_t kNoColour = 0xFFFF;
}  // namespace

void tileRow(HostCore& core, double voxel, float x0, float x1, float y0, float y1, float z0, float z1, int flag,
             std::vector<stlFacet>& out) {
  const int step = int(signOf(x1 - x0));
  if (step == 0) {
    core.memoPrintf("0 step");
    return;
  }
  const int m = flag + 1;  // the axis across the row
  const double lowM = m == 1 ? y0 : z0, highM = m == 1 ? y1 : z1;
  const double lowR = m == 1 ? z0 : y0, highR = m == 1 ? z1 : y1;
  const int remaining = m == 1 ? 2 : 1;
  // The row ends after the voxels between its ends, also when its length
  // is not a whole number of voxels.
  const double length = std::fabs(double(x1) - double(x0)) / voxel;
  const std::int64_t tiles = std::int64_t(std::min(std::round(length), 1.0e9));
  double start = x0;
  for (std::int64_t t = 0; t < tiles && !nearlyEqual(start, x1); ++t) {
    const double end = start + step * voxel;
    static const int kCodes[2][3] = {{0, 3, 1}, {0, 2, 3}};
    for (const auto& codes : kCodes) {
      stlFacet f;
      f.attribute = kNoColour;
      f.normal = {0.0f, 0.0f, 0.0f};
      f.normal[std::size_t(2 - flag)] = signOf(x0 - x1);
      for (int c = 0; c < 3; ++c) {
        const int code = codes[c];
        auto& corner = f.corner[c];
        corner[0] = float((code & 2) ? end : start);
        corner[std::size_t(m)] = float((code & 1) ? highM : lowM);
        corner[std::size_t(remaining)] = float((code & 2) ? highR : lowR);
      }
      out.push_back(f);
    }
    start = end;
  }
}

std::optional<std::vector<stlFacet>> innerTilesOf(HostCore& core, const FacetList& inner, double voxel,
                                                 const std::string& tilesName) {
  if (!(voxel > 0.0) || !std::isfinite(voxel)) {
    core.memoPrintf("voxel size %g: it must be a number above 0; %s not written", voxel, tilesName);
    return std::nullopt;
  }
  // The walls are taken in list order, the reverse of the file's; read
  // backwards, not copied (there may be millions).
  const auto walls = std::views::reverse(inner.facets);
  struct Segment {
    float x, start, end;
    bool endUsed = false, startUsed = false;
  };
  std::vector<stlFacet> tiles;
  for (int sweep = 0; sweep < 2; ++sweep) {
    const int a = sweep == 0 ? 1 : 2;      // the axis cut across
    const int other = sweep == 0 ? 2 : 1;  // the axis the segments run along
    const double lo = inner.lo[std::size_t(a)], hi = inner.hi[std::size_t(a)];
    const double slabs = std::floor((hi + 0.001 - lo) / voxel) + 1.0;
    if (slabs > 1.0e7) {
      core.memoPrintf("voxel size %g: %.0f slabs are too many; %s not written", voxel, slabs, tilesName);
      return std::nullopt;
    }
    for (std::int64_t n = 0; n < std::int64_t(slabs); ++n) {
      const double s = lo + double(n) * voxel;
      if (!(s < hi + 0.001)) break;
      std::vector<Segment> segments;
      for (const stlFacet& f : walls) {
        int below = 0, m = -1;
        for (int c = 0; c < 3; ++c) {
          if (f.corner[c][std::size_t(a)] < s + 0.001) ++below;
          else m = c;
        }
        if (below != 2) continue;
        const auto& c1 = f.corner[(m + 1) % 3];
        const auto& c2 = f.corner[(m + 2) % 3];
        segments.push_back({c1[0], c1[std::size_t(other)], c2[std::size_t(other)]});
      }
      // Merging runs at the same x that meet end to start.
      std::vector<Segment> merged;
      for (std::size_t ia = 0; ia < segments.size(); ++ia) {
        Segment& A = segments[ia];
        bool gone = false;
        for (std::size_t ib = ia + 1; ib < segments.size() && !gone; ++ib) {
          Segment& B = segments[ib];
          if (!nearlyEqual(A.x, B.x)) continue;
          if (nearlyEqual(A.start, B.end)) {
            B.end = A.end;
            gone = true;
          } else if (nearlyEqual(A.end, B.start)) {
            B.start = A.start;
            gone = true;
          }
        }
        if (!gone) merged.push_back(A);
      }
      // Pairing: a row from the nearest run ending at e to the nearest run
      // starting there.
      for (;;) {
        auto first = std::find_if(merged.begin(), merged.end(), [](const Segment& g) { return !g.endUsed; });
        if (first == merged.end()) break;
        const float e = first->end;
        Segment *P = nullptr, *Q = nullptr;
        for (Segment& g : merged) {
          if (!g.endUsed && nearlyEqual(g.end, e) && (!P || g.x < P->x)) P = &g;
          if (!g.startUsed && nearlyEqual(g.start, e) && (!Q || g.x < Q->x)) Q = &g;
        }
        if (P && Q) {
          if (sweep == 0) tileRow(core, voxel, P->x, Q->x, float(s), float(s + voxel), P->end, Q->start, 0, tiles);
          else tileRow(core, voxel, P->x, Q->x, P->end, Q->start, float(s), float(s + voxel), 1, tiles);
        }
        P->endUsed = true;
        if (Q) Q->startUsed = true;
      }
    }
  }
  // Written newest first, as the list holds them.
  std::reverse(tiles.begin(), tiles.end());
  return tiles;
}

bool makeInnerTiles(HostCore& core, const std::string& folder, double voxel) {
  const std::string innerName = folder + "inner.stl", tilesName = folder + "tile_fill.stl";
  FacetList inner;
  if (!readStlFacets(core, innerName, inner)) {
    core.memoPrintf("%s not written", tilesName);
    return false;
  }
  const auto tiles = innerTilesOf(core, inner, voxel, tilesName);
  if (!tiles || !writeStlFacets(core, tilesName, *tiles)) return false;
  core.memoPrintf("saved tile_fill.stl");
  return true;
}

}  // namespace ph
