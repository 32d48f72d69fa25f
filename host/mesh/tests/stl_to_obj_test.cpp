// STL to OBJ: vertex sharing, colours as materials, spectrum coordinates
// and vertex colours, face chains, the depth-image mode, failures, and the
// round trip back through the OBJ reader.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>

#include "host/core/testing/file_text.h"
#include "host/mesh/tests/stl_files.h"
#include "platform/atomic_file.h"
#include "platform/format.h"

using namespace ph;
using namespace ph::test;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the checks
// below fail on content rather than throw.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on '\n' with getline, so a final newline adds no empty last line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The rfind at position 0 tests only the start of each line; prefixes carry their trailing space
// so "v " never matches a "vt " line.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : linesOf(text))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Every index of every face line names a vertex (and texture coordinate)
// that the file writes before it.
void expectIndicesWritten(const std::string& obj) {
  // Vertices and texture coordinates are counted as they appear, so each face index is checked
  // only against those written above it; OBJ indices start at 1, so "f 4/4" after three "v " lines
  // fails.
  int v = 0, vt = 0;
  for (const auto& l : linesOf(obj)) {
    if (l.rfind("v ", 0) == 0) ++v;
    else if (l.rfind("vt ", 0) == 0) ++vt;
    else if (l.rfind("f ", 0) == 0) {
      std::istringstream in(l.substr(2));
      for (std::string word; in >> word;) {
        const auto slash = word.find('/');
        // With no slash, substr(0, npos) takes the whole word, so a plain "f 1 2 3" face is read
        // too.
        const int iv = std::stoi(word.substr(0, slash));
        EXPECT_TRUE(iv >= 1 && iv <= v) << l;
        if (slash != std::string::npos) {
          const int it = std::stoi(word.substr(slash + 1));
          EXPECT_TRUE(it >= 1 && it <= vt) << l;
        }
      }
    }
  }
}

// Bit 15 plus five-bit channels, red in bits 10-14 and blue in bits 0-4; << binds tighter than |,
// so kRed is 0x8000 | 0x7C00 = 0xFC00 and kGrey has red 16, green 9, blue 3.
const std::uint16_t kRed = 0x8000 | 31 << 10, kBlue = 0x8000 | 31, kGrey = 0x8000 | 16 << 10 | 9 << 5 | 3;

// Material mode is the default here because the constructor clears spectrumcolors; tests change
// set before run, which writes in.stl and converts into dir, where obj() and mtl() read
// fromstl.obj and fromstl.mtl.
struct StlToObj_ : MeshTest {
  StlToObjSettings set;
  StlToObj_() { set.spectrumcolors = 0; }
  bool run(const std::vector<ReadFacet>& facets) {
    writeStl(at("in.stl"), facets);
    return tools.stl2obj.convert(at("in.stl"), dir, set);
  }
  std::string obj() const { return readFile(at("fromstl.obj")); }
  std::string mtl() const { return readFile(at("fromstl.mtl")); }
};

}  // namespace

TEST_F(StlToObj_, TwoFacetsOnAnEdgeShareTheirVerticesAndSignedZerosStayApart) {
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, kRed), facetOf({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, kRed)}));
  EXPECT_EQ(linesStarting(obj(), "v ").size(), 4u);
  EXPECT_EQ(linesStarting(obj(), "f "), (std::vector<std::string>{"f 1 2 3", "f 1 3 4"}));
  expectIndicesWritten(obj());

  // -0.0f == 0.0f as floats, yet five vertices are expected, so the converter must not match
  // corners by float equality.
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, kRed), facetOf({-0.0f, 0, 0}, {1, 1, 0}, {0, 1, 0}, kRed)}));
  EXPECT_EQ(linesStarting(obj(), "v ").size(), 5u);
}

