// The 3MF reader's limits: what a file holds is counted as it is read,
// used by the build or not, and refused at the first element past a limit,
// in bounded memory; a lack of memory in any import is told with the file's
// name. Then the reader's words for the numbers and indices it takes or
// refuses.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/mesh/mesh_text.h"
#include "host/mesh/tests/mesh_fixture.h"
#include "host/mesh/tests/threemf_packages.h"

using namespace ph;
using namespace ph::test;

namespace {

const char kModelHead[] =
    "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n";
const char kOneObjectBuild[] = "</resources><build><item objectid=\"1\"/></build></model>\n";

std::string times(const std::string& text, int n) {
  std::string s;
  s.reserve(text.size() * std::size_t(n));
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

// Object `id` with `n` vertices (on a line along x) and triangles fanned
// over them; `n` at least 3, or 0 for none.
std::string object(int id, int n, int triangles) {
  std::string s = "<object id=\"" + std::to_string(id) + "\"><mesh><vertices>\n";
  for (int i = 0; i < n; ++i) s += "<vertex x=\"" + std::to_string(i) + "\" y=\"" + std::to_string(i % 2) + "\" z=\"0\"/>\n";
  s += "</vertices><triangles>\n";
  for (int t = 0; t < triangles; ++t)
    s += "<triangle v1=\"0\" v2=\"" + std::to_string(1 + t % (n - 2)) + "\" v3=\"" + std::to_string(2 + t % (n - 2)) + "\"/>\n";
  return s + "</triangles></mesh></object>\n";
}

// Object 1 of three vertices followed by `pieces` x `perPiece` copies of
// `element` in its mesh, written as a repeated deflate piece.
void writeManyElements(const std::string& path, const std::string& element, int perPiece, std::uint64_t pieces) {
  std::string head = kModelHead;
  head += "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
          "<vertex x=\"0\" y=\"1\" z=\"0\"/>\n";
  std::string tail;
  if (element.find("<triangle") != std::string::npos) {
    head += "</vertices><triangles>\n";
    tail = "</triangles>";
  } else {
    tail = "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>";
  }
  tail += "</mesh></object>";
  tail += kOneObjectBuild;
  writeRepeatedPart(path, "3D/3dmodel.model", head, times(element, perPiece), pieces, tail);
}

long peakMib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// What refusing one piece of markup past 16 MB may take: the limit's worth
// held, twice over while it is read. The address sanitizer keeps freed
// blocks aside for a while, so its build is given more room.
long markupPeakBoundMib() { return underAddressSanitizer() ? 128 : 64; }

// Runs `work` in a child process whose address space may grow by at most
// `moreMib` past what it has at the start; the child's exit status (-1
// when it died of a signal, as an uncaught exception makes it).
int statusInBoundedAddressSpace(long moreMib, const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(moreMib) * (1u << 20);
    const rlimit lim{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    const bool ok = work();
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child) return -2;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct ThreeMfLimits : MeshTest {
  bool convertModel(const std::string& path) {
    tools.meshCommand({"meshkit", "-O" + path, "-D" + dir});
    return std::filesystem::exists(at("convertedobj.stl"));
  }
};

}  // namespace

// A package of 300 KB declaring ten million triangles is refused at the
// first triangle past the limit (lowered here), having held no more than
// the limit. (Before, all were read, 275 MB of them, and the build refused.)
TEST_F(ThreeMfLimits, TrianglesPastTheLimitAreRefusedAtTheFirstOne) {
  tools.state.model.faceLimit = 1000;
  const std::string path = at("many.3mf");
  writeManyElements(path, "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n", 32768, 300);
  EXPECT_LT(std::filesystem::file_size(path), 1u << 20);
  const long before = peakMib();
  EXPECT_FALSE(convertModel(path));
  // The object's triangles start on line 6: the 1001st is on line 1006.
  EXPECT_TRUE(logHas(path + ": /3D/3dmodel.model line 1006: more than 1000 triangles, the limit of a model"));
  EXPECT_TRUE(logHas("not converted"));
  EXPECT_LT(peakMib() - before, 64);
}

// Everything a file holds counts, whether the build uses it or not, and
// whichever objects hold it; the limits are lowered here.
TEST_F(ThreeMfLimits, WhatTheFileHoldsIsCountedUsedByTheBuildOrNot) {
  const std::string used = object(99, 3, 1);
  const std::string build = "<item objectid=\"99\"/>";
  std::string unusedVertices;
  for (int i = 1; i <= 50; ++i) unusedVertices += object(i, 30, 0);  // 1500 vertices
  std::string components = object(1, 3, 1) + "<object id=\"2\"><components>" +
                           times("<component objectid=\"1\"/>", 200) + "</components></object>\n";
  const struct {
    const char* what;
    std::string resources, build;
    std::int32_t indexLimit;
    std::int64_t faceLimit, recordLimit;
    const char* told;  // null: converted
  } cases[] = {
      {"vertices of objects the build never uses", unusedVertices + used, build, 1000, 8000000, 1 << 20,
       "more than 1000 vertices, the limit of a model"},
      {"triangles of two objects together", object(1, 40, 600) + object(2, 40, 600), "<item objectid=\"2\"/>", 5242880,
       1000, 1 << 20, "more than 1000 triangles, the limit of a model"},
      {"exactly the limit of triangles", object(1, 40, 500) + object(2, 40, 500),
       "<item objectid=\"1\"/><item objectid=\"2\"/>", 5242880, 1000, 1 << 20, nullptr},
      {"colours", "<colorgroup id=\"7\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">" +
                      times("<color color=\"#FF0000\"/>", 1200) + "</colorgroup>" + used,
       build, 1000, 8000000, 1 << 20,
       "more than 1000 properties (colours, texture coordinates, multiproperties), the limit of a model"},
      {"components", components, "<item objectid=\"2\"/>", 5242880, 8000000, 100,
       "more than 100 resources, components and build items, the limit of a model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    tools.state.model.indexLimit = c.indexLimit;
    tools.state.model.faceLimit = c.faceLimit;
    tools.threeMfReader.recordLimit = c.recordLimit;
    writeZip(at("held.3mf"), {{"_rels/.rels", kRels}, {"3D/3dmodel.model", model(c.resources, c.build)}});
    EXPECT_EQ(convertModel(at("held.3mf")), c.told == nullptr);
    if (c.told) {
      EXPECT_TRUE(logHas(at("held.3mf") + ": /3D/3dmodel.model line "));
      EXPECT_TRUE(logHas(c.told));
    } else {
      EXPECT_EQ(converted().count, 1000u);
    }
  }
}

// At the real limits, thirty million triangles in a package of 3 MB are
// refused at the eight-millionth and first, within 768 MB of address space.
// (Before, the reader took them all, 840 MB and more, and died of the
// uncaught std::bad_alloc.)
TEST_F(ThreeMfLimits, TheRealTriangleLimitHoldsUnderAnAddressSpaceLimit) {
  if (underAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  const std::string path = at("thirty.3mf");
  writeManyElements(path, "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n", 32768, 916);
  EXPECT_LT(std::filesystem::file_size(path), 4u << 20);
  const int status = statusInBoundedAddressSpace(768, [&] {
    return !convertModel(path) && logHas("line 8000006: more than 8000000 triangles, the limit of a model");
  });
  EXPECT_EQ(status, 0);
}

// OBJ, PLY and 3MF files larger than the memory left are refused with the
// file named, and the run goes on (before: the 3MF reader's std::bad_alloc
// escaped, the OBJ reader said only "allobjv insufficient memory " and the
// PLY reader only showed a message box).
TEST_F(ThreeMfLimits, ALackOfMemoryInAnImportIsToldWithTheFileName) {
  if (underAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  const int n = 3000000;  // 72 MB of positions, the same again of colours
  {
    std::ofstream obj(at("big.obj"));
    const std::string line = "v 1 2 3 255 0 0\n";
    for (int i = 0; i < n; ++i) obj << line;
    obj << "f 1 2 3\n";
  }
  {
    std::ofstream ply(at("big.ply"), std::ios::binary);
    ply << "ply\nformat binary_little_endian 1.0\nelement vertex " << n
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
           "property uchar blue\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string record(15, '\0');
    for (int i = 0; i < n; ++i) ply << record;
  }
  writeManyElements(at("big.3mf"), "<vertex x=\"1\" y=\"2\" z=\"3\"/>\n", 32768, 92);
  // Vertices over two lines go to expat: the lack of memory is met inside
  // its callbacks.
  writeManyElements(at("expat.3mf"), "<vertex x=\"1\" y=\"2\"\n z=\"3\"/>\n", 32768, 92);
  // The OBJ twice: read as it comes, and sized by the pre-scan first.
  const struct {
    const char* name;
    bool prescan;
  } cases[] = {{"big.obj", false}, {"big.obj", true}, {"big.ply", false}, {"big.3mf", false}, {"expat.3mf", false}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    SCOPED_TRACE(name + (c.prescan ? " with the pre-scan" : ""));
    tools.state.options.SizerPass = c.prescan;
    const int status = statusInBoundedAddressSpace(64, [&] {
      return !convertModel(at(name)) && logHas("not enough memory to read " + at(name)) && logHas("not converted");
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ThreeMfLimits, ARelationshipsPartOverOneMegabyteIsRefusedNamingIt) {
  const std::string mesh = object(1, 3, 1);
  const std::string big = std::string(kRels) + std::string((1 << 20) + 1, ' ');
  writeZip(at("rels.3mf"), {{"_rels/.rels", big}, {"3D/3dmodel.model", model(mesh, "<item objectid=\"1\"/>")}});
  EXPECT_FALSE(convertModel(at("rels.3mf")));
  EXPECT_TRUE(logHas(at("rels.3mf") + ": part _rels/.rels is larger than 1 MB, the limit of a relationships part"));
  // One of a megabyte is read.
  core.operatorLog.clear();
  writeZip(at("rels.3mf"), {{"_rels/.rels", big.substr(0, 1 << 20)}, {"3D/3dmodel.model", model(mesh, "<item objectid=\"1\"/>")}});
  EXPECT_TRUE(convertModel(at("rels.3mf")));
}

// A number too close to 0 for a double is 0, as in every mesh reader;
// indices below 0 are out of range, and a triangle before any vertex says
// so.
TEST_F(ThreeMfLimits, NumbersAndIndicesAreToldInTheirOwnWords) {
  const std::string colours =
      "<m:colorgroup id=\"1\"><m:color color=\"#FF0000\"/><m:color color=\"#00FF00\"/></m:colorgroup>\n";
  const std::string vertices =
      "<vertices><vertex x=\"1e-400\" y=\"-1e-400\" z=\"0.0000001e-320\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices>";
  const std::string tri = "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>";
  const struct {
    const char* what;
    std::string resources;
    const char* told;  // null: converted
  } cases[] = {
      {"underflow", "<object id=\"3\"><mesh>" + vertices + tri + "</mesh></object>", nullptr},
      {"overflow", "<object id=\"3\"><mesh><vertices><vertex x=\"1e400\" y=\"0\" z=\"0\"/></vertices></mesh></object>",
       "object 3 vertex 0: x, y and z must be numbers within the range of a float"},
      {"pindex -1", colours + "<object id=\"3\" pid=\"1\" pindex=\"-1\"><mesh>" + vertices + tri + "</mesh></object>",
       "property -1 of group 1 is out of range (0 to 1)"},
      {"p1 -1",
       colours + "<object id=\"3\"><mesh>" + vertices +
           "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"1\" p1=\"-1\"/></triangles></mesh></object>",
       "property -1 of group 1 is out of range (0 to 1)"},
      {"a triangle before any vertex", "<object id=\"3\"><mesh><vertices/>" + tri + "</mesh></object>",
       "object 3 triangle 0: the object has no vertex yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    writeZip(at("words.3mf"), {{"_rels/.rels", kRels}, {"3D/3dmodel.model", model(c.resources, "<item objectid=\"3\"/>")}});
    EXPECT_EQ(convertModel(at("words.3mf")), c.told == nullptr);
    if (c.told) {
      EXPECT_TRUE(logHas(c.told));
    } else {
      const ReadStl s = converted();
      ASSERT_EQ(s.count, 1u);
      EXPECT_EQ(s.facets[0].corner[0], (std::array<float, 3>{0, 0, 0}));
    }
  }
}

TEST(MeshNumbers, ANumberTooCloseToZeroForADoubleReadsAsZeroAndOneTooLargeIsRefused) {
  const struct {
    const char* text;
    bool read;
    double value;
  } cases[] = {
      {"1e-400", true, 0.0},         {"-1e-400", true, -0.0},       {"0.000001e-320", true, 0.0},
      {"123456e-330", true, 0.0},    {"1e-320", true, 1e-320},      {"1.5e-3", true, 0.0015},
      {"1e400", false, 0},           {"-1e400", false, 0},          {"123456e-5", true, 1.23456},
      {"1000000000e300", false, 0},  {"1e-400x", false, 0},         {"e-400", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 42.0;
    EXPECT_EQ(parseNumber(c.text, v), c.read);
    if (!c.read) continue;
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

namespace {

// Text in UTF-16 of either byte order (ASCII only), with its byte-order
// mark when asked.
std::string wide(const std::string& ascii, bool big, bool mark = false) {
  std::string out;
  if (mark) out += big ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

}  // namespace

// A model part in UTF-16 is held to the same limits as one in UTF-8, and a
// document type declaration is refused with its line before anything after
// it is read, in both readers. (Before, either one made the lexer give
// everything to expat unlimited: a 64 MB attribute behind a byte-order
// mark or a DOCTYPE was read in 5 to 14 s and 231 to 297 MB.)
TEST_F(ThreeMfLimits, LimitsHoldInUtf16AndADtdIsRefused) {
  const std::string mesh =
      "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>"
      "</mesh></object>";
  const std::string dtdHead = "<?xml version=\"1.0\"?>\n<!DOCTYPE model>\n<model unit=\"millimeter\" "
                              "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n";
  const std::string limitTold = ": /3D/3dmodel.model line 4: a tag, comment, processing instruction or CDATA section "
                                "longer than 16 MB";
  const std::string dtdTold =
      ": /3D/3dmodel.model line 2: a document type declaration (DTD), which a 3MF model part may not hold";
  const std::string mib(1 << 20, 'x');
  const struct {
    const char* what;
    std::string head, piece;
    std::uint64_t pieces;
    std::string tail;
    bool converts;
    std::string told;
  } cases[] = {
      {"UTF-16LE, a small model", wide(kModelHead, false, true), "", 0, wide(mesh + kOneObjectBuild, false), true, ""},
      {"UTF-16BE without a mark, a small model", wide(kModelHead, true), "", 0, wide(mesh + kOneObjectBuild, true),
       true, ""},
      {"UTF-16LE, an attribute of 40 MB", wide(std::string(kModelHead) + "<metadata name=\"", false, true),
       wide(mib, false), 40, wide("\"/>" + mesh + kOneObjectBuild, false), false, limitTold},
      {"UTF-16BE, a comment of 40 MB", wide(std::string(kModelHead) + "<!--", true, true), wide(mib, true), 40,
       wide("-->" + mesh + kOneObjectBuild, true), false, limitTold},
      {"a DOCTYPE, then an attribute of 100 MB", dtdHead + "<metadata name=\"", mib, 100,
       "\"/>" + mesh + kOneObjectBuild, false, dtdTold},
      {"a DOCTYPE in UTF-16LE", wide(dtdHead, false, true), "", 0, wide(mesh + kOneObjectBuild, false), false, dtdTold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    std::filesystem::remove(at("convertedobj.stl"));
    writeRepeatedPart(at("part.3mf"), "3D/3dmodel.model", c.head, c.piece, c.pieces, c.tail);
    const long before = peakMib();
    EXPECT_EQ(convertModel(at("part.3mf")), c.converts);
    if (!c.converts) {
      EXPECT_TRUE(logHas(at("part.3mf") + c.told));
      EXPECT_LT(peakMib() - before, markupPeakBoundMib());
    }
  }
  // The plain reader refuses a declaration as well.
  tools.threeMfReader.usePlainXml = true;
  core.operatorLog.clear();
  writeRepeatedPart(at("part.3mf"), "3D/3dmodel.model", dtdHead, "", 0, mesh + kOneObjectBuild);
  EXPECT_FALSE(convertModel(at("part.3mf")));
  EXPECT_TRUE(logHas(at("part.3mf") + dtdTold));
  tools.threeMfReader.usePlainXml = false;
}

// Expat holds one tag, comment or processing instruction whole and reads
// it again as each chunk arrives: one past 16 MB is refused with its line,
// in bounded memory. (Before, a comment of 500 MB in a package of 500 KB
// took 540 MB and 140 s.)
TEST_F(ThreeMfLimits, MarkupPastSixteenMegabytesIsRefused) {
  const std::string mesh =
      "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" "
      "z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>";
  const std::string mib(1 << 20, 'x');
  const struct {
    const char* what;
    std::string open, close;
    std::uint64_t mib;
    bool converts;
  } cases[] = {
      {"a comment of 15 MB", "<!--", "-->", 15, true},
      {"a comment of 100 MB", "<!--", "-->", 100, false},
      {"an attribute of 100 MB", "<metadata name=\"", "\"/>", 100, false},
      {"a processing instruction of 100 MB", "<?note ", "?>", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    writeRepeatedPart(at("markup.3mf"), "3D/3dmodel.model", std::string(kModelHead) + c.open, mib, c.mib,
                      c.close + "<object id=\"1\">" + mesh + kOneObjectBuild);
    const long before = peakMib();
    EXPECT_EQ(convertModel(at("markup.3mf")), c.converts);
    if (!c.converts) {
      EXPECT_TRUE(logHas(at("markup.3mf") + ": /3D/3dmodel.model line 4: a tag, comment, processing instruction or "
                                            "CDATA section longer than 16 MB"));
      EXPECT_LT(peakMib() - before, markupPeakBoundMib());
    }
  }
}
