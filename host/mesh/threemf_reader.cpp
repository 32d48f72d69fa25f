/*
 * Parses the model parts of a 3MF document into ThreeMfDocument. parsePart feeds a part's bytes
 * either to QXmlStreamReader, when usePlainXml is set, or to MfXmlStream, and hands each element
 * to an MfModelBuilder, which checks every attribute and reference and counts vertices, triangles,
 * properties and records against the reader's limits, which span all parts of one read. References
 * into other parts are queued by parsePart; resolveParts reads those parts in turn, then points
 * the queued components and build items at their objects. The transform, colour and unit helpers
 * here serve both the builder and the later placing of the build.
 */
#include "host/mesh/threemf_reader.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/threemf_xml.h"
#include "platform/large_pages.h"

namespace ph {

namespace {

// A package has at most this many model parts.
constexpr std::size_t kPartCount = 4096;
// Attributes of another namespace carry it before "|".
const char kProductionPath[] = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06|path";


// "#RRGGBB" or "#RRGGBBAA" (alpha ignored) as red | green << 8 | blue << 16.
bool parseColour(std::string_view v, MeshColour& out) {
  // Seven or nine characters with '#'. For "#FF8000" value is 0xFF8000, stored as 0x0080FF with
  // red in the low byte. Alpha digits are checked but not kept.
  if ((v.size() != 7 && v.size() != 9) || v[0] != '#') return false;
  unsigned value = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    if (i <= 6) value = value << 4 | unsigned(d);
  }
  out = MeshColour((value >> 16 & 0xFF) | (value & 0xFF00) | (value & 0xFF) << 16);
  return true;
}

// Millimetres per unit of a model; an absent unit means millimetres, and an unknown one gives
// false.
bool unitScale(std::string_view unit, double& scale) {
  static const struct {
    const char* name;
    double mm;
  } units[] = {{"micron", 0.001}, {"millimeter", 1.0}, {"centimeter", 10.0},
               {"inch", 25.4},     {"foot", 304.8},     {"meter", 1000.0}};
  if (unit.empty()) {
    scale = 1.0;
    return true;
  }
  for (const auto& u : units)
    if (unit == u.name) {
      scale = u.mm;
      return true;
    }
  return false;
}

// XML attribute values may carry blanks around a number.
std::string_view blanksTrimmed(std::string_view v) {
  // The blanks of XML: space, tab, line feed and carriage return.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// Room for one more entry in a list that may grow by at most `room` more
// (what its limit still allows): it doubles, as a vector does, but never
// reserves past the limit, so the lists of a file hold at most twice what
// it has.
template <class T>
void roomForOne(std::vector<T>& list, std::int64_t room) {
  if (list.size() < list.capacity()) return;
  // With size 8, capacity 8 and room 3, grow is min(8, 3) = 3 and capacity becomes 11. An empty
  // list grows by 1, and room of 0 or less still allows 1.
  const std::int64_t grow = std::min(std::max<std::int64_t>(std::int64_t(list.size()), 1), std::max<std::int64_t>(room, 1));
  list.reserve(list.size() + std::size_t(grow));
}

bool wholeNumber(std::string_view v, int& out) {
  v = blanksTrimmed(v);
  // from_chars takes no '+', so one is dropped; a second, as in "++5", is refused.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return false;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  // Trailing characters, or a value beyond int, make the number invalid.
  return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

using Attributes = MfAttributes;

}  // namespace

// Backslashes become slashes and a leading '/' is ensured: "3D\a.model" becomes "/3D/a.model".
std::string ThreeMfReader::partName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name[0] != '/') name.insert(0, "/");
  return name;
}

// ---- transforms ----

