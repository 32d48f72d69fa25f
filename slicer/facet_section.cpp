#include "slicer/facet_section.h"

#include <utility>

namespace lt {

FacetTurn turnOf(const NearFacet& f) {
  const double ny = f.ny, nz = f.nz;
  const double h = std::sqrt(ny * ny + nz * nz);
  if (h > 1e-5) return {ny / h, nz / h};
  return {};
}

namespace {

// Where the plane through the row cuts the sides (corners a-b) of a facet
// whose corners lie at Z on either side of it, from the corners' X and Y in
// the plane's terms; false when it does not cut two sides.
template <class CornerX, class CornerY>
[[gnu::always_inline]] inline bool cutPoints(const double Z[3], CornerX X, CornerY Y, double px[2], double py[2],
                                             FacetCut* cut) {
  int found = 0;
  static constexpr int kSide[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  for (const auto& sd : kSide) {
    const int a = sd[0], b = sd[1];
    if ((Z[a] >= 0) == (Z[b] >= 0) || !(std::fabs(Z[a] - Z[b]) > 1e-6) || found == 2) continue;
    const double t = Z[a] / (Z[a] - Z[b]);
    px[found] = X(a) + t * (X(b) - X(a));
    py[found] = Y(a) + t * (Y(b) - Y(a));
    if (cut) {
      cut->t[found] = t;
      cut->px[found] = px[found];
      cut->a[found] = std::uint8_t(a);
      cut->b[found] = std::uint8_t(b);
    }
    ++found;
  }
  return found == 2;
}

// The section through the two points where the plane cuts the facet.
[[gnu::always_inline]] inline bool sectionThrough(double px[2], double py[2], std::uint16_t colour,
                                                  FacetSection& out) {
  if (px[1] < px[0]) {
    std::swap(px[0], px[1]);
    std::swap(py[0], py[1]);
  }
  // The stored end points are floats; the slope, the cut through the row
  // and the ends of the straight part come from the unrounded points. Every
  // step is written out in double, so no build can take a rounded value in
  // one place and an unrounded one in another (an optimiser that did so
  // coloured a few spans differently from one build to the next).
  float x0 = float(px[0]), y0 = float(py[0]), x1 = float(px[1]), y1 = float(py[1]);
  if (std::fabs(px[0] - px[1]) < 1e-4) {
    out.xCross = x0;
    out.sinSlope = 1;
    if ((y0 <= 0 && y1 >= 0) || (y0 >= 0 && y1 <= 0)) {
      out.xFrom = -999;
      out.xTo = 999;
    } else {
      const float nearer = std::fabs(y0) <= std::fabs(y1) ? y0 : y1;
      y0 = y1 = nearer;
      out.xFrom = 999;
      out.xTo = -999;
    }
  } else {
    double sl = (py[1] - py[0]) / (px[1] - px[0]);
    const double xFrom = px[0] + sl * py[0], xTo = px[1] + sl * py[1];
    out.xFrom = float(xFrom);
    out.xTo = float(xTo);
    if (std::fabs(sl) < 1e-5) {
      out.xCross = -999.9f;
      sl = py[0] / (px[0] + 999.9);
    } else {
      const double xCross = px[0] - py[0] / sl;
      out.xCross = float(xCross);
    }
    const double sinSlope = sl / std::sqrt(sl * sl + 1);
    out.sinSlope = float(sinSlope);
  }
  // A corrupt facet (NaN) could never be the nearest: leave it out.
  if (!(x0 == x0 && x1 == x1 && y0 == y0 && y1 == y1 && out.xFrom == out.xFrom && out.xTo == out.xTo &&
        out.xCross == out.xCross && out.sinSlope == out.sinSlope))
    return false;
  out.x0 = x0;
  out.y0 = y0;
  out.x1 = x1;
  out.y1 = y1;
  out.colour = colour;
  return true;
}

}  // namespace

// -0 y + c z' is c z' whenever c z' is not zero: a corner in the layer
// leaves the facet to be cut on every row.
LevelCut levelCutOf(const NearFacet& f, const FacetTurn& turn, double z, FacetCut& cut) {
  double Z[3];
  for (int k = 0; k < 3; ++k) {
    if (turn.c * (double(f.z[k]) - z) == 0) return LevelCut::EveryRow;
    Z[k] = -turn.s * double(f.y[k]) + turn.c * (double(f.z[k]) - z);
  }
  double px[2], py[2];
  const bool none = ((Z[0] >= 0) == (Z[1] >= 0) && (Z[1] >= 0) == (Z[2] >= 0)) ||
                    !cutPoints(Z, [&](int k) { return double(f.x[k]); }, [](int) { return 0.0; }, px, py, &cut);
  return none ? LevelCut::CutsNone : LevelCut::Kept;
}

bool levelSection(const NearFacet& f, const FacetTurn& turn, double yc, double z, const FacetCut& cut,
                  FacetSection& out) {
  const double c = turn.c, s = turn.s;
  auto Y = [&](int k) { return c * (double(f.y[k]) - yc) + s * (double(f.z[k]) - z); };
  double px[2] = {cut.px[0], cut.px[1]}, py[2];
  for (int i = 0; i < 2; ++i) py[i] = Y(cut.a[i]) + cut.t[i] * (Y(cut.b[i]) - Y(cut.a[i]));
  return sectionThrough(px, py, f.colour, out);
}

bool cutFacet(const NearFacet& f, const FacetTurn& turn, double yc, double z, FacetSection& out) {
  const double c = turn.c, s = turn.s;
  double X[3], Y[3], Z[3];
  for (int k = 0; k < 3; ++k) Z[k] = -s * (double(f.y[k]) - yc) + c * (double(f.z[k]) - z);
  if ((Z[0] >= 0) == (Z[1] >= 0) && (Z[1] >= 0) == (Z[2] >= 0)) return false;
  for (int k = 0; k < 3; ++k) {
    X[k] = f.x[k];
    Y[k] = c * (double(f.y[k]) - yc) + s * (double(f.z[k]) - z);
  }
  double px[2], py[2];
  if (!cutPoints(Z, [&](int k) { return X[k]; }, [&](int k) { return Y[k]; }, px, py, nullptr)) return false;
  return sectionThrough(px, py, f.colour, out);
}

}  // namespace lt
