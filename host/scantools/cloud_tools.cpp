// The point-cloud tools of the mesh-tools window: "matchclouds" lines up a
// moving cloud with a reference one step per use, "nearpoints" leaves out
// the faces near listed points, and splitByDirection groups faces by the
// way they face.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_lines.h"
#include "host/mesh/obj_vertex_lines.h"
#include "host/mesh/parallel_blocks.h"
#include "host/mesh/point_grid.h"
#include "host/mesh/text_out_file.h"
#include "host/scantools/obj_cloud_tools.h"
#include "host/scantools/tool_files.h"
#include "platform/format.h"

namespace ph {

// ---- matchclouds ----

bool ObjCloudTools::matchCloudsStep() {
  // Both clouds are loaded on the first use only, and cloudsLoaded keeps them across later calls,
  // so each later call moves the same moving cloud one step further from where the last call left
  // it.
  if (!cloudsLoaded) {
    if (!referenceCloud.load(core_, toolFile("cloud0.obj"), true) ||
        !movingCloud.load(core_, toolFile("cloud2a.obj"), false))
      return false;
    // Nothing to line up: said, and loaded again at the next use.
    for (const auto& [cloud, name] : {std::pair{&referenceCloud, "cloud0.obj"}, {&movingCloud, "cloud2a.obj"}})
      if (cloud->points.empty()) {
        // cloudsLoaded is still false at this return, so the next use reads both files again.
        core_.memoPrintf("%s holds no \"v\" points: nothing to match", toolFile(name));
        return false;
      }
    cloudsLoaded = true;
  }
  // An abort request ends the matching: the flag is cleared, the moving cloud is saved to
  // cloud3.obj as it stands, and the save's result is the step's result.
  if (mesh_.state.meshAbortRequested()) {
    mesh_.state.clearMeshAbort();
    return movingCloud.save(core_, toolFile("cloud3.obj"));
  }
  // pts refers to the moving cloud's own points, so the two moves made below change movingCloud
  // itself and carry over to the next call.
  std::vector<vect3>& pts = movingCloud.points;
  const std::vector<std::int32_t>& order = movingCloud.zOrder;
  // The reference's grid cells sized by how far a sample of the moving
  // points lies from it, so each search ends within a few cells.
  {
    std::vector<double> gaps;
    // About a thousand points are sampled. For example, 250000 points give a stride of 250, and
    // any count under 2000 gives 1, so every point is sampled.
    const std::size_t stride = std::max<std::size_t>(1, pts.size() / 1000);
    for (std::size_t i = 0; i < pts.size(); i += stride) {
      // A nearest point whose x is at or below -9000 is treated as none found and gives no gap,
      // here and in pairOf.
      const vect3 q = referenceCloud.nearest(pts[i]);
      if (q.x > -9000.0) gaps.push_back(vect3Length(q - pts[i]));
    }
    if (!gaps.empty()) {
      // nth_element puts the median gap at the middle index without sorting everything. For
      // example, gaps 2, 3 and 10 give 3, so the cells are sized for 3.6.
      std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
      referenceCloud.sizeCellsFor(1.2 * gaps[gaps.size() / 2]);
    }
  }
  // The nearest reference points of all moving points, found side by side.
  std::vector<vect3> found(pts.size());
  // searchOrder gives the points in a search order, but each result is stored at the point's own
  // index, so found[i] always belongs to pts[i] whatever that order is. forBlocks splits the index
  // range into blocks.
  auto findAll = [&] {
    const std::vector<std::uint32_t> near = referenceCloud.searchOrder(pts);
    forBlocks(pts.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) found[near[k]] = referenceCloud.nearest(pts[near[k]]);
    });
  };
  // A point forms a pair only when a reference point was found for it and lies closer than 50. d
  // is its distance to that point.
  auto pairOf = [&](std::size_t i, vect3& q, double& d) {
    const vect3 p = pts[i];
    q = found[i];
    if (!(q.x > -9000.0)) return false;
    d = vect3Length(q - p);
    return d < 50.0 && d > -1.0;
  };
  // The first pass measures the mean shift from moving points to their reference points, the
  // summed distance, and the box around the matched reference points, which is taken in float
  // precision.
  double total = 0.0;
  vect3 offset{}, bmin{9999, 9999, 9999}, bmax{-9999, -9999, -9999};
  int n = 0;
  findAll();
  for (std::int32_t i : order) {
    vect3 q;
    double d;
    if (!pairOf(std::size_t(i), q, d)) continue;
    total += d;
    offset = offset + (q - pts[std::size_t(i)]);
    bmin = {std::min(bmin.x, double(float(q.x))), std::min(bmin.y, double(float(q.y))), std::min(bmin.z, double(float(q.z)))};
    bmax = {std::max(bmax.x, double(float(q.x))), std::max(bmax.y, double(float(q.y))), std::max(bmax.z, double(float(q.z)))};
    ++n;
  }
  const vect3 mean = offset * (1.0 / notnul(n));
  core_.memoPrintf("%s=%3.2f %s=%3.2f %s=%3.2f ", "totaldist", total, "totaldist/nrsummed", total / notnul(n), "0.0", 0.0);
  const vect3 centre = (bmin + bmax) * 0.5;
  core_.memoPrintf("\n\n nr %d avg %s", n, vect3Text(mean));
  core_.memoPrintf("center %s", vect3Text(centre));
  // The whole cloud is shifted by the mean before the second search, so the turn is measured on
  // points that are already moved.
  for (vect3& p : pts) p = p + mean;

  // axes[k] and axisIndex[k] go together: for k=0 the turn is about z and the z coordinate is
  // zeroed to give the distance from that axis, for k=1 about y, and for k=2 about x.
  const vect3 axes[3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  const int axisIndex[3] = {2, 1, 0};
  double angleSum[3] = {0, 0, 0};
  int angleCount[3] = {0, 0, 0};
  double total2 = 0.0;
  vect3 offset2{};
  int pairs = 0;
  findAll();
  for (std::int32_t i : order) {
    const vect3 p = pts[std::size_t(i)];
    vect3 q;
    double d;
    if (!pairOf(std::size_t(i), q, d)) continue;
    // a runs from the box centre to the reference point. step is the part of the point's
    // displacement along the turning direction about axis k, and step/radius is a small angle in
    // radians. Points within 50 of the axis are left out, because a small radius would inflate the
    // angle.
    const vect3 a = q - centre;
    for (int k = 0; k < 3; ++k) {
      const vect3 tangent = vect3Normalize(vect3Cross(a, axes[k]));
      const double step = vect3Dot(q - p, tangent);
      vect3 flat = a;
      (axisIndex[k] == 0 ? flat.x : axisIndex[k] == 1 ? flat.y : flat.z) = 0.0;
      const double radius = vect3Length(flat);
      if (radius > 50.0) {
        angleSum[k] += step / radius;
        ++angleCount[k];
      }
    }
    total2 += vect3Length(q - p);
    offset2 = offset2 + (q - p);
    ++pairs;
  }
  // residual is the mean displacement that is left after the shift. It is printed here and it
  // places the turning axes below.
  const vect3 residual = offset2 * (1.0 / notnul(pairs));
  core_.memoPrintf("\n\nnr%d avg%s", pairs, vect3Text(residual));
  core_.memoPrintf("%s=%3.2f %s=%3.2f %s=%3.2f ", "totaldist", total2, "totaldist/nrsummed", total2 / notnul(pairs), "0.0",
                   0.0);
  double angle[3];
  for (int k = 0; k < 3; ++k) {
    // 57.29578 converts the summed radians to degrees, for the log only.
    core_.memoPrintf("%s=%3.2f %s=%3.2f %s=%3.2f ", plat::format("sinsum[%d]", k), angleSum[k] * 57.29578,
                     plat::format("sinsum[%d]/notnul(sincount[%d])", k, k), angleSum[k] * 57.29578 / notnul(angleCount[k]),
                     plat::format("1.0*sincount[%d]", k), double(angleCount[k]));
    // angle[k] is the mean angle in radians about axis k. An axis with no counted pairs
    // contributes a sum of zero.
    angle[k] = angleSum[k] / notnul(angleCount[k]);
  }
  core_.memoPrintf("center %s", vect3Text(centre));
  // Each point is turned by the small-angle step about three axes through the point residual: the
  // turning direction times the distance from the axis times the angle, summed over the three
  // axes.
  for (vect3& p : pts) {
    const vect3 r = p - residual;
    vect3 move{};
    for (int k = 0; k < 3; ++k) {
      vect3 flat = r;
      (axisIndex[k] == 0 ? flat.x : axisIndex[k] == 1 ? flat.y : flat.z) = 0.0;
      move = move + vect3Normalize(vect3Cross(flat, axes[k])) * (vect3Length(flat) * angle[k]);
    }
    p = p + move;
  }
  // The step ends without saving: cloud3.obj is written only on the abort path above.
  return true;
}