TEST_F(StlToObj_, MaterialModeNumbersColoursByFirstUseAndLiftsThemByTheBrightness) {
  const std::uint16_t blueWithoutBit15 = 31;
  // Both facets are pure blue, but only one has bit 15; two materials with the same Kd show that
  // materials are keyed by the raw attribute value.
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kBlue), facetOf({5, 0, 0}, {6, 0, 0}, {5, 1, 0}, blueWithoutBit15)}));
  const std::string text = obj();
  EXPECT_EQ(linesOf(text).at(1), "mtllib fromstl.mtl");
  EXPECT_EQ(linesStarting(mtl(), "newmtl "), (std::vector<std::string>{"newmtl Material_1", "newmtl Material_2"}));
  EXPECT_EQ(linesStarting(mtl(), "Kd "), (std::vector<std::string>{"Kd 0.000 0.000 1.000", "Kd 0.000 0.000 1.000"}));
  EXPECT_EQ(linesStarting(text, "usemtl "), (std::vector<std::string>{"usemtl Material_1", "usemtl Material_2"}));
  EXPECT_EQ(linesStarting(text, "g "), (std::vector<std::string>{"g object_00"}));

  // The grey's channels 16, 9 and 3 all come out as 1.000 at brightness 256.
  set.brightness = 256;
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kGrey)}));
  EXPECT_EQ(linesStarting(mtl(), "Kd "), (std::vector<std::string>{"Kd 1.000 1.000 1.000"}));
}

TEST_F(StlToObj_, SpectrumModeGivesEachColourThreeTexelCoordinates) {
  set.spectrumcolors = 1;
  // 0x7FFF has every channel at 31 without bit 15; 0x8000 has bit 15 and every channel at 0.
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0x7FFF), facetOf({5, 0, 0}, {6, 0, 0}, {5, 1, 0}, 0x8000)}));
  const std::string text = obj();
  EXPECT_EQ(linesOf(text).at(1), "mtllib spectrum.mtl");
  EXPECT_FALSE(std::filesystem::exists(at("fromstl.mtl")));
  const auto vt = linesStarting(text, "vt ");
  // Three texture coordinates per facet, one per corner: 2 facets give 6.
  ASSERT_EQ(vt.size(), 6u);
  // White: X = Y = 1016 with blue bit 0 set.
  auto near = [](const std::string& line, double u, double v) {
    double a = 0, b = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "vt %lf %lf", &a, &b), 2) << line;
    EXPECT_NEAR(a, u, 1e-5) << line;
    EXPECT_NEAR(b, v, 1e-5) << line;
  };
  // v is written as 1 minus the row over 1024, so row 1017 becomes 1 - 1017/1024.
  near(vt[0], 1023 / 1024.0, 1 - 1017 / 1024.0);
  near(vt[1], 1023 / 1024.0, 1 - 1023 / 1024.0);
  near(vt[2], 1017 / 1024.0, 1 - 1023 / 1024.0);
  // Black: (0, 1), (6/1024, 1), (0, 1 - 6/1024).
  near(vt[3], 0, 1);
  near(vt[5], 0, 1 - 6 / 1024.0);
  // Each corner pairs with its own texture coordinate, so vertex and vt indices run together.
  EXPECT_EQ(linesStarting(text, "f "), (std::vector<std::string>{"f 1/1 2/2 3/3", "f 4/4 5/5 6/6"}));
  expectIndicesWritten(text);
}

TEST_F(StlToObj_, VertexColoursAreTheMeanOfTheFacesAround) {
  set.withVertCol = 1;
  set.spectrumcolors = 1;  // vertex colours win
  ASSERT_TRUE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed), facetOf({0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, 0x8000)}));
  const std::string text = obj();
  EXPECT_EQ(text.find("mtllib"), std::string::npos);
  EXPECT_EQ(text.find("usemtl"), std::string::npos);
  const auto v = linesStarting(text, "v ");
  ASSERT_EQ(v.size(), 4u);
  // A channel of 31 is written as 31/32 = 0.96875; vertex 0 touches a red and a black face, so its
  // red is (0.96875 + 0) / 2 = 0.484375, printed 0.48438.
  EXPECT_EQ(v[0], "v 0.00000 0.00000 0.00000 0.48438 0.00000 0.00000");  // one red, one black face
  EXPECT_EQ(v[1], "v 1.00000 0.00000 0.00000 0.96875 0.00000 0.00000");
}

