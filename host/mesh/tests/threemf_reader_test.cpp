// The 3MF reader: property groups addressed from triangles and objects,
// texture groups, components, build items and units, damaged packages, the
// "3mfconvert" menu and the model road; the consortium's samples are
// checked against assimp where it is installed.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "host/core/jpeg_io.h"
#include "host/core/texts.h"

#include "host/mesh/tests/assimp_check.h"
#include "host/mesh/tests/mesh_fixture.h"
#include "host/mesh/tests/threemf_packages.h"

using namespace ph;
using namespace ph::test;

namespace {

// One triangle of a mesh object at x offset dx (vertices 3i .. 3i+2).
std::string vertices(int triangles) {
  std::string s = "<vertices>\n";
  for (int i = 0; i < triangles; ++i) {
    const std::string x = std::to_string(10 * i);
    s += "<vertex x=\"" + x + "\" y=\"0\" z=\"0\"/><vertex x=\"" + x + ".5\" y=\"0\" z=\"0\"/><vertex x=\"" + x +
         "\" y=\"1\" z=\"0\"/>\n";
  }
  return s + "</vertices>\n";
}
std::string triangle(int i, const std::string& props = "") {
  return "<triangle v1=\"" + std::to_string(3 * i) + "\" v2=\"" + std::to_string(3 * i + 1) + "\" v3=\"" +
         std::to_string(3 * i + 2) + "\" " + props + "/>\n";
}

std::string pngBytes(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A PNG whose left half is black and right half white.
std::string halfBlackPng() {
  QImage img(64, 64, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter(&img).fillRect(0, 0, 32, 64, Qt::black);
  return pngBytes(img);
}

std::uint16_t code(int r, int g, int b) { return std::uint16_t(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); }

// A package whose one model part holds `blankMib` MiB of spaces between its
// head and a one-triangle model: about a kilobyte of deflate stream per
// MiB, written without ever holding the part.
void writeBlankPackage(const std::string& path, std::uint64_t blankMib) {
  const std::string head = "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" "
                           "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">";
  const std::string tail = "<resources><object id=\"1\"><mesh>" + vertices(1) + "<triangles>" + triangle(0) +
                           "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>\n";
  writeRepeatedPart(path, "3D/3dmodel.model", head, std::string(1 << 20, ' '), blankMib, tail);
}

// The peak resident memory of this process so far, in MiB.
long peakMib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

struct ThreeMf_ : MeshTest {
  // A package of this model part in the scratch folder.
  std::string package(const std::string& name, const std::string& modelXml,
                      std::map<std::string, std::string> more = {}) {
    more["_rels/.rels"] = kRels;
    more["3D/3dmodel.model"] = modelXml;
    writeZip(at(name), more);
    return at(name);
  }
  // Through the host's model road: "convertedobj.stl".
  bool convertModel(const std::string& path) {
    tools.meshCommand({"meshkit", "-O" + path, "-D" + dir});
    return std::filesystem::exists(at("convertedobj.stl"));
  }
  // The facets of the converted STL by the x of their first corner.
  std::map<int, ReadFacet> byX() const {
    std::map<int, ReadFacet> out;
    for (const auto& f : converted().facets) out[int(std::lround(f.corner[0][0]))] = f;
    return out;
  }
};

}  // namespace

TEST_F(ThreeMf_, BaseMaterialsAndColourGroupsAreAddressedFromTrianglesAndObjects) {
  const std::string res =
      "<basematerials id=\"1\"><base name=\"r\" displaycolor=\"#FF0000\"/><base name=\"g\" "
      "displaycolor=\"#00FF0080\"/></basematerials>\n"
      "<m:colorgroup id=\"2\"><m:color color=\"#0000FF\"/><m:color color=\"#FFFFFFFF\"/><m:color "
      "color=\"#FF8000\"/></m:colorgroup>\n"
      "<object id=\"3\" type=\"model\" pid=\"1\" pindex=\"1\"><mesh>" +
      vertices(6) + "<triangles>\n" + triangle(0) + triangle(1, "pid=\"2\" p1=\"0\"") +
      triangle(2, "pid=\"2\" p1=\"0\" p2=\"1\" p3=\"1\"") + triangle(3, "pid=\"1\" p1=\"0\"") +
      triangle(4, "pid=\"2\" p1=\"2\"") + triangle(5, "p1=\"0\"") + "</triangles></mesh></object>\n";
  ASSERT_TRUE(convertModel(package("colours.3mf", model(res, "<item objectid=\"3\"/>"))));
  const auto f = byX();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f.at(0).attribute, code(0, 255, 0));     // the object's pid and pindex
  EXPECT_EQ(f.at(10).attribute, code(0, 0, 255));    // p1 alone colours all corners
  EXPECT_EQ(f.at(20).attribute, code(170, 170, 255));  // the mean of p1, p2, p3
  EXPECT_EQ(f.at(30).attribute, code(255, 0, 0));
  EXPECT_EQ(f.at(40).attribute, code(255, 128, 0));  // red FF, green 80, blue 00
  EXPECT_EQ(f.at(50).attribute, code(255, 0, 0));    // p1 alone indexes the object's group
}

TEST_F(ThreeMf_, EachTextureGroupAddressesItsOwnCoordinates) {
  const std::string res =
      "<m:texture2d id=\"1\" path=\"/3D/Textures/half.png\" contenttype=\"image/png\"/>\n"
      "<m:texture2dgroup id=\"2\" texid=\"1\"><m:tex2coord u=\"0.1\" v=\"0.5\"/><m:tex2coord u=\"0.2\" v=\"0.5\"/>"
      "<m:tex2coord u=\"0.1\" v=\"0.6\"/></m:texture2dgroup>\n"
      "<m:texture2dgroup id=\"3\" texid=\"1\"><m:tex2coord u=\"0.8\" v=\"0.5\"/><m:tex2coord u=\"0.9\" v=\"0.5\"/>"
      "<m:tex2coord u=\"0.8\" v=\"0.6\"/></m:texture2dgroup>\n"
      "<object id=\"4\"><mesh>" +
      vertices(2) + "<triangles>" + triangle(0, "pid=\"2\" p1=\"0\" p2=\"1\" p3=\"2\"") +
      triangle(1, "pid=\"3\" p1=\"0\" p2=\"1\" p3=\"2\"") + "</triangles></mesh></object>\n";
  ASSERT_TRUE(convertModel(
      package("textured.3mf", model(res, "<item objectid=\"4\"/>"), {{"3D/Textures/half.png", halfBlackPng()}})));
  const auto f = byX();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.at(0).attribute, code(0, 0, 0));
  EXPECT_EQ(f.at(10).attribute, code(255, 255, 255));

