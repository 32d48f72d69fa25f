/*
 * Builds an index of a reduced mesh's vertices, gives each vertex of a coloured source OBJ its
 * nearest reduced vertex, and writes the reduced OBJ again with each vertex carrying the mean
 * colour of the source vertices matched to it, plus a histogram of match distances.
 * ReducedPointIndex::build must run before any lookup; it stores coordinates in z order, 256 entry
 * points into that order and a uniform grid over the distinct positions. transferColours reads the
 * reduced file, builds the index, reads the source, matches in parallel blocks, sums colours per
 * rank, then reads the reduced file a second time to write the output. ObjReduce runs the outside
 * simplifier as a child process, polls it from a timer, and starts the transfer once the child has
 * ended with status 0 and its output exists; with an uncolored input given, it skips the
 * simplifier.
 */
#include "host/mesh/obj_reduce.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "host/core/files.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/stopwatch.h"
#include "host/core/texts.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_lines.h"
#include "host/mesh/obj_vertex_lines.h"
#include "host/mesh/parallel_blocks.h"
#include "host/mesh/stl_stream.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ph {

namespace {

// Slab half-widths tried in turn; once a slab holds any point, larger ones are not tried, even if
// a nearer point lies just outside it.
constexpr float kRadii[] = {10.0f, 20.0f, 40.0f, 80.0f};
// Bins of 0.1 in distance: a match at 2.37 goes to bin 23, and anything from 999.9 on goes to the
// last bin.
constexpr int kHistogramBins = 10000;
// The counter passed in is kept across runs, so only the first 999 fallbacks of the whole program
// run are reported.
constexpr int kFallbackReports = 1000;

// Relative slack for pruning grid cells: a cell is skipped only when even
// its nearest corner is clearly farther than the best point found, so the
// rounding of the single-precision distance never loses an equal one.
constexpr double kPruneSlack = 1e-5;

}  // namespace

// ---- the index ----

void ReducedPointIndex::build(const std::vector<Point3f>& points) {
  const std::size_t n = points.size();
  std::vector<std::int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // z, y, x ascending, then the later point in the file first.
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const Point3f &p = points[std::size_t(a)], &q = points[std::size_t(b)];
    if (p[2] != q[2]) return p[2] < q[2];
    if (p[1] != q[1]) return p[1] < q[1];
    if (p[0] != q[0]) return p[0] < q[0];
    // Equal positions put the larger file index first, so the later point in the file gets the
    // lower rank.
    return a > b;
  });
  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    const Point3f& p = points[std::size_t(order[r])];
    x_[r] = p[0];
    y_[r] = p[1];
    z_[r] = p[2];
  }
  // The smallest x wins; on equal x the larger file index wins. With no points fallback_ stays -1.
  fallback_ = -1;
  for (std::size_t r = 0; r < n; ++r) {
    const int f = fallback_;
    if (f < 0 || x_[r] < x_[std::size_t(f)] ||
        (x_[r] == x_[std::size_t(f)] && order[r] > order[std::size_t(f)]))
      fallback_ = int(r);
  }
  // On an empty set the buckets, z range and grid are left untouched; nearest still returns -1
  // because slabHoldsAny finds nothing in an empty z_.
  if (n == 0) return;

  // The z entry points: bucket k is the first point at or above
  // minZ + k * (maxZ - minZ) / 256.
  minZ_ = z_.front();
  maxZ_ = z_.back();
  const float step = (maxZ_ - minZ_) * (1.0f / 256.0f);
  std::size_t r = 0;
  int k = 0;
  // The rank r advances until it reaches bucket k's threshold, and k then advances without moving
  // r, so several buckets can share one rank. Example: minZ 0, maxZ 256 (step 1), z = {0, 0.5, 3}:
  // bucket 0 = 0, buckets 1 to 3 = 2, and the loop ends at bucket 4 with r past the end.
  while (k < 256 && r < n) {
    if (z_[r] >= minZ_ + float(k) * step) zBucket_[std::size_t(k++)] = int(r);
    else ++r;
  }
  // Buckets whose threshold lies above the last point copy the previous entry; the slab walk steps
  // from there to the first point at or above lo.
  for (; k < 256; ++k) zBucket_[std::size_t(k)] = k > 0 ? zBucket_[std::size_t(k - 1)] : 0;

  // The grid: cells about 1.5 times the mean spacing of points on a surface
  // of the bounding box's size, at most a few cells per point.
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& c = a == 0 ? x_ : a == 1 ? y_ : z_;
    const auto [mn, mx] = std::minmax_element(c.begin(), c.end());
    lo[a] = *mn;
    hi[a] = *mx;
  }
  const double largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // The size from surface spacing is kept from falling below 1/4096 of the longest side of the
  // bounding box.
  grid_.shape(lo, hi, std::max(UniformPointGrid::surfaceCell(lo, hi, n), largest / 4096.0), n);
  // Of points at one position (neighbours in z order) only the first can
  // win, so only it is listed: a pile of equal points costs one visit.
  auto repeats = [&](std::size_t i) { return i > 0 && x_[i] == x_[i - 1] && y_[i] == y_[i - 1] && z_[i] == z_[i - 1]; };
  listed_.clear();
  for (std::size_t i = 0; i < n; ++i)
    if (!repeats(i)) listed_.push_back(std::int32_t(i));
  // Listed in ascending rank, so each cell holds its points in z order.
  grid_.fill(listed_.size(), [&](std::size_t m) { return position(listed_[m]); });
}

