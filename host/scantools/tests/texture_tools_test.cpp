// The texture tools on small generated models and pictures in a scratch
// folder: planar textures, the head unrolling, painting, repair, tracking.
#include "host/scantools/tests/texture_test_fixture.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>

namespace ph::test {
namespace {

// ---- planar textures ----

TEST_F(TextureTest, ColourTextureOfA100By50ModelIs2000SquareAndTheFirstFacetOfTheFileShows) {
  // Each colour has the top bit set and five bits per channel, with red in bits 10 to 14 and blue
  // in bits 0 to 4.
  const std::uint16_t red = 0x8000 | 31 << 10, blue = 0x8000 | 31;
  // Two facets over the same footprint: red first in the file, blue second.
  writeStl(at("m.stl"), {facetOf({0, 0, 0}, {100, 0, 0}, {0, 50, 0}, red),
                         facetOf({0, 0, 1}, {100, 0, 1}, {0, 50, 1}, blue),
                         facetOf({100, 50, 0}, {100, 0, 0}, {0, 50, 0}, red)});
  // The model is 100 by 50, and the picture is 2000 square, 20 pixels a unit. Pixel (200, 1800) is
  // the point (10, 10), which both the red and the blue facet cover. The red one, first in the
  // file, shows there.
  ASSERT_TRUE(tex.planar.planarColourTexture(at("m.stl"), "flat"));
  EXPECT_EQ(tex.planar.planarSide, 2000);
  const QImage img = readPicture(at("flat.jpg"));
  EXPECT_EQ(img.width(), 2000);
  EXPECT_EQ(img.height(), 2000);
  const QColor c = img.pixelColor(200, 2000 - 200);
  EXPECT_GT(c.red(), 200);
  EXPECT_LT(c.blue(), 60);
  // Above y = 50 nothing is painted.
  EXPECT_GT(img.pixelColor(200, 100).blue(), 200);
  // A binary STL read as text has no "v " or "f " lines.
  EXPECT_EQ(readAll(at("flat.obj")), "# Nortavo\nmtllib flat.mtl\ng object_1\nusemtl flat\n");
  EXPECT_EQ(readAll(at("flat.mtl")),
            "# Nortavo\nnewmtl flat\nKa 0 0 0\nKd 1.0 1.0 1.0\nKs 1.0 1.0 1.0\nTf 0.0 0.0 0.0\nd 1.0\nNs 0\nmap_Kd flat.jpg\n");
  // These are the bounding box maxima as logged, two decimals each.
  EXPECT_TRUE(logHas("boundbox[1][0]=100.00 boundbox[1][1]=50.00 boundbox[1][2]=1.00 "));
}

TEST_F(TextureTest, AModelTooLargeForItsPictureGetsASmallerScaleNotAFailedAllocation) {
  // A side limit of 1000 with a model 100000 wide makes the tool lower the scale. The side ends in
  // (500, 1000] and the reason is logged.
  tex.planar.planarMaxSide = 1000;
  writeStl(at("big.stl"), {facetOf({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}, 0xFFFF)});
  ASSERT_TRUE(tex.planar.planarColourTexture(at("big.stl"), "big"));
  EXPECT_LE(tex.planar.planarSide, 1000);
  EXPECT_GT(tex.planar.planarSide, 500);
  EXPECT_TRUE(logHas("pixels per unit would make the texture too large"));
}

TEST_F(TextureTest, AnOutputThatNamesTheInputIsRefusedBeforeAnythingIsWritten) {
  writeText(at("head.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string before = readAll(at("head.obj"));
  // The output "head" would write head.obj, the input. The planar and the head tool both refuse,
  // and no picture is written.
  EXPECT_FALSE(tex.planar.planarFaceTexture(at("head.obj"), "head", false));
  EXPECT_EQ(readAll(at("head.obj")), before);
  EXPECT_FALSE(std::filesystem::exists(at("head.jpg")));
  EXPECT_TRUE(logHas("would overwrite the input"));
  EXPECT_FALSE(tex.head.headTexture(at("head.obj"), "head", {0, 0, 0}, {0, 1, 0}));
  EXPECT_EQ(readAll(at("head.obj")), before);
}

TEST_F(TextureTest, FaceLinesKeepTheirVertexNumbersAsTextureNumbersAndEveryVertexGetsOne) {
  // The input has an early vt, extra spaces, normals and mixed face forms. In the output each
  // corner's texture number equals its vertex number, so "3/7/2" becomes "3/3". The normals and
  // the old vt lines are dropped.
  writeText(at("m.obj"),
            "# made by hand\nv 0 0 0\nv 10 0 0\nvt 0.5 0.5\nv 0 10 0\nv  10   10 0\nv 5 5 5\nv 1 1 1\n"
            "v 2 2 2\nv 3 3 3\n"
                "vt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\nvt 0 0\n"
                "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                "f 3/7/2 5/9/4 8/1/6\nf 3 5 8\nf 1/1 2/1 4/1 3/1\n");
  ASSERT_TRUE(tex.planar.planarFaceTexture(at("m.obj"), "out", false));
  const auto lines = linesOf(readAll(at("out.obj")));
  const std::vector<std::string> faces = {"f 3/3 5/5 8/8", "f 3/3 5/5 8/8", "f 1/1 2/2 4/4 3/3"};
  std::vector<std::string> got;
  for (const auto& l : lines)
    if (l.starts_with("f ")) got.push_back(l);
  EXPECT_EQ(got, faces);
  // Each "v" line unchanged and followed by its "vt" from x and y.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[4], "v 0 0 0");
  EXPECT_EQ(lines[5], "vt 0.0000000 0.0000000");
  EXPECT_EQ(lines[8], "v 0 10 0");
  EXPECT_EQ(countPrefix(readAll(at("out.obj")), "vt "), 8);
  EXPECT_EQ(countPrefix(readAll(at("out.obj")), "vn"), 0);
  // The width 10 at 20 pixels a unit gives a side of 200. Then u = 10 / (200 / 20) = 1.
  EXPECT_EQ(tex.planar.planarScale, 20.0f);
  EXPECT_EQ(tex.planar.planarSide, 200);
  // u = x / (n / k): the vertex at x = 10 reaches u = 1.
  EXPECT_EQ(lines[7], "vt 1.0000000 0.0000000");
}

TEST_F(TextureTest, TheScaleHalvesUntilTheSideFits) {
  struct Case {
    double width;
    float k;
    int n;
  };
  // The scale starts at 20 and halves while the side is too big. Width 150 gives 3000 at 20, too
  // big, so it takes 10 and a side of 1500. Width 102.4 gives 2048, which still fits at 20.
  for (const Case c : {Case{100, 20.0f, 2000}, Case{150, 10.0f, 1500}, Case{102.4, 20.0f, 2048}}) {
    writeText(at("w.obj"), plat::format("v 0 0 0\nv %g 0 0\nv 0 5 0\nf 1 2 3\n", c.width));
    ASSERT_TRUE(tex.planar.planarFaceTexture(at("w.obj"), "wout", false)) << c.width;
    EXPECT_EQ(tex.planar.planarScale, c.k) << c.width;
    EXPECT_EQ(tex.planar.planarSide, c.n) << c.width;
  }
}

TEST_F(TextureTest, TheHighestFaceShowsInTheRebakedTextureAndFlatFacesTakeTheMaterialColour) {
  writeText(at("m.mtl"), "newmtl low\nKd 1 0 0\nnewmtl high\nKd 0 0 1\n");
  // Two faces share one footprint. The high one (z 5) is blue and the low one (z 1) is red, and
  // neither has a picture, so each takes its Kd.
  writeText(at("m.obj"),
            "mtllib m.mtl\nv 0 0 5\nv 10 0 5\nv 0 10 5\nv 0 0 1\nv 10 0 1\nv 0 10 1\n"
            "usemtl high\nf 1 2 3\nusemtl low\nf 4 5 6\n");
  ASSERT_TRUE(tex.planar.planarFaceTexture(at("m.obj"), "o", true));
  const QImage img = readPicture(at("o.bmp"));
  // Pixel (30, 170) is the point (3, 3), inside both faces; the higher face wins.
  EXPECT_EQ(img.pixelColor(30, 200 - 30), QColor(0, 0, 255));
  EXPECT_TRUE(logHas("sorted 2 2"));
  EXPECT_NE(readAll(at("o.mtl")).find("map_Kd o.bmp"), std::string::npos);
}

TEST_F(TextureTest, TheRebakedTextureSamplesTheFacesOwnPicture) {
  QImage pic(64, 64, QImage::Format_RGB32);
  pic.fill(QColor(0, 200, 0));
  ASSERT_TRUE(pic.save(QString::fromStdString(at("skin.bmp")), "BMP"));
  writeText(at("t.mtl"), "newmtl skin\nKd 1 1 1\nmap_Kd skin.bmp\n");
  // First corner (5, 5) inside the picture, at pixel (100, 100).
  writeText(at("t.obj"),
            "mtllib t.mtl\nv 5 5 0\nv 0 0 0\nv 10 0 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl skin\nf 1/1 2/2 3/3\n");
  ASSERT_TRUE(tex.planar.planarFaceTexture(at("t.obj"), "tt", true));
  ASSERT_EQ(tex.planar.planarSide, 200);
  const QImage img = readPicture(at("tt.bmp"));
  EXPECT_EQ(img.pixelColor(100, 200 - 50), QColor(0, 200, 0));
  // The pixel on the first corner itself has no parameters and stays white.
  EXPECT_EQ(img.pixelColor(100, 200 - 100), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(100, 200 - 99), QColor(0, 200, 0));
}

TEST_F(TextureTest, ALineThatDoesNotHoldItsNumbersIsToldWithFileAndLineAndLeavesNoOutput) {
  // The bad line comes after the face. No output, no part file and no mtl may remain.
  writeText(at("bad.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 1 x 0\n");
  EXPECT_FALSE(tex.planar.planarFaceTexture(at("bad.obj"), "badout", false));
  EXPECT_FALSE(std::filesystem::exists(at("badout.obj")));
  EXPECT_FALSE(std::filesystem::exists(at("badout.obj.part")));
  EXPECT_FALSE(std::filesystem::exists(at("badout.mtl")));
}

TEST_F(TextureTest, TriangleParametersGiveThePointBack) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-50.0f, 50.0f), w(0.05f, 0.95f);
  for (int i = 0; i < 500; ++i) {
    const UvPoint tri[3] = {{d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
    const float area = (tri[1].u - tri[0].u) * (tri[2].v - tri[0].v) - (tri[2].u - tri[0].u) * (tri[1].v - tri[0].v);
    // Triangles with a doubled area below 50 are skipped, since their parameters would lose
    // precision. s and t stay in 0.05 to 0.95, inside the triangle.
    if (std::abs(area) < 50.0f) continue;
    const float s = w(rng), t = w(rng);
    const UvPoint p = triParamPoint(tri, s, t);
    float s2 = 0, t2 = 0;
    ASSERT_TRUE(texPointParams(tri, p.u, p.v, s2, t2));
    EXPECT_NEAR(s2, s, 2e-3f);
    EXPECT_NEAR(t2, t, 2e-3f);
  }
  const UvPoint tri[3] = {{1, 1}, {5, 1}, {1, 5}};
  float s, t;
  // A point exactly on the first corner is refused.
  EXPECT_FALSE(texPointParams(tri, 1.0f, 1.0f, s, t));
  // perpXY turns the xy part a quarter turn, (x,y) to (y,-x), and keeps z.
  EXPECT_EQ(perpXY({1, 2, 3}), (vect3{2, -1, 3}));
}

TEST_F(TextureTest, TheTrianglesOwnParametersAreThoseOfThePlainComputationBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-300.0f, 300.0f);
  std::uniform_int_distribution<int> pick(0, 5);
  int refused = 0, compared = 0;
  for (int i = 0; i < 3000; ++i) {
    // The precomputed TrianglePointParams must agree with texPointParams on every refusal and on
    // each bit of s and t. The triangles include degenerate ones.
    UvPoint tri[3] = {{d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
    // Degenerate triangles too: a repeated corner, corners on one line,
    // integer corners that pixels land on.
    switch (pick(rng)) {
      case 0: tri[2] = tri[1]; break;
      // tri[1] is the midpoint of tri[0] and tri[2], so the three corners lie on one line.
      case 1: tri[2] = {2 * tri[1].u - tri[0].u, 2 * tri[1].v - tri[0].v}; break;
      case 2:
        for (auto& p : tri) p = {std::trunc(p.u), std::trunc(p.v)};
        break;
      case 3: tri[1] = tri[0]; break;
      default: break;
    }
    const TrianglePointParams fast(tri);
    for (int j = 0; j < 20; ++j) {
      float x = std::trunc(d(rng)), y = std::trunc(d(rng));
      // The first query of each triangle sits exactly on its first corner.
      if (j == 0) x = tri[0].u, y = tri[0].v;
      float s1 = -1, t1 = -1, s2 = -1, t2 = -1;
      const bool a = texPointParams(tri, x, y, s1, t1);
      const bool b = fast(x, y, s2, t2);
      ASSERT_EQ(a, b) << i << " " << j;
      refused += !a;
      if (!a) continue;
      ++compared;
      // memcmp compares the raw bits, so even 0.0 against -0.0 would fail.
      ASSERT_EQ(std::memcmp(&s1, &s2, 4), 0) << s1 << " " << s2;
      ASSERT_EQ(std::memcmp(&t1, &t2, 4), 0) << t1 << " " << t2;
    }
  }
  // These lower bounds make sure both the refusing and the comparing path ran often.
  EXPECT_GT(refused, 100);
  EXPECT_GT(compared, 10000);
}

TEST_F(TextureTest, SortingByKeyMatchesTheComparisonSortAndIsStable) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> z(0, 9);
  // Keys 0 to 9 over 300 faces give many ties. The order starts with descending indices.
  std::vector<objFace> faces(300);
  std::vector<double> keys(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    faces[i].positions[0].z = z(rng);
    keys[i] = faces[i].positions[0].z;
  }
  std::vector<std::int32_t> a(faces.size());
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::int32_t(a.size() - 1 - i);
  std::vector<std::int32_t> b = a;
  sortFaceList(a, faces, faceZGreater);
  sortFaceListByKey(b, keys, true);
  EXPECT_EQ(a, b);
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_FALSE(faceZGreater(faces[std::size_t(a[i - 1])], faces[std::size_t(a[i])]));
    // The sort is stable, so tied faces keep their starting descending order.
    if (keys[std::size_t(a[i - 1])] == keys[std::size_t(a[i])]) {
      EXPECT_GT(a[i - 1], a[i]);
    }
  }
  std::vector<std::int32_t> c = b;
  // This repeats the check for the ascending direction, with the key sort passed false.
  sortFaceList(b, faces, [](const objFace& x, const objFace& y) { return x.positions[0].z < y.positions[0].z; });
  sortFaceListByKey(c, keys, false);
  EXPECT_EQ(b, c);
}

// ---- the head texture ----

// A cylinder of radius 5 about the y axis from y = 0 to 10, `segments`
// around, faces textured with a picture of vertical stripes.
void writeStripedCylinder(const std::string& dir, int segments) {
  // Texture x below 180 is red and the rest is blue.
  QImage stripes(360, 16, QImage::Format_RGB32);
  for (int x = 0; x < 360; ++x)
    for (int y = 0; y < 16; ++y) stripes.setPixelColor(x, y, x < 180 ? QColor(255, 0, 0) : QColor(0, 0, 255));
  ASSERT_TRUE(stripes.save(QString::fromStdString(dir + "/stripes.bmp"), "BMP"));
  writeText(dir + "/cyl.mtl", "newmtl s\nKd 1 1 1\nmap_Kd stripes.bmp\n");
  std::string obj = "mtllib cyl.mtl\nusemtl s\n";
  // Each segment adds a bottom and a top vertex and a vt with u = i / segments. The extra vt with
  // u = 1 lets the last segment's far edge use 1 rather than wrapping back to 0.
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * std::numbers::pi * i / segments;
    // Angle 0 at +z, growing towards +x.
    for (double y : {0.0, 10.0}) obj += plat::format("v %.6f %.6f %.6f\n", 5 * std::sin(a), y, 5 * std::cos(a));
    obj += plat::format("vt %.6f 0.5\n", double(i) / segments);
  }
  obj += plat::format("vt 1 0.5\n");
  for (int i = 0; i < segments; ++i) {
    // Indices start at 1. b0 and b1 are the next segment's pair, wrapping to the first with %.
    const int a0 = 2 * i + 1, a1 = a0 + 1, b0 = 2 * ((i + 1) % segments) + 1, b1 = b0 + 1;
    const int t0 = i + 1, t1 = i + 2;
    obj += plat::format("f %d/%d %d/%d %d/%d\n", a0, t0, b0, t1, a1, t0);
    obj += plat::format("f %d/%d %d/%d %d/%d\n", b0, t1, b1, t1, a1, t0);
  }
  writeText(dir + "/cyl.obj", obj);
}

struct ObjCorners {
  std::vector<std::array<double, 3>> v;
  std::vector<std::array<double, 2>> vt;
  std::vector<std::string> f;
};
ObjCorners readCorners(const std::string& text) {
  ObjCorners c;
  for (const auto& l : linesOf(text)) {
    // A line with no space gives npos + 1 = 0, so the whole line is parsed.
    std::stringstream ss(l.substr(l.find(' ') + 1));
    if (l.starts_with("v ")) {
      std::array<double, 3> p;
      ss >> p[0] >> p[1] >> p[2];
      c.v.push_back(p);
    } else if (l.starts_with("vt ")) {
      std::array<double, 2> p;
      ss >> p[0] >> p[1];
      c.vt.push_back(p);
    } else if (l.starts_with("f ")) {
      c.f.push_back(l);
    }
  }
  return c;
}

TEST_F(TextureTest, AStripedCylinderUnrolledAlongItsAxisPutsTheStripesWhereTheAnglesSay) {
  writeStripedCylinder(dir, 36);
  ASSERT_TRUE(tex.head.headTexture(at("cyl.obj"), "cylout", {0, 0, 0}, {0, 10, 0}));
  const std::string obj = readAll(at("cylout.obj"));
  const ObjCorners c = readCorners(obj);
  // Face count kept; three corners of its own per face.
  ASSERT_EQ(c.f.size(), 72u);
  ASSERT_EQ(c.v.size(), 216u);
  ASSERT_EQ(c.vt.size(), 216u);
  for (std::size_t i = 0; i < c.f.size(); ++i) {
    const int n = int(3 * i + 1);
    EXPECT_EQ(c.f[i], plat::format("f %d/%d %d/%d %d/%d", n, n, n + 1, n + 1, n + 2, n + 2));
  }
  EXPECT_EQ(tex.head.placedSides + tex.head.placedTop + tex.head.placedRest, 72);
  EXPECT_EQ(tex.head.placedSides, 72);
  // U = 1024 - 4 x angle: the angle from +z towards the reference side.
  for (std::size_t i = 0; i < c.v.size(); ++i) {
    const double angle = std::atan2(c.v[i][0], c.v[i][2]) * 180.0 / std::numbers::pi;
    const double u = 1024.0 + 4.0 * angle;
    const double got = c.vt[i][0] * 2048.0;
    // Faces across the back seam reach 1440 further right, and a corner at
    // exactly 180 degrees counts as -180.
    const double off = std::fmod(got - u + 4 * 1440.0, 1440.0);
    EXPECT_TRUE(off < 2.0 || off > 1438.0) << i << " " << got << " " << u;
    // V in pixels is 800 x y / 10 + 50, so y 0 to 10 maps to V 50 to 850.
    EXPECT_NEAR(c.vt[i][1] * 2048.0, 800.0 * c.v[i][1] / 10.0 + 50.0, 0.01) << i;
  }
  // The stripes: texture x < 180 (u < 0.5, red) where the faces' own
  // coordinates were, mapped by angle.
  const QImage img = readPicture(at("cylout.jpg"));
  ASSERT_EQ(img.width(), 2048);
  // Row 2048 - 450 is V 450, which is y = 5, mid-height.
  const int row = 2048 - 450;
  // x > 0 (the faces' u below 0.5, red) lies right of U 1024, x < 0 left.
  const QColor left = img.pixelColor(1024 - 4 * 30, row);
  const QColor right = img.pixelColor(1024 + 4 * 90, row);
  EXPECT_GT(left.blue(), 180);
  EXPECT_LT(left.red(), 80);
  EXPECT_GT(right.red(), 180);
  EXPECT_LT(right.blue(), 80);
  EXPECT_EQ(readAll(at("cylout.mtl")).substr(0, 23), "# Nortavo\nnewmtl cylout");
  EXPECT_TRUE(obj.starts_with("#Nortavo\nmtllib cylout.mtl\nusemtl cylout\ng grp1\n"));
}

TEST_F(TextureTest, AFaceAcrossTheBackSeamStaysInOnePiece) {
  const double a = 179.0 * std::numbers::pi / 180.0;
  // The corners sit at +179 and -179 degrees. Unwrapped alone they would fall at U 1740 and 308.
  // Kept together, -179 lands at 308 + 1440 = 1748, so every U stays between 1735 and 1755.
  writeText(at("seam.obj"), plat::format("v %.6f 2 %.6f\nv %.6f 2 %.6f\nv %.6f 8 %.6f\nf 1 2 3\n", 5 * std::sin(a),
                                         5 * std::cos(a), -5 * std::sin(a), 5 * std::cos(a), 5 * std::sin(a),
                                         5 * std::cos(a)));
  ASSERT_TRUE(tex.head.headTexture(at("seam.obj"), "seamout", {0, 0, 0}, {0, 10, 0}));
  const ObjCorners c = readCorners(readAll(at("seamout.obj")));
  ASSERT_EQ(c.vt.size(), 3u);
  double lo = 1e9, hi = -1e9;
  for (const auto& t : c.vt) {
    lo = std::min(lo, t[0] * 2048);
    hi = std::max(hi, t[0] * 2048);
  }
  EXPECT_GT(lo, 1735.0);
  EXPECT_LT(hi, 1755.0);
}

TEST_F(TextureTest, TheCoverageCheckRefusesAFaceWithNoInteriorPixels) {
  // A face one pixel wide in the unrolled band (a sliver along the axis), with
  // a picture of its own: passes 1 and 2 refuse it, pass 3 places it.
  QImage pic(8, 8, QImage::Format_RGB32);
  pic.fill(Qt::green);
  ASSERT_TRUE(pic.save(QString::fromStdString(at("g.bmp")), "BMP"));
  writeText(at("g.mtl"), "newmtl g\nmap_Kd g.bmp\n");
  writeText(at("sliver.obj"),
            "mtllib g.mtl\nusemtl g\nv 0 1 5\nv 0 9 5\nv 0.0001 5 5\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
  // The three counts tell which pass placed each face.
  ASSERT_TRUE(tex.head.headTexture(at("sliver.obj"), "sliverout", {0, 0, 0}, {0, 10, 0}));
  EXPECT_EQ(tex.head.placedSides, 0);
  EXPECT_EQ(tex.head.placedTop, 0);
  EXPECT_EQ(tex.head.placedRest, 1);
  const ObjCorners c = readCorners(readAll(at("sliverout.obj")));
  ASSERT_EQ(c.vt.size(), 3u);
  EXPECT_NEAR(c.vt[1][0], 0.5 + 0.5, 1e-6);  // U = 1024 + 1024 u, over 2048
}

// Faces that no pass can place from a picture (below the axis, without a
// texture) each show their own colour, however many colours there are:
// exact while the free strips hold a cell per colour, rounded to 32 levels
// a channel (and said) when they do not.
TEST_F(TextureTest, EveryFaceWithoutAPictureKeepsItsOwnColourAtAnyDensity) {
  // The faces lie at y = -1 below the axis and have only vertex colours (v x y z r g b). There are
  // 300 per row, 0.01 apart.
  for (const int faces : {2000, 50000, 60000}) {
    SCOPED_TRACE(faces);
    core.operatorLog.clear();
    std::mt19937 rng{std::uint32_t(faces)};
    std::uniform_int_distribution<int> channel(0, 255);
    std::string obj;
    std::vector<std::array<int, 3>> colour;
    for (int i = 0; i < faces; ++i) {
      // One colour for the three corners, so the face's mean is exact.
      const std::array<int, 3> c{channel(rng), channel(rng), channel(rng)};
      colour.push_back(c);
      const double x = (i % 300) * 0.01, z = (i / 300) * 0.01;
      for (const auto& [dx, dz] : {std::pair{0.0, 0.0}, {0.005, 0.0}, {0.0, 0.005}})
        obj += plat::format("v %.4f -1 %.4f %.6f %.6f %.6f\n", x + dx, z + dz, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
      obj += plat::format("f %d %d %d\n", 3 * i + 1, 3 * i + 2, 3 * i + 3);
    }
    writeText(at("dense.obj"), obj);
    ASSERT_TRUE(tex.head.headTexture(at("dense.obj"), "denseout", {0, 0, 0}, {0, 10, 0}));
    EXPECT_EQ(tex.head.placedRest, faces);
    const QImage img = readPicture(at("denseout.jpg"));
    const ObjCorners c = readCorners(readAll(at("denseout.obj")));
    ASSERT_EQ(c.vt.size(), std::size_t(3 * faces));
    // Faces are written from the newest: the last of the file first.
    int off = 0;
    for (int k = 0; k < faces; ++k) {
      const auto& t = c.vt[std::size_t(3 * k)];
      // The pixel of each face's first corner is read, with v flipped to an image row.
      const int x = int(t[0] * 2048), y = 2048 - 1 - int(t[1] * 2048);
      const std::array<int, 3>& want = colour[std::size_t(faces - 1 - k)];
      const QColor got = img.pixelColor(x, y);
      const int d = std::max({std::abs(got.red() - want[0]), std::abs(got.green() - want[1]), std::abs(got.blue() - want[2])});
      off += d > 40;
    }
    EXPECT_EQ(off, 0);
    // 50000 faces still fit exactly, and 60000 need the rounding.
    EXPECT_EQ(logHas("colours rounded to 32 levels a channel"), faces > 54798);
  }
}

TEST_F(TextureTest, HeadAxisEndsThatCoincideAreRefused) {
  writeStripedCylinder(dir, 8);
  // Equal axis ends are refused and no output is made.
  EXPECT_FALSE(tex.head.headTexture(at("cyl.obj"), "zero", {1, 2, 3}, {1, 2, 3}));
  EXPECT_TRUE(logHas("has no length"));
  EXPECT_FALSE(std::filesystem::exists(at("zero.obj")));
}

TEST_F(TextureTest, TheHostEntryScalesTheHeadRunsTheToolAndClosesTheWindow) {
  writeStripedCylinder(dir, 12);
  // A head 300 high in z.
  std::string obj = readAll(at("cyl.obj"));
  writeText(at("tall.obj"), obj + "v 0 0 -150\nv 1 0 150\nv 0 1 150\nf 25 26 27\n");
  // The dialog picks tall.obj, and the empty input keeps the default name tall_flt. The choice
  // answers 1 then 0, and the two typed lines give the axis ends.
  ui.files.push_back(at("tall.obj"));
  ui.inputs = {std::nullopt};                   // flatobj: keep tall_flt
  ui.choiceAnswers = {1, 0};                    // define_headaxis: change to No
  ui.inputs.push_back(std::string("0 0 0"));    // cilinder_axis[0]
  ui.inputs.push_back(std::string("0 0.5 0"));  // cilinder_axis[1]
  // Showing the window advances the clock, so a run waiting on a timer fires within this call.
  tools.showWindow = [&] { clock.advance(1000); };
  tex.head.startHostHeadTexture();
  EXPECT_TRUE(std::filesystem::exists(at("tall_flt.obj")));
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(log().back(), "created file: " + dir + "/tall_flt.obj scale: 0.050 (1/20.00)");
  // closeWhenDone is cleared after the window closes.
  EXPECT_FALSE(tex.head.closeWhenDone);
  // Cancelling the dialog logs the last status and starts nothing.
  ui.files.clear();
  tex.head.startHostHeadTexture();
  EXPECT_EQ(log().back(), "created file: " + dir + "/tall_flt.obj scale: 0.050 (1/20.00)");
}

// The status the main window logs says "created file" only when the files
// were written: not for a window closed before the axis was clicked, a
// typed axis that is not three numbers, or a model without faces.
TEST_F(TextureTest, TheHostEntrySaysCreatedOnlyWhenTheFilesWereWritten) {
  writeStripedCylinder(dir, 8);
  writeText(at("nofaces.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::optional<std::string>> inputs;
    std::vector<int> choices;
    std::string status;
  };
  // Each case scripts a different stop and expects its own last status line. No _flt.obj may exist
  // afterward.
  const Case cases[] = {
      {"closed before the clicks", at("cyl.obj"), {std::nullopt}, {0}, "no head texture: the head axis was not clicked"},
      {"axis not numbers", at("cyl.obj"), {std::nullopt, std::string("0 0 x")}, {1, 0},
       "no head texture: cilinder_axis[0] '0 0 x' is not three numbers"},
      {"no faces", at("nofaces.obj"), {std::nullopt, std::string("0 0 0"), std::string("0 1 0")}, {1, 0},
       "no head texture: " + at("nofaces.obj") + " holds no faces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.files = {c.file};
    ui.inputs = {c.inputs.begin(), c.inputs.end()};
    ui.choiceAnswers = {c.choices.begin(), c.choices.end()};
    tools.showWindow = [&] { clock.advance(1000); };
    tex.head.startHostHeadTexture();
    EXPECT_EQ(log().back(), c.status);
    // This is the name the host entry would write for the case's model.
    EXPECT_FALSE(std::filesystem::exists(at(fileCore(c.file) + "_flt.obj")));
  }
}

// A model that is a FIFO or a folder is refused by what it is, never waited on.
TEST_F(TextureTest, AModelThatIsNoRegularFileIsToldByWhatItIs) {
  ASSERT_EQ(mkfifo(at("fifo.obj").c_str(), 0600), 0);
  std::filesystem::create_directory(at("folder.obj"));
  // Each tool must report the file's kind rather than wait on it or call it missing.
  for (const auto& [name, what] : {std::pair{"fifo.obj", "not a regular file"}, {"folder.obj", "a folder"}}) {
    const std::string said = "cannot read from file: " + at(name) + " (" + what + ")";
    core.operatorLog.clear();
    EXPECT_FALSE(tex.head.headTexture(at(name), "h", {0, 0, 0}, {0, 1, 0}));
    EXPECT_TRUE(logHas(said)) << logText();
    core.operatorLog.clear();
    EXPECT_FALSE(tex.planar.planarFaceTexture(at(name), "p", false));
    EXPECT_TRUE(logHas(said)) << logText();
    core.operatorLog.clear();
    EXPECT_FALSE(tex.painting.paintTextures(at(name), "FF0000"));
    EXPECT_TRUE(logHas(said)) << logText();
  }
}

TEST_F(TextureTest, AWindowThatCannotBeShownNeverRunsTheToolLater) {
  writeStripedCylinder(dir, 8);
  ui.files.push_back(at("cyl.obj"));
  // With no display the run is never scheduled: no prompt, no remembered file and no output, even
  // after time passes.
  tools.showWindow = nullptr;  // no display
  tex.head.startHostHeadTexture();
  clock.advance(5000);
  EXPECT_TRUE(ui.prompts.empty());
  EXPECT_TRUE(tex.head.hostHeadFile.empty());
  EXPECT_FALSE(std::filesystem::exists(at("cyl_flt.obj")));
}

TEST_F(TextureTest, ThreeClicksDefineTheAxisAndTheSecondRunUnrolls) {
  writeStripedCylinder(dir, 12);
  tex.names.FlatColored = at("cyl.obj");
  // FlatColored names the model. The empty first input and the "clicked" name are answered in
  // turn, and choice 0 keeps clicking the axis.
  ui.inputs = {std::nullopt, std::string("clicked")};
  ui.choiceAnswers = {0};  // define_headaxis stays Yes
  tex.head.runHeadTexture();
  EXPECT_EQ(tex.head.headAxisState, 1);
  EXPECT_TRUE(logHas("click on center"));
  // The first click is the centre and pauses the view; the next two are the top and bottom.
  tools.pictureClick(145, 100);
  EXPECT_EQ(view.pauses, 1);
  tools.pictureClick(150, 10);   // top
  tools.pictureClick(150, 280);  // bottom
  EXPECT_EQ(tex.head.headAxisState, 4);
  // (150, 150) lies on the line from the top click (150, 10) to the bottom click (150, 280).
  EXPECT_EQ(tools.picture.pixelColor(150, 150), QColor(255, 0, 0));
  // The unrolling waits on the clock; after it headAxisState is back to 0.
  clock.advance(1000);
  EXPECT_EQ(tex.head.headAxisState, 0);
  EXPECT_TRUE(logHas("polyline"));
  EXPECT_TRUE(std::filesystem::exists(at("clicked.obj")));
}

// ---- painting, repair, tracking ----

TEST_F(TextureTest, ASingleNearWhiteCornerBetweenRedAndBlueBecomesTheirMean) {
  // Vertex 2 is white between red vertex 1 and blue vertex 3, so it becomes their mean (0.5, 0,
  // 0.5). Face 2 4 5 has all near-white corners and is left alone. Faces are written in reverse,
  // the last first.
  writeText(at("vc.obj"),
            "v 0 0 0 1 0 0\nv 1 0 0 1 1 1\nv 0 1 0 0 0 1\nv 1 1 0 1 1 1\nv 2 2 0 0.95 0.95 0.95\n"
            "f 1 2 3\nf 2 4 5\n");
  ASSERT_TRUE(tex.painting.unWhite(at("vc.obj"), at("fixed.obj")));
  const auto lines = linesOf(readAll(at("fixed.obj")));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "#Nortavo unwhite");
  EXPECT_EQ(lines[3], "v 1.00000 0.00000 0.00000 0.50000 0.00000 0.50000");
  // The face with three near-white corners is left alone.
  EXPECT_EQ(lines[5], "v 1.00000 1.00000 0.00000 1.00000 1.00000 1.00000");
  EXPECT_EQ(lines[7], "f 2 4 5");
  EXPECT_EQ(lines[8], "f 1 2 3");
}

TEST_F(TextureTest, PaintingFillsFacesInTheirTexturesAndABadColourIsTold) {
  QImage pic(100, 100, QImage::Format_RGB32);
  pic.fill(Qt::white);
  ASSERT_TRUE(pic.save(QString::fromStdString(at("p.bmp")), "BMP"));
  writeText(at("p.mtl"), "newmtl p\nmap_Kd p.bmp\n");
  // Pixel (30, 70) is u 0.3, v 0.3, inside the face. Pixel (85, 20) is u 0.85, v 0.8, beyond the
  // edge u + v = 1, so it stays white.
  writeText(at("p.obj"), "mtllib p.mtl\nusemtl p\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 0.1\nvt 0.9 0.1\nvt 0.1 0.9\nf 1/1 2/2 3/3\n");
  ASSERT_TRUE(tex.painting.paintTextures(at("p.obj"), "FF0000"));
  const QImage out = readPicture(at("txtuRaster1.jpg"));
  EXPECT_GT(out.pixelColor(30, 70).red(), 200);
  EXPECT_LT(out.pixelColor(30, 70).green(), 60);
  EXPECT_GT(out.pixelColor(85, 20).green(), 200);
  // G is no hex digit, so the colour is refused.
  EXPECT_FALSE(tex.painting.paintTextures(at("p.obj"), "FG0000"));
  EXPECT_TRUE(logHas("'FG0000' is not six hex digits"));
  // A fill picture that is a FIFO is refused, not waited on.
  ASSERT_EQ(mkfifo(at("fill.png").c_str(), 0600), 0);
  EXPECT_FALSE(tex.painting.paintTextures(at("p.obj"), at("fill.png")));
  EXPECT_TRUE(logHas("cannot read picture " + at("fill.png") + " (not a regular file): nothing painted"));
}

TEST_F(TextureTest, AMissingTexturePictureIsToldByItsWholeName) {
  // The picture name contains a space, and the message must give it whole.
  writeText(at("f.mtl"), "newmtl f\nKd 1 0 0\nmap_Kd fuze uv.jpg\n");
  writeText(at("f.obj"), "mtllib f.mtl\nusemtl f\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
  tex.painting.paintTextures(at("f.obj"), "-");
  EXPECT_NE(std::find(ui.messages.begin(), ui.messages.end(), "no file " + at("fuze uv.jpg")), ui.messages.end());
}

TEST_F(TextureTest, TheTrackerWaitsQuietlyForItsPointFileAndScansWhenItComes) {
  QImage pic(64, 32, QImage::Format_RGB32);
  pic.fill(Qt::gray);
  ASSERT_TRUE(pic.save(QString::fromStdString(at("k.bmp")), "BMP"));
  writeText(at("k.mtl"), "newmtl k\nmap_Kd k.bmp\n");
  writeText(at("k.obj"), "mtllib k.mtl\nusemtl k\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.5\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
  // The typed input names the model to track.
  ui.inputs = {at("k.obj")};
  tex.painting.toggleTracking();
  ASSERT_TRUE(tex.painting.tracking());
  // 20 seconds without p.txt must log the wait once, not once per check.
  clock.advance(20000);
  int waiting = 0;
  for (const auto& l : log()) waiting += l.starts_with("waiting for ");
  EXPECT_EQ(waiting, 1);
  writeText(at("p.txt"), "0,0,0\n");
  clock.advance(5000);
  EXPECT_TRUE(logHas("a1: 256,256,(0.000) k.bmp"));
  ASSERT_FALSE(view.previewsShown.empty());
  EXPECT_EQ(view.previewsShown.back(), (std::pair<int, std::string>{0, "k.bmp"}));
  // A line that does not hold three numbers is told with the file and line.
  // The rewrite keeps the first line and, as a quick one does, the age.
  const auto age = std::filesystem::last_write_time(at("p.txt"));
  // Putting back the old write time makes a rewrite within the same clock tick, so the tool must
  // see the change without a newer time.
  writeText(at("p.txt"), "0,0,0\n1,x,3\n");
  std::filesystem::last_write_time(at("p.txt"), age);
  clock.advance(5000);
  EXPECT_TRUE(logHas(at("p.txt") + " line 2: '1,x,3' is not three numbers"));
  tex.painting.toggleTracking();
  EXPECT_FALSE(tex.painting.tracking());
}

TEST_F(TextureTest, APointFileBesideTheModelPresetsTheAxisAndABadLineStopsTheTool) {
  writeStripedCylinder(dir, 12);
  // headaxis.txt beside the model gives the axis ends. Choice 1 skips the clicks, and the empty
  // inputs keep the preset values, so the last prompt is cilinder_axis[1].
  writeText(at("headaxis.txt"), "0,0,0\n0,10,0\n");
  tex.names.FlatColored = at("cyl.obj");
  ui.inputs = {std::nullopt, std::string("preset"), std::nullopt, std::nullopt};
  ui.choiceAnswers = {1, 0};  // define_headaxis: No; the typed axis keeps the preset
  tex.head.runHeadTexture();
  EXPECT_EQ(ui.prompts.back(), "cilinder_axis[1]");
  // 12 segments give 24 faces, all placed from the sides.
  EXPECT_EQ(tex.head.placedSides, 24);
  EXPECT_TRUE(std::filesystem::exists(at("preset.obj")));
  // A word in the second line makes the preset unreadable; the tool stops before writing.
  writeText(at("headaxis.txt"), "0,0,0\n0,ten,0\n");
  ui.inputs = {std::nullopt, std::string("preset2")};
  tex.head.runHeadTexture();
  EXPECT_TRUE(logHas(at("headaxis.txt") + " line 2: '0,ten,0' is not three numbers: no head texture"));
  EXPECT_FALSE(std::filesystem::exists(at("preset2.obj")));
}

}  // namespace
}  // namespace ph::test