  // The same model unpacked: the texture is found beside the model part.
  std::filesystem::create_directories(at("unpacked/3D/Textures"));
  writeText(at("unpacked/3D/3dmodel.model"), model(res, "<item objectid=\"4\"/>"));
  writeText(at("unpacked/3D/Textures/half.png"), halfBlackPng());
  ASSERT_TRUE(convertModel(at("unpacked/3D/3dmodel.model")));
  EXPECT_EQ(byX().at(10).attribute, code(255, 255, 255));
}

// A package's texture is decoded where it was read, in memory: no file is
// made for it (none that a kill could leave behind), whatever its kind. The
// temporary folder is watched for any file made in it while the package
// is read.
TEST_F(ThreeMf_, TexturesAreDecodedWithoutMakingAnyFile) {
  QImage half(64, 64, QImage::Format_RGB32);
  half.fill(Qt::white);
  QPainter(&half).fillRect(0, 0, 32, 64, Qt::black);
  ASSERT_TRUE(writeJpegFile(half, at("half.jpg")));
  std::ifstream jpegFile(at("half.jpg"), std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(jpegFile)), std::istreambuf_iterator<char>());
  jpegFile.close();
  std::filesystem::remove(at("half.jpg"));
  std::filesystem::create_directories(at("tmp"));
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", at("tmp").c_str(), 1);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, at("tmp").c_str(), IN_CREATE), 0);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"half.png", halfBlackPng()},
                                    std::pair<std::string, std::string>{"half.jpg", jpeg}}) {
    SCOPED_TRACE(name);
    const std::string res = "<m:texture2d id=\"1\" path=\"/3D/Textures/" + name +
                            "\"/>\n<m:texture2dgroup id=\"2\" texid=\"1\"><m:tex2coord u=\"0.1\" v=\"0.5\"/>"
                            "<m:tex2coord u=\"0.9\" v=\"0.5\"/></m:texture2dgroup>\n<object id=\"4\"><mesh>" +
                            vertices(2) + "<triangles>" + triangle(0, "pid=\"2\" p1=\"0\"") +
                            triangle(1, "pid=\"2\" p1=\"1\"") + "</triangles></mesh></object>\n";
    const std::string path =
        package("textured_" + name + ".3mf", model(res, "<item objectid=\"4\"/>"), {{"3D/Textures/" + name, bytes}});
    std::filesystem::remove(at("convertedobj.stl"));
    ASSERT_TRUE(convertModel(path));
    char events[4096];
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "a file was made in the temporary folder";
    const auto f = byX();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f.at(0).attribute, code(0, 0, 0));
    EXPECT_EQ(f.at(10).attribute, code(255, 255, 255));
  }
  ::close(watch);
  if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(at("tmp")));
}

