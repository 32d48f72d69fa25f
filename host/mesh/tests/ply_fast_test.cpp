// The PLY reader's fixed-layout loops against its plain value-by-value
// reading, on generated binary files of every layout the loops take and
// of layouts they leave to the plain reading, whole, cut short and damaged;
// and the room the model gets from the header's counts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "host/mesh/tests/mesh_fixture.h"

using namespace ph;
using namespace ph::test;

namespace {

// Bytes of a binary PLY body, in either byte order.
struct Body {
  // The byte order the values are written in: put compares it with the host's order and reverses
  // each value's bytes when the two differ.
  bool big = false;
  std::string bytes;

  // Appends the raw bytes of v in the chosen order; with big set, std::uint16_t(258) becomes the
  // bytes 1 then 2 on any host.
  template <class T>
  void put(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    if (big != (std::endian::native == std::endian::big)) std::reverse(b, b + sizeof(T));
    bytes.append(reinterpret_cast<const char*>(b), sizeof(T));
  }
  // A value of the named PLY type.
  // Integers wrap to their width.
  void value(const std::string& type, double v) {
    // The integer form is taken only when v is finite and below 1e18, so the cast to std::int64_t
    // is defined; infinities, NaN and larger values become 0 for the integer types, while the
    // float and double branches use v itself.
    const std::int64_t i = std::isfinite(v) && std::abs(v) < 1e18 ? std::int64_t(v) : 0;
    // Narrowing wraps: value("uchar", -1) writes 255, and value("short", 40000) writes -25536. Any
    // name not listed, "double" included, falls to the last branch and writes eight bytes.
    if (type == "uchar") put(std::uint8_t(i));
    else if (type == "char") put(std::int8_t(i));
    else if (type == "ushort") put(std::uint16_t(i));
    else if (type == "short") put(std::int16_t(i));
    else if (type == "int") put(std::int32_t(i));
    else if (type == "uint") put(std::uint32_t(i));
    else if (type == "float") put(float(v));
    else put(v);
  }
};

// A list property writes its length in countType and then that many entries of type; a plain
// property writes one value of type.
struct Prop {
  std::string name, type;
  std::string countType;  // a list when not empty
};

// Counts are matched to elements by index and are written as given, so a header may claim more
// records than the body holds.
std::string headerOf(bool big, const std::vector<std::pair<std::string, std::vector<Prop>>>& elements,
                     const std::vector<long long>& counts) {
  std::string h = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") + " 1.0\n";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    h += "element " + elements[i].first + " " + std::to_string(counts[i]) + "\n";
    for (const Prop& p : elements[i].second)
      h += p.countType.empty() ? "property " + p.type + " " + p.name + "\n"
                               : "property list " + p.countType + " " + p.type + " " + p.name + "\n";
  }
  return h + "end_header\n";
}

// The defaulted equality lets EXPECT_EQ compare the success flag, the whole log and every
// position, colour and face of two readings at once.
struct Outcome {
  bool ok = false;
  std::vector<std::string> log;
  std::vector<std::array<double, 3>> positions, colours;
  // Each face: its three corners' nine coordinates, its three vertex indices, then its colour and
  // material.
  std::vector<std::tuple<std::array<double, 9>, std::array<int, 3>, int, int>> faces;
  bool operator==(const Outcome&) const = default;
};

struct PlyFast : MeshTest {
  // Loads the file with the fixed-layout loops or without.
  Outcome load(const std::string& path, bool plain, float scale) {
    Outcome out;
    core.operatorLog.clear();
    tools.reader.freeObj();
    tools.state.scale = scale;
    tools.plyReader.usePlainReading = plain;
    out.ok = tools.plyReader.loadPly(path);
    // Plain reading is switched off again so later loads use the fixed-layout loops unless asked
    // otherwise.
    tools.plyReader.usePlainReading = false;
    // The log is copied here because the next load clears it.
    out.log.assign(log().begin(), log().end());
    const ObjModel& m = tools.state.model;
    for (const vect3& v : m.allobjv) out.positions.push_back({v.x, v.y, v.z});
    for (const vect3& c : m.allvtxcolor) out.colours.push_back({c.x, c.y, c.z});
    for (const objFace& f : m.faces) {
      std::array<double, 9> p;
      for (int k = 0; k < 3; ++k)
        p[std::size_t(3 * k)] = f.positions[k].x, p[std::size_t(3 * k + 1)] = f.positions[k].y,
                         p[std::size_t(3 * k + 2)] = f.positions[k].z;
      out.faces.emplace_back(p, std::array<int, 3>{f.vertex[0], f.vertex[1], f.vertex[2]}, f.colour, f.material);
    }
    return out;
  }
};

}  // namespace