TEST_F(StlToObj_, AStripOfSixHundredFacesIsOneChainAndDeepBranchesStillGetWritten) {
  std::vector<ReadFacet> strip;
  for (int i = 0; i < 600; ++i) {
    // Integer division pairs faces 2k and 2k+1 into the unit square from x = k to k + 1, sharing
    // its diagonal, so the strip is one connected run.
    const float k = float(i / 2);
    strip.push_back(i % 2 == 0 ? facetOf({k, 0, 0}, {k + 1, 0, 0}, {k, 1, 0}, kRed)
                               : facetOf({k + 1, 0, 0}, {k + 1, 1, 0}, {k, 1, 0}, kRed));
  }
  // Another colour in the middle of the file, touching the strip.
  strip.insert(strip.begin() + 300, facetOf({0, 0, 0}, {0, -1, 0}, {1, 0, 0}, kBlue));
  // With singlegroup off, each chain gets its own "g object_N" group, which lets the chain be
  // found by its group line.
  set.singlegroup = 0;
  ASSERT_TRUE(run(strip));
  const auto lines = linesOf(obj());
  const auto g = std::find(lines.begin(), lines.end(), "g object_1");
  ASSERT_NE(g, lines.end());
  EXPECT_EQ(*(g + 1), "usemtl Material_1");
  // g, the usemtl line, then g+2 to g+601 hold 600 lines that must all be faces: the blue facet
  // inserted at 300 must not break the red chain.
  EXPECT_EQ(std::count_if(g + 2, g + 602, [](const std::string& l) { return l.rfind("f ", 0) == 0; }), 600);
  // The blue facet follows in the next group, after the whole red chain.
  EXPECT_EQ(*(g + 602), "g object_2");
  // 600 red faces plus the one blue.
  EXPECT_EQ(linesStarting(obj(), "f ").size(), 601u);
  expectIndicesWritten(obj());

  // A fan of 1200 red faces around one vertex: neighbours beyond the depth
  // bound are written later, each face exactly once.
  std::vector<ReadFacet> fan;
  // Every facet shares the centre vertex and an edge with the next one, so the chain from one face
  // is 1200 faces long.
  for (int i = 0; i < 1200; ++i) {
    const double a = i * 2 * 3.14159265358979 / 1200, b = (i + 1) * 2 * 3.14159265358979 / 1200;
    fan.push_back(facetOf({0, 0, 0}, {float(std::cos(a)), float(std::sin(a)), 0}, {float(std::cos(b)), float(std::sin(b)), 0}, kRed));
  }
  ASSERT_TRUE(run(fan));
  auto faces = linesStarting(obj(), "f ");
  EXPECT_EQ(faces.size(), 1200u);
  std::sort(faces.begin(), faces.end());
  // Distinct faces have distinct index lines, so after sorting, any equal neighbours would mean a
  // face was written twice.
  EXPECT_EQ(std::adjacent_find(faces.begin(), faces.end()), faces.end());
}

TEST_F(StlToObj_, OctantGroupsKeepGlassApart) {
  set.spectrumcolors = 1;
  set.quadrantgroups = 1;
  ASSERT_TRUE(run({facetOf({-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}, kRed), facetOf({1, 0, 0}, {2, 0, 0}, {1, 1, 0}, glasscode),
                   facetOf({1, 0, 0}, {2, 0, 0}, {2, 1, 0}, kRed)}));
  const auto lines = linesOf(obj());
  auto pos = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  // Octant 0: the red face, then the glass as a plain face.
  EXPECT_EQ(lines[std::size_t(pos("g quad_0") + 2)].rfind("f 4/", 0), 0u);
  // Glass goes into its own inquad group with the nocolor material and no texture coordinates.
  EXPECT_EQ(lines[std::size_t(pos("g inquad_0") + 1)], "usemtl nocolor");
  EXPECT_EQ(lines[std::size_t(pos("g inquad_0") + 2)], "f 4 5 6");
  EXPECT_EQ(lines[std::size_t(pos("g quad_1") + 2)].rfind("f 1/", 0), 0u);
  // Octant groups replace the object groups entirely.
  EXPECT_EQ(linesStarting(obj(), "g object").size(), 0u);
}

