#pragma once
// The reduction itself: meshoptimizer's quadric simplifier with the border
// locked, on the whole model or in blocks side by side.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "obj_mesh.h"

namespace simp {

// Blocks this small keep the simplifier's working data in the processor's
// caches (it takes about half the time per triangle on 40,000-triangle
// blocks that it takes on a whole 4,000,000-triangle scan).
constexpr std::size_t kTrianglesPerBlock = 40000;
// The round of blocks stops at this many times the target's share of the
// triangles, and keeps at least kFirstRoundLeast of each block, so that the
// final whole-model round has room to smooth the cuts away; that round runs
// on one thread, so the less it is given the sooner the whole is done. A
// block of n triangles also keeps kCutRoom sqrt(n) at least: its locked
// cut edges (some 3 sqrt(n) vertices) must never eat its inside.
constexpr double kFirstRoundRoom = 1.5;
constexpr double kFirstRoundLeast = 0.15;
constexpr double kCutRoom = 12.0;
// A round of blocks that would keep more than this share saves too little
// of the whole-model round's time to be worth its cuts.
constexpr double kBlocksWorthIt = 0.6;

// The model's triangles reduced to about `target` indices (no error bound:
// the count decides), its borders kept where they are, vertices at one
// position taken as one. A model of more than `perBlock` triangles is
// first cut into blocks of about that many, reduced side by side with
// their cut edges locked to a few times the target, and then reduced as
// one whole to the target, which frees the cuts. The result names the
// model's vertices; it holds no face without area, no two faces on the
// same corners and no edge of more than two faces that the model's own
// edge did not have.
std::vector<unsigned> reduceMesh(const Mesh& mesh, std::size_t target, std::size_t perBlock);

// Drops faces with two equal corners or no area, and of faces on the same
// three corners keeps the first; with `cancelOpposite`, faces on the same
// corners turning opposite ways cancel pairwise instead (one is left of a
// surplus one way). The faces left keep their order.
// With `keepSlivers`, faces of three corners on one line are kept.
void cleanFaces(std::vector<unsigned>& indices, const float* positions, bool cancelOpposite, bool keepSlivers = false);
// A face whose three corners lie on one line, B between A and C, shares
// A-C with a neighbour A-C-D: the two become A-B-D and B-C-D, which cover
// the same surface with no face of no area and no crack.
void flipSlivers(std::vector<unsigned>& indices, const float* positions);
// An edge A-B of more than two faces that `before` (the faces the library
// was given) did not have: of its faces A-B-X and B-A-Y, the pair whose
// quad B-X-A-Y is flattest is split along X-Y instead, until two faces are
// left. The outline of each pair stays, so no hole opens and the surface
// moves by the flattest quad's bulge only; a pair is flipped only when
// X-Y is no edge yet and neither new face is without area. Returns how
// many such edges are left (none but where no pair could be flipped).
std::size_t mendCrowdedEdges(std::vector<unsigned>& indices, const std::vector<unsigned>& before, const float* positions);
// The same where the faces given do not tell what the source had:
// `sourceHad` answers, of the crowded edges (A < B, A in the high half,
// in order) it is asked about, which the source had, in order.
using SourceHad = std::function<std::vector<std::uint64_t>(const std::vector<std::uint64_t>&)>;
std::size_t mendCrowdedEdges(std::vector<unsigned>& indices, const float* positions, const SourceHad& sourceHad);

}  // namespace simp
