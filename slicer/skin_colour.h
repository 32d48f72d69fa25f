#pragma once
// The colour of the dots inside a model: the colour of the nearest surface
// when it lies within the skin depth, else the interior. Distances are taken
// to each nearby facet cut in a plane through the row, so that a facet
// slanted in y and z counts by its true distance from the row.
#include <cstdint>
#include <vector>

#include "slicer/facet_section.h"
#include "slicer/span_store.h"

namespace lt {

struct SkinSettings {
  double skinDepth = 1.0;     // D, mm
  double surfaceClear = 0.0;  // U, mm
  int minstepx = 1, minstepy = 1;
  std::uint16_t glassIndex = 0xFFFF;  // none
  const float* colourOffset = nullptr;  // per palette index
  // The plain reference: every candidate's distance at every step, no
  // index, no shortcut through the interior and every facet cut afresh on
  // every row (which all give the same spans).
  bool exactOnly = false;
};

// The skin colouring of one layer. Sections come from a window of facets
// that moves down the rows with the row centre, so a row looks only at
// facets within 1.5 skin depths of it.
//
// When a row's sections are built they are also indexed once: sorted by
// their left and by their right end, with the ranges where the interior
// shortcut does not hold. Every inside stretch of the row then searches
// that index, limited to the stretch's own candidates (the sections within
// 1.5 skin depths of it), so a row costs about its sections times a
// logarithm however many stretches it has, plus, per step, the sections
// near the point. The plain computation (every
// candidate's distance at every step) stays as the reference.
class SkinColourer {
 public:
  // Starts a layer at height z over the facets near it (kept by reference).
  void startLayer(const std::vector<NearFacet>& facets, double z, const SkinSettings& s);
  // A new row at y (mm); the sections are dropped on rows where they are
  // rebuilt.
  void startRow(int row, double y);
  // Emits the spans of the inside stretch from dot a to dot b (0 <= a).
  void colourStretch(int a, int b, SpanStore& out);

 private:
  void buildSections();
  void indexSections();
  void colourStretchPlain(int a, int b, SpanStore& out);
  void sweepTo(double p);
  void nearest(double p, double lo, double hi, double& r, double& m, int& n);
  // The nearest search for up to kAhead dots from `first` on at once,
  // measuring every candidate of the stretch that could come within
  // `bound` of any of them, the dots side by side in one vector. A dot
  // whose second smallest distance comes out above the bound is not sure (a
  // section left out could be nearer) and is left to nearest(). Only where
  // the processor has four-lane vectors (AVX2): with two lanes it was
  // slower than searching dot by dot.
  static bool aheadAvailable();
  static constexpr int kAhead = 4;
  struct Ahead {
    int first = 0, count = 0;
    double r[kAhead], m[kAhead];
    int n[kAhead], n2[kAhead];
    bool sure[kAhead];
  };
  void nearestAhead(int first, int count, double bound, double lo, double hi, Ahead& out);

  const std::vector<NearFacet>* facets_ = nullptr;
  SkinSettings s_;
  double z_ = 0, y_ = 0;
  int row_ = 0, builtRow_ = -1;
  // Per facet: its turn and the row centres at which it can give a section
  // (its y range within reach and the plane through the row cutting it),
  // a little wide so that rounding never leaves a facet out: from `from`
  // (kept with the order below) to `to`.
  struct Reach {
    FacetTurn turn;
    double to;
  };
  std::vector<FacetCut> levelCuts_;
  std::vector<Reach> reach_;
  struct FromKey {
    double from;
    int facet;
    int levelCut;  // in levelCuts_ when the cut holds for every row, else -1
  };
  std::vector<FromKey> byFrom_;  // facets by the first row centre they reach
  std::size_t nextByFrom_ = 0;
  struct InWindow {
    int facet, levelCut;
  };
  std::vector<InWindow> window_, added_, merged_;  // by facet number
  std::vector<FacetSection> sections_;        // in facet order: ties go to the first
  // The row's index over its sections other than glass.
  struct End {
    float x;
    int section;
  };
  std::vector<End> byX0_, byX1_;  // the sections by their left, by their right end
  void sortEnds(std::vector<End>& ends, std::vector<int>& lastOrder, float FacetSection::*end);
  std::vector<int> sectionFacet_;         // the facet of each section, ascending
  // The row indexed before: the facets of its sections, its sections in
  // the order of byX0_ and byX1_, and where each of its sections is now.
  std::vector<int> lastSectionFacet_;
  std::vector<int> lastByX0_, lastByX1_;
  std::vector<int> lastToNow_;
  std::vector<char> placed_;
  double minOffset_ = 0, slack_ = 0;
  // The searches of a row go from left to right: the sections that reach
  // over the point searched are kept as it moves on.
  std::vector<int> over_;
  std::vector<int> ahead_;  // the candidates of nearestAhead()
  std::size_t passedX0_ = 0, passedX1_ = 0;  // entries whose end lies left of the point
  double sweepAt_ = 0;
  // dot / kDotsPerMm for dot = -10 ... at [dot + 10]: a step takes two
  // such quotients, and a division sits in the path from one step to the
  // next.
  std::vector<double> dotMm_;
  // The nearest and the second nearest section of the search before: the
  // next point is mostly near them too, and measuring them first lets the
  // walks stop early. Any order gives the same answer.
  int seed_[2] = {-1, -1};
  struct Range {
    double from, to;
  };
  std::vector<Range> danger_;  // where the shortcut does not hold, merged
};

}  // namespace lt