TEST_F(ThreeMf_, ComponentsBuildItemsAndUnitsPlaceTheObjects) {
  const std::string res = "<object id=\"1\"><mesh>" + vertices(1) + "<triangles>" + triangle(0) +
                          "</triangles></mesh></object>\n"
                          "<object id=\"2\"><components><component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 0 "
                          "0\"/></components></object>\n";
  const std::string build =
      "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 0 5 0\"/>\n"
      "<item objectid=\"1\" transform=\"-1 0 0 0 1 0 0 0 1 -20 0 0\"/>\n";
  ASSERT_TRUE(convertModel(package("placed.3mf", model(res, build, "centimeter"))));
  const ReadStl s = converted();
  ASSERT_EQ(s.facets.size(), 2u);
  std::map<int, ReadFacet> f;
  for (const auto& facet : s.facets) f[int(std::lround(facet.corner[0][0]))] = facet;
  // Component then item: (0,0,0) -> (10,0,0) -> (10,5,0), in millimetres.
  ASSERT_TRUE(f.count(100));
  EXPECT_EQ(f.at(100).corner[0], (std::array<float, 3>{100, 50, 0}));
  EXPECT_EQ(f.at(100).corner[1], (std::array<float, 3>{105, 50, 0}));
  // The mirrored copy keeps facing up: its corners are swapped back.
  ASSERT_TRUE(f.count(-200));
  EXPECT_GT(f.at(-200).normal[2], 0.9f);
  EXPECT_GT(f.at(100).normal[2], 0.9f);
}