TEST_F(StlToObj_, TheDepthImageModeWritesATexturedMaterialAndKeepsTheSpectrumSetting) {
  std::filesystem::create_directories(at("pics"));
  writeStl(at("pics/frombmp.stl"), {facetOf({211, 158, 100}, {212, 158, 100}, {211, 159, 50}, kRed)});
  tools.stl2objSettings.spectrumcolors = 1;
  // Reads frombmp.stl from the image's folder and writes face.obj and face.mtl named after the
  // image.
  ASSERT_TRUE(tools.depthImageToObj(at("pics/face.bmp"), 0));
  // The mode must leave the user's spectrum setting as it found it.
  EXPECT_EQ(tools.stl2objSettings.spectrumcolors, 1);
  EXPECT_EQ(core.s.file_folder, at("pics"));
  const std::string text = readFile(at("pics/face.obj"));
  EXPECT_EQ(linesOf(text).at(1), "mtllib face.mtl");
  const auto m = readFile(at("pics/face.mtl"));
  EXPECT_EQ(linesStarting(m, "Kd "), (std::vector<std::string>{"Kd 1.000 1.000 1.000"}));
  EXPECT_EQ(linesStarting(m, "map_Kd "), (std::vector<std::string>{"map_Kd face.bmp"}));
  const auto v = linesStarting(text, "v ");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "v -0.00000 0.00000 -100.00000");
  EXPECT_EQ(linesStarting(text, "vt ").size(), 3u);  // one per vertex, no spectrum
  EXPECT_EQ(linesStarting(text, "f "), (std::vector<std::string>{"f 1/1 2/2 3/3"}));
}

TEST_F(StlToObj_, TheDepthImageTextureShiftIsTakenWithinItsRange) {
  std::filesystem::create_directories(at("pics"));
  writeStl(at("pics/frombmp.stl"), {facetOf({211, 158, 100}, {212, 158, 100}, {211, 159, 50}, kRed)});
  // The largest shift taken moves u by shift / 1136 without overflow.
  ASSERT_TRUE(tools.depthImageToObj(at("pics/face.bmp"), 100000));
  const auto vt = linesStarting(readFile(at("pics/face.obj")), "vt ");
  ASSERT_EQ(vt.size(), 3u);
  double u = 0.0;
  ASSERT_EQ(std::sscanf(vt[0].c_str(), "vt %lf", &u), 1);
  EXPECT_NEAR(u, double(0.00088028f) * 211 + 100372.0 / 1136.0 + (9806.0 / 100 - 9.8) / 1136.0, 1e-4);
  // Values just past the bound and at both int limits are refused; INT_MIN is written as
  // -2147483647 - 1 because 2147483648 does not fit an int literal.
  for (int shift : {100001, 2147483647, -2147483647 - 1}) {
    SCOPED_TRACE(shift);
    std::filesystem::remove(at("pics/face.obj"));
    EXPECT_FALSE(tools.depthImageToObj(at("pics/face.bmp"), shift));
    EXPECT_TRUE(logHas(plat::format("textureshift %d: it must lie from -100000 to 100000 pixels", shift)));
    // A refused shift writes no OBJ, as face.obj was removed before the run.
    EXPECT_FALSE(std::filesystem::exists(at("pics/face.obj")));
  }
}

// The depth import reads its STL while it is finished but not yet placed
// (a file without a name): what the tool says of it names the STL, never
// the descriptor it is read through.
TEST_F(StlToObj_, ADepthRunFromAnUnplacedStlNamesTheStl) {
  std::filesystem::create_directories(at("pics"));
  const std::string stl = at("pics/frombmp.stl");
  struct Case {
    const char* what;
    std::vector<ReadFacet> facets;
    int shift;
    std::string said;
  } cases[] = {
      {"a shift out of range", {facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed)}, 100001,
       "; " + stl + " not converted"},
      {"a corner that is no number", {facetOf({0, 0, 0}, {1, 0, 0}, {0, std::nanf(""), 0}, kRed)}, 0,
       stl + ": facet 1 has a corner that is not a number"},
      {"no facets", {}, 0, stl + " holds no facets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeStl(at("made.stl"), c.facets);
    // The STL is finished but not placed, so it is read only through finishedName.
    plat::AtomicFile unplaced;
    std::string why;
    ASSERT_TRUE(unplaced.open(stl, why)) << why;
    unplaced.append(readFile(at("made.stl")));
    ASSERT_TRUE(unplaced.finish(why)) << why;
    EXPECT_FALSE(tools.depthImageToObj(at("pics/face.bmp"), c.shift, unplaced.finishedName()));
    EXPECT_TRUE(logHas(c.said));
    // A path through /proc/self/fd would be the descriptor rather than the STL's name.
    EXPECT_FALSE(logHas("/proc/self/fd"));
  }
}