TEST_F(PlyFast, FixedLayoutLoopsReadWhatThePlainReadingReadsOnGeneratedFiles) {
  std::mt19937 rng(51);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // Files by the layout of their face records ("-" when the loops leave them
  // to the plain reading), and by outcome.
  std::map<std::string, int> fastLayouts;
  // read and refused count outcomes; the declined counts are successful reads of records the loops
  // were not expected to take; fanned counts reads that produced more triangles than face records.
  int read = 0, refused = 0, declinedVertices = 0, declinedFaces = 0, fanned = 0;
  // The fixed seed makes every round's file the same on each run.
  for (int round = 0; round < 900; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool big = pick(2);
    // The vertex element: x y z, colours, other values, in a shuffled order.
    const char* const coordTypes[] = {"float", "float", "float", "float", "float", "float", "double"};
    const std::string coordType = coordTypes[pick(7)];
    const char* const colourTypes[] = {"", "uchar", "uchar", "uchar", "float", "ushort"};
    const std::string vColour = colourTypes[pick(6)];
    std::vector<Prop> vp = {{"x", coordType, ""}, {"y", coordType, ""}, {"z", coordType, ""}};
    if (!vColour.empty()) {
      for (const char* c : {"red", "green", "blue"}) vp.push_back({c, vColour, ""});
      if (pick(2)) vp.push_back({"alpha", vColour, ""});
    }
    if (pick(2))
      for (const char* n : {"nx", "ny", "nz"}) vp.push_back({n, "float", ""});
    if (pick(4) == 0) vp.push_back({"quality", pick(2) ? "short" : "double", ""});
    const bool vertexList = pick(12) == 0;
    if (vertexList) vp.push_back({"tags", "int", "uchar"});
    std::shuffle(vp.begin(), vp.end(), rng);
    // The vertex layouts the loops are expected to take: float coordinates, colours absent or
    // uchar, and no list; the shuffled order of the properties does not matter.
    const bool vertexFast = coordType == "float" && (vColour.empty() || vColour == "uchar") && !vertexList;

    // The face element: the corner list, colours of its own, other values.
    const char* const countTypes[] = {"uchar", "uchar", "int", "uint", "ushort", "char"};
    const char* const indexTypes[] = {"int", "int", "uint", "short"};
    const std::string countType = countTypes[pick(6)], indexType = indexTypes[pick(4)];
    const char* const faceColourTypes[] = {"", "", "uchar", "uchar", "float"};
    const std::string fColour = faceColourTypes[pick(5)];
    std::vector<Prop> fp = {{"vertex_indices", indexType, countType}};
    if (!fColour.empty())
      for (const char* c : {"red", "green", "blue"}) fp.push_back({c, fColour, ""});
    if (pick(3) == 0) fp.push_back({"flags", "int", ""});
    const bool faceList = pick(12) == 0;
    if (faceList) fp.push_back({"texcoord", "float", "uchar"});
    std::shuffle(fp.begin(), fp.end(), rng);
    // The face layouts the loops are expected to take: a uchar, int or uint count, int or uint
    // indices, face colours absent or uchar, and no other list.
    const bool faceFast = (countType == "uchar" || countType == "int" || countType == "uint") &&
                          (indexType == "int" || indexType == "uint") && (fColour.empty() || fColour == "uchar") &&
                          !faceList;
    const bool edges = pick(6) == 0;  // an element between the two that is not read

    // One round in eight has 0 to 2 vertices, the rest 3 to 42; one in ten has no faces, the rest
    // 1 to 40.
    const int vertices = pick(8) == 0 ? pick(3) : 3 + pick(40);
    const int faceCount = pick(10) == 0 ? 0 : 1 + pick(40);
    // pick(10) gives 3 to 9 in seven rounds of ten, and those rounds carry no fault; fault 2 also
    // needs an int or uint count.
    const int fault = pick(10);  // 0: an index out of range, 1: a coordinate beyond a float, 2: too many corners
    const long faultAt = faceCount > 0 ? pick(faceCount) : 0;
    const float scale = pick(8) == 0 ? 2.0f : 1.0f;
    Body b;
    b.big = big;
    auto scalar = [&](const Prop& p, int record, int channel) {
      if (p.name == "x" || p.name == "y" || p.name == "z") {
        // Coordinates are multiples of 1/8 from -125 to 125, with y moved by 0.1; pick giving 1001
        // yields 0.125 for x.
        double v = double(pick(2001) - 1000) / 8.0 + 0.1 * (p.name == "y");
        // The modulo places the bad y on an existing vertex, and std::max keeps it from dividing
        // by zero when there are none.
        if (fault == 1 && record == faultAt % std::max(vertices, 1) && p.name == "y") {
          const int kind = pick(4);
          v = kind == 0 ? std::numeric_limits<double>::infinity()
              : kind == 1 ? std::nan("")
              : kind == 2 ? 3.0e38 : 1.0e39;  // 3e38 passes only without the scale
        }
        b.value(p.type, v);
      } else if (channel >= 0 && p.type == "float") {
        b.value(p.type, pick(5) / 4.0);
      } else if (channel >= 0) {
        b.value(p.type, pick(256));
      } else {
        b.value(p.type, pick(200) - 100);
      }
    };
    auto channelOf = [](const std::string& n) {
      return n == "red" ? 0 : n == "green" ? 1 : n == "blue" ? 2 : n == "alpha" ? 3 : -1;
    };
    for (int v = 0; v < vertices; ++v)
      for (const Prop& p : vp) {
        if (!p.countType.empty()) {
          const int n = pick(3);
          b.value(p.countType, n);
          for (int k = 0; k < n; ++k) b.value(p.type, k);
        } else {
          scalar(p, v, channelOf(p.name));
        }
      }
    // The lone edge record matches its header line: a uchar count of 2 and then two ints.
    if (edges) b.value("uchar", 2), b.value("int", 0), b.value("int", 1);
    // Only a count type wider than a byte can say 256 or more corners.
    const bool wideCount = countType != "uchar" && countType != "char";
    for (int f = 0; f < faceCount; ++f)
      for (const Prop& p : fp) {
        if (p.countType.empty()) {
          scalar(p, f, channelOf(p.name));
          continue;
        }
        if (p.name != "vertex_indices") {
          const int n = pick(3);
          b.value(p.countType, n);
          for (int k = 0; k < n; ++k) b.value(p.type, 0.5);
          continue;
        }
        // One face in six has 0 to 2 corners, five in eighteen have 4 to 12, and the rest are
        // triangles.
        int n = pick(6) == 0 ? pick(3) : pick(3) == 0 ? 4 + pick(9) : 3;
        if (wideCount && pick(20) == 0) n = 256 + pick(200);  // more than a byte counts
        if (fault == 2 && f == faultAt && (countType == "int" || countType == "uint")) {
          // Past the corners a polygon may have: said, never read.
          b.value(p.countType, countType == "int" && pick(2) ? -5.0 : 65536.0 + pick(100000));
          continue;
        }
        b.value(p.countType, n);
        for (int k = 0; k < n; ++k) {
          // With no vertices every index is 0, which is itself out of range.
          double idx = vertices > 0 ? pick(vertices) : 0;
          if (fault == 0 && f == faultAt && k == n / 2) {
            const int kind = pick(3);
            // The bad index is the vertex count, -1 (the largest value for uint), or 40000, which
            // a short index writes as -25536.
            idx = kind == 0 ? double(vertices) : kind == 1 ? (indexType == "uint" ? 4294967295.0 : -1.0) : 40000.0;
          }
          b.value(p.type, idx);
        }
      }
    std::vector<std::pair<std::string, std::vector<Prop>>> elements = {{"vertex", vp}};
    std::vector<long long> counts = {vertices};
    if (edges) elements.push_back({"edge", {{"corners", "int", "uchar"}}}), counts.push_back(1);
    elements.push_back({"face", fp}), counts.push_back(faceCount);
    std::string bytes = headerOf(big, elements, counts) + b.bytes;
    const bool cut = pick(6) == 0;
    // Cuts between 1 byte and the smaller of the body size and 60, plus one, bytes from the end,
    // so a cut may reach into the header when the body is short.
    if (cut) bytes.resize(bytes.size() - 1 - std::size_t(pick(int(std::min<std::size_t>(b.bytes.size(), 60)) + 1)));
    writeText(at("g.ply"), bytes);
    // Few triangles fit at times: the model's limit is said at the face that passes it.
    tools.state.model.faceLimit = pick(10) == 0 ? 10 : ObjModel::kFaceLimit;

    // fastRecords is read right after the loops' load, because the plain load that follows resets
    // it, as the check below shows.
    const Outcome fast = load(at("g.ply"), false, scale);
    const PlyReader::FastRecords seen = tools.plyReader.fastRecords();
    const Outcome plain = load(at("g.ply"), true, scale);
    tools.state.model.faceLimit = ObjModel::kFaceLimit;
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(tools.plyReader.fastRecords().vertices + tools.plyReader.fastRecords().faces, 0);
    // The loops read only what they know, and whole files of their layouts all.
    if (!vertexFast) { EXPECT_EQ(seen.vertices, 0); }
    if (!faceFast) { EXPECT_EQ(seen.faces, 0); }
    // A file that loads whole with a layout the loops take must have every one of its records read
    // by them.
    if (fast.ok && vertexFast) { EXPECT_EQ(seen.vertices, vertices); }
    if (fast.ok && faceFast) { EXPECT_EQ(seen.faces, faceCount); }
    if (vertexFast && seen.vertices > 0) fastLayouts[std::string("vertex ") + (vColour.empty() ? "plain" : "coloured")] += 1;
    if (faceFast && seen.faces > 0)
      fastLayouts[(big ? "big " : "little ") + countType + " " + indexType + (fColour.empty() ? "" : " coloured")] += 1;
    declinedVertices += !vertexFast && fast.ok;
    declinedFaces += !faceFast && fast.ok && faceCount > 0;
    // A face list longer than the face records shows that polygons of more than three corners were
    // fanned by the loops.
    fanned += fast.ok && faceFast && fast.faces.size() > std::size_t(faceCount);
    (fast.ok ? read : refused) += 1;
  }
  // Every layout of the loops was read by them, and both outcomes came.
  for (const char* order : {"big ", "little "})
    for (const char* count : {"uchar", "int", "uint"})
      for (const char* index : {"int", "uint"})
        for (const char* colour : {"", " coloured"}) {
          // Two byte orders, three count types, two index types and two colour cases give 24 face
          // layouts that must each appear.
          const std::string layout = std::string(order) + count + " " + index + colour;
          EXPECT_GT(fastLayouts[layout], 0) << layout;
        }
  EXPECT_GT(fastLayouts["vertex plain"], 20);
  EXPECT_GT(fastLayouts["vertex coloured"], 20);
  EXPECT_GT(declinedVertices, 20);
  EXPECT_GT(declinedFaces, 20);
  EXPECT_GT(fanned, 20);
  EXPECT_GT(read, 200);
  EXPECT_GT(refused, 200);
}

