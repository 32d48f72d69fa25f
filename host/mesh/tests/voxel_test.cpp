// Voxel hollowing, inner tiles, the voxel-edge repair and the void split:
// the fast paths against their plain references on generated inputs, the
// geometry of hollowed cubes, the files written and the refusals.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "host/core/testing/file_text.h"
#include "host/mesh/hollow.h"
#include "host/mesh/tests/stl_files.h"
#include "host/mesh/void_split.h"
#include "host/mesh/voxel_repair.h"
#include "host/mesh/voxel_tools.h"

using namespace ph;
using namespace ph::test;

namespace {

// The attribute every model facet in these tests carries; wallsOf treats any facet without it as a
// cavity wall, so wall facets must never be given this value.
constexpr std::uint16_t kRed = 0xFC00;

struct Voxel : MeshTest {
  // Sets only the voxel size, beams and shell thickness, the three values the menu prompts for;
  // the flags (offsetTest, glassWalls, innerFile, makeTiles) keep the HollowParams defaults unless
  // a test sets them afterwards.
  HollowParams params(double voxel, int beams, double shell) {
    HollowParams p;
    p.voxel = voxel;
    p.beams = beams;
    p.shell = shell;
    return p;
  }
  // The facets of a file that are cavity walls (normal along x only and
  // the no-colour or glass attribute, not the model's red).
  static std::vector<ReadFacet> wallsOf(const ReadStl& s) {
    // Only the attribute is checked, not the normal, so the split rests on the model's own facets
    // all being kRed.
    std::vector<ReadFacet> walls;
    for (const auto& f : s.facets)
      if (f.attribute != kRed) walls.push_back(f);
    return walls;
  }
};

// A UV sphere as OBJ lines: quads between rings, triangles at the poles,
// vertices numbered from `first`; outward unless inward.
std::string objSphere(double cx, double cy, double cz, double r, int rings, int segments, int first, bool inward,
                      int& vertices) {
  // Vertex order is the top pole, then rings 1 to rings - 1 with `segments` vertices each, then
  // the bottom pole; with rings 8 and segments 12 that is 2 + 7 * 12 = 86 vertices and 12 + 72 +
  // 12 = 96 faces.
  std::string text;
  auto vertex = [&](double x, double y, double z) { text += plat::format("v %.6f %.6f %.6f\n", x, y, z); };
  vertex(cx, cy, cz + r);
  for (int i = 1; i < rings; ++i) {
    const double th = M_PI * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double ph = 2 * M_PI * j / segments;
      vertex(cx + r * std::sin(th) * std::cos(ph), cy + r * std::sin(th) * std::sin(ph), cz + r * std::cos(th));
    }
  }
  vertex(cx, cy, cz - r);
  // Returned through `vertices` so a caller can number the next sphere's vertices from first +
  // vertices, as the nested-sphere test does.
  vertices = 2 + (rings - 1) * segments;
  const int top = first, bottom = first + vertices - 1;
  // Maps a ring and segment to its OBJ index; `seg % segments` wraps segment `segments` back to 0,
  // closing each ring, so with first 1 and segments 12, at(1, 12) is 2, the same as at(1, 0).
  auto at = [&](int ring, int seg) { return first + 1 + (ring - 1) * segments + (seg % segments); };
  auto face = [&](std::vector<int> v) {
    // Reversing the corner list flips the winding of every face, turning the normals inward for a
    // cavity sphere.
    if (inward) std::reverse(v.begin(), v.end());
    text += "f";
    for (int i : v) text += " " + std::to_string(i);
    text += "\n";
  };
  for (int j = 0; j < segments; ++j) face({top, at(1, j), at(1, j + 1)});
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) face({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  // The corners run in the opposite order from the top cap so the bottom triangles also face
  // outward, away from the centre.
  for (int j = 0; j < segments; ++j) face({bottom, at(rings - 1, j + 1), at(rings - 1, j)});
  return text;
}

// Every edge (unordered pair of corners) and how many facets hold it.
std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edgeUse(const std::vector<ReadFacet>& facets) {
  // Both corners are compared as whole float arrays, so two facets share an edge only if their
  // corners are bit-for-bit equal.
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> use;
  for (const auto& f : facets)
    for (int k = 0; k < 3; ++k) {
      auto a = f.corner[std::size_t(k)], b = f.corner[std::size_t(k + 1) % 3];
      // Puts the lexicographically smaller corner first so an edge walked a to b and one walked b
      // to a land on the same key.
      if (b < a) std::swap(a, b);
      ++use[{a, b}];
    }
  return use;
}

}  // namespace

// ---- the fast paths against their references ----

TEST(DeepCellsProperty, TheDistanceTransformFindsExactlyTheCellsTheOffsetsFind) {
  // A fixed seed makes each failing grid reproducible from the printed sizes.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    // Each side runs from 1 to 19 cells and the radius from 0 to 6, so one-cell and flat grids and
    // radius 0 are all covered.
    const int nx = 1 + int(rng() % 19), ny = 1 + int(rng() % 19), nz = 1 + int(rng() % 19);
    const int r = int(rng() % 7);
    // From nearly empty grids (deep cells far from any set one) to dense.
    const double density = std::pow(double(rng() % 1000) / 1000.0, 3.0);
    std::bernoulli_distribution setCell(density);
    VoxelBits grid(nx, ny, nz);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          if (setCell(rng)) grid.set(i, j, k);
    const auto offsets = buildSphereOffsets(r);
    // DeepCells answers one z plane at a time into `deep`, indexed j * nx + i; every cell of every
    // plane is compared with the reference deepInside over the same offsets.
    DeepCells fast(grid, r);
    std::vector<std::uint8_t> deep;
    for (int k = 0; k < nz; ++k) {
      fast.plane(k, deep);
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          ASSERT_EQ(deep[std::size_t(j * nx + i)] != 0, deepInside(grid, offsets, i, j, k))
              << "grid " << nx << "x" << ny << "x" << nz << " r " << r << " cell " << i << "," << j << "," << k;
    }
  }
}

