// Planar top-view textures: "stl2texture" paints the facet colours of a
// coloured model, "faceTexture" re-samples a textured OBJ's own textures;
// both then give every vertex of the OBJ a texture coordinate from its x
// and y.
#include <cmath>
#include <cstdio>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_to_stl.h"
#include "host/mesh/stl_stream.h"
#include "host/scantools/texture_geometry.h"
#include "host/scantools/texture_tools.h"
#include "host/scantools/tool_files.h"
#include "host/scantools/tool_model.h"

namespace ph {

namespace {

// Builds a square top-view texture for a model, saves it as a picture next to the input, and
// writes an OBJ and an MTL that map each vertex's x and y onto that picture. Box collects the
// bounds and fitSide picks the pixel scale by halving it until the side fits a limit. The colour
// variant reads STL facets (an OBJ is converted first) and fills each facet's footprint with the
// colour from its attribute word. The face variant loads the OBJ, sorts its faces by the z of
// their first corner and paints each one through its material. Both store the chosen scale and
// side in planarScale and planarSide before painting, and each ask method prompts for the two
// names, then runs its variant.
struct Box {
  float lo[3], hi[3];
  // lo starts at `start` and hi at -start, so with no points added every axis has a negative width
  // and extent() returns 0.
  explicit Box(float start) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = start;
      hi[i] = -start;
    }
  }
  void add(float v, int axis) {
    if (v <= lo[axis]) lo[axis] = v;
    if (v > hi[axis]) hi[axis] = v;
  }
  // The larger of the x and y extents, at least 0.
  float extent() const {
    float e = 0.0f;
    if (hi[0] - lo[0] > e) e = hi[0] - lo[0];
    if (hi[1] - lo[1] > e) e = hi[1] - lo[1];
    return e;
  }
};

// Halves the scale until the side fits; the side is trunc(e x k).
int fitSide(float e, float& k, int maxSide) {
  // Worked: e = 300, k = 20 and maxSide 2048 give trunc 6000, then 3000, both too large, so k ends
  // at 5 and the side is 1500. An extent of 0 returns a side of 0 at once.
  for (int i = 0; i < 200; ++i) {
    const double n = std::trunc(double(e) * double(k));
    if (n <= double(maxSide)) return int(n);
    k *= 0.5f;
  }
  // If nothing fits after 200 halvings, for example with an infinite extent, the side is 0, and
  // the callers treat that as no texture.
  return 0;
}

}  // namespace

void PlanarTextures::askPlanarColourTexture() {
  // An empty model name falls back on defaultModel() before the prompt shows it.
  if (names_.FlatColored.empty()) names_.FlatColored = defaultModel();
  askText("FlatColored", names_.FlatColored);
  askText("flatobj", names_.flatobj);
  planarColourTexture(names_.FlatColored, names_.flatobj);
}

void PlanarTextures::askPlanarFaceTexture() {
  if (names_.FlatColored.empty()) names_.FlatColored = defaultModel();
  askText("FlatColored", names_.FlatColored);
  askText("flatobj", names_.flatobj);
  bool bmpmode = false;
  // bmpmode starts false on every call, so the picture is a JPEG unless the toggle sets it.
  mesh_.askToggle(bmpmode, "bmpmode");
  planarFaceTexture(names_.FlatColored, names_.flatobj, bmpmode);
}