bool ReducedPointIndex::slabHoldsAny(float lo, float hi) const {
  // z_ is sorted, so a binary search for the first z at or above lo, compared with hi, tells
  // whether the slab is empty.
  const auto it = std::lower_bound(z_.begin(), z_.end(), lo);
  return it != z_.end() && *it <= hi;
}

int ReducedPointIndex::slabWalk(const Point3f& p, float lo, float hi) const {
  const std::size_t n = z_.size();
  if (n == 0) return -1;
  int k = 0;
  const float range = maxZ_ - minZ_;
  if (range > 0.0f) {
    // Example: minZ 0, maxZ 512 and lo 100 give 100 * 256 / 512 = 50, bucket 50. A lo outside the
    // range clamps to bucket 0 or 255; with all z equal the range is 0 and bucket 0 is used.
    const double f = std::trunc(double((lo - minZ_) * 256.0f / range));
    k = f < 0.0 ? 0 : f > 255.0 ? 255 : int(f);
  }
  std::size_t r = std::size_t(zBucket_[std::size_t(k)]);
  // The entry point's threshold may round past lo: step back to the first
  // point at or above lo.
  while (r > 0 && z_[r - 1] >= lo) --r;
  while (r < n && z_[r] < lo) ++r;
  int best = -1;
  float bestD = 999999.9f;
  for (; r < n && z_[r] <= hi; ++r) {
    const float d = distance2(p, x_[r], y_[r], z_[r]);
    // The strict < keeps the earlier rank on an equal distance; together with the z order of the
    // walk this is the tie rule slabGrid applies explicitly.
    if (best < 0 || d < bestD) {
      best = int(r);
      bestD = d;
    }
  }
  return best;
}

int ReducedPointIndex::slabGrid(const Point3f& p, float lo, float hi) const {
  const UniformPointGrid& g = grid_;
  const int ci = g.cellOf(p[0], 0), cj = g.cellOf(p[1], 1), ck = g.cellOf(p[2], 2);
  // Only the z layers of the slab are searched, since points outside [lo, hi] are skipped anyway.
  const int klo = g.cellOf(lo, 2), khi = g.cellOf(hi, 2);
  const int maxD = std::max({g.dim(0), g.dim(1), g.dim(2)});
  int best = -1;
  float bestD = 0.0f;
  const double s = g.cellSize();
  auto visitCell = [&](int i, int j, int k) {
    // The distance from p to the cell's box, as a lower bound.
    double gap2 = 0.0;
    const int idx[3] = {i, j, k};
    for (int a = 0; a < 3; ++a) {
      const double b0 = g.cellLow(idx[a], a), b1 = b0 + s;
      const double v = p[std::size_t(a)];
      const double g = v < b0 ? b0 - v : v > b1 ? v - b1 : 0.0;
      gap2 += g * g;
    }
    if (best >= 0 && gap2 > double(bestD) * (1.0 + kPruneSlack)) return;
    const std::size_t c = g.cellIndex(i, j, k);
    for (std::uint32_t e = g.first(c); e < g.last(c); ++e) {
      const std::size_t r = std::size_t(listed_[g.members()[e]]);
      const float z = z_[r];
      if (z < lo || z > hi) continue;
      const float d = distance2(p, x_[r], y_[r], z);
      // Ties go to the lower rank, so the result does not depend on the order in which cells are
      // visited and agrees with slabWalk.
      if (best < 0 || d < bestD || (d == bestD && int(r) < best)) {
        best = int(r);
        bestD = d;
      }
    }
  };
  // Rings of cells at Chebyshev distance d around p's cell, growing outward; maxD rings cover the
  // whole grid.
  for (int d = 0; d <= maxD; ++d) {
    if (best >= 0) {
      // p can lie anywhere in its own cell, so a cell on ring d is at least (d - 1) cell sizes
      // away. Example: cell size 2 and d = 3 give bound 4, so the search stops once the best
      // squared distance is below 16 / (1 + slack).
      const double bound = double(std::max(d - 1, 0)) * s;
      if (bound * bound > double(bestD) * (1.0 + kPruneSlack)) break;
    }
    const int k0 = std::max(ck - d, klo), k1 = std::min(ck + d, khi);
    const int j0 = std::max(cj - d, 0), j1 = std::min(cj + d, g.dim(1) - 1);
    const int i0 = std::max(ci - d, 0), i1 = std::min(ci + d, g.dim(0) - 1);
    for (int k = k0; k <= k1; ++k) {
      // Only the shell of the ring is visited: whole rows on its z and y faces, otherwise just the
      // two x ends.
      const bool kFace = std::abs(k - ck) == d;
      for (int j = j0; j <= j1; ++j) {
        if (kFace || std::abs(j - cj) == d) {
          for (int i = i0; i <= i1; ++i) visitCell(i, j, k);
        } else {
          if (ci - d >= 0) visitCell(ci - d, j, k);
          if (d > 0 && ci + d < g.dim(0)) visitCell(ci + d, j, k);
        }
      }
    }
  }
  return best;
}