TEST(DeepCellsProperty, TheSphereOfOffsetsRunsFromTheFarthestToTheNearest) {
  // The offsets are expected to hold every vector with squared length at most r squared, ordered
  // from the longest to the origin, with radius 0 giving just the origin.
  const auto o = buildSphereOffsets(5);
  EXPECT_EQ(buildSphereOffsets(0).size(), 1u);
  EXPECT_EQ(o.back(), (std::array<int, 3>{0, 0, 0}));
  for (std::size_t i = 1; i < o.size(); ++i)
    EXPECT_GE(o[i - 1][0] * o[i - 1][0] + o[i - 1][1] * o[i - 1][1] + o[i - 1][2] * o[i - 1][2],
              o[i][0] * o[i][0] + o[i][1] * o[i][1] + o[i][2] * o[i][2]);
  for (const auto& d : o) EXPECT_LE(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 25);
  // shellRadius gives the shell in whole voxels: 5 mm at 1 mm is 5, 3 mm at 0.5 mm is 6, and no
  // shell is 0; the 42-cell grid matches the one logged for the 40 mm cube below.
  EXPECT_EQ(shellRadius(1.0, 5.0, {{42, 42, 42}}), 5);
  EXPECT_EQ(shellRadius(1.0, 0.0, {{42, 42, 42}}), 0);
  EXPECT_EQ(shellRadius(0.5, 3.0, {{42, 42, 42}}), 6);
}

TEST(RayMarchProperty, RaysTestingOnlyTheFacetsInTheirRangeFindTheSameCrossings) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
  for (int round = 0; round < 40; ++round) {
    std::vector<stlFacet> facets;
    const int n = 1 + int(rng() % 60);
    for (int f = 0; f < n; ++f) {
      stlFacet t;
      for (auto& c : t.corner) {
        // Corners on grid lines now and then: edges and corners exactly on
        // rays, facets flat along a ray's plane.
        for (float& v : c) v = rng() % 4 == 0 ? std::round(coord(rng)) : coord(rng);
      }
      // Copying one corner's z makes an edge flat in z; some facets also get a zero normal instead
      // of a computed one.
      if (rng() % 8 == 0) t.corner[1][2] = t.corner[0][2];
      if (rng() % 10 == 0) t.normal = {0.0f, 0.0f, 0.0f};
      else setFacetNormal(t);
      facets.push_back(t);
    }
    FacetList list;
    list.facets = facets;
    list.computeBounds();
    // The voxel size is one of 0.25, 0.5, 0.75 or 1.0 mm.
    const double voxel = 0.25 + double(rng() % 4) * 0.25;
    const GridShape shape = gridShapeOf(list.lo, list.hi, voxel);
    // Rays are indexed by (i, k) over the x and z cell counts of the grid shape, starting at the
    // facets' lower bound.
    const RayGrid grid{list.lo, voxel, int(shape.n[0]), int(shape.n[2])};
    // Each ray maps to its crossings in the order reported (cell, entering, facet index, y), so
    // the two marches must agree on order as well as content.
    std::map<std::pair<int, int>, std::vector<std::tuple<int, bool, std::uint32_t, float>>> plain, fast;
    // Builds a callback bound by reference to the chosen map, so the plain and the fast march fill
    // separate maps with one recorder.
    auto record = [](auto& into) {
      return [&into](int i, int k, const std::vector<RayCrossing>& cs) {
        auto& v = into[{i, k}];
        for (const auto& c : cs) v.emplace_back(c.cell, c.entering, c.facet, c.y);
      };
    };
    marchRaysPlain(facets, grid, record(plain));
    marchRays(facets, grid, record(fast));
    // Equal sizes mean both marches reported the same set of rays; the loop then checks each ray's
    // list.
    ASSERT_EQ(plain.size(), fast.size());
    std::size_t total = 0;
    for (const auto& [ray, cs] : plain) {
      ASSERT_EQ(cs, fast[ray]) << "round " << round << " ray " << ray.first << "," << ray.second;
      total += cs.size();
    }
    // Guards against the comparison passing on rays that never cross anything, at least for the
    // first round.
    if (round == 0) {
      EXPECT_GT(total, 0u);
    }
  }
}

TEST(VoxelHelpers, EdgeTermsTakeTheirNeighboursValue) {
  stlFacet f;
  f.corner[0] = {0, 0, 0};
  f.corner[1] = {2, 0, 0};
  f.corner[2] = {0, 0, 2};
  // The triangle lies in y = 0, so the test is on its x and z; a point on an edge counts as
  // inside, one on an edge's line beyond a corner does not.
  EXPECT_TRUE(insideTriangleXZ(f, 0.5f, 0.5f));
  EXPECT_FALSE(insideTriangleXZ(f, 1.5f, 1.5f));
  EXPECT_TRUE(insideTriangleXZ(f, 1.0f, 0.0f));  // on an edge
  EXPECT_FALSE(insideTriangleXZ(f, 3.0f, 0.0f));  // on an edge's line, beyond the corner
  // These bound nearlyEqual's tolerance between 0.009 and 0.011, and show signOf returns 0 for
  // values as small as 0.0005.
  EXPECT_TRUE(nearlyEqual(1.0, 1.009));
  EXPECT_FALSE(nearlyEqual(1.0, 1.011));
  EXPECT_EQ(signOf(-3.0f), -1.0f);
  EXPECT_EQ(signOf(0.0005f), 0.0f);
}

// ---- hollowing ----