bool PlanarTextures::planarColourTexture(const std::string& input, const std::string& base) {
  const std::string out = parentDir(input) + "/" + base;
  // Stops before reading anything when outputNamesInput reports that the picture, OBJ or MTL would
  // take the input's own name.
  if (outputNamesInput(core_, {out + ".jpg", out + ".obj", out + ".mtl"}, {input})) return false;
  if (!fileExists(input)) {
    core_.memoPrintf("no file %s", input);
    return false;
  }
  std::string stl = input;
  if (extensionOf(input) == "obj") {
    // An OBJ is converted by the mesh tools first, and its facets are then read from the converted
    // STL in the work folder.
    if (!mesh_.runObjFile(input)) return false;
    stl = mesh_.workFolder() + "/" + mesh_.host.convertedStlName();
  }
  std::vector<stlFacet> facets;
  {
    StlReader reader(core_);
    if (!reader.open(stl)) return false;
    stlFacet f;
    while (reader.next(f)) {
      // A facet with a non-finite corner ends the run before any bitmap or file is made.
      if (!finiteCorners(f)) {
        core_.memoPrintf("%s: facet %d has a corner that is not a number: no texture written", stl,
                         int(facets.size()) + 1);
        return false;
      }
      facets.push_back(f);
    }
    if (reader.failed()) return false;
  }
  // With no facets the box stays inverted, its extent is 0, fitSide returns 0 and the run ends
  // with the "no texture" message.
  Box box(999.0f);
  for (const stlFacet& f : facets)
    for (const auto& c : f.corner)
      for (int a = 0; a < 3; ++a) box.add(c[std::size_t(a)], a);
  core_.memoPrintf("%s=%3.2f %s=%3.2f %s=%3.2f ", "boundbox[0][0]", double(box.lo[0]), "boundbox[0][1]",
                   double(box.lo[1]), "boundbox[0][2]", double(box.lo[2]));
  core_.memoPrintf("%s=%3.2f %s=%3.2f %s=%3.2f ", "boundbox[1][0]", double(box.hi[0]), "boundbox[1][1]",
                   double(box.hi[1]), "boundbox[1][2]", double(box.hi[2]));
  float k = 20.0f;
  // Starts at 20 pixels per model unit. fitSide halves k in place, so afterwards k is the scale
  // actually used.
  const int n = fitSide(box.extent(), k, planarMaxSide);
  if (k != 20.0f)
    core_.memoPrintf("%s: %d pixels per unit would make the texture too large; %g pixels per unit", input, 20,
                     double(k));
  QImage bitmap = n > 0 ? newBitmap32(n, n) : QImage();
  if (bitmap.isNull()) {
    core_.memoPrintf("%s: no texture of %d x %d pixels: nothing written", input, n, n);
    return false;
  }
  // These are set only once a bitmap exists, so a failed run leaves the earlier values in place.
  planarScale = k;
  planarSide = n;
  // Reverse file order: where footprints overlap, the facet nearer the start
  // of the file is painted last and shows.
  for (auto it = facets.rbegin(); it != facets.rend(); ++it) {
    PixelTriangle t;
    // Corners are placed relative to the box's low x and y, so the box's corner lands on pixel 0.
    for (int j = 0; j < 3; ++j)
      t.p[j] = {PixelTriangle::pixelCoord((it->corner[j][0] - box.lo[0]) * k),
                PixelTriangle::pixelCoord((it->corner[j][1] - box.lo[1]) * k)};
    const MeshColour colour = colorFrom15(it->attribute);
    const std::int32_t last = std::min(t.triSetup(), n);
    for (std::int32_t x = std::max(t.p[0].x, 0); x <= last; ++x) {
      const std::int32_t end = std::min(t.triColumnEnd(x), n);
      // Rows are flipped so that larger y sits higher in the picture: y = 1 goes to row n - 1 and
      // y = n to row 0. The max and min bounds clip columns and rows to the side.
      for (std::int32_t y = std::max(t.triColumnStart(x), 1); y <= end; ++y) setPixelAt(bitmap, x, n - y, colour);
    }
  }
  if (!savePictureFile(core_, bitmap, out + ".jpg")) return false;
  core_.memoPrintf("%s", out + ".jpg");
  // Frees the pixels before the OBJ is rewritten.
  bitmap = QImage();
  // A binary STL read as text holds no vertex or face lines.
  if (!rewritePlanarObj(core_, input, out + ".obj", base, box.lo[0], box.lo[1], double(n) / double(k),
                        stl != input))
    return false;
  return writeTextureMtl(core_, out + ".mtl", base, "jpg");
}