TEST_F(ThreeMf_, DamagedPackagesAreRefusedWithTheirFaultNamedAndNoStl) {
  const std::string mesh = "<object id=\"1\"><mesh>" + vertices(1) + "<triangles>";
  const std::string end = "</triangles></mesh></object>\n";
  const std::string item = "<item objectid=\"1\"/>";
  const struct {
    const char* what;
    std::map<std::string, std::string> parts;  // empty: a file that is no zip
    const char* told;
  } cases[] = {
      {"no zip", {}, "not a 3MF package"},
      {"no model part", {{"[Content_Types].xml", "<Types/>"}}, "the package has no model part /3D/3dmodel.model"},
      {"malformed XML", {{"3D/3dmodel.model", "<model><resources><object id=\"1\"></resources></model>"}}, "/3D/3dmodel.model line 1:"},
      {"unknown unit", {{"3D/3dmodel.model", model("", "", "furlong")}}, "unknown unit furlong"},
      {"vertex out of range", {{"3D/3dmodel.model", model(mesh + "<triangle v1=\"0\" v2=\"1\" v3=\"3\"/>" + end, item)}}, "object 1 triangle 0: v3 is not a vertex (0 to 2)"},
      {"unknown group", {{"3D/3dmodel.model", model(mesh + triangle(0, "pid=\"7\" p1=\"0\"") + end, item)}}, "property group 7 does not exist"},
      {"index past the group", {{"3D/3dmodel.model", model("<m:colorgroup id=\"5\"><m:color color=\"#FF0000\"/></m:colorgroup>" + mesh + triangle(0, "pid=\"5\" p1=\"0\" p2=\"1\" p3=\"0\"") + end, item)}}, "property 1 of group 5 does not exist (it has 1)"},
      {"bad colour", {{"3D/3dmodel.model", model("<m:colorgroup id=\"5\"><m:color color=\"red\"/></m:colorgroup>", "")}}, "colour \"red\" is not #RRGGBB"},
      {"texture group without texture", {{"3D/3dmodel.model", model("<m:texture2dgroup id=\"2\" texid=\"9\"/>", "")}}, "texture group 2 names no texture that exists"},
      {"unknown build object", {{"3D/3dmodel.model", model(mesh + end, "<item objectid=\"8\"/>")}}, "a build item names no object"},
      {"component of a later object", {{"3D/3dmodel.model", model("<object id=\"2\"><components><component objectid=\"3\"/></components></object>", "")}}, "a component names no object defined before it"},
      {"empty build", {{"3D/3dmodel.model", model(mesh + triangle(0) + end, "")}}, "the build has no items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    if (c.parts.empty()) writeText(at("bad.3mf"), "<model/>");
    else writeZip(at("bad.3mf"), c.parts);
    EXPECT_FALSE(convertModel(at("bad.3mf")));
    EXPECT_TRUE(logHas(c.told));
    EXPECT_TRUE(logHas("not converted"));
  }
}

// A model part may decompress to far more than its package holds: it is
// read as a stream, in bounded memory, and one past the limit of a model
// part (4096 MB; lowered here, as reading that much takes a while) is
// refused with the limit named. (Before, 900 MB of whitespace in a 918 KB
// package took 4.6 GB.)
TEST_F(ThreeMf_, ModelPartsThatDecompressFarAreReadInBoundedMemory) {
  const struct {
    const char* what;
    std::uint64_t blankMib, limitMib;
    bool converts;
    const char* told;
  } cases[] = {
      {"900 MB of whitespace", 900, 4096, true, "converted to stl with 1 faces"},
      {"past the limit of a model part", 100, 64, false,
       "part /3D/3dmodel.model decompresses to more than 64 MB, the limit of a model part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    tools.threeMfReader.modelPartLimit = c.limitMib << 20;
    writeBlankPackage(at("blank.3mf"), c.blankMib);
    EXPECT_LT(std::filesystem::file_size(at("blank.3mf")), 1u << 20);
    const long before = peakMib();
    EXPECT_EQ(convertModel(at("blank.3mf")), c.converts);
    EXPECT_TRUE(logHas(c.told));
    // Bounded, whatever the part holds (with room for the freed blocks a
    // sanitizer build keeps a while).
    EXPECT_LT(peakMib() - before, 256);
  }
}

TEST_F(ThreeMf_, TheMenuWritesEveryMeshObjectAsItStands) {
  const std::string res = "<object id=\"1\"><mesh>" + vertices(2) + "<triangles>" + triangle(0) + triangle(1) +
                          "</triangles></mesh></object>\n<object id=\"2\"><mesh>" + vertices(1) + "<triangles>" +
                          triangle(0) + "</triangles></mesh></object>\n";
  const std::string path = package("two.3mf", model(res, "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 50 0 0\"/>"));
  ui.inputs = {path};
  tools.controls.at("N3mfconvert1").click();
  EXPECT_EQ(ui.prompts.back(), "input_model_file");
  EXPECT_EQ(readStl(at("from3mf1.stl")).count, 2u);
  const ReadStl second = readStl(at("from3mf2.stl"));
  ASSERT_EQ(second.count, 1u);
  EXPECT_EQ(second.facets[0].corner[0][0], 0.0f);  // not placed by the build
  EXPECT_TRUE(logHas("done"));
}

TEST_F(ThreeMf_, TheConsortiumSamplesAgreeWithAssimp) {
  const struct {
    const char* name;
    std::size_t faces;        // placed in the build
    bool oncePlaced;          // so that assimp counts the same faces
    std::uint16_t onlyColour;  // 0: several colours
  } samples[] = {
      {"pyramid_vertexcolor.3mf", 4, true, 0},
      {"rhombicuboctahedron_color.3mf", 44, true, 0},
      {"multiple_cylinders.3mf", 6 * 88, false, code(0xC0, 0xC0, 0xC0)},
      {"sphere_logo.3mf", 3032, true, 0},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    copyTestModel(sample.name, dir);
    ASSERT_TRUE(tools.threeMfReader.read(at(sample.name)));
    ASSERT_TRUE(tools.threeMfReader.loadBuild());
    EXPECT_EQ(tools.state.model.faces.size(), sample.faces);
    const std::size_t faces = tools.state.model.faces.size();
    EXPECT_FALSE(logHas("cannot be read"));
    tools.reader.freeObj();
    ASSERT_TRUE(convertModel(at(sample.name)));
    const ReadStl s = converted();
    std::set<std::uint16_t> colours;
    for (const auto& f : s.facets) colours.insert(f.attribute);
    if (sample.onlyColour) {
      EXPECT_EQ(colours, std::set<std::uint16_t>{sample.onlyColour});
    } else {
      EXPECT_GT(colours.size(), 1u);
    }
    const auto info = assimpInfo(at(sample.name));
    if (!info) continue;
    if (sample.oncePlaced) {
      EXPECT_EQ(long(faces), info->faces);
    }
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& f : s.facets)
      for (const auto& c : f.corner)
        for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], c[i]), hi[i] = std::max(hi[i], c[i]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], info->min[i], 1e-3);
      EXPECT_NEAR(hi[i], info->max[i], 1e-3);
    }
  }
  if (!assimpInstalled()) GTEST_SKIP() << "assimp is not installed: the cross-check was left out";
}