// ---- nearpoints ----

bool ObjCloudTools::wipeNearFaces() {
  const std::string modelName = toolFile("nearmodel.obj"), pointsName = toolFile("nearpoints.txt"),
                    output = toolFile("nearwiped.obj");
  std::vector<PointLine> lines;
  // The points come from the list lines that carry one; the model is loaded after them, into
  // mesh_.state.model.
  if (!readPoints(pointsName, lines)) return false;
  if (!loadModel(modelName)) return false;
  // The list is pushed at the front: the last point of the file comes first.
  std::vector<vect3> pts;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->hasPoint) pts.push_back(it->p);
  // A grid over the points, so each face meets only the points near it.
  constexpr double kNear = 0.02;
  // This is the bounding box of all listed points. Faces whose widened box misses it are skipped
  // without any grid lookup.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const vect3& p : pts) {
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
  const ObjModel& m = mesh_.state.model;
  double meanEdge = 0.0;
  // Each face's first edge stands for its size. With no faces the mean is 1.
  for (const objFace& f : m.faces) meanEdge += vect3Length(f.positions[1] - f.positions[0]);
  meanEdge = m.faces.empty() ? 1.0 : meanEdge / double(m.faces.size());
  // The cell is at least the mean edge and 4*kNear, and at least 1/1024 of the points' largest
  // extent, so no axis gets more than about 1024 cells. For example, points spread over 2000 units
  // with 0.5 edges give s = max(0.5, 0.08, 1.95) = 1.95.
  double s = std::max(meanEdge, 4.0 * kNear);
  const double largest = pts.empty() ? 1.0 : std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-9});
  s = std::max(s, largest / 1024.0);
  UniformPointGrid grid;
  grid.shape(lo, hi, s, pts.size());
  grid.fill(pts.size(), [&](std::size_t i) { return std::array<double, 3>{pts[i].x, pts[i].y, pts[i].z}; });
  std::vector<char> marked(m.faces.size(), 0);
  long long hits = 0;
  std::vector<std::uint32_t> near;
  // Faces in list order: newest first.
  for (std::size_t fi = m.faces.size(); fi-- > 0;) {
    const objFace& f = m.faces[fi];
    if (pts.empty()) break;
    // The face's box is widened by kNear on every side, so a point within kNear of any part of the
    // face lies inside it.
    double flo[3], fhi[3];
    for (int a = 0; a < 3; ++a) {
      flo[a] = 1e300;
      fhi[a] = -1e300;
      for (const vect3& c : f.positions) {
        const double v = a == 0 ? c.x : a == 1 ? c.y : c.z;
        flo[a] = std::min(flo[a], v - kNear);
        fhi[a] = std::max(fhi[a], v + kNear);
      }
    }
    bool outside = false;
    for (int a = 0; a < 3; ++a) outside = outside || fhi[a] < lo[a] || flo[a] > hi[a];
    if (outside) continue;
    near.clear();
    const std::vector<std::uint32_t>& members = grid.members();
    // The candidates are all points in the cells that the widened box covers. Each cell's members
    // lie between first(c) and last(c) in members().
    for (int k = grid.cellOf(flo[2], 2); k <= grid.cellOf(fhi[2], 2); ++k)
      for (int j = grid.cellOf(flo[1], 1); j <= grid.cellOf(fhi[1], 1); ++j)
        for (int i = grid.cellOf(flo[0], 0); i <= grid.cellOf(fhi[0], 0); ++i) {
          const std::size_t c = grid.cellIndex(i, j, k);
          near.insert(near.end(), members.begin() + grid.first(c), members.begin() + grid.last(c));
        }
    // Tried in list order, as the log tells them.
    std::sort(near.begin(), near.end());
    for (std::uint32_t pi : near) {
      const vect3 P = pts[pi];
      const vect3 c = closestPointOnTriangle(f.positions[0], f.positions[1], f.positions[2], P);
      // The distance is compared in single precision. hits counts every point-face pair within
      // kNear, so one point can mark several faces, and one face can add several hits.
      if (float(vect3Length(P - c)) < float(kNear)) {
        ++hits;
        marked[fi] = 1;
      }
    }
  }
  const long long wiped = std::count(marked.begin(), marked.end(), char(1));
  core_.memoPrintf("wiped %lld of %lld faces (%lld hits of a listed point)", wiped, static_cast<long long>(m.faces.size()),
                   hits);
  // A model without texture coordinates keeps its faces' own vertex
  // numbers: the "f" lines in file order, polygons fanned as the reader
  // fans them.
  const bool withVt = m.nextTexCoord > 1;
  std::vector<std::array<long long, 3>> corners;
  LineReader in;
  // The model file is read again as text. Every line other than "f" is copied to the output as it
  // stands.
  if (!openToolLines(core_, in, modelName)) {
    mesh_.reader.freeObj();
    return false;
  }
  TextOutFile out(core_, output);
  if (!out.open()) {
    mesh_.reader.freeObj();
    return false;
  }
  std::string_view line;
  long long vertices = 0;
  while (in.next(line)) {
    // vertices counts the "v" lines seen so far, so a relative number resolves against them. For
    // example, -1 after 10 vertices gives 10.
    if (isVertexLine(line)) ++vertices;
    if (!line.starts_with("f ")) {
      out.putLine(line);
      continue;
    }
    // With texture coordinates, the "f" lines are dropped here, and the faces are written below
    // from the model's own data.
    if (withVt) continue;
    std::string_view rest = line.substr(2);
    std::vector<long long> poly;
    for (std::string_view word = cutWordView(rest); !word.empty(); word = cutWordView(rest)) {
      long long v = 0;
      const std::string_view number = word.substr(0, word.find('/'));
      std::from_chars(number.data(), number.data() + number.size(), v);
      poly.push_back(v < 0 ? vertices + 1 + v : v);  // relative numbers count back
    }
    // Fanning from the first corner: the polygon 1 2 3 4 gives (1,2,3) and (1,3,4), one triangle
    // per model face.
    for (std::size_t k = 1; k + 1 < poly.size(); ++k) corners.push_back({poly[0], poly[k], poly[k + 1]});
  }
  if (in.failed()) {
    // A copy cut short must not replace the output.
    tellReadFailure(core_, in);
    mesh_.reader.freeObj();
    return false;
  }
  // corners[fi] must line up with m.faces[fi]. A count mismatch would pair wrong vertices with the
  // marks, so nothing is written.
  if (!withVt && corners.size() != m.faces.size()) {
    core_.memoPrintf("%s: its \"f\" lines give %lld triangles, the model %lld: %s not written", modelName,
                     static_cast<long long>(corners.size()), static_cast<long long>(m.faces.size()), output);
    mesh_.reader.freeObj();
    return false;
  }
  // The kept faces follow all the copied lines, last face first. marked faces are left out.
  for (std::size_t fi = m.faces.size(); fi-- > 0;) {
    if (marked[fi]) continue;
    const objFace& f = m.faces[fi];
    if (withVt)
      out.put(plat::format("f %d/%d/%d %d/%d/%d %d/%d/%d\n", f.vt[0], f.vt[0], f.vt[0], f.vt[1], f.vt[1], f.vt[1],
                           f.vt[2], f.vt[2], f.vt[2]));
    else
      out.put(plat::format("f %lld %lld %lld\n", corners[fi][0], corners[fi][1], corners[fi][2]));
  }
  mesh_.reader.freeObj();
  // The model is freed before the commit, and the commit's result is the tool's result.
  return out.commit();
}

