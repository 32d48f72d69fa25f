#pragma once
// A facet near the layer and its cut by the plane through a row: the
// section the skin colouring measures distances to. The plane through a row
// is turned about the x axis to stand square to the facet, so that a facet
// slanted in y and z counts by its true distance from the row.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lt {

// A facet near the current layer, placed in the build room.
struct NearFacet {
  float x[3], y[3], z[3];
  float ny = 0, nz = 0;  // normal, turned to point up (nz >= 0)
  std::uint16_t colour = 0;
  // It stands for two or more facets equal to it: the second nearest
  // distance is then never beyond its own.
  bool twin = false;
  // Taken when needed: a layer holds many of these on every thread.
  float yMin() const { return std::min({y[0], y[1], y[2]}); }
  float yMax() const { return std::max({y[0], y[1], y[2]}); }
};

// A facet cut for a row: end points (x0, y0), (x1, y1) with x0 <= x1 in the
// plane of the row, and what the distance needs.
struct FacetSection {
  float x0, y0, x1, y1;
  float sinSlope, xCross, xFrom, xTo;
  float offset;  // the colour's distance offset (support file K)
  std::uint16_t colour;
  bool twin = false;  // of a facet that stands for copies of itself
};

// The turn about the x axis that brings a facet's normal into the y' axis:
// y' = c y + s z, z' = -s y + c z (no turn for a normal along x).
struct FacetTurn {
  double c = 1, s = 0;
};
FacetTurn turnOf(const NearFacet& f);

// Cuts a facet for the row at yc on layer z; false when the plane through
// the row misses it.
bool cutFacet(const NearFacet& f, const FacetTurn& turn, double yc, double z, FacetSection& out);
// Where the plane through a row cuts a facet's sides: the sides a-b and how
// far along them. For a facet whose normal has no z part, the plane is the
// same for every row of a layer, and so is this.
struct FacetCut {
  double t[2], px[2];
  std::uint8_t a[2], b[2];
};
// The plane through the rows of a layer at z when the facet's normal has
// no z part (turn.s == 0): where it cuts the sides (Kept, in `cut`), or that
// it cuts none. A facet with a corner in the layer is left to be cut on
// every row.
enum class LevelCut { Kept, CutsNone, EveryRow };
LevelCut levelCutOf(const NearFacet& f, const FacetTurn& turn, double z, FacetCut& cut);
// The section of the row at yc through a level cut: as cutFacet gives it.
bool levelSection(const NearFacet& f, const FacetTurn& turn, double yc, double z, const FacetCut& cut,
                  FacetSection& out);
// Distance (mm) from the point p on the row to a section, with its offset.
// Inline: every step of the search takes it for many sections.
inline double sectionDistance(const FacetSection& s, double p) {
  double d;
  if (p < s.xFrom) d = std::fabs(p - s.x0) + std::fabs(double(s.y0));
  else if (p > s.xTo) d = std::fabs(p - s.x1) + std::fabs(double(s.y1));
  else if (s.sinSlope == 0) d = std::fabs(double(s.y0));
  else d = std::fabs(s.sinSlope * (p - s.xCross));
  return d + s.offset;
}

}  // namespace lt