// Components in other model parts, as the production extension writes
// them (one part per object, the root holding the assembly).
TEST_F(ThreeMf_, ComponentsInOtherModelPartsAreRead) {
  const std::string prod = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
  const std::string part =
      "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"><resources>\n"
      "<m:colorgroup id=\"5\"><m:color color=\"#00FF00\"/></m:colorgroup>\n"
      "<object id=\"1\" pid=\"5\" pindex=\"0\"><mesh>" + vertices(1) + "<triangles>" + triangle(0) +
      "</triangles></mesh></object></resources><build/></model>\n";
  const std::string root =
      "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:p=\"" + prod + "\"><resources>\n"
      "<object id=\"1\"><mesh>" + vertices(1) + "<triangles>" + triangle(0) + "</triangles></mesh></object>\n"
      "<object id=\"2\"><components><component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\" "
      "transform=\"1 0 0 0 1 0 0 0 1 30 0 0\"/><component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 60 0 0\"/>"
      "</components></object></resources>\n<build><item objectid=\"2\"/></build></model>\n";
  ASSERT_TRUE(convertModel(package("parts.3mf", root, {{"3D/Objects/object_1.model", part}})));
  const auto f = byX();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.at(30).attribute, code(0, 255, 0));  // the other part's object, with its own colour group
  EXPECT_EQ(f.at(60).attribute, 0);                // the root's object 1, uncoloured

  // A part that is not in the package is named.
  core.operatorLog.clear();
  EXPECT_FALSE(convertModel(package("missing.3mf", root)));
  EXPECT_TRUE(logHas("the package has no model part /3D/Objects/object_1.model, which a component names"));
}