vect3 MfTransform::apply(const vect3& p) const {
  // The point as a row vector times the 3×3 part, plus row 3 as the translation.
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
          p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

// The transform that applies this one first, then outer. Rows 0 to 2 are this matrix's rows times
// outer's 3×3 part; row 3 is this translation carried through outer, plus outer's translation.
MfTransform MfTransform::then(const MfTransform& outer) const {
  MfTransform r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = i == 3 ? outer.m[3][j] : 0.0;
      for (int k = 0; k < 3; ++k) s += m[i][k] * outer.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// The determinant of the 3×3 part only; a negative value means the transform mirrors.
double MfTransform::determinant() const {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The entries of the list that matches kind; 0 for a kind outside the three.
std::size_t MfGroup::size() const {
  switch (kind) {
    case Kind::Colours: return colours.size();
    case Kind::TexCoords: return coords.size();
    case Kind::Multi: return multis.size();
  }
  return 0;
}

// ---- the elements of a model part ----

// Turns the elements of one model part into resources, objects and build
// items of the document; every reference is checked where it is read.
class MfModelBuilder {
 public:
  // Builds into the reader's document; part is this part's index in doc_.parts, 0 for the root.
  MfModelBuilder(ThreeMfReader& reader, int part) : r_(reader), doc_(reader.doc_), part_(part) {}

  // A cross-part reference to resolve when every part is read.
  struct Pending {
    // A build item is told apart by SIZE_MAX, since resolveParts sets the objectid in doc_.build
    // then.
    std::size_t object;  // index of the object, or SIZE_MAX for a build item
    std::size_t entry;   // component or build item
    std::string part;
    int id;
  };
  std::vector<Pending> pending;
  // Set by parsePart before each start, for the line of fail's messages.
  long long line = 0;

  bool start(std::string_view n, const Attributes& a);
  // Closing an element clears the context it opened, so children after it are refused as outside
  // their group, object or build.
  void end(std::string_view n) {
    if (n == "object") object_ = nullptr;
    else if (n == "basematerials" || n == "colorgroup" || n == "texture2dgroup" || n == "multiproperties")
      group_ = nullptr;
    else if (n == "build") inBuild_ = false;
  }
  // A part without a model element is refused even when it was well-formed XML.
  bool finish() {
    if (!modelSeen_) return r_.refuse("no 3MF model in the file");
    return true;
  }
  // Prefixes the part's name and line; like refuse it always gives false.
  bool fail(const std::string& why) {
    return r_.refuse(plat::format("%s line %lld: %s", doc_.parts[std::size_t(part_)], line, why));
  }

 private:
  MfKey key(int id) const { return mfKey(part_, id); }
  // Blanks are trimmed first; an absent attribute reaches parseNumber as empty.
  bool number(const Attributes& a, const char* name, double& out) {
    return parseNumber(blanksTrimmed(a.get(name)), out);
  }
  // A whole number attribute; `fallback` when absent (INT32_MIN: needed).
  bool signedInteger(const Attributes& a, const char* name, int& out, int fallback) {
    // An empty value counts as absent: with fallback INT32_MIN it fails, otherwise out takes
    // fallback.
    const std::string_view v = a.get(name);
    if (v.empty()) {
      out = fallback;
      return fallback != INT32_MIN;
    }
    return wholeNumber(v, out);
  }
  // The same, not negative.
  bool integer(const Attributes& a, const char* name, int& out, int fallback) {
    // A negative fallback would also fail, since the check follows the fallback.
    return signedInteger(a, name, out, fallback) && out >= 0;
  }
  // Counts what the file holds against the limits; false, told, past one.
  bool holdVertex() {
    // The counters live in the reader, so every part of a read shares one limit; roomForOne grows
    // the object's list no further than the limit still allows.
    const std::int32_t limit = r_.st_.model.indexLimit;
    if (r_.verticesHeld_ >= limit) return fail(plat::format("more than %d vertices, the limit of a model", limit));
    roomForOne(object_->vertices, limit - r_.verticesHeld_);
    ++r_.verticesHeld_;
    return true;
  }
  bool holdTriangle() {
    const std::int64_t limit = r_.st_.model.faceLimit;
    if (r_.trianglesHeld_ >= limit)
      return fail(plat::format("more than %lld triangles, the limit of a model", (long long)limit));
    roomForOne(object_->triangles, limit - r_.trianglesHeld_);
    ++r_.trianglesHeld_;
    return true;
  }
  // A multi counts one property per layer, so a group of several layers uses the limit faster.
  bool holdProperties(std::size_t n) {
    const std::int32_t limit = r_.st_.model.indexLimit;
    if (r_.propertiesHeld_ + std::int64_t(n) > limit)
      return fail(plat::format("more than %d properties (colours, texture coordinates, multiproperties), the limit of "
                               "a model",
                               limit));
    r_.propertiesHeld_ += std::int64_t(n);
    return true;
  }
  // Resources, components and build items share one count against recordLimit.
  bool holdRecord() {
    if (r_.recordsHeld_ >= r_.recordLimit)
      return fail(plat::format("more than %lld resources, components and build items, the limit of a model",
                               (long long)r_.recordLimit));
    ++r_.recordsHeld_;
    return true;
  }
  // Twelve numbers separated by blanks, filled row by row into m[4][3]: number i goes to m[i /
  // 3][i % 3], so the tenth (i = 9) is the x translation m[3][0]. A blank or absent attribute
  // leaves t as it was; eleven or thirteen numbers fail.
  bool transform(const Attributes& a, MfTransform& t) {
    std::string_view v = a.get("transform");
    if (blanksTrimmed(v).empty()) return true;
    int i = 0;
    for (;;) {
      while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\n' || v[0] == '\r')) v.remove_prefix(1);
      if (v.empty()) break;
      std::size_t j = 0;
      while (j < v.size() && v[j] != ' ' && v[j] != '\t' && v[j] != '\n' && v[j] != '\r') ++j;
      double d = 0.0;
      // Refused at the thirteenth number, before it can be written past the matrix.
      if (i >= 12 || !parseNumber(v.substr(0, j), d)) return false;
      t.m[std::size_t(i / 3)][std::size_t(i % 3)] = d;
      ++i;
      v.remove_prefix(j);
    }
    return i == 12;
  }
  // Counts a record, then needs a positive id unused by any group, texture or object of this part;
  // keys include the part, so other parts may reuse it.
  bool newId(const Attributes& a, int& id) {
    if (!holdRecord()) return false;
    if (!integer(a, "id", id, INT32_MIN) || id == 0) return fail("a resource without a valid id");
    const MfKey k = key(id);
    if (doc_.groups.count(k) || doc_.textures.count(k) || doc_.objectIndex.count(k))
      return fail(plat::format("resource id %d is used twice", id));
    return true;
  }
  // pid must name a group of this part, and index must lie within it; a negative index is reported
  // with the group's valid range.
  bool checkProperty(int pid, int index) {
    auto g = doc_.groups.find(key(pid));
    if (g == doc_.groups.end()) return fail(plat::format("property group %d does not exist", pid));
    if (index < 0)
      return fail(g->second.size() == 0 ? plat::format("property %d of group %d is out of range (the group is empty)",
                                                       index, pid)
                                        : plat::format("property %d of group %d is out of range (0 to %d)", index, pid,
                                                       int(g->second.size()) - 1));
    if (std::size_t(index) >= g->second.size())
      return fail(plat::format("property %d of group %d does not exist (it has %d)", index, pid,
                               int(g->second.size())));
    return true;
  }
  // The model part a "path" attribute names, "" for this one.
  std::string otherPart(const Attributes& a) const {
    // Attribute names are namespace|local, as parsePart builds them from QXmlStreamReader;
    // MfAttributes is expected to match.
    const std::string_view path = a.get(kProductionPath);
    if (path.empty()) return {};
    std::string p = ThreeMfReader::partName(std::string(path));
    // A path naming this very part counts as local, so its reference must already be defined.
    return p == doc_.parts[std::size_t(part_)] ? std::string() : p;
  }

  ThreeMfReader& r_;
  ThreeMfDocument& doc_;
  int part_;
  MfObject* object_ = nullptr;
  MfGroup* group_ = nullptr;
  bool modelSeen_ = false, inBuild_ = false;
};

bool MfModelBuilder::start(std::string_view n, const Attributes& a) {
  // The most frequent elements first.
  if (n == "vertex") {
    if (!object_) return fail("vertex outside an object");
    double x = 0, y = 0, z = 0;
    // Checked as floats: 1e39 is a valid double but an infinite float, and is refused.
    if (!number(a, "x", x) || !number(a, "y", y) || !number(a, "z", z) || !std::isfinite(float(x)) ||
        !std::isfinite(float(y)) || !std::isfinite(float(z)))
      return fail(plat::format("object %d vertex %d: x, y and z must be numbers within the range of a float (3.4e38)",
                               object_->id, int(object_->vertices.size())));
    if (!holdVertex()) return false;
    object_->vertices.push_back({x, y, z});
  } else if (n == "triangle") {
    if (!object_) return fail("triangle outside an object");
    MfTriangle t;
    const int count = int(object_->vertices.size());
    const int index = int(object_->triangles.size());
    if (count == 0) return fail(plat::format("object %d triangle %d: the object has no vertex yet", object_->id, index));
    static const char* const vnames[3] = {"v1", "v2", "v3"};
    for (int k = 0; k < 3; ++k) {
      int v = 0;
      // integer already refuses negative indices, so only the upper end is checked here.
      if (!integer(a, vnames[k], v, INT32_MIN) || v >= count)
        return fail(plat::format("object %d triangle %d: %s is not a vertex (0 to %d)", object_->id, index,
                                 std::string(vnames[k]), count - 1));
      t.v[k] = v;
    }
    int pid = 0;
    if (!integer(a, "pid", pid, 0))
      return fail(plat::format("object %d triangle %d: pid is not a resource id", object_->id, index));
    const bool hasP1 = !a.get("p1").empty();
    // p1 without a pid is allowed only when the object has a pid, whose group its indices then
    // address.
    if (pid == 0 && hasP1 && object_->pid == 0)
      return fail(plat::format("object %d triangle %d: p1 without a pid", object_->id, index));
    // Without a pid of its own the triangle's indices address the object's
    // group.
    if (pid != 0 || hasP1) {
      int p[3];
      if (!signedInteger(a, "p1", p[0], INT32_MIN))
        return fail(plat::format("object %d triangle %d: pid without p1", object_->id, index));
      // p2 and p3 default to p1, so one index colours all three corners alike.
      if (!signedInteger(a, "p2", p[1], p[0]) || !signedInteger(a, "p3", p[2], p[0]))
        return fail(plat::format("object %d triangle %d: p2 and p3 must be numbers", object_->id, index));
      for (int k = 0; k < 3; ++k) {
        // With no pid of its own, t.pid stays 0; emitObject then takes the object's pid but keeps
        // these indices.
        if (!checkProperty(pid != 0 ? pid : object_->pid, p[k])) return false;
        t.p[k] = p[k];
      }
      t.pid = pid;
    }
    if (!holdTriangle()) return false;
    object_->triangles.push_back(t);
  } else if (n == "triangles") {
    // A closed surface has about twice as many triangles as vertices:
    // room for them at once spares the copies of a growing list, and
    // large pages most of its first touches. No more than the triangle
    // limit still allows, and nothing for an object without vertices, so
    // that many small objects reserve no more than their vertices.
    if (object_ && object_->triangles.empty()) {
      // An object with 500 vertices reserves room for 1000 triangles, fewer when the triangle
      // limit has less left.
      const std::size_t expected = std::min<std::size_t>(
          2 * object_->vertices.size(), std::size_t(std::max<std::int64_t>(r_.st_.model.faceLimit - r_.trianglesHeld_, 0)));
      std::vector<MfTriangle>& list = object_->triangles;
      list.reserve(expected);
      plat::adviseLargePages(list.data(), list.capacity() * sizeof(MfTriangle));
    }
  } else if (n == "model") {
    modelSeen_ = true;
    // Every part of a package has its own unit; the root's applies.
    double scale = 1.0;
    if (!unitScale(a.get("unit"), scale)) return fail("unknown unit " + std::string(a.get("unit")));
    // Every part's unit must be known, but only the root's scales the document.
    if (part_ == 0) doc_.unitScale = scale;
  } else if (n == "basematerials" || n == "colorgroup") {
    int id = 0;
    if (!newId(a, id)) return false;
    // basematerials and colorgroup both become plain colour lists; base reads displaycolor and
    // color reads color.
    group_ = &doc_.groups[key(id)];
    group_->kind = MfGroup::Kind::Colours;
    group_->id = id;
  } else if (n == "base" || n == "color") {
    if (!group_ || group_->kind != MfGroup::Kind::Colours) return fail(std::string(n) + " outside its group");
    const std::string_view v = a.get(n == "base" ? "displaycolor" : "color");
    MeshColour c = 0;
    if (!parseColour(v, c)) return fail("colour \"" + std::string(v) + "\" is not #RRGGBB or #RRGGBBAA");
    if (!holdProperties(1)) return false;
    group_->colours.push_back(c);
  } else if (n == "texture2d") {
    int id = 0;
    if (!newId(a, id)) return false;
    const std::string path(a.get("path"));
    if (path.empty()) return fail(plat::format("texture %d has no path", id));
    doc_.textures[key(id)].path = path;
  } else if (n == "texture2dgroup") {
    int id = 0, texid = 0;
    if (!newId(a, id)) return false;
    // The texture must be defined earlier in this part.
    if (!integer(a, "texid", texid, INT32_MIN) || !doc_.textures.count(key(texid)))
      return fail(plat::format("texture group %d names no texture that exists", id));
    group_ = &doc_.groups[key(id)];
    group_->kind = MfGroup::Kind::TexCoords;
    group_->id = id;
    group_->texid = key(texid);
  } else if (n == "tex2coord") {
    if (!group_ || group_->kind != MfGroup::Kind::TexCoords) return fail("tex2coord outside its texture group");
    double u = 0.0, v = 0.0;
    if (!number(a, "u", u) || !number(a, "v", v)) return fail("tex2coord needs numbers u and v");
    if (!holdProperties(1)) return false;
    group_->coords.push_back({float(u), float(v)});
  } else if (n == "multiproperties") {
    int id = 0;
    if (!newId(a, id)) return false;
    MfGroup g;
    g.kind = MfGroup::Kind::Multi;
    g.id = id;
    std::string_view rest = a.get("pids");
    // Each layer must be an existing colour or texture group defined earlier in this part, so
    // multiproperties never nest.
    for (std::string_view word = cutWordView(rest); !word.empty(); word = cutWordView(rest)) {
      int pid = 0;
      const bool ok = wholeNumber(word, pid);
      auto it = doc_.groups.find(key(pid));
      if (!ok || it == doc_.groups.end() || it->second.kind == MfGroup::Kind::Multi)
        return fail(plat::format("multiproperties %d: layer %s is no colour or texture group", id, std::string(word)));
      g.pids.push_back(key(pid));
    }
    if (g.pids.empty()) return fail(plat::format("multiproperties %d has no layers", id));
    // The group is stored only once complete; group_ then points at the stored copy for the multi
    // elements that follow.
    group_ = &(doc_.groups[key(id)] = std::move(g));
  } else if (n == "multi") {
    if (!group_ || group_->kind != MfGroup::Kind::Multi) return fail("multi outside its multiproperties");
    if (!holdProperties(std::max<std::size_t>(group_->pids.size(), 1))) return false;
    std::vector<int> indices;
    std::string_view rest = a.get("pindices");
    for (std::string_view word = cutWordView(rest); !word.empty(); word = cutWordView(rest)) {
      int v = 0;
      if (!wholeNumber(word, v)) return fail("pindices must be whole numbers");
      indices.push_back(v);
    }
    // Layers without an index take index 0.
    indices.resize(group_->pids.size(), 0);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const MfGroup& layer = doc_.groups[group_->pids[k]];
      // Each index is checked against the size of its own layer.
      if (indices[k] < 0 || std::size_t(indices[k]) >= layer.size())
        return fail(plat::format("property %d of group %d does not exist", indices[k], layer.id));
    }
    group_->multis.push_back(std::move(indices));
  } else if (n == "object") {
    int id = 0;
    if (!newId(a, id)) return false;
    MfObject o;
    o.id = id;
    o.part = part_;
    o.name = std::string(a.get("name"));
    if (!integer(a, "pid", o.pid, 0)) return fail(plat::format("object %d: pid is not a resource id", id));
    if (o.pid != 0) {
      // pindex defaults to 0 when absent, and must address the object's group.
      if (!signedInteger(a, "pindex", o.pindex, 0)) return fail(plat::format("object %d: pindex is not a number", id));
      if (!checkProperty(o.pid, o.pindex)) return false;
    }
    // objectIndex maps the key to the object's position in doc_.objects, used by every later
    // lookup of components and build items.
    doc_.objectIndex[key(id)] = doc_.objects.size();
    doc_.objects.push_back(std::move(o));
    object_ = &doc_.objects.back();
  } else if (n == "mesh") {
    if (!object_) return fail("mesh outside an object");
    object_->hasMesh = true;
  } else if (n == "component") {
    if (!object_) return fail("component outside an object");
    if (!holdRecord()) return false;
    MfComponent c;
    int id = 0;
    const std::string other = otherPart(a);
    if (!integer(a, "objectid", id, INT32_MIN))
      return fail(plat::format("object %d: a component names no object", object_->id));
    // A local component must name an object defined before it and not the object itself;
    // references to other parts are checked after those parts are read.
    if (other.empty() && (!doc_.objectIndex.count(key(id)) || id == object_->id))
      return fail(plat::format("object %d: a component names no object defined before it", object_->id));
    if (!transform(a, c.transform)) return fail("a transform must be twelve numbers");
    c.objectid = key(id);
    // The component's position is kept, not a pointer, so later growth of doc_.objects does not
    // matter.
    if (!other.empty())
      pending.push_back({std::size_t(object_ - doc_.objects.data()), object_->components.size(), other, id});
    object_->components.push_back(c);
  } else if (n == "build") {
    inBuild_ = true;
  } else if (n == "item" && inBuild_) {
    if (!holdRecord()) return false;
    MfBuildItem item;
    int id = 0;
    const std::string other = otherPart(a);
    if (!integer(a, "objectid", id, INT32_MIN) || (other.empty() && !doc_.objectIndex.count(key(id))))
      return fail("a build item names no object");
    if (!transform(a, item.transform)) return fail("a transform must be twelve numbers");
    item.objectid = key(id);
    // Local items already have their key; items in other parts get theirs in resolveParts.
    if (!other.empty()) pending.push_back({SIZE_MAX, doc_.build.size(), other, id});
    doc_.build.push_back(item);
  }
  return true;
}

// ---- parsing ----

bool ThreeMfReader::refuse(const std::string& why) {
  // Tells the reason with the file's name; the false return lets callers refuse and return in one
  // statement.
  st_.core.memoPrintf("%s: %s", name_, why);
  return false;
}

// Parses one model part, appended to doc_.parts so that its index keys its resources; read
// supplies chunks and returns the count, 0 at the end and a negative value on error. Cross-part
// references found are queued for resolveParts.
bool ThreeMfReader::parsePart(const std::string& part, const std::function<long long(char*, std::size_t)>& read) {
  const int index = int(doc_.parts.size());
  doc_.parts.push_back(part);
  MfModelBuilder b(*this, index);
  std::uint64_t total = 0;
  // Reads the next chunk; -2 when the part is too large, -3 when the
  // operation is to stop.
  auto next = [&](char* into, std::size_t size) -> long long {
    if (st_.stopRequested()) return -3;
    const long long n = read(into, size);
    // The total counts bytes after decompression, so the part's limit holds however well it
    // compresses.
    if (n > 0 && (total += std::uint64_t(n)) > modelPartLimit) return -2;
    return n;
  };
  auto tooLarge = [&] {
    return refuse(plat::format("part %s decompresses to more than %llu MB, the limit of a model part", part,
                               (unsigned long long)(modelPartLimit >> 20)));
  };
  auto unreadable = [&] { return refuse(plat::format("part %s could not be read", part)); };
  auto stopped = [&] { return refuse(plat::format("part %s: reading stopped", part)); };
  // Here the whole part is collected before parsing, still under modelPartLimit.
  if (usePlainXml) {
    QByteArray bytes;
    std::vector<char> chunk(1 << 20);
    for (long long n; (n = next(chunk.data(), chunk.size())) != 0;) {
      if (n == -2) return tooLarge();
      if (n == -3) return stopped();
      if (n < 0) return unreadable();
      bytes.append(chunk.data(), qsizetype(n));
    }
    QXmlStreamReader xml(bytes);
    std::vector<std::string> store;
    Attributes attrs;
    while (!xml.atEnd()) {
      xml.readNext();
      b.line = xml.lineNumber();
      // A document type declaration is refused, even one the XML reader would accept.
      if (xml.isDTD())
        return refuse(plat::format("%s line %lld: a document type declaration (DTD), which a 3MF model part may not hold",
                                   part, (long long)xml.lineNumber()));
      if (xml.isEndElement()) {
        b.end(xml.name().toString().toStdString());
        continue;
      }
      if (!xml.isStartElement()) continue;
      const QXmlStreamAttributes qa = xml.attributes();
      store.clear();
      store.reserve(std::size_t(qa.size()) * 2);
      for (const QXmlStreamAttribute& at : qa) {
        const QString ns = at.namespaceUri().toString();
        // Namespaced names become namespace|local, the form in which kProductionPath is looked up.
        store.push_back((ns.isEmpty() ? QString() : ns + "|").toStdString() + at.name().toString().toStdString());
        store.push_back(at.value().toString().toStdString());
      }
      attrs.list.clear();
      // store is filled completely before attrs takes its pairs from it.
      for (std::size_t i = 0; i + 1 < store.size(); i += 2) attrs.list.emplace_back(store[i], store[i + 1]);
      if (!b.start(xml.name().toString().toStdString(), attrs)) return false;
    }
    if (xml.hasError())
      return refuse(plat::format("%s line %lld: %s", part, (long long)xml.lineNumber(), xml.errorString().toStdString()));
  } else {
    MfXmlStream xml(true, markupLimit);
    xml.onStart = [&b](std::string_view name, const MfAttributes& a, long long line) {
      b.line = line;
      return b.start(name, a);
    };
    xml.onEnd = [&b](std::string_view name) { b.end(name); };
    for (;;) {
      // The parser lends room for a chunk of 1 MiB, and parse is told how much of it was filled.
      char* room = xml.room(std::size_t(1) << 20);
      const long long n = next(room, std::size_t(1) << 20);
      if (n == -2) return tooLarge();
      if (n == -3) return stopped();
      if (n < 0) return unreadable();
      // parse runs on 0 as well, so it sees the end of input and can refuse a document that is not
      // closed.
      if (!xml.parse(std::size_t(n))) {
        // refused means a builder callback has already told its reason.
        if (xml.refused()) return false;
        return refuse(plat::format("%s line %lld: %s", part, xml.errorLine(), xml.errorText()));
      }
      if (n == 0) break;
    }
  }
  if (!b.finish()) return false;
  // Parts named by this one are read after it; their objects are then
  // looked up.
  for (const MfModelBuilder::Pending& ref : b.pending) {
    // A part is queued once, and not at all when it was already read.
    if (std::find(doc_.parts.begin(), doc_.parts.end(), ref.part) == doc_.parts.end() &&
        std::find(pendingParts_.begin(), pendingParts_.end(), ref.part) == pendingParts_.end())
      pendingParts_.push_back(ref.part);
    pendingRefs_.push_back({ref.object, ref.entry, ref.part, ref.id});
  }
  return true;
}

bool ThreeMfReader::resolveParts(const std::function<bool(const std::string&)>& readOther) {
  while (!pendingParts_.empty()) {
    // Parts are read in the order they were named; a part read here may queue more, which this
    // loop reaches too.
    const std::string part = pendingParts_.front();
    pendingParts_.erase(pendingParts_.begin());
    // At most kPartCount parts are read, which bounds a chain of parts that name further parts.
    if (doc_.parts.size() >= kPartCount)
      return refuse(plat::format("more than %d model parts", int(kPartCount)));
    if (!readOther(part)) return false;
  }
  for (const PendingRef& ref : pendingRefs_) {
    const auto p = std::find(doc_.parts.begin(), doc_.parts.end(), ref.part);
    // The index of the part found gives the object's key; a part that is not found is refused on
    // the next line.
    const MfKey k = mfKey(int(p - doc_.parts.begin()), ref.id);
    if (p == doc_.parts.end() || !doc_.objectIndex.count(k))
      return refuse(plat::format("object %d of part %s does not exist", ref.id, ref.part));
    if (ref.object == SIZE_MAX) doc_.build[ref.entry].objectid = k;
    else doc_.objects[ref.object].components[ref.entry].objectid = k;
  }
  // References are set only once, so a later call does not apply them again.
  pendingRefs_.clear();
  return true;
}

}  // namespace ph