int ReducedPointIndex::nearest(const Point3f& p) const {
  for (float r : kRadii) {
    const float lo = p[2] - r, hi = p[2] + r;
    // slabHoldsAny guarantees a point with z in [lo, hi], and slabGrid searches every cell of
    // those layers unless pruned, so the result here is a rank and not -1.
    if (slabHoldsAny(lo, hi)) return slabGrid(p, lo, hi);
  }
  return -1;
}

int ReducedPointIndex::nearestReference(const Point3f& p) const {
  for (float r : kRadii) {
    // An empty slab makes slabWalk return -1, and the next radius is tried.
    const int found = slabWalk(p, p[2] - r, p[2] + r);
    if (found >= 0) return found;
  }
  return -1;
}

// ---- the colour transfer ----

namespace {

// The "v " lines of a file: positions, and with colours also the three
// numbers after them.
bool readVertices(HostCore& core, const std::string& name, bool colours, std::vector<Point3f>& pos,
                  std::vector<Point3f>* col) {
  LineReader in;
  if (!in.open(name)) {
    core.memoPrintf("cannot read from file: %s", name);
    return false;
  }
  // A vertex line with colours takes some 50 bytes: room for most files
  // without regrowing.
  const long long size = fileSizeOf(name);
  if (size > 0) {
    // Example: a 48 MB file reserves room for a million vertices.
    pos.reserve(std::size_t(size / 48));
    if (col) col->reserve(std::size_t(size / 48));
  }
  std::string_view line;
  while (in.next(line)) {
    if (!isVertexLine(line)) continue;
    std::string_view rest = trimView(line.substr(2)), bad;
    Point3f p{}, c{};
    const bool ok = readVertexNumbers(rest, p.data(), 3, bad);
    // A colour number that is missing or not a number counts as 0: the
    // vertex still has its place, and one bad colour costs little.
    for (float& channel : c)
      if (colours && !parseFloatWord(cutWordView(rest), channel)) channel = 0.0f;
    // A malformed position stops the whole read, naming file and line; a bad colour does not.
    if (!ok) {
      core.memoPrintf("%s line %lld: %s", name, in.lineNumber(), vertexNumberFault(bad));
      return false;
    }
    pos.push_back(p);
    if (col) col->push_back(c);
  }
  if (in.failed()) {
    core.memoPrintf("%s line %lld: %s", name, in.lineNumber(), in.failure());
    return false;
  }
  return true;
}

}  // namespace