// Components that fan out ten by ten over nine levels would ask for 10^9
// faces: the build is counted first and refused before anything is made.
TEST_F(ThreeMf_, ABuildThatExpandsPastTheFaceLimitIsRefusedBeforeAllocating) {
  std::string res = "<object id=\"1\"><mesh>" + vertices(1) + "<triangles>" + triangle(0) + "</triangles></mesh></object>\n";
  for (int level = 2; level <= 10; ++level) {
    res += "<object id=\"" + std::to_string(level) + "\"><components>";
    for (int k = 0; k < 10; ++k) res += "<component objectid=\"" + std::to_string(level - 1) + "\"/>";
    res += "</components></object>\n";
  }
  EXPECT_FALSE(convertModel(package("fan.3mf", model(res, "<item objectid=\"10\"/>"))));
  EXPECT_TRUE(logHas("the build expands to more than 8000000 triangles, the limit of a model"));
  EXPECT_TRUE(tools.state.model.faces.empty());
}

// Colour data the reader does not use is said once per file.
TEST_F(ThreeMf_, MultipropertiesLayersBeyondTheFirstAreToldOnce) {
  const std::string res =
      "<m:colorgroup id=\"1\"><m:color color=\"#FF0000\"/></m:colorgroup>\n"
      "<m:colorgroup id=\"2\"><m:color color=\"#0000FF\"/></m:colorgroup>\n"
      "<m:multiproperties id=\"3\" pids=\"1 2\"><m:multi pindices=\"0 0\"/></m:multiproperties>\n"
      "<object id=\"4\"><mesh>" + vertices(2) + "<triangles>" + triangle(0, "pid=\"3\" p1=\"0\"") +
      triangle(1, "pid=\"3\" p1=\"0\"") + "</triangles></mesh></object>\n";
  ASSERT_TRUE(convertModel(package("multi.3mf", model(res, "<item objectid=\"4\"/>"))));
  int told = 0;
  for (const auto& l : log()) told += l.find("multiproperties 3 has 2 layers; only the first colours the faces") != std::string::npos;
  EXPECT_EQ(told, 1);
  EXPECT_EQ(byX().at(0).attribute, code(255, 0, 0));
}