// The model gets its room from the header's counts once, and never more
// than the rest of the file can hold, whatever the header claims.
TEST_F(PlyFast, TheModelIsSizedFromTheHeaderAndNeverBeyondWhatTheFileHolds) {
  // Each vertex record is three floats and three uchars, 15 bytes; each face record is a uchar
  // count and three ints, 13 bytes.
  const std::vector<Prop> vp = {{"x", "float", ""}, {"y", "float", ""}, {"z", "float", ""}, {"red", "uchar", ""},
                                {"green", "uchar", ""}, {"blue", "uchar", ""}};
  const std::vector<Prop> fp = {{"vertex_indices", "int", "uchar"}};
  // The header's counts and the records written are separate arguments, so a header can claim far
  // more than the body holds.
  auto file = [&](bool big, long long vertices, long long faces, int verticesWritten, int facesWritten) {
    Body b;
    b.big = big;
    for (int v = 0; v < verticesWritten; ++v) {
      b.value("float", v), b.value("float", v % 7), b.value("float", v % 3);
      b.value("uchar", v), b.value("uchar", 3), b.value("uchar", 200);
    }
    for (int f = 0; f < facesWritten; ++f) {
      b.value("uchar", 3);
      // Indices cycle over the written vertices; std::max keeps the modulo from dividing by zero
      // when none are written.
      for (int k = 0; k < 3; ++k) b.value("int", (f + k) % std::max(verticesWritten, 1));
    }
    return headerOf(big, {{"vertex", vp}, {"face", fp}}, {vertices, faces}) + b.bytes;
  };
  const ObjModel& m = tools.state.model;
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain reading" : "fixed layouts");
    // The byte order follows the reading, so the loops read a little-endian file and the plain
    // reading a big-endian one.
    writeText(at("s.ply"), file(plain, 700, 1300, 700, 1300));
    ASSERT_TRUE(load(at("s.ply"), plain, 1.0f).ok);
    // Capacities equal to the header's counts show the room was reserved once from the header, not
    // grown while reading.
    EXPECT_EQ(m.allobjv.capacity(), 700u);
    EXPECT_EQ(m.allvtxcolor.capacity(), 700u);
    EXPECT_EQ(m.faces.capacity(), 1300u);

    // 5,000,000 vertices claimed, three there: room for three.
    writeText(at("s.ply"), file(false, 5000000, 0, 3, 0));
    // Three vertices are 45 bytes, so the room must stay at three whatever the header claims.
    const Outcome few = load(at("s.ply"), plain, 1.0f);
    EXPECT_FALSE(few.ok);
    EXPECT_TRUE(logHas("s.ply: the file ends inside vertex 3 of 5000000"));
    EXPECT_LE(m.allobjv.capacity(), 3u);
    EXPECT_LE(m.allvtxcolor.capacity(), 3u);
    // 2,000,000,000 triangles claimed, two there (13 bytes each).
    writeText(at("s.ply"), file(false, 3, 2000000000, 3, 2));
    EXPECT_FALSE(load(at("s.ply"), plain, 1.0f).ok);
    EXPECT_TRUE(logHas("s.ply: the file ends inside face 2 of 2000000000"));
    EXPECT_LE(m.faces.capacity(), 2u);
  }
}

