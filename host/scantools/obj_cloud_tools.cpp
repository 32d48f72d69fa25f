/*
 * Edits OBJ files and point lists in the working folder, each tool bound to one menu item. Point
 * lists are read as comma-separated x,y,z lines, kept one entry per line, blank ones included, so
 * that positions can pair up. The vertex tools stream an OBJ through copyMovingVertices, whose
 * callback returns a new position or keeps the old one. Outputs go through TextOutFile and are
 * committed only at the end. weldObj loads the model into mesh_.state.model, packs its textures
 * and plain colours into one JPEG, rewrites the faces against it with each distinct vertex and
 * texture line written once, and must free the model on every way out.
 */
#include "host/scantools/obj_cloud_tools.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_lines.h"
#include "host/mesh/obj_vertex_lines.h"
#include "host/mesh/parallel_blocks.h"
#include "host/mesh/stl_stream.h"
#include "host/scantools/tool_files.h"
#include "host/scantools/tool_model.h"

namespace ph {

namespace {

// The weld table: each distinct line once, numbered in order of first use
// and written when it first comes.
class WeldTable {
 public:
  // The first use of a text gets the next counter value and writes the line; a repeat returns the
  // stored number and writes nothing. The counter lives with the caller, so vt and v lines share
  // one table and keep separate numbering, with their prefixes keeping them apart.
  int index(int& counter, const std::string& text, TextOutFile& out) {
    const auto [it, added] = table_.try_emplace(text, counter);
    if (added) {
      ++counter;
      out.putLine(text);
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, int> table_;
};

}  // namespace

ObjCloudTools::ObjCloudTools(HostCore& core, MeshTools& mesh) : core_(core), mesh_(mesh) {}

void ObjCloudTools::attachMenus(Controls& controls) {
  // Each pair is a control name and its handler; a click calls the handler and drops its result.
  const std::pair<const char*, bool (ObjCloudTools::*)()> items[] = {
      {"onematerial1Item", &ObjCloudTools::useOneMaterial}, {"VertexpToQ1", &ObjCloudTools::moveVerticesPToQ},
      {"Vertice2Plane1", &ObjCloudTools::pullVerticesToPlane}, {"Weldobj1", &ObjCloudTools::weldAskedObj},
      {"matchclouds1", &ObjCloudTools::matchCloudsStep},     {"nearpoints1", &ObjCloudTools::wipeNearFaces}};
  for (const auto& [name, handler] : items)
    controls.bindClick(name, [this, h = handler] { (this->*h)(); });
}

std::string ObjCloudTools::toolFile(const std::string& name) const { return mesh_.workFolder() + "/" + name; }

// Lines of three characters or fewer count as having no point but still take their place in the
// list. The first three comma-separated fields must all parse, and anything past the third comma
// is ignored.
bool ObjCloudTools::readPoints(const std::string& name, std::vector<PointLine>& lines) {
  lines.clear();
  LineReader in;
  if (!openToolLines(core_, in, name)) return false;
  std::string_view line;
  while (in.next(line)) {
    PointLine pl;
    if (line.size() > 3) {
      std::string_view rest = line;
      float v[3];
      for (float& x : v) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = trimView(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!parseFloatWord(word, x)) {
          core_.memoPrintf("%s line %lld: '%s' is not a number", name, in.lineNumber(), std::string(word));
          return false;
        }
      }
      pl.hasPoint = true;
      pl.p = {v[0], v[1], v[2]};
    }
    lines.push_back(pl);
  }
  if (in.failed()) {
    tellReadFailure(core_, in);
    return false;
  }
  return true;
}

bool ObjCloudTools::loadModel(const std::string& name) { return loadedToolModel(mesh_, name); }

// ---- onematerial ----

bool ObjCloudTools::useOneMaterial() {
  // Copies ikt.obj to temp.obj with every usemtl line naming one material; a read failure leaves
  // temp.obj uncommitted.
  const std::string input = toolFile("ikt.obj"), output = toolFile("temp.obj");
  LineReader in;
  if (!in.open(input)) {
    core_.memoPrintf("cannot read from file: %s", input);
    return false;
  }
  TextOutFile out(core_, output);
  if (!out.open()) return false;
  std::string_view line;
  while (in.next(line)) out.putLine(line.starts_with("usemtl") ? std::string_view("usemtl standaard") : line);
  if (in.failed()) {
    tellReadFailure(core_, in);
    return false;
  }
  return out.commit();
}

// ---- VertexPToQ ----

bool ObjCloudTools::moveVerticesPToQ() {
  // At most 99 pairs are used.
  constexpr int kPairs = 99;
  std::vector<PointLine> q, p;
  // Without either point file there are no pairs: temp.obj is copied as it is.
  const std::string qFile = toolFile("q.txt"), pFile = toolFile("p.txt");
  const bool hasQ = fileExists(qFile), hasP = fileExists(pFile);
  // A missing file only warns; its list stays empty, so no pair forms.
  for (const auto& [file, present] : {std::pair{&qFile, hasQ}, std::pair{&pFile, hasP}})
    if (!present) core_.memoPrintf("no file %s: no pairs, temp.obj is copied to temp2.obj unchanged", *file);
  if ((hasQ && !readPoints(qFile, q)) || (hasP && !readPoints(pFile, p))) return false;
  std::vector<vect3> target;
  // Targets are the points of q.txt in order, skipping lines without one.
  for (const PointLine& l : q)
    if (l.hasPoint && int(target.size()) < kPairs) target.push_back(l.p);
  const int n = int(target.size());
  // The first line of p.txt pairs with the last target, the next with the
  // one before; a line without a point leaves its pair unused.
  std::vector<std::optional<vect3>> source(static_cast<std::size_t>(n));
  // With n 3, the first line of p.txt fills source[2], the second source[1], the third source[0].
  for (int i = 0; i < n && i < int(p.size()); ++i)
    if (p[std::size_t(i)].hasPoint) source[std::size_t(n - 1 - i)] = p[std::size_t(i)].p;

  const std::string input = toolFile("temp.obj"), output = toolFile("temp2.obj");
  LineReader in;
  if (!openToolLines(core_, in, input)) return false;
  TextOutFile out(core_, output);
  if (!out.open()) return false;
  // Each vertex moves to the target of the first source within 0.001 on every axis; the others are
  // copied unchanged.
  const bool copied = copyMovingVertices(core_, in, input, out, [&](vect3 v) -> std::optional<vect3> {
    for (int k = 0; k < n; ++k) {
      const auto& s = source[std::size_t(k)];
      if (s && std::fabs(float(s->x) - float(v.x)) <= 0.001f && std::fabs(float(s->y) - float(v.y)) <= 0.001f &&
          std::fabs(float(s->z) - float(v.z)) <= 0.001f)
        return target[std::size_t(k)];
    }
    return std::nullopt;
  });
  if (!copied) {
    if (in.failed()) tellReadFailure(core_, in);
    return false;
  }
  return out.commit();
}

// ---- Vertice2Plane ----

bool ObjCloudTools::pullVerticesToPlane() {
  if (core_.notConfirmed("move all vertexpoint between pullplane.stl and q.txt to pullplane")) return false;
  if (pullsource.empty()) pullsource = toolFile("pullsource.obj");
  // A cancelled box keeps the previous pullsource.
  if (auto a = core_.ui.inputBox("input", "pullsource", pullsource)) pullsource = *a;

  std::vector<PointLine> p, q;
  // p.txt is needed only for the triangle that stands in for a missing
  // pullplane.stl.
  if (const std::string pFile = toolFile("p.txt"); fileExists(pFile) && !readPoints(pFile, p)) return false;
  if (!readPoints(toolFile("q.txt"), q)) return false;
  vect3 corner[3];
  int points = 0;
  for (const PointLine& l : p) {
    if (!l.hasPoint) continue;
    // The first two points fill corner[0] and corner[1]; every later point overwrites corner[2],
    // so the triangle ends on the last point, while points counts all of them.
    corner[std::min(points, 2)] = l.p;
    ++points;
  }
  if (q.empty() || !q.front().hasPoint) {
    core_.memoPrintf("%s holds no reference point on its first line", toolFile("q.txt"));
    return false;
  }
  const vect3 Q = q.front().p;

  struct Plane {
    stlFacet facet;
    vect3 n, c[3];
    float refLevel, planeLevel;
  };
  // Per plane: the unit-free levels n·Q of the reference point and n·c0 of the plane, compared
  // against n·V for each vertex.
  auto makePlane = [&](stlFacet f) {
    setFacetNormal(f);
    Plane pl{f, vect3FromFloats(f.normal), {}, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) pl.c[k] = vect3FromFloats(f.corner[k]);
    pl.refLevel = float(vect3Dot(pl.n, Q));
    pl.planeLevel = float(vect3Dot(pl.n, pl.c[0]));
    return pl;
  };
  const std::string stlName = toolFile("pullplane.stl");
  std::vector<Plane> planes;
  const bool withStl = fileExists(stlName);
  if (withStl) {
    StlReader stl(core_);
    if (!stl.open(stlName)) return false;
    stlFacet f;
    while (stl.next(f)) {
      for (const auto& c : f.corner)
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
          core_.memoPrintf("%s facet %lld: a corner that is not a number: nothing written", stlName,
                           static_cast<long long>(planes.size() + 1));
          return false;
        }
      planes.push_back(makePlane(f));
    }
    if (stl.failed()) return false;
  } else {
    core_.memoPrintf("no file %s: the triangle of %s is the plane", stlName, toolFile("p.txt"));
  }
  core_.logVars("triangcount", int(std::min<std::size_t>(planes.size(), INT32_MAX)));
  // The list is searched newest first.
  std::reverse(planes.begin(), planes.end());
  // An STL holding no facet falls back to the p.txt triangle as well, without the missing-file
  // message.
  if (planes.empty()) {
    if (points < 3) {
      core_.memoPrintf("%s holds %d points, the triangle needs 3: nothing written", toolFile("p.txt"), points);
      return false;
    }
    stlFacet t;
    for (int k = 0; k < 3; ++k) vect3ToFloats(t.corner[k], corner[k]);
    planes.push_back(makePlane(t));
  }