// ---- splitdirections ----

bool ObjCloudTools::splitByDirection() {
  const std::string modelName = toolFile("splitmodel.obj"), output = toolFile("cubed.obj");
  if (!loadModel(modelName)) return false;
  const ObjModel& m = mesh_.state.model;
  // Each "f" line stands for the first of the triangles it was split into.
  std::vector<std::string> lines;
  std::vector<int> groupOf;
  {
    LineReader in;
    if (!openToolLines(core_, in, modelName)) {
      mesh_.reader.freeObj();
      return false;
    }
    std::size_t face = 0;
    std::string_view line;
    while (in.next(line)) {
      lines.emplace_back(line);
      if (!line.starts_with("f ")) {
        groupOf.push_back(-1);
        continue;
      }
      std::string_view rest = line.substr(2);
      int corners = 0;
      while (!cutWordView(rest).empty()) ++corners;
      // idx is the running triangle count, held at the last face, so extra "f" lines reuse the
      // last triangle's direction.
      const std::size_t idx = m.faces.empty() ? 0 : std::min(face, m.faces.size() - 1);
      // A polygon of n corners was split into n-2 triangles. For example, a quad advances by 2. A
      // line with fewer than three corners still advances by 1.
      face += std::size_t(std::max(corners - 2, 1));
      int group = -1;
      if (!m.faces.empty()) {
        const objFace& f = m.faces[idx];
        // The group is the axis of the normal's largest component, plus 3 when that component is
        // not positive: 0 to 2 for +x, +y, +z and 3 to 5 for -x, -y, -z. For example, (0.1, -0.9,
        // 0.3) gives axis 1, negative, so group 4.
        const vect3 n = vect3Normalize(vect3Cross(f.positions[0] - f.positions[1], f.positions[0] - f.positions[2]));
        const double c[3] = {n.x, n.y, n.z};
        int axis = 0;
        for (int a = 1; a < 3; ++a)
          if (std::fabs(c[a]) > std::fabs(c[axis])) axis = a;
        group = c[axis] > 0.0 ? axis : axis + 3;
      }
      // Non-face lines get -1. With an empty model, every "f" line also gets -1 and is written
      // among them.
      groupOf.push_back(group);
    }
    if (in.failed()) {
      tellReadFailure(core_, in);
      mesh_.reader.freeObj();
      return false;
    }
  }
  // The output is built only from the stored lines, so the model is freed before writing starts.
  mesh_.reader.freeObj();
  TextOutFile out(core_, output);
  if (!out.open()) return false;
  // All lines that are not faces come first, in file order, then each of the six groups follows
  // under its own "g cubeN" line.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (groupOf[i] < 0) out.putLine(lines[i]);
  for (int g = 0; g < 6; ++g) {
    out.putLine(plat::format("g cube%d", g));
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (groupOf[i] == g) out.putLine(lines[i]);
  }
  if (!out.commit()) return false;
  core_.memoPrintf("done");
  return true;
}

}  // namespace ph
