// The 3MF reader's second half: the document it read placed into the mesh
// tools' model (build items, components, colours and textures per face).
#include <algorithm>
#include <cmath>

#include "host/core/host_core.h"
#include "host/mesh/threemf_reader.h"
#include "platform/large_pages.h"

namespace ph {

namespace {

// The nesting bound shared by expandedFaces and emitTree; both count the object of a build item as
// depth 0 and each component level as one more.
constexpr int kComponentDepth = ThreeMfReader::kComponentDepth;

}  // namespace

// Indices into doc_.objects of the objects that hold a mesh element, in document order; each is a
// valid argument for loadMeshObject.
std::vector<std::size_t> ThreeMfReader::meshObjects() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < doc_.objects.size(); ++i)
    if (doc_.objects[i].hasMesh) out.push_back(i);
  return out;
}

// Told at most once per read, since read resets layersTold_, and only for a group with two or more
// layers; a single layer loses nothing.
void ThreeMfReader::tellUnusedLayers(const MfGroup& g) {
  if (layersTold_ || g.pids.size() < 2) return;
  layersTold_ = true;
  st_.core.memoPrintf("%s: multiproperties %d has %d layers; only the first colours the faces", name_, g.id,
                      int(g.pids.size()));
}

// Appends one objFace per triangle of o to the model, with corners transformed by t, then scaled
// to millimetres and rounded to float; colour, material and texture coordinates come from the
// triangle's or the object's property group. False, told, when a placed vertex leaves the float
// range.
bool ThreeMfReader::emitObject(const MfObject& o, const MfTransform& t, double scale) {
  ObjModel& m = st_.model;
  // A negative determinant mirrors the object and reverses the winding of its triangles; swapping
  // corners 1 and 2 below restores it.
  const bool mirrored = t.determinant() < 0.0;
  // Each vertex placed once, then shared by its triangles.
  std::vector<vect3> placed(o.vertices.size());
  for (std::size_t i = 0; i < o.vertices.size(); ++i) {
    const vect3 p = t.apply(o.vertices[i]);
    // Scale applies after the transform, so translations are scaled too. Rounding through float
    // can overflow: 2e37 inches times 25.4 is 5.08e38, beyond the float maximum, and turns
    // infinite.
    placed[i] = {double(float(p.x * scale)), double(float(p.y * scale)), double(float(p.z * scale))};
    if (!std::isfinite(placed[i].x) || !std::isfinite(placed[i].y) || !std::isfinite(placed[i].z))
      return refuse(plat::format("%s: object %d vertex %d is placed beyond the range of a float (3.4e38)",
                                 doc_.parts[std::size_t(o.part)], o.id, int(i)));
  }
  for (const MfTriangle& tri : o.triangles) {
    objFace f;
    for (int k = 0; k < 3; ++k) f.positions[k] = placed[std::size_t(tri.v[k])];
    f.colour = kNoColour;
    f.material = ObjModel::kDefaultMaterial;
    // The triangle's properties, else the object's for all three corners.
    int pid = tri.pid, p[3] = {tri.p[0], tri.p[1], tri.p[2]};
    // Only corners without an index of their own take the object's pindex; a triangle that has its
    // own pid keeps its indices.
    if (pid == 0 && o.pid != 0) {
      pid = o.pid;
      for (int& pk : p)
        if (pk < 0) pk = o.pindex;
    }
    if (pid != 0) {
      // Keys carry the object's part, so a pid names a group of the object's own part; the builder
      // checked that it exists.
      const MfGroup* g = &doc_.groups.at(mfKey(o.part, pid));
      // Of multiproperties, the first layer stands for the whole.
      if (g->kind == MfGroup::Kind::Multi) {
        tellUnusedLayers(*g);
        const MfKey layer = g->pids[0];
        // Each corner's multi entry becomes its index in the first layer: with pindices "2 0", the
        // corner takes property 2 of layer pids[0].
        for (int& pk : p) pk = g->multis[std::size_t(pk)][0];
        g = &doc_.groups.at(layer);
      }
      if (g->kind == MfGroup::Kind::Colours) {
        // Each channel is averaged over the three corners. Red sits in the low byte, so corners
        // 0xFF, 0xFF and 0x00 give red (255 + 255 + 0) / 3 = 170.
        int sum[3] = {0, 0, 0};
        for (int pk : p)
          for (int c = 0; c < 3; ++c) sum[c] += g->colours[std::size_t(pk)] >> (8 * c) & 0xFF;
        f.colour = MeshColour(sum[0] / 3 | (sum[1] / 3) << 8 | (sum[2] / 3) << 16);
      } else if (g->kind == MfGroup::Kind::TexCoords) {
        const MfTexture& tex = doc_.textures.at(g->texid);
        // A texture whose picture could not be read leaves the face with the default material and
        // no texture coordinates.
        if (!tex.picture.isNull()) {
          auto it = textureMaterial_.find(g->texid);
          // One material per texture, made on first use and named after the texture's key;
          // textureMaterial_ maps that key to its index in m.materials and is cleared before each
          // load.
          if (it == textureMaterial_.end()) {
            objMaterial mat;
            mat.name = plat::format("%d_0", int(std::uint32_t(g->texid)));
            mat.textureFile = tex.path;
            mat.texture = tex.picture;
            m.materials.push_back(std::move(mat));
            it = textureMaterial_.emplace(g->texid, std::int32_t(m.materials.size() - 1)).first;
          }
          f.material = it->second;
          for (int k = 0; k < 3; ++k) f.uv[k] = g->coords[std::size_t(p[k])];
        }
      }
    }
    // The texture coordinates are swapped with their corners, so each coordinate stays with its
    // vertex.
    if (mirrored) {
      std::swap(f.positions[1], f.positions[2]);
      std::swap(f.uv[1], f.uv[2]);
    }
    m.faces.push_back(f);
  }
  return true;
}

