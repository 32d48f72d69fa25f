// simpcmd INPUT.obj OUTPUT.obj FRACTION
//
// Reduces the triangles of an OBJ model to FRACTION (0 < FRACTION <= 1) of
// their number with meshoptimizer's quadric simplifier. Vertices at equal
// positions are taken as one, so texture seams do not count as borders;
// borders are kept where they are, so a closed scan stays closed and an open
// one keeps its outline. Only positions and faces are written (the colour
// comes back in the host's colour transfer). The output is written as
// a file without a name beside it and put in place when whole; the status is
// 0 only then. A termination signal leaves no piece of it behind.
// An output naming the input, a file it cannot read or hold in memory, and
// a model with no face of any area end with a message and status 1.
#include <meshoptimizer.h>

#include <time.h>

#include "platform/atomic_file.h"
#include "platform/standard_streams.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "obj_mesh.h"
#include "reduce.h"
#include "side_by_side.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "simpcmd: %s\n", what.c_str());
  return 1;
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The same file under two names (or one name twice).
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code e;
  return std::filesystem::equivalent(a, b, e) && !e;
}

int reduce(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  plat::ignoreBrokenPipe();
  plat::removeUnplacedFilesOnTermination();
  try {
    return reduce(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(std::string("not enough memory to reduce ") + (argc > 1 ? argv[1] : "the model"));
  }
}

namespace {

int reduce(int argc, char** argv) {
  if (argc != 4) return fail("usage: simpcmd INPUT.obj OUTPUT.obj FRACTION");
  if (sameFile(argv[1], argv[2]))
    return fail(std::string("the output ") + argv[2] + " is the input; choose another name");
  float fraction = 0;
  if (!simp::readCoordinatePlain(argv[3], fraction) || !(fraction > 0.0f) || fraction > 1.0f)
    return fail(std::string("the fraction must be a number above 0 and at most 1, not '") + argv[3] + "'");
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto secondsSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  simp::Mesh m;
  std::string why;
  if (!simp::readObjFile(argv[1], m, why)) return fail(why);
  const double readSeconds = secondsSince(t0), readCpu = processSeconds();
  const auto t1 = Clock::now();
  if (m.indices.empty()) return fail(std::string(argv[1]) + " holds no faces");

  const std::size_t triangles = m.indices.size() / 3;
  const std::size_t target = std::size_t(double(triangles) * fraction + 0.5) * 3;
  std::vector<unsigned> reduced = simp::reduceMesh(m, target, simp::kTrianglesPerBlock);
  if (reduced.empty()) return fail(std::string(argv[1]) + " holds no face with an area");
  const double simplifySeconds = secondsSince(t1), simplifyCpu = processSeconds() - readCpu;
  const auto t2 = Clock::now();

  // Only the vertices the reduced faces use, in order of first use.
  const std::size_t vertices = m.positions.size() / 3;
  std::vector<unsigned> fetch(vertices);
  const std::size_t used = meshopt_optimizeVertexFetchRemap(fetch.data(), reduced.data(), reduced.size(), vertices);
  std::vector<float> outPos(used * 3);
  for (std::size_t v = 0; v < vertices; ++v)
    if (fetch[v] != ~0u)
      for (std::size_t a = 0; a < 3; ++a) outPos[fetch[v] * 3 + a] = m.positions[v * 3 + a];
  for (unsigned& i : reduced) i = fetch[i];

  const std::string out = argv[2];
  plat::AtomicFile file;
  if (!file.open(out, why)) return fail("cannot write " + out + ": " + why);
  for (const std::string& text : simp::objText(outPos, reduced))
    if (!file.append(text)) break;  // the failure and its reason come from commit
  if (!file.commit(why)) return fail("cannot write " + out + ": " + why);
  std::printf(
      "simpcmd: %zu of %zu triangles kept in %s (read %.2f s, simplified %.2f s, written %.2f s; processor time "
      "%.2f s, %.2f s, %.2f s)\n",
      reduced.size() / 3, triangles, out.c_str(), readSeconds, simplifySeconds, secondsSince(t2), readCpu, simplifyCpu,
      processSeconds() - readCpu - simplifyCpu);
  return 0;
}

}  // namespace
