/*
 * Splits an OBJ model's faces into those seen from outside and those hidden inside, with the
 * model's STL as the geometry. markSeenFacets turns the facet list in 45° steps and, in each view,
 * marks the facet that a grid ray crosses first. splitVisibleFaces checks the raster and names,
 * bounds the ray count and matches the OBJ's triangles against the STL's facets. It then runs the
 * marking and reads the OBJ twice more: once for the seen faces, once for the rest.
 */
#include "host/mesh/void_split.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/core/settings_files.h"
#include "host/mesh/stl_stream.h"
#include "platform/atomic_file.h"
#include "platform/line_reader.h"
#include "platform/regular_file.h"

namespace ph {

namespace {

// One 45° step about z (a = 0: x and y turn) or about x (a = 2: z and y).
void turnStep(FacetList& model, int a) {
  // c and s both equal cos 45° ≈ 0.7071, so v[a] and v[1] turn by +45°: a point at (1, 0) in those
  // two coordinates goes to about (0.707, 0.707), and the third coordinate is left as it is.
  const float c = float(std::cos(std::numbers::pi / 4.0)), s = float(std::sin(std::numbers::pi / 4.0));
  auto turn = [&](FloatTriple& v) {
    const float oa = v[std::size_t(a)], oy = v[1];
    v[std::size_t(a)] = c * oa - s * oy;
    v[1] = c * oy + s * oa;
  };
  for (stlFacet& f : model.facets) {
    for (auto& corner : f.corner) turn(corner);
    turn(f.normal);
  }
  // The bounds are recomputed because the next view lays its grid over the turned box.
  model.computeBounds();
}

// The blank-separated words after "f" on a face line.
int faceCorners(const std::string& line) {
  int words = 0;
  bool inWord = false;
  // Counting starts after the "f", so "f 1/1 2/2 3/3 4/4" gives 4; a run of blanks of any length,
  // or trailing blanks or a CR, adds no word.
  for (std::size_t i = 1; i < line.size(); ++i) {
    const bool blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

bool isFaceLine(const std::string& line) { return line.size() >= 2 && line[0] == 'f' && (line[1] == ' ' || line[1] == '\t'); }

// The OBJ read line by line; a name that cannot be read is told.
bool openObj(HostCore& core, plat::LineReader& obj, const std::string& path, const std::string& objIn) {
  if (obj.open(nativePath(path), objIn)) return true;
  // A folder, FIFO or device is told with the reason.
  if (obj.why() == plat::kNotRegularFile) core.memoPrintf("cannot read from file: %s (%s)", objIn, obj.why());
  else core.memoPrintf("cannot read from file: %s", objIn);
  return false;
}

}  // namespace

bool markSeenFacets(HostCore& core, FacetList& model, double voxel, std::vector<std::uint8_t>& seen, bool plain,
                    const bool* abort) {
  seen.assign(model.facets.size(), 0);
  for (int v = 0; v < 16; ++v) {
    core.memoPrintf("rotate %d", v);
    // Views 0–7 turn about z and 8–15 about x, each turn made before that view's rays, so view 0
    // is already 45° off; eight steps make a full turn about each axis.
    turnStep(model, v < 8 ? 0 : 2);
    const GridShape shape = gridShapeOf(model.lo, model.hi, voxel);
    const RayGrid grid{model.lo, voxel, int(shape.n[0]), int(shape.n[2])};
    auto visit = [&](int, int, const std::vector<RayCrossing>& crossings) {
      if (!crossings.empty()) seen[crossings.front().facet] = 1;
    };
    if (plain) {
      marchRaysPlain(model.facets, grid, visit);
    } else {
      // Progress and the abort check come once per view, before its rays; the plain walk has
      // neither and runs all 16 views.
      core.ui.showProgress(v * 100 / 16);
      core.ui.processEvents();
      if (abort && *abort) return false;
      if (!marchRays(model.facets, grid, visit)) return false;
    }
  }
  core.ui.showProgress(0);
  return true;
}

std::string voidSplitOutputName(const std::string& objIn) {
  return folderWithSeparator(objIn) + fileCore(objIn) + "_voids.obj";
}

std::optional<VoidSplitResult> splitVisibleFaces(HostCore& core, const std::string& stl, const std::string& objIn,
                                                 const std::string& objOut, int microns, bool plain,
                                                 const bool* abort) {
  if (microns <= 0) {
    core.memoPrintf("rasterMicrons %d: it must be above 0; nothing split", microns);
    return std::nullopt;
  }
  const std::string in = expandCurrentDir(objIn), out = expandCurrentDir(objOut);
  if (namesSameFile(in, out)) {
    core.memoPrintf("%s would replace the model itself; nothing split", objOut);
    return std::nullopt;
  }
  const double voxel = microns * 0.001;
  FacetList model;
  if (!readStlFacets(core, stl, model)) {
    core.memoPrintf("%s not split", objIn);
    return std::nullopt;
  }
  // The rays of all views, counted before the work starts: no view's box
  // is wider than the model's diagonal.
  const double dx = model.hi[0] - model.lo[0], dy = model.hi[1] - model.lo[1], dz = model.hi[2] - model.lo[2];
  // Example: a 100 mm diagonal at 50 µm gives across = 2002 and rays = 16 × 2002² ≈ 64.1 million,
  // under the limit; at 30 µm it is about 178 million and is refused. The negated test refuses a
  // NaN estimate as well.
  const double across = std::sqrt(dx * dx + dy * dy + dz * dz) / voxel + 2.0;
  const double rays = 16.0 * across * across;
  if (!(rays <= double(kMaxVoidSplitRays))) {
    core.memoPrintf("rasterMicrons %d: a model of %g mm would take %.0f rays, more than the %lld rays a void split "
                    "may take; nothing split",
                    microns, std::sqrt(dx * dx + dy * dy + dz * dz), rays, static_cast<long long>(kMaxVoidSplitRays));
    return std::nullopt;
  }
  // The OBJ's faces must stand for exactly the STL's facets.
  std::int64_t needed = 0;
  {
    plat::LineReader obj;
    if (!openObj(core, obj, in, objIn)) return std::nullopt;
    std::string line;
    while (obj.next(line) == plat::LineReader::Result::Line)
      if (isFaceLine(line)) needed += std::max(faceCorners(line) - 2, 0);
    if (obj.failed()) {
      core.memoPrintf("%s; nothing split", obj.message());
      return std::nullopt;
    }
  }
  if (needed != std::int64_t(model.facets.size())) {
    core.memoPrintf("%s: its faces make %lld triangles, %s holds %llu facets; nothing split", objIn,
                    static_cast<long long>(needed), stl, static_cast<unsigned long long>(model.facets.size()));
    return std::nullopt;
  }
  std::vector<std::uint8_t> seen;
  if (!markSeenFacets(core, model, voxel, seen, plain, abort)) {
    core.memoPrintf("void split stopped: nothing written");
    return std::nullopt;
  }
  VoidSplitResult result;
  result.facets = model.facets.size();
  for (auto s : seen) result.seenFacets += s;
  model.facets = {};

  // The faces in file order are the facets newest first: face line t's
  // facets are the STL's last ones.
  std::string text;
  std::error_code sizeError;
  const auto inSize = std::filesystem::file_size(nativePath(in), sizeError);
  if (!sizeError) text.reserve(std::size_t(inSize) + 16);
  // Pass 0 copies every non-face line and the seen faces, and pass 1 copies only the inside faces,
  // so each group keeps the file's line order.
  for (int pass = 0; pass < 2; ++pass) {
    plat::LineReader obj;
    if (!openObj(core, obj, in, objIn)) return std::nullopt;
    // facet counts down from the end: with 10 facets, a first face line of four corners takes
    // seen[9] and seen[8], and a triangle line after it takes seen[7].
    std::size_t facet = seen.size();
    std::string line;
    while (obj.next(line) == plat::LineReader::Result::Line) {
      if (!isFaceLine(line)) {
        if (pass == 0) {
          text += line;
          text += '\n';
        }
        continue;
      }
      const int facets = std::max(faceCorners(line) - 2, 0);
      bool isSeen = false;
      // The decrement comes before the ||, so it runs for every triangle even once isSeen is true;
      // otherwise the index would fall out of step with the facets. A face counts as seen when any
      // of its triangles is.
      for (int t = 0; t < facets; ++t) isSeen = seen[--facet] != 0 || isSeen;
      if (isSeen == (pass == 0)) {
        text += line;
        text += '\n';
        ++(isSeen ? result.seenFaces : result.insideFaces);
      }
    }
    if (obj.failed()) {
      core.memoPrintf("%s; nothing split", obj.message());
      return std::nullopt;
    }
    if (pass == 0) text += "g inside\n";
  }
  if (std::string why; !plat::writeFileAtomically(nativePath(out), text, why)) {
    core.memoPrintf("unable to write to file: %s", objOut);
    return std::nullopt;
  }
  core.memoPrintf("shell saved");
  return result;
}

}  // namespace ph