TEST_F(Voxel, ACubeHollowsIntoAWallOfTheShellThicknessFacingIntoTheCavity) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {40, 40, 40}, kRed));
  auto r = hollowStl(core, at("cube.stl"), at("hollowed.stl"), params(1.0, 0, 5.0));
  ASSERT_TRUE(r);
  // A 40 mm cube at 1 mm logs a 42-cell grid on each axis.
  EXPECT_TRUE(logHas("mxyz[0]=42 mxyz[1]=42 mxyz[2]=42 "));
  EXPECT_TRUE(logHas("nsurround="));
  EXPECT_TRUE(logHas("hollowed"));
  EXPECT_EQ(r->radius, 5);
  // The ideal cavity is 30 mm on a side; the bound 25 cubed leaves room for voxel rounding.
  EXPECT_GT(r->cavityCells, 25 * 25 * 25);
  const ReadStl s = readStl(at("hollowed.stl"));
  EXPECT_EQ(s.count, s.facets.size());
  EXPECT_EQ(s.head.substr(0, 18), "Nortavo conversion");
  // The walls first, then the model's 12 facets in reverse order.
  ASSERT_EQ(s.facets.size(), r->wallFacets + 12);
  const auto box = boxFacets({0, 0, 0}, {40, 40, 40}, kRed);
  // The model facets come after the walls in reverse order: output facet wallFacets + i is input
  // facet 11 - i.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(s.facets[r->wallFacets + i].corner, box[11 - i].corner);
  const auto walls = wallsOf(s);
  ASSERT_EQ(walls.size(), r->wallFacets);
  float lo[3] = {99, 99, 99}, hi[3] = {-99, -99, -99};
  for (const auto& f : walls) {
    EXPECT_EQ(f.attribute, 0xFFFF);
    // Wall facets are squares on cell faces across x, so their stored normals are exactly plus or
    // minus 1 along x.
    ASSERT_EQ(std::fabs(f.normal[0]), 1.0f);
    // The winding agrees with the stored normal, and the normal points to
    // the cavity: towards the middle of the cube.
    const ReadFacet wound = facetOf(f.corner[0], f.corner[1], f.corner[2], 0);
    EXPECT_GT(wound.normal[0] * f.normal[0], 0.99f);
    // A wall on the low side (x below 20) must face +x and one on the high side must face -x, so
    // the product with x - 20 is negative.
    EXPECT_LT(f.normal[0] * (f.corner[0][0] - 20.0f), 0.0f);
    for (const auto& c : f.corner)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[std::size_t(a)]);
        hi[a] = std::max(hi[a], c[std::size_t(a)]);
      }
  }
  // The cavity lies 5 mm inside every face, to within one voxel.
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], 5.0f, 1.0f) << "axis " << a;
    EXPECT_NEAR(hi[a], 35.0f, 1.0f) << "axis " << a;
  }
}

TEST_F(Voxel, TheOffsetTestAndTheDistanceTransformWriteTheSameFile) {
  // A box with a notch, so the cavity has an inner corner.
  auto facets = boxFacets({0, 0, 0}, {20, 16, 14}, kRed);
  const auto notch = boxFacets({20, 0, 0}, {26, 8, 14}, kRed);
  facets.insert(facets.end(), notch.begin(), notch.end());
  writeStl(at("m.stl"), facets);
  for (int beams : {0, 3}) {
    HollowParams p = params(0.75, beams, 2.0);
    ASSERT_TRUE(hollowStl(core, at("m.stl"), at("fast.stl"), p));
    // offsetTest selects the sphere-offset reference path; the two outputs must match byte for
    // byte, with and without beams.
    p.offsetTest = true;
    ASSERT_TRUE(hollowStl(core, at("m.stl"), at("plain.stl"), p));
    EXPECT_EQ(readAll(at("fast.stl")), readAll(at("plain.stl"))) << "beams " << beams;
  }
}

TEST_F(Voxel, BeamsLeaveALatticeThroughTheCavity) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {40, 40, 40}, kRed));
  auto open = hollowStl(core, at("cube.stl"), at("open.stl"), params(1.0, 0, 5.0));
  auto lattice = hollowStl(core, at("cube.stl"), at("lattice.stl"), params(1.0, 4, 5.0));
  ASSERT_TRUE(open && lattice);
  // The bars take cells out of the cavity, so the lattice run has fewer cavity cells than the open
  // one.
  EXPECT_LT(lattice->cavityCells, open->cavityCells);
  // Wall squares by their cell (j, k) and their x.
  std::map<std::pair<int, int>, std::set<int>> rows;
  for (const auto& f : wallsOf(readStl(at("lattice.stl")))) {
    float y = 99, z = 99;
    for (const auto& c : f.corner) {
      y = std::min(y, c[1]);
      z = std::min(z, c[2]);
    }
    // Each wall square is keyed by its rounded lower y and z plus one, the cell indices the test
    // takes for (j, k), and collects the rounded x of its walls.
    rows[{int(std::lround(y)) + 1, int(std::lround(z)) + 1}].insert(int(std::lround(f.corner[0][0])));
  }
  ASSERT_FALSE(rows.empty());
  for (const auto& [cell, xs] : rows) {
    const auto [j, k] = cell;
    // No cavity where two of the indices are multiples of 4: a bar along x.
    EXPECT_FALSE(j % 4 == 0 && k % 4 == 0) << j << "," << k;
    // A row with one index on the lattice is cut by a bar at every fourth
    // cell: walls on both sides of each bar.
    if (j % 4 == 0 || k % 4 == 0) {
      // Each such row is crossed by several bars over the 30 mm cavity, and every wall sits at an
      // x on a bar's face, so the x positions are all 0 or 3 modulo 4.
      EXPECT_GE(xs.size(), 12u) << j << "," << k;
      for (int x : xs) EXPECT_TRUE(x % 4 == 0 || x % 4 == 3) << x;
    }
  }
}