// The largest polygon is read and fanned, one corner more is refused, the
// same by both readings.
TEST_F(PlyFast, APolygonOf65535CornersIsReadAndOneOfMoreIsRefused) {
  for (const std::string countType : {"int", "uint"})
    for (std::uint32_t corners : {65535u, 65536u}) {
      SCOPED_TRACE(countType + " " + std::to_string(corners));
      Body b;
      // The vertices are (0,0,1), (1,1,1) and (2,4,1), so every triangle of the fan has an area.
      for (int v = 0; v < 3; ++v) b.value("float", v), b.value("float", v * v), b.value("float", 1);
      b.value(countType, corners);
      // Indices cycle 0, 1, 2, and all are in range.
      for (std::uint32_t k = 0; k < corners; ++k) b.value("uint", k % 3);
      writeText(at("p.ply"), headerOf(false,
                                      {{"vertex", {{"x", "float", ""}, {"y", "float", ""}, {"z", "float", ""}}},
                                       {"face", {{"vertex_indices", "uint", countType}}}},
                                      {3, 1}) +
                                 b.bytes);
      const Outcome fast = load(at("p.ply"), false, 1.0f);
      // The loops take the face record only when it has 65535 corners; the record of 65536 is left
      // to the plain reading.
      EXPECT_EQ(tools.plyReader.fastRecords().faces, corners == 65535u ? 1 : 0);
      EXPECT_EQ(fast, load(at("p.ply"), true, 1.0f));
      EXPECT_EQ(fast.ok, corners == 65535u);
      // A fan of n corners gives n - 2 triangles: 65535 - 2 = 65533.
      if (fast.ok) EXPECT_EQ(fast.faces.size(), 65533u);
      else EXPECT_TRUE(logHas("p.ply: face 0: a list of 65536 entries (0 to 65535 are read)"));
    }
}