bool PlanarTextures::planarFaceTexture(const std::string& input, const std::string& base, bool bmp) {
  const std::string folder = parentDir(input);
  const std::string out = folder + "/" + base;
  const std::string picture = out + (bmp ? ".bmp" : ".jpg");
  if (outputNamesInput(core_, {picture, out + ".obj", out + ".mtl"}, {input})) return false;
  // The OBJ is loaded before its result is checked, so Release frees the model on every return
  // below, on success or failure.
  const bool loaded = loadedToolModel(mesh_, input);
  struct Release {
    MeshTools& m;
    ~Release() { m.reader.freeObj(); }
  } release{mesh_};
  if (!loaded) return false;
  const ObjModel& model = mesh_.state.model;
  // The pictures and material files just read must survive the outputs.
  std::vector<std::string> read;
  for (const objMaterial& m : model.materials)
    if (!m.textureFile.empty()) read.push_back(mesh_.state.inWorkingFolder(m.textureFile));
  // The new picture may not replace any texture file that this OBJ's materials read.
  if (outputNamesInput(core_, {picture}, read)) return false;

  Box box(9999.0f);
  for (const objFace& f : model.faces)
    for (const vect3& p : f.positions) {
      box.add(float(p.x), 0);
      box.add(float(p.y), 1);
      box.add(float(p.z), 2);
    }
  // Faces are painted in this list's order. The keys are indexed by face number, not by place in
  // the list, and each key is the z of the face's first corner.
  std::vector<std::int32_t> order = faceListOrder(model);
  const int before = int(order.size());
  std::vector<double> keys(model.faces.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = model.faces[i].positions[0].z;
  sortFaceListByKey(order, keys, true);
  // Reports the list's length before and after sorting.
  core_.memoPrintf("sorted %d %d", before, int(order.size()));

  const float e = box.extent();
  float k = 40.0f;
  int n = 0;
  // k starts at 40 and is halved to 20 before fitting the side to 2048. A non-finite extent leaves
  // n at 0, so no bitmap is made and the run ends with the message.
  if (std::isfinite(e)) {
    k *= 0.5f;
    n = fitSide(e, k, 2048);
  }
  QImage bitmap = n > 0 ? newBitmap32(n, n) : QImage();
  if (bitmap.isNull()) {
    core_.memoPrintf("%s: no texture of %d x %d pixels: nothing written", input, n, n);
    return false;
  }
  planarScale = k;
  planarSide = n;
  for (std::size_t o = 0; o < order.size(); ++o) {
    // An abort request jumps to the last place in the order, so that face is painted and then the
    // loop ends.
    if (mesh_.state.meshAbortRequested()) o = order.size() - 1;
    const objFace& f = model.faces[std::size_t(order[o])];
    const objMaterial& mat = model.materialOf(f);
    UvPoint fp[3];
    PixelTriangle t;
    for (int j = 0; j < 3; ++j) {
      // fp keeps the unrounded pixel positions for paintFaceTriangle, next to the rounded corners
      // in t.
      fp[j] = {(float(f.positions[j].x) - box.lo[0]) * k, (float(f.positions[j].y) - box.lo[1]) * k};
      t.p[j] = {PixelTriangle::pixelCoord(fp[j].u), PixelTriangle::pixelCoord(fp[j].v)};
    }
    const std::int32_t last = t.triSetup();
    paintFaceTriangle(bitmap, n, t, last, fp, f, mat, colourToPixel(mat.Kd));
  }
  if (!savePictureFile(core_, bitmap, picture, bmp)) return false;
  bitmap = QImage();
  if (!rewritePlanarObj(core_, input, out + ".obj", base, box.lo[0], box.lo[1], double(n) / double(k))) return false;
  if (!writeTextureMtl(core_, out + ".mtl", base, bmp ? "bmp" : "jpg")) return false;
  core_.memoPrintf("done");
  return true;
}

}  // namespace ph