TEST_F(Voxel, AModelThinnerThanTwiceTheShellGetsNoCavity) {
  // An 8 mm slab cannot hold 5 mm of shell on both faces, so only its 12 facets are written and no
  // walls.
  writeStl(at("slab.stl"), boxFacets({0, 0, 0}, {40, 40, 8}, kRed));
  auto r = hollowStl(core, at("slab.stl"), at("hollowed.stl"), params(1.0, 0, 5.0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cavityCells, 0);
  const ReadStl s = readStl(at("hollowed.stl"));
  EXPECT_EQ(s.facets.size(), 12u);
  EXPECT_TRUE(wallsOf(s).empty());
}

TEST_F(Voxel, ColoursOfAColourHeadKeepTheirMeaningUnderThePlainHead) {
  // Bit 15 set in a "COLOR=" file means the head's colour (here red).
  writeStl(at("c.stl"), boxFacets({0, 0, 0}, {40, 40, 8}, 0x8000), colourHead(255, 0, 0));
  ASSERT_TRUE(hollowStl(core, at("c.stl"), at("hollowed.stl"), params(1.0, 0, 5.0)));
  const ReadStl s = readStl(at("hollowed.stl"));
  // The colour head is dropped from the output, so every bit-15 facet is written as kRed to keep
  // showing red.
  EXPECT_EQ(s.head.find("COLOR="), std::string::npos);
  ASSERT_EQ(s.facets.size(), 12u);
  for (const auto& f : s.facets) EXPECT_EQ(f.attribute, kRed);
}

TEST_F(Voxel, GlassWallsCarryTheGlassCodeAndInnerWallsGoToInnerStl) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  HollowParams p = params(1.0, 0, 3.0);
  p.glassWalls = true;
  p.innerFile = true;
  auto r = hollowStl(core, at("cube.stl"), at("hollowed.stl"), p);
  ASSERT_TRUE(r);
  const auto walls = wallsOf(readStl(at("hollowed.stl")));
  ASSERT_FALSE(walls.empty());
  // The glass code is asserted as given, not decoded.
  for (const auto& f : walls) EXPECT_EQ(f.attribute, 9105);
  const ReadStl inner = readStl(at("inner.stl"));
  // inner.stl is written beside the output and holds exactly the wall facets, in the same order as
  // in hollowed.stl.
  EXPECT_EQ(inner.count, r->wallFacets);
  ASSERT_EQ(inner.facets.size(), walls.size());
  for (std::size_t i = 0; i < walls.size(); ++i) EXPECT_EQ(inner.facets[i].corner, walls[i].corner);
}

TEST_F(Voxel, InnerTilesAreMadeFromTheCavityWalls) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  HollowParams p = params(1.0, 0, 3.0);
  p.innerFile = true;
  ASSERT_TRUE(hollowStl(core, at("cube.stl"), at("hollowed.stl"), p));
  // makeInnerTiles reads inner.stl from the folder passed with a trailing slash and writes
  // tile_fill.stl there.
  ASSERT_TRUE(makeInnerTiles(core, dir + "/", 1.0));
  EXPECT_TRUE(logHas("saved tile_fill.stl"));
  const ReadStl tiles = readStl(at("tile_fill.stl"));
  EXPECT_EQ(tiles.count, tiles.facets.size());
  ASSERT_FALSE(tiles.facets.empty());
  // Tiles are one voxel along x and lie within the cavity's box.
  for (const auto& f : tiles.facets) {
    float x0 = 99, x1 = -99;
    for (const auto& c : f.corner) {
      x0 = std::min(x0, c[0]);
      x1 = std::max(x1, c[0]);
      for (int a = 0; a < 3; ++a) {
        // With a 3 mm shell in a 20 mm cube, every tile corner lies between 2 and 18 mm, one voxel
        // of slack on each side.
        EXPECT_GE(c[std::size_t(a)], 2.0f);
        EXPECT_LE(c[std::size_t(a)], 18.0f);
      }
    }
    EXPECT_NEAR(x1 - x0, 1.0f, 1e-4f);
    EXPECT_EQ(f.attribute, 0xFFFF);
  }
}

TEST_F(Voxel, TilesMadeInTheHollowingRunMatchTilesMadeFromInnerStl) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  HollowParams p = params(1.0, 0, 3.0);
  p.innerFile = true;
  p.makeTiles = true;
  ASSERT_TRUE(hollowStl(core, at("cube.stl"), at("hollowed.stl"), p));
  const std::string inRun = readAll(at("tile_fill.stl"));
  // A binary STL's 80-byte head and 4-byte count make 84 bytes, so anything longer holds at least
  // one tile.
  ASSERT_GT(inRun.size(), 84u);
  ASSERT_TRUE(makeInnerTiles(core, dir + "/", 1.0));
  EXPECT_EQ(readAll(at("tile_fill.stl")), inRun);
}