bool transferColours(HostCore& core, const ColourTransferFiles& files, int& fallbacks) {
  stopwatchStart();
  core.memoPrintf("matching colors....");
  for (const std::string* input : {&files.source, &files.reduced}) {
    // The reduced file is read again while the output is written, so writing onto either input
    // would spoil the data being read.
    if (sameFile(files.output, *input)) {
      core.memoPrintf("%s is an input of the colour transfer; choose another output name", files.output);
      return false;
    }
  }
  std::vector<Point3f> reduced;
  if (!readVertices(core, files.reduced, false, reduced, nullptr)) return false;
  core.logVars("nrpoint", int(std::min<std::size_t>(reduced.size(), INT32_MAX)));
  if (reduced.empty()) {
    core.memoPrintf("%s holds no vertices", files.reduced);
    return false;
  }
  ReducedPointIndex index;
  index.build(reduced);

  std::vector<Point3f> source, colour;
  if (!readVertices(core, files.source, true, source, &colour)) return false;
  // Each block writes only its own slice of match, and the index is only read, so the blocks need
  // no locking.
  std::vector<std::int32_t> match(source.size());
  forBlocks(source.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) match[i] = index.nearest(source[i]);
  });

  const std::size_t n = index.size();
  // Sums and counts are kept per rank (z order), not per line of the file.
  std::vector<Point3f> sum(n, Point3f{0, 0, 0});
  std::vector<int> count(n, 0);
  std::vector<int> histogram(kHistogramBins, 0);
  for (std::size_t i = 0; i < source.size(); ++i) {
    int r = match[i];
    const Point3f& p = source[i];
    if (r < 0) {
      r = index.fallback();
      // fallbacks adds to the caller's counter without being reset here.
      ++fallbacks;
      if (fallbacks < kFallbackReports)
        core.memoPrintf("%d %2.2f,%2.2f,%2.2f", fallbacks, double(p[0]), double(p[1]), double(p[2]));
    }
    const Point3f q = index.position(r);
    for (int c = 0; c < 3; ++c) sum[std::size_t(r)][std::size_t(c)] += colour[i][std::size_t(c)];
    ++count[std::size_t(r)];
    const double d = std::sqrt(double(ReducedPointIndex::distance2(p, q[0], q[1], q[2])));
    const double bin = std::trunc(10.0 * d);
    ++histogram[std::size_t(bin >= kHistogramBins - 1 ? kHistogramBins - 1 : bin < 0.0 ? 0 : int(bin))];
  }
  core.logVars("nrpoint", int(std::min<std::size_t>(source.size(), INT32_MAX)), "0", 0, "5", 5);

  // The reduced file again, each vertex line with its mean colour.
  LineReader in;
  if (!in.open(files.reduced)) {
    core.memoPrintf("cannot read from file: %s", files.reduced);
    return false;
  }
  TextOutFile out(core, files.output);
  if (!out.open()) return false;
  std::string_view line;
  std::string text;
  // Every line is copied; vertex lines are matched again by position, so equal positions in the
  // reduced file all land on the one listed rank and get the same colour.
  while (in.next(line)) {
    out.put(line);
    if (isVertexLine(line)) {
      std::string_view rest = trimView(line.substr(2)), bad;
      Point3f p{};
      if (!readVertexNumbers(rest, p.data(), 3, bad)) {
        core.memoPrintf("%s line %lld: %s", files.reduced, in.lineNumber(), vertexNumberFault(bad));
        return false;
      }
      const int r = index.nearest(p);
      const std::size_t k = std::size_t(r < 0 ? index.fallback() : r);
      // A rank no source vertex matched has zero sums and count 0; the divisor goes through
      // notnul.
      const float div = float(notnul(count[k]));
      out.put(plat::format(" %3.7f %3.7f %3.7f", double(sum[k][0] / div), double(sum[k][1] / div),
                           double(sum[k][2] / div)));
    }
    out.put("\n");
  }
  if (in.failed()) {
    core.memoPrintf("%s line %lld: %s", files.reduced, in.lineNumber(), in.failure());
    return false;
  }
  if (!out.commit()) return false;

  TextOutFile gfk(core, files.histogram);
  // The histogram is optional: a failure to open or commit it does not fail the transfer.
  if (gfk.open()) {
    gfk.put("\n");
    for (int i = 0; i < kHistogramBins; ++i) gfk.put(plat::format("%3.2f %d\n", i * 0.1, histogram[std::size_t(i)]));
    gfk.commit();
  }
  core.memoPrintf("ready in %9.3f sec", stopwatchMicros() * 1e-6);
  return true;
}

// ---- the menu ----

ObjReduce::ObjReduce(MeshTools& tools) : simplifierProgram(plat::siblingProgram("simpcmd")), tools_(tools) {
  timer_ = tools.core.clock.createTimer("Waitreduce");
  // The timer polls checkSimplifier while the child runs; startObjReduction starts it, and
  // stopWaiting or checkSimplifier stop it.
  timer_->setHandler([this] { checkSimplifier(); });
}

ObjReduce::~ObjReduce() = default;

void ObjReduce::attachMenus(Controls& controls) {
  controls.bindClick("objreduce1", [this] { startObjReduction(); });
}

std::string ObjReduce::simplifierOutput() const { return tools_.workFolder() + "/uncolored.obj"; }