// The number of triangles o yields once its components are expanded, memoised per object key. Sums
// saturate at cap, faceLimit + 1, so a copy of a copy many times over cannot overflow. A circle or
// a level past kComponentDepth sets nestingTooDeep_ and returns cap.
std::int64_t ThreeMfReader::expandedFaces(const MfObject& o, int depth,
                                          std::unordered_map<MfKey, std::int64_t>& memo) {
  const MfKey k = mfKey(o.part, o.id);
  // With a faceLimit of 1000, an object that uses a 600-triangle object twice sums to 1200, which
  // is held at 1001.
  const std::int64_t cap = st_.model.faceLimit + 1;
  if (auto it = memo.find(k); it != memo.end()) {
    // -1: still being counted, so the components run in a circle.
    if (it->second >= 0) return it->second;
    nestingTooDeep_ = true;
    return cap;
  }
  if (depth > kComponentDepth) {
    nestingTooDeep_ = true;
    return cap;
  }
  // Marks the object as being counted, so a component that leads back to it finds -1 above and is
  // taken for a circle.
  memo[k] = -1;
  std::int64_t n = o.hasMesh ? std::int64_t(o.triangles.size()) : 0;
  for (const MfComponent& c : o.components) {
    n += expandedFaces(doc_.objects[doc_.objectIndex.at(c.objectid)], depth + 1, memo);
    if (n >= cap) {
      n = cap;
      break;
    }
  }
  memo[k] = n;
  return n;
}

bool ThreeMfReader::emitTree(const MfObject& o, const MfTransform& t, double scale) {
  // Iterative, with the depth of each entry, so deep nesting never uses the
  // call stack.
  struct Entry {
    const MfObject* o;
    MfTransform t;
    int depth;
  };
  // Each entry carries the transform that places its object in the build, and its nesting depth.
  std::vector<Entry> todo{{&o, t, 0}};
  while (!todo.empty()) {
    Entry e = std::move(todo.back());
    todo.pop_back();
    if (e.depth > kComponentDepth) return refuse(plat::format("object %d: components nest too deep", e.o->id));
    if (e.o->hasMesh && !emitObject(*e.o, e.t, scale)) return false;
    // Pushed in reverse so that popping yields the components in document order. A component's own
    // transform applies first, then its parent's placement.
    for (auto c = e.o->components.rbegin(); c != e.o->components.rend(); ++c)
      todo.push_back({&doc_.objects[doc_.objectIndex.at(c->objectid)], c->transform.then(e.t), e.depth + 1});
  }
  return true;
}

// On bad_alloc the faces emitted so far are dropped before the memory message is told.
bool ThreeMfReader::loadBuild() {
  try {
    return placeBuild();
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector releases the capacity as well, which clear would keep.
    std::vector<objFace>().swap(st_.model.faces);
    return st_.notEnoughMemory(name_);
  }
}

// Counts every build item's expanded triangles against faceLimit before any face is made, then
// reserves once and emits each item's tree.
bool ThreeMfReader::placeBuild() {
  // Translations are in the model's unit too: millimetres come last.
  const double scale = st_.scale * doc_.unitScale;
  // The scale is taken into the vertices here, and st_.scale is reset to 1.
  st_.scale = 1.0f;
  textureMaterial_.clear();
  if (doc_.build.empty()) return refuse("the build has no items: nothing to print");
  // Components may copy objects many times over: the whole is counted
  // before a face is made.
  std::unordered_map<MfKey, std::int64_t> memo;
  std::int64_t total = 0;
  nestingTooDeep_ = false;
  // The check follows each item, so a build stops at the first item that passes the limit.
  for (const MfBuildItem& item : doc_.build) {
    total += expandedFaces(doc_.objects[doc_.objectIndex.at(item.objectid)], 0, memo);
    if (nestingTooDeep_)
      return refuse(plat::format("components nest deeper than %d levels or in a circle", kComponentDepth));
    if (total > st_.model.faceLimit)
      return refuse(plat::format("the build expands to more than %lld triangles, the limit of a model",
                                 (long long)st_.model.faceLimit));
  }
  std::vector<objFace>& faces = st_.model.faces;
  // The reservation covers the whole count, so emitting the faces never reallocates the list.
  faces.reserve(faces.size() + std::size_t(total));
  // Filling the face list is mostly first touches of its pages.
  plat::adviseLargePages(faces.data() + faces.size(), (faces.capacity() - faces.size()) * sizeof(objFace));
  for (const MfBuildItem& item : doc_.build)
    if (!emitTree(doc_.objects[doc_.objectIndex.at(item.objectid)], item.transform, scale)) return false;
  st_.model.hasVertexColors = true;
  st_.model.idxv = 0;
  return true;
}

// Emits one object alone, with the identity transform and without its components; false without a
// message when n is out of range.
bool ThreeMfReader::loadMeshObject(std::size_t n) {
  const double scale = st_.scale * doc_.unitScale;
  st_.scale = 1.0f;
  textureMaterial_.clear();
  if (n >= doc_.objects.size()) return false;
  try {
    if (!emitObject(doc_.objects[n], MfTransform{}, scale)) return false;
  } catch (const std::bad_alloc&) {
    std::vector<objFace>().swap(st_.model.faces);
    return st_.notEnoughMemory(name_);
  }
  st_.model.hasVertexColors = true;
  st_.model.idxv = 0;
  return true;
}

}  // namespace ph