TEST_F(Voxel, AnOutputThatCannotBeWrittenLeavesEveryOutputOfTheRunAsItWas) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  struct Case {
    // Each case blocks a different output; the tiles flag is set whenever the blocked file is one
    // the run would otherwise not write.
    const char* blocked;  // made a folder, so it cannot be replaced
    bool tiles;
  } cases[] = {{"inner.stl", false}, {"tile_fill.stl", true}, {"hollowed.stl", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    for (const char* name : {"hollowed.stl", "inner.stl", "tile_fill.stl"}) {
      std::filesystem::remove_all(at(name));
      // Every other output is given known older text so the test can see it was not replaced.
      if (std::string(name) == c.blocked) std::filesystem::create_directory(at(name));
      else writeText(at(name), std::string("older ") + name);
    }
    HollowParams p = params(1.0, 0, 3.0);
    p.innerFile = true;
    p.makeTiles = c.tiles;
    EXPECT_FALSE(hollowStl(core, at("cube.stl"), at("hollowed.stl"), p));
    EXPECT_TRUE(logHas("not hollowed: no file written"));
    for (const char* name : {"hollowed.stl", "inner.stl", "tile_fill.stl"}) {
      if (std::string(name) == c.blocked) EXPECT_TRUE(std::filesystem::is_directory(at(name)));
      else EXPECT_EQ(readAll(at(name)), std::string("older ") + name) << name;
      // No .part file may be left behind under any output name.
      EXPECT_FALSE(std::filesystem::exists(at(std::string(name) + ".part"))) << name;
    }
  }
}

TEST_F(Voxel, NoOutputMayReplaceTheModelItIsMadeFrom) {
  const auto cube = boxFacets({0, 0, 0}, {20, 20, 20}, kRed);
  struct Case {
    const char* source;
    const char* destination;
    bool innerFile, tiles;
  } cases[] = {
      {"cube.stl", "cube.stl", false, false},
      {"cube.stl", "./cube.stl", false, false},
      {"inner.stl", "hollowed.stl", true, false},
      {"tile_fill.stl", "hollowed.stl", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.destination);
    writeStl(at(c.source), cube);
    const std::string before = readAll(at(c.source));
    HollowParams p = params(1.0, 0, 3.0);
    p.innerFile = c.innerFile;
    p.makeTiles = c.tiles;
    // The "./" case builds dir/./cube.stl, a different string naming the same file, so the refusal
    // must not rest on comparing the strings.
    const std::string destination = std::string(c.destination).rfind("./", 0) == 0 ? dir + "/./" + (c.destination + 2)
                                                                                    : at(c.destination);
    EXPECT_FALSE(hollowStl(core, at(c.source), destination, p));
    EXPECT_TRUE(logHas("would replace the model it is made from; nothing hollowed"));
    EXPECT_EQ(readAll(at(c.source)), before);
  }
  // The repair likewise.
  writeStl(at("unrepaired.stl"), cube);
  const std::string before = readAll(at("unrepaired.stl"));
  EXPECT_FALSE(repairVoxelEdges(core, at("unrepaired.stl"), dir + "/./unrepaired.stl"));
  EXPECT_TRUE(logHas("would replace the model it is made from; nothing repaired"));
  EXPECT_EQ(readAll(at("unrepaired.stl")), before);
}

TEST_F(Voxel, ATileRowEndsAfterTheVoxelsBetweenItsEnds) {
  struct Case {
    float x0, x1;
    std::size_t tiles;
  } cases[] = {{0, 3, 3}, {3, 0, 3}, {0, 2.4f, 2}, {0, 2.6f, 3}, {1, 1, 0}};
  for (const auto& c : cases) {
    std::vector<stlFacet> out;
    // The row runs across x from c.x0 to c.x1 at voxel 1, with two facets per tile.
    tileRow(core, 1.0, c.x0, c.x1, 0, 1, 5, 5, 0, out);
    EXPECT_EQ(out.size(), 2 * c.tiles) << c.x0 << " to " << c.x1;
    // Reversed ends flip the normal: 0 to 3 gives -1 along z, 3 to 0 gives +1.
    for (const auto& f : out) EXPECT_EQ(f.normal[2], signOf(c.x0 - c.x1));
  }
  EXPECT_TRUE(logHas("0 step"));
  // Across z (flag 1) the normal lies along y.
  std::vector<stlFacet> out;
  // At voxel 0.5, a row of 1 mm makes two tiles, hence four facets.
  tileRow(core, 0.5, 0, 1, 2, 2, 0, 0.5, 1, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].normal[1], -1.0f);
  EXPECT_EQ(out[0].corner[0][2], 0.0f);
  EXPECT_EQ(out[0].corner[1][2], 0.5f);
}

TEST_F(Voxel, RefusedValuesAndSourcesWriteNothing) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {40, 40, 40}, kRed));
  writeStl(at("empty.stl"), {});
  writeText(at("hollowed.stl"), "older");
  struct Case {
    std::string source;
    double voxel, shell;
    std::string said;
  } cases[] = {
      {"missing.stl", 1.0, 5.0, "no file"},
      {"empty.stl", 1.0, 5.0, "holds no facets"},
      {"cube.stl", 0.0, 5.0, "voxel size 0: it must be a number above 0"},
      {"cube.stl", -1.0, 5.0, "voxel size -1"},
      {"cube.stl", 1.0, -2.0, "shell thickness -2"},
      {"cube.stl", 0.01, 5.0,
       "voxel size 0.01: a grid of 4002 x 4002 x 4002 cells is more than the 1000000000 cells a hollowing may take"},
      {"cube.stl", 1e-5, 5.0, "voxel size 1e-05: a grid of 4000001 x 4000001 x 4000001 cells is more than"},
  };
  for (const auto& c : cases) {
    // The log is cleared for each case so logHas sees only that case's message.
    core.operatorLog.clear();
    EXPECT_FALSE(hollowStl(core, at(c.source), at("hollowed.stl"), params(c.voxel, 0, c.shell))) << c.said;
    EXPECT_TRUE(logHas(c.said)) << c.said << "\n" << (log().empty() ? "" : log().back());
    // The older hollowed.stl must survive every refusal unchanged.
    EXPECT_EQ(readAll(at("hollowed.stl")), "older") << c.said;
  }
  EXPECT_FALSE(std::filesystem::exists(at("hollowed.stl.part")));
}