std::string ObjReduce::commandText() const {
  return quotedArg(simplifierProgram) + quotedArg(obj_input) + quotedArg(simplifierOutput()) +
         plat::format("%3.2f", reduction_percentage * 0.01);
}

bool ObjReduce::waiting() const { return timer_->enabled(); }

void ObjReduce::startObjReduction() {
  HostCore& core = tools_.core;
  OperatorUi& ui = core.ui;
  // Each question keeps the earlier value when it yields no answer.
  if (auto a = ui.inputBox("input", "obj_input", obj_input)) obj_input = *a;
  if (auto a = ui.inputBox("input", "obj_output", obj_output)) obj_output = *a;
  if (auto a = ui.inputBox(" (when no reduction)", "uncolored_input", uncolored_input)) uncolored_input = *a;
  // With an uncolored input the simplifier is skipped: that file is matched directly, without the
  // percentage question or the checks below.
  if (!uncolored_input.empty()) {
    reducedFile = uncolored_input;
    matchColors();
    return;
  }
  reducedFile = simplifierOutput();
  const std::string shown = std::to_string(reduction_percentage);
  const std::string answer = trimmed(ui.inputBox("input", "reduction_percentage", shown).value_or(shown));
  // Only whole numbers from 1 to 100 pass; 50 is passed to the simplifier as the fraction "0.50".
  if (!isNumberText(answer) || textToInt(answer) < 1 || textToInt(answer) > 100) {
    core.memoPrintf("reduction_percentage: '%s' is not a whole number from 1 to 100", answer);
    return;
  }
  reduction_percentage = textToInt(answer);
  if (!fileExists(obj_input)) {
    core.memoPrintf("no file %s", obj_input);
    return;
  }
  // The simplifier's output is removed before it starts.
  if (sameFile(obj_input, reducedFile)) {
    core.memoPrintf("%s is the simplifier's output; copy it to another name to reduce it", obj_input);
    return;
  }
  if (sameFile(obj_output, obj_input) || sameFile(obj_output, reducedFile)) {
    core.memoPrintf("%s is an input of the colour transfer; choose another output name", obj_output);
    return;
  }
  // A simplifier still running from an earlier start is terminated and reaped before the new one
  // starts.
  stopWaiting();
  // Removed so that a file left by an earlier run is never taken for this run's output; the result
  // is ignored because the file may not exist.
  std::remove(nativePath(expandCurrentDir(reducedFile)).c_str());
  core.memoPrintf("%s", commandText());
  const plat::SpawnResult r = plat::spawnProcess(
      {simplifierProgram, nativePath(expandCurrentDir(obj_input)), nativePath(expandCurrentDir(reducedFile)),
       plat::format("%3.2f", reduction_percentage * 0.01)});
  if (r.pid < 0) {
    core.memoPrintf("cannot start %s: %s", simplifierProgram, std::string(std::strerror(r.error)));
    return;
  }
  child_ = r.pid;
  startedMs_ = core.clock.tickMs();
  timer_->start();
}

void ObjReduce::stopWaiting() {
  timer_->stop();
  if (child_ > 0) {
    // The child is reaped after SIGTERM so that no finished process is left behind.
    if (plat::processRunning(child_)) ::kill(child_, SIGTERM);
    plat::waitProcess(child_, -1);
    child_ = -1;
  }
}

void ObjReduce::checkSimplifier() {
  HostCore& core = tools_.core;
  // The simplifier renames its output into place when it is whole; its
  // end is awaited so that no half-written file is read.
  if (child_ > 0 && plat::processRunning(child_)) {
    // While the child runs only the time limit is checked; past it the child is stopped and no
    // transfer is made.
    if (core.clock.tickMs() - startedMs_ >= simplifierLimitMs) {
      stopWaiting();
      core.memoPrintf("%s ran longer than %d s and was stopped; %s not reduced", simplifierProgram,
                      simplifierLimitMs / 1000, obj_input);
    }
    return;
  }
  int status = 0;
  // With no child recorded, status stays 0 and only the existence of the reduced file decides; a
  // failed wait counts as status -1.
  if (child_ > 0) {
    status = plat::waitProcess(child_, -1).value_or(-1);
    child_ = -1;
  }
  timer_->stop();
  if (status != 0 || !fileExists(reducedFile)) {
    core.memoPrintf("%s ended with status %d without writing %s", simplifierProgram, status, reducedFile);
    return;
  }
  matchColors();
}

bool ObjReduce::matchColors() {
  ColourTransferFiles files{obj_input, reducedFile, obj_output, tools_.workFolder() + "/temp.gfk"};
  return transferColours(tools_.core, files, fallbackCount);
}

}  // namespace ph