  const std::string output = toolFile("temp3.obj");
  if (sameFile(pullsource, output)) {
    core_.memoPrintf("%s is the output of Vertice2Plane; choose another pullsource", pullsource);
    return false;
  }
  LineReader in;
  if (!openToolLines(core_, in, pullsource)) return false;
  TextOutFile out(core_, output);
  if (!out.open()) return false;
  const bool copied = copyMovingVertices(core_, in, pullsource, out, [&](vect3 V) -> std::optional<vect3> {
    for (const Plane& pl : planes) {
      const float dV = float(vect3Dot(pl.n, V));
      // A vertex is moved only when n·V lies between the plane's level and the reference level:
      // levels 0 and 10 take 4 but skip 12 and -2.
      if ((dV > pl.refLevel) == (dV > pl.planeLevel)) continue;
      // The vertex is slid along the normal by the difference of levels.
      const vect3 proj = V + pl.n * double(pl.planeLevel - dV);
      bool insideAll = true;
      for (int i = 0; i < 3 && insideAll; ++i) {
        const vect3 edge = pl.c[(i + 1) % 3] - pl.c[i];
        // Each edge crossed with the normal points to one side of the triangle; the projection
        // must not lie beyond any edge, and points on an edge count as inside.
        insideAll = vect3Dot(proj - pl.c[i], vect3Normalize(vect3Cross(edge, pl.n))) <= 0.0;
      }
      // The first plane whose triangle holds the projection wins; the rest are not tried.
      if (insideAll) return proj;
    }
    return std::nullopt;
  });
  if (!copied) {
    if (in.failed()) tellReadFailure(core_, in);
    return false;
  }
  if (!out.commit()) return false;
  core_.memoPrintf("saved to temp3.obj");
  return true;
}

// ---- Weld_obj ----

bool ObjCloudTools::weldAskedObj() {
  if (pre_weld_file.empty()) pre_weld_file = toolFile("pre_weld.obj");
  if (outname.empty()) outname = "welded";
  // The abort flag is cleared before asking, so only a cancel in this file dialog stops the weld.
  mesh_.state.clearMeshAbort();
  const std::string chosen = mesh_.askInputFile("pre_weld_file", pre_weld_file);
  if (mesh_.state.meshAbortRequested()) return false;
  pre_weld_file = chosen;
  if (auto a = core_.ui.inputBox("input", "outname", outname)) outname = *a;
  return weldObj(pre_weld_file, outname);
}

bool ObjCloudTools::weldObj(const std::string& input, const std::string& outCore) {
  const std::string folder = parentDir(input);
  const std::string objOut = folder + "/" + outCore + ".obj", mtlOut = folder + "/" + outCore + ".mtl",
                    jpgOut = folder + "/" + outCore + ".jpg";
  // The inputs: the OBJ, its material libraries and its textures.
  std::vector<std::string> inputs{input};
  {
    LineReader scan;
    if (!openToolLines(core_, scan, input)) return false;
    std::string_view line;
    while (scan.next(line))
      if (line.starts_with("mtllib ")) inputs.push_back(folder + "/" + std::string(trimView(line.substr(7))));
  }
  // From here on, every way out must call freeObj to release the loaded model.
  if (!loadModel(input)) return false;
  ObjModel& m = mesh_.state.model;
  for (const objMaterial& mat : m.materials)
    if (mat.hasTexture()) inputs.push_back(mesh_.state.inWorkingFolder(mat.textureFile));
  for (const std::string& in : inputs)
    for (const std::string* o : {&objOut, &mtlOut, &jpgOut})
      if (sameFile(*o, in)) {
        core_.memoPrintf("%s would replace the input %s; choose another outname", *o, in);
        mesh_.reader.freeObj();
        return false;
      }

  // The atlas: textures side by side, the plain colours in a swatch column
  // at its right. The material list runs newest first.
  const int nm = int(m.materials.size());
  std::vector<int> offX(std::size_t(nm), 0), plainK(std::size_t(nm), 0);
  long long widthSum = 0;
  int atlasH = 0, textured = 0, plain = 0;
  // Each textured material gets an x offset equal to the widths packed before it (100 and 50 wide
  // give 0 and 100); each plain one gets a swatch cell number k from 1.
  for (int i = nm - 1; i >= 0; --i) {
    const objMaterial& mat = m.materials[std::size_t(i)];
    offX[std::size_t(i)] = int(widthSum);
    if (mat.hasTexture()) {
      widthSum += mat.texture.width();
      ++textured;
      atlasH = maxInt(atlasH, mat.texture.height());
    } else {
      plainK[std::size_t(i)] = ++plain;
    }
  }
  // Cell k covers rows 20k to 20k + 19, and row block 0 stays unused, so plain cells need 20 *
  // plain + 20 rows.
  const int swatchH = 20 * plain + 20;
  if (plain > 0) {
    // 22 columns are added, of which the swatch paints the rightmost 20.
    widthSum += 22;
    // The swatch is drawn whole: the atlas is at least as tall.
    atlasH = maxInt(atlasH, swatchH);
  }
  core_.logVars("xbase", int(std::min<long long>(widthSum, INT32_MAX)), "ybase", atlasH, "nrbmp", textured);
  if (widthSum > 65535 || atlasH > 65535) {
    core_.memoPrintf("%s: the packed texture would be %lld x %d pixels, too large", input, widthSum, atlasH);
    mesh_.reader.freeObj();
    return false;
  }
  // A model without any material still gets a picture (one white pixel).
  const int W = int(std::max<long long>(widthSum, 1)), H = std::max(atlasH, 1);
  QImage atlas = newBitmap32(W, H);
  if (atlas.isNull()) {
    core_.memoPrintf("%s: no memory for a packed texture of %d x %d pixels", input, W, H);
    mesh_.reader.freeObj();
    return false;
  }
  for (int i = nm - 1; i >= 0; --i) {
    const objMaterial& mat = m.materials[std::size_t(i)];
    if (!mat.hasTexture()) continue;
    const QImage tex = mat.texture.convertToFormat(QImage::Format_RGB32);
    // Rows are copied whole at the material's offset; the offsets and width sum keep every row
    // inside W.
    for (int y = 0; y < tex.height() && y < H; ++y)
      std::memcpy(reinterpret_cast<QRgb*>(atlas.scanLine(y)) + offX[std::size_t(i)], tex.constScanLine(y),
                  std::size_t(tex.width()) * sizeof(QRgb));
  }
  if (plain > 0) {
    for (int i = 0; i < nm; ++i) {
      const int k = plainK[std::size_t(i)];
      if (k == 0) continue;
      const QRgb px = colourToPixel(m.materials[std::size_t(i)].Kd);
      for (int y = 20 * k; y < 20 * k + 20; ++y)
        for (int x = W - 20; x < W; ++x) atlas.setPixel(x, y, px);
    }
  }
  if (!saveJpeg(atlas, jpgOut)) {
    core_.memoPrintf("unable to write to file: %s", jpgOut);
    mesh_.reader.freeObj();
    return false;
  }

  // New texture coordinates per face corner.
  const double Wd = double(W), Hd = double(H);
  // A face without material keeps its coordinates. A plain colour aims its corners at fixed pixels
  // inside its cell. A texture maps u into its column and v into the top rows of the atlas: 100 x
  // 50 at offset 100 in a 250 x 200 atlas sends u 0.5 to 0.6 and v 0 to 0.75.
  auto atlasUv = [&](const objFace& f, int c) -> std::pair<double, double> {
    if (f.material < 0) return {f.uv[c].u, f.uv[c].v};
    const std::size_t mi = std::size_t(f.material);
    const objMaterial& mat = m.materials[mi];
    if (plainK[mi] > 0) {
      // Aimed at the pixels (width - 2 - 16a, 20k + 2 + 16b) of its cell.
      static constexpr int kA[3] = {0, 1, 0}, kB[3] = {0, 0, 1};
      return {(Wd - 2.0 - 16.0 * kA[c]) / Wd, 1.0 - (16.0 * kB[c] + 20.0 * plainK[mi] + 2.0) / Hd};
    }
    if (!mat.hasTexture()) return {f.uv[c].u, f.uv[c].v};
    return {(offX[mi] + mat.texture.width() * double(f.uv[c].u)) / Wd,
            1.0 - ((1.0 - double(f.uv[c].v)) * mat.texture.height()) / Hd};
  };

  TextOutFile obj(core_, objOut);
  if (!obj.open()) {
    mesh_.reader.freeObj();
    return false;
  }
  // One material, one group: every face of the result uses the packed texture.
  obj.put(plat::format("#Nortavo\nmtllib %s.mtl\nusemtl %s\ng groep\n", outCore, outCore));
  WeldTable weld;
  int vtCounter = 1, vCounter = 1;
  struct Corner {
    int v, vt;
  };
  std::vector<std::array<Corner, 3>> corners;
  corners.reserve(m.faces.size());
  // Faces are walked in reverse; each corner writes its vt line, then its v line, on their first
  // use, so the two kinds interleave in the file.
  for (auto it = m.faces.rbegin(); it != m.faces.rend(); ++it) {
    std::array<Corner, 3> fc;
    for (int c = 0; c < 3; ++c) {
      const auto [u, v] = atlasUv(*it, c);
      // %g keeps six significant digits, so positions and coordinates equal to that precision
      // merge into one line.
      fc[std::size_t(c)].vt = weld.index(vtCounter, plat::format("vt %g %g", u, v), obj);
      const vect3 p = it->positions[c];
      fc[std::size_t(c)].v = weld.index(vCounter, plat::format("v %g %g %g", p.x, p.y, p.z), obj);
    }
    corners.push_back(fc);
  }
  core_.logVars("vline[0]", vtCounter, "vline[1]", vCounter);
  for (const auto& fc : corners) {
    // A face whose corners weld into fewer than three distinct vertices is dropped; indices are
    // 1-based from the counters.
    if (fc[0].v == fc[1].v || fc[1].v == fc[2].v || fc[2].v == fc[0].v) continue;
    obj.put(plat::format("f %d/%d %d/%d %d/%d\n", fc[0].v, fc[0].vt, fc[1].v, fc[1].vt, fc[2].v, fc[2].vt));
  }
  mesh_.reader.freeObj();
  if (!obj.commit()) return false;
  // The MTL, written after the OBJ is committed, holds the one material: white diffuse with the
  // packed JPEG as its map.
  TextOutFile mtl(core_, mtlOut);
  if (!mtl.open()) return false;
  mtl.put(plat::format("#nortavo\n\nnewmtl %s\nKa 0.0 0.0 0.0\nKd 1.0 1.0 1.0\nKs 1.0 1.0 1.0\nTf 0.0 0.0 0.0\n"
                       "d 1.0000\nNs 0\nmap_Kd %s.jpg\n\n",
                       outCore, outCore));
  if (!mtl.commit()) return false;
  core_.memoPrintf("done");
  return true;
}

}  // namespace ph