TEST_F(Voxel, SourcesThatAreNoBinaryStlAreNamedForWhatTheyAre) {
  namespace fs = std::filesystem;
  fs::create_directory(at("folder.stl"));
  ASSERT_EQ(::mkfifo(at("fifo.stl").c_str(), 0600), 0);
  // The link leads to a device, so the path names something that is not a regular file.
  fs::create_symlink("/dev/null", at("null.stl"));
  writeText(at("tiny.stl"), "solid t\nendsolid t\n");  // shorter than a binary head
  writeText(at("ascii.stl"),
            "solid one\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
            "  endloop\n endfacet\nendsolid one\n");
  // A binary STL whose head begins with "solid" is still binary.
  writeStl(at("solid head.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  std::string bytes = readAll(at("solid head.stl"));
  // The replacement text is 27 characters, so only the start of the 80-byte head changes and the
  // count and facets stay binary.
  writeText(at("solid head.stl"), bytes.replace(0, 27, "solid by a binary exporter "));
  struct Case {
    const char* source;
    std::string said;  // empty: read and hollowed
  } cases[] = {
      {"folder.stl", at("folder.stl") + " is a folder, not an STL file"},
      {"fifo.stl", at("fifo.stl") + " is not a regular file, not an STL file"},
      {"null.stl", at("null.stl") + " is not a regular file, not an STL file"},
      {"tiny.stl", at("tiny.stl") + " is an ASCII STL: only binary STL is read"},
      {"ascii.stl", at("ascii.stl") + " is an ASCII STL: only binary STL is read"},
      {"missing.stl", "no file " + at("missing.stl")},
      {"solid head.stl", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    for (const char* out : {"hollowed.stl", "repaired.stl"}) fs::remove(at(out));
    core.operatorLog.clear();
    // A 2 mm voxel and 4 mm shell keep the one readable case's grid small.
    const bool hollowed = hollowStl(core, at(c.source), at("hollowed.stl"), params(2.0, 0, 4.0)).has_value();
    EXPECT_EQ(hollowed, c.said.empty());
    // The readable source is hollowed only; the refusals are also put through the repair, which
    // must name the source the same way.
    if (c.said.empty()) continue;
    EXPECT_TRUE(logHas(c.said)) << (log().empty() ? "" : log().back());
    core.operatorLog.clear();
    EXPECT_FALSE(repairVoxelEdges(core, at(c.source), at("repaired.stl")));
    EXPECT_TRUE(logHas(c.said)) << "the repair";
    for (const char* out : {"hollowed.stl", "repaired.stl"}) EXPECT_FALSE(fs::exists(at(out))) << out;
  }
  // Reading was refused without removing or replacing the FIFO or the folder.
  EXPECT_TRUE(fs::is_fifo(at("fifo.stl")));
  EXPECT_TRUE(fs::is_directory(at("folder.stl")));
}

// ---- the menu item ----

struct HollowMenu : Voxel {
  // Paths handed to the slicer, in order.
  std::vector<std::string> sliced;
  std::string& viewer = host.viewer;
  void SetUp() override {
    // A stub slicer that records each path and reports success.
    host.slicer = [this](const std::string& s) {
      sliced.push_back(s);
      return true;
    };
    core.workDir = dir + "/";
  }
  void answer(const std::string& voxel, const std::string& beams, const std::string& shell) {
    // Queues one Yes for the confirmation and the three inputs in the order prompted: voxel size,
    // beams, shell thickness.
    ui.answers.push_back(OperatorUi::Answer::Yes);
    ui.inputs = {voxel, beams, shell};
  }
};

TEST_F(HollowMenu, HollowsTheCurrentModelAndSlicesTheResult) {
  writeStl(at("cube.stl"), boxFacets({0, 0, 0}, {20, 20, 20}, kRed));
  viewer = at("cube.stl");
  core.s.file_name = "cube";
  answer("1", "0", "3");
  tools.voxel.hollowCurrentModel();
  EXPECT_EQ(ui.questions.back(), "are you sure you want to make stl file hollow ?");
  EXPECT_EQ(ui.prompts, (std::vector<std::string>{"voxel size [mm]", "beams", "shell thickness"}));
  EXPECT_TRUE(logHas("file_name=cube"));
  EXPECT_TRUE(logHas("viewerstl=" + at("cube.stl")));
  // After a success the current model becomes hollowed, the viewer shows hollowed.stl and that
  // file is sliced once.
  EXPECT_EQ(core.s.file_name, "hollowed");
  EXPECT_EQ(viewer, at("hollowed.stl"));
  EXPECT_EQ(sliced, std::vector<std::string>{at("hollowed.stl")});
  EXPECT_GT(readStl(at("hollowed.stl")).facets.size(), 12u);
  // Hollowing again starts from the kept source, not from the result.
  answer("1", "0", "2");
  tools.voxel.hollowCurrentModel();
  EXPECT_TRUE(logHas("viewerstl=" + at("cube.stl")));
  ASSERT_EQ(sliced.size(), 2u);
  // The last answered shell thickness is kept on the tool.
  EXPECT_DOUBLE_EQ(tools.voxel.shellThickness, 2.0);
}

TEST_F(HollowMenu, AFailedHollowingLeavesTheModelAndTheSlicerAlone) {
  viewer = at("gone.stl");
  core.s.file_name = "gone";
  answer("1", "0", "3");
  tools.voxel.hollowCurrentModel();
  // A missing model is reported and leaves the file name, viewer and slicer untouched, with no
  // output written.
  EXPECT_TRUE(logHas("no file " + at("gone.stl")));
  EXPECT_EQ(core.s.file_name, "gone");
  EXPECT_EQ(viewer, at("gone.stl"));
  EXPECT_TRUE(sliced.empty());
  EXPECT_FALSE(std::filesystem::exists(at("hollowed.stl")));
  // No model, or a No: nothing is asked further.
  viewer.clear();
  ui.prompts.clear();
  tools.voxel.hollowCurrentModel();
  EXPECT_TRUE(ui.prompts.empty());
}

// ---- the voxel-edge repair ----

TEST_F(Voxel, TwoVoxelsSharingAnEdgeRepairIntoAManifoldSurface) {
  // Edges along x, y and z in turn.
  const std::array<Point, 3> seconds = {Point{0, 1, 1}, Point{1, 0, 1}, Point{1, 1, 0}};
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE("edge along axis " + std::to_string(axis));
    auto facets = boxFacets({0, 0, 0}, {1, 1, 1}, kRed);
    const Point o = seconds[std::size_t(axis)];
    const auto b = boxFacets(o, {o[0] + 1, o[1] + 1, o[2] + 1}, kRed);
    facets.insert(facets.end(), b.begin(), b.end());
    writeStl(at("unrepaired.stl"), facets);
    core.operatorLog.clear();
    // The "manifold" item of the window's "functs" menu.
    ASSERT_EQ(tools.controls.at("manifold1").caption, "manifold");
    // Clicking the control repairs unrepaired.stl into repaired.stl in the test folder.
    tools.controls.at("manifold1").onClick();
    EXPECT_TRUE(logHas("along x") && logHas("along y") && logHas("along z"));
    EXPECT_TRUE(logHas("saved as repaired.stl"));
    for (const char* line : {"p= {", "q= {", "p3= {", "p2= {"}) EXPECT_TRUE(logHas(line)) << line;
    const ReadStl s = readStl(at("repaired.stl"));
    // The two cubes' 24 facets become 26, and every edge is then held by exactly two facets.
    EXPECT_EQ(s.facets.size(), 26u);
    EXPECT_EQ(s.count, 26u);
    for (const auto& [edge, n] : edgeUse(s.facets)) EXPECT_EQ(n, 2);
  }
}

TEST_F(Voxel, AClosedBoxRepairsIntoTheSameFacets) {
  const auto box = boxFacets({0, 0, 0}, {3, 2, 1}, kRed);
  writeStl(at("box.stl"), box);
  auto r = repairVoxelEdges(core, at("box.stl"), at("out.stl"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->edgesSplit, 0);
  EXPECT_FALSE(logHas("p= {"));
  // The same facets, in another order and with their corners possibly
  // turned cyclically.
  auto canonical = [](const ReadFacet& f) {
    auto c = f.corner;
    // Rotating the corners so the smallest comes first keeps the winding, so a facet with reversed
    // corners would not match.
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    return std::make_tuple(c, f.attribute);
  };
  std::multiset<decltype(canonical(box[0]))> want, got;
  for (const auto& f : box) want.insert(canonical(f));
  for (const auto& f : readStl(at("out.stl")).facets) got.insert(canonical(f));
  EXPECT_EQ(got, want);
}

TEST(VoxelRepair, QuarterTurnsGoBackExactly) {
  std::vector<stlFacet> list(1);
  list[0].corner[0] = {1.5f, -2.25f, 3.0f};
  list[0].normal = {0.0f, 1.0f, 0.0f};
  const auto before = list;
  // quarterTurn(list, 0, 1) takes (x, y) to (-y, x) on corners and normals alike; (1.5, -2.25)
  // becomes (2.25, 1.5).
  quarterTurn(list, 0, 1);
  EXPECT_EQ(list[0].corner[0], (FloatTriple{2.25f, 1.5f, 3.0f}));
  EXPECT_EQ(list[0].normal, (FloatTriple{-1.0f, 0.0f, 0.0f}));
  // Swapping the axes turns back; only negation and swapping are involved, so the floats come back
  // exactly.
  quarterTurn(list, 1, 0);
  EXPECT_EQ(list[0].corner[0], before[0].corner[0]);
  EXPECT_EQ(list[0].normal, before[0].normal);
}

// ---- the void split ----

struct VoidSplit : Voxel {
  // Converts the OBJ with the mesh tools' road (no subdivision), as the
  // menu does.
  std::string split(const std::string& obj, int microns = 200) {
    // Returns the written OBJ text, or an empty string when the split fails; 200 micrometres is
    // the default raster.
    auto r = tools.voxel.voidSplit(at(obj), at("out.obj"), microns);
    return r ? readAll(at("out.obj")) : std::string();
  }
  static std::vector<std::string> lines(const std::string& text) {
    // Splits newline-terminated text into lines without their newlines.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t e = text.find('\n', at);
      out.push_back(text.substr(at, e - at));
      at = e + 1;
    }
    return out;
  }
};

TEST_F(VoidSplit, TheFacesOfASphereInsideASphereComeAfterGInside) {
  int outerVertices = 0, innerVertices = 0;
  // 8 rings and 12 segments give the outer sphere 86 vertices, so the inner, inward sphere is
  // numbered from 87.
  std::string obj = objSphere(0, 0, 0, 10, 8, 12, 1, false, outerVertices);
  obj += "g inner\n";
  obj += objSphere(0, 0, 0, 5, 6, 8, 1 + outerVertices, true, innerVertices);
  writeText(at("nest.obj"), obj);
  const std::string out = split("nest.obj");
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(logHas("shell saved"));
  EXPECT_TRUE(logHas("rotate 15"));
  const auto in = lines(obj), written = lines(out);
  // Every line once; the outer sphere's faces before "g inside", the
  // inner one's after it.
  ASSERT_EQ(written.size(), in.size() + 1);
  std::multiset<std::string> a(in.begin(), in.end()), b(written.begin(), written.end());
  b.erase(b.find("g inside"));
  EXPECT_EQ(a, b);
  const auto gi = std::find(written.begin(), written.end(), "g inside") - written.begin();
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string& l = written[i];
    if (l.rfind("f ", 0) != 0) continue;
    int first = 0;
    std::sscanf(l.c_str(), "f %d", &first);
    // Inner faces use only vertices numbered above the outer sphere's, so a face's first index
    // tells which sphere it belongs to.
    const bool innerFace = first > outerVertices;
    EXPECT_EQ(innerFace, std::ptrdiff_t(i) > gi) << l;
  }
  // The plain walk sorts the faces alike.
  auto plain = splitVisibleFaces(core, at("copiedobj.stl"), at("nest.obj"), at("plain.obj"), 200, true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(readAll(at("plain.obj")), out);
}

TEST_F(VoidSplit, ASolidSphereIsAllSeenAndFacesOfAnySizeKeepTheWalkInStep) {
  int vertices = 0;
  std::string obj = objSphere(0, 0, 0, 10, 8, 12, 1, false, vertices);
  // A pentagon (three facets) and a hexagon (four) closing a box beside it.
  const int b = vertices;
  obj += plat::format("v 20 0 0\nv 24 0 0\nv 25 2 0\nv 24 4 0\nv 20 4 0\nv 19 2 0\n");
  obj += plat::format("v 20 0 4\nv 24 0 4\nv 25 2 4\nv 24 4 4\nv 20 4 4\nv 19 2 4\n");
  auto v = [&](int i) { return b + i; };
  // The prism's caps have six corners and its sides four, wound in opposite orders so all face
  // outward.
  obj += plat::format("f %d %d %d %d %d %d\n", v(6), v(5), v(4), v(3), v(2), v(1));
  obj += plat::format("f %d %d %d %d %d %d\n", v(7), v(8), v(9), v(10), v(11), v(12));
  for (int i = 1; i <= 6; ++i) {
    // j wraps from 6 back to 1, closing the prism's side.
    const int j = i % 6 + 1;
    obj += plat::format("f %d %d %d %d\n", v(i), v(j), v(j + 6), v(i + 6));
  }
  writeText(at("solid.obj"), obj);
  const std::string out = split("solid.obj");
  ASSERT_FALSE(out.empty());
  const auto written = lines(out);
  // Nothing lies inside, so every face comes before "g inside", which ends the file.
  EXPECT_EQ(written.back(), "g inside");
  EXPECT_EQ(written.size(), lines(obj).size() + 1);
}

TEST_F(VoidSplit, TheOutputNeverReplacesTheInputAndAMismatchWritesNothing) {
  int vertices = 0;
  writeText(at("s.obj"), objSphere(0, 0, 0, 10, 6, 8, 1, false, vertices));
  // The output name puts _voids before the extension.
  EXPECT_EQ(voidSplitOutputName(at("s.obj")), at("s_voids.obj"));
  ASSERT_TRUE(tools.voxel.voidSplit(at("s.obj"), at("s_voids.obj"), 300));
  EXPECT_TRUE(std::filesystem::exists(at("s_voids.obj")));
  const std::string before = readAll(at("s.obj"));
  EXPECT_FALSE(splitVisibleFaces(core, at("copiedobj.stl"), at("s.obj"), at("s.obj"), 200));
  EXPECT_TRUE(logHas("would replace the model itself"));
  EXPECT_EQ(readAll(at("s.obj")), before);
  // An STL of other facets than the OBJ's faces.
  writeStl(at("other.stl"), boxFacets({0, 0, 0}, {1, 1, 1}, kRed));
  EXPECT_FALSE(splitVisibleFaces(core, at("other.stl"), at("s.obj"), at("x.obj"), 200));
  // The box STL's 12 facets do not match the sphere's faces, so the split is refused and x.obj is
  // not written.
  EXPECT_TRUE(logHas("holds 12 facets; nothing split"));
  EXPECT_FALSE(std::filesystem::exists(at("x.obj")));
  EXPECT_FALSE(splitVisibleFaces(core, at("missing.stl"), at("s.obj"), at("x.obj"), 200));
  EXPECT_FALSE(std::filesystem::exists(at("x.obj")));
}

TEST_F(VoidSplit, RasterAnswersOutsideTheRangeAndRaysBeyondTheLimitAreRefused) {
  int vertices = 0;
  writeText(at("s.obj"), objSphere(0, 0, 0, 10, 6, 8, 1, false, vertices));
  struct Case {
    const char* answer;
    const char* said;
  } cases[] = {
      {"abc", "rasterMicrons abc: not a number; nothing split"},
      {"99999999999999", "rasterMicrons 99999999999999: a whole number of micrometres from 1 to 100000"},
      {"0", "rasterMicrons 0: a whole number"},
      {"-200", "rasterMicrons -200: a whole number"},
      {"2.5", "rasterMicrons 2.5: a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    core.operatorLog.clear();
    // askVoidSplit takes two inputs: the OBJ path, then the raster in micrometres.
    ui.inputs = {at("s.obj"), c.answer};
    tools.voxel.askVoidSplit();
    EXPECT_TRUE(logHas(c.said));
    EXPECT_FALSE(std::filesystem::exists(at("s_voids.obj")));
  }
  // A 20 mm model at 3 micrometres: about 1.1e9 rays over the 16 views.
  EXPECT_FALSE(tools.voxel.voidSplit(at("s.obj"), at("out.obj"), 3));
  EXPECT_TRUE(logHas("more than the 100000000 rays a void split may take; nothing split"));
  EXPECT_FALSE(std::filesystem::exists(at("out.obj")));
  // An expression still counts.
  ui.inputs = {at("s.obj"), "2*150"};
  tools.voxel.askVoidSplit();
  EXPECT_EQ(tools.voxel.rasterMicrons, 300);
  EXPECT_TRUE(std::filesystem::exists(at("s_voids.obj")));
}