TEST_F(StlToObj_, FailuresAreToldAndLeaveNoHalfFiles) {
  // A missing input writes no OBJ at all.
  EXPECT_FALSE(tools.stl2obj.convert(at("missing.stl"), dir, set));
  EXPECT_FALSE(std::filesystem::exists(at("fromstl.obj")));

  // Only a head, with no facet records.
  writeStl(at("empty.stl"), {});
  EXPECT_FALSE(tools.stl2obj.convert(at("empty.stl"), dir, set));
  EXPECT_TRUE(logHas("holds no facets"));

  // The OBJ cannot be put in place: a folder has its name.
  std::filesystem::create_directories(at("fromstl.obj"));
  // The conversion fails because a folder holds the OBJ's name.
  EXPECT_FALSE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed)}));
  EXPECT_TRUE(logHas("unable to write to file: " + at("fromstl.obj")));
  // The failed placement leaves no .part file behind.
  EXPECT_FALSE(std::filesystem::exists(at("fromstl.obj.part")));

  // A corner that is no number never reaches the OBJ.
  std::filesystem::remove(at("fromstl.obj"));
  // The NaN corner fails the whole run, so no partial OBJ is written.
  EXPECT_FALSE(run({facetOf({0, 0, 0}, {1, 0, 0}, {0, std::nanf(""), 0}, kRed)}));
  EXPECT_TRUE(logHas("facet 1 has a corner that is not a number"));
  EXPECT_FALSE(std::filesystem::exists(at("fromstl.obj")));
}

TEST_F(StlToObj_, TheMenuAsksItsValuesAndStopsAtAWordThatIsNoNumber) {
  writeStl(at("convertedobj.stl"), {facetOf({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed)});
  // A nullopt answer keeps the prompt's offered value; "x" for brightness stops the tool before
  // anything is written.
  ui.inputs = {std::nullopt, std::string("part"), std::nullopt, std::string("1"), std::string("x")};
  EXPECT_FALSE(tools.convertStlToObj());
  EXPECT_EQ(ui.prompts, (std::vector<std::string>{"fname", "destname", "MaterialStr", "singlegroup", "brightness"}));
  EXPECT_TRUE(logHas("brightness: 'x' is not a whole number"));
  EXPECT_FALSE(std::filesystem::exists(at("part.obj")));

  ui.inputs = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("0"), std::nullopt,
               std::nullopt};
  EXPECT_TRUE(tools.convertStlToObj());
  // The kept answers give back the default input name and the "part" output from the first run, so
  // part.obj and part.mtl appear.
  EXPECT_EQ(tools.stlInputName, at("convertedobj.stl"));
  EXPECT_TRUE(std::filesystem::exists(at("part.mtl")));
  EXPECT_EQ(linesStarting(readFile(at("part.obj")), "f ").size(), 1u);
}

TEST_F(StlToObj_, AColouredStlComesBackThroughTheObjReaderWithTheSameFacetsAndColours) {
  std::vector<ReadFacet> facets = boxFacets({0, 0, 0}, {10, 20, 30}, kRed);
  // Six colours cycle over the facets, including 0xFFFF and 0x8000, to cover both the colour bit
  // and the extreme channel values.
  const std::uint16_t colours[] = {kRed, kBlue, kGrey, 0x8000 | 1 << 10 | 30 << 5 | 17, 0xFFFF, 0x8000};
  for (std::size_t i = 0; i < facets.size(); ++i) facets[i].attribute = colours[i % 6];
  ASSERT_TRUE(run(facets));
  ASSERT_TRUE(tools.runObjFile(at("fromstl.obj")));
  // Corners plus attribute identify a facet; both lists are sorted, since the OBJ may write faces
  // in a different order.
  auto key = [](const ReadFacet& f) { return std::make_pair(f.corner, f.attribute); };
  std::vector<std::pair<std::array<std::array<float, 3>, 3>, std::uint16_t>> want, got;
  for (const auto& f : facets) want.push_back(key(f));
  for (const auto& f : converted().facets) got.push_back(key(f));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}