// The model part's XML is read by expat; QXmlStreamReader, the plain
// reader, must see the same elements, attributes and lines: both read
// generated models (namespaces, quoting, character references, comments,
// line breaks, damaged references and XML) into the same faces or the same
// refusal.
TEST_F(ThreeMf_, TheFastXmlReadingAgreesWithThePlainOneOnGeneratedModels) {
  std::mt19937 rng(20261211);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  int refused = 0, read = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const char* sep[] = {"", "\n", "\n\n  ", " <!-- note --> "};
    auto q = [&](const std::string& v) { return pick(4) ? "\"" + v + "\"" : "'" + v + "'"; };
    const std::string ns = pick(2) ? "m:" : "mat:";
    std::string res;
    const int colours = 1 + pick(3);
    res += "<" + ns + "colorgroup id=" + q("1") + ">";
    for (int i = 0; i < colours; ++i)
      res += std::string(sep[pick(4)]) + "<" + ns + "color color=" + q(plat::format("#%06X", unsigned(rng() & 0xFFFFFF))) + "/>";
    res += "</" + ns + "colorgroup>" + sep[pick(4)];
    res += "<basematerials id=\"2\"><base name=\"a&amp;b\" displaycolor=\"#10&#x32;030\"/></basematerials>\n";
    const int objects = 1 + pick(3);
    for (int o = 0; o < objects; ++o) {
      const int id = 10 + o;
      const int tris = pick(4);
      res += "<object id=\"" + std::to_string(id) + "\"" + (pick(3) ? "" : " pid=\"2\" pindex=\"0\"") + ">";
      res += "<mesh>" + vertices(tris) + "<triangles>" + sep[pick(4)];
      for (int t = 0; t < tris; ++t) {
        std::string props;
        switch (pick(6)) {
          case 0: props = "pid=" + q("1") + " p1=" + q(std::to_string(pick(colours + 1))); break;
          case 1: props = "pid=\"1\" p1=\"0\" p2=\"" + std::to_string(pick(colours)) + "\" p3=\" 0 \""; break;
          case 2: props = "pid=\"2\" p1=\"0\""; break;
          case 3: props = pick(8) ? "" : "pid=\"9\" p1=\"0\""; break;
          default: break;
        }
        std::string tri = triangle(t, props);
        if (pick(30) == 0) tri = "<triangle v1=\"0\" v2=\"1\" v3=\"" + std::to_string(3 * tris) + "\"/>";
        res += tri + sep[pick(4)];
      }
      res += "</triangles></mesh></object>\n";
      if (o > 0 && pick(2))
        res += "<object id=\"" + std::to_string(50 + o) + "\"><components><component objectid=\"" +
               std::to_string(id - pick(2)) + "\" transform=\"1 0 0 0 1 0 0 0 " + (pick(5) ? "1" : "-1") +
               " 5 6 7\"/></components></object>\n";
    }
    std::string build;
    for (int i = 0; i < 1 + pick(3); ++i)
      build += "<item objectid=\"" + std::to_string(10 + pick(objects + 1)) + "\"" +
               (pick(2) ? "" : " transform=\"2 0 0 0 2 0 0 0 2 0 0 1\"") + "/>" + sep[pick(4)];
    std::string xml = model(res, build);
    if (ns == "mat:") replaceAllIn(xml, "xmlns:m=", "xmlns:mat=");
    const bool damaged = pick(20) == 0;
    if (damaged) xml.insert(xml.size() / 2 + pick(int(xml.size() / 4)), "<");
    writeText(at("g.model"), xml);

    struct Outcome {
      bool ok;
      std::vector<std::string> log;
      std::vector<std::tuple<std::array<double, 9>, int>> faces;
    };
    auto run = [&](bool plain) {
      Outcome out;
      core.operatorLog.clear();
      tools.reader.freeObj();
      tools.threeMfReader.usePlainXml = plain;
      out.ok = tools.threeMfReader.read(at("g.model")) && tools.threeMfReader.loadBuild();
      out.log.assign(log().begin(), log().end());
      for (const objFace& f : tools.state.model.faces) {
        std::array<double, 9> p;
        for (int k = 0; k < 3; ++k) p[std::size_t(3 * k)] = f.positions[k].x, p[std::size_t(3 * k + 1)] = f.positions[k].y,
                                    p[std::size_t(3 * k + 2)] = f.positions[k].z;
        out.faces.emplace_back(p, f.colour);
      }
      return out;
    };
    const Outcome fast = run(false), plain = run(true);
    tools.threeMfReader.usePlainXml = false;
    EXPECT_EQ(fast.ok, plain.ok);
    EXPECT_EQ(fast.faces, plain.faces);
    // XML errors are worded by each library; every other message is ours.
    if (!damaged) {
      EXPECT_EQ(fast.log, plain.log);
    }
    (fast.ok ? read : refused) += 1;
  }
  // Both kinds of outcome were reached.
  EXPECT_GT(read, 50);
  EXPECT_GT(refused, 20);
}
