#pragma once
// The "v" lines of an OBJ: telling them, reading their numbers, and copying
// a file with its vertex lines rewritten. The scan tools and the OBJ
// reduction read vertex lines here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/mesh/vect3.h"

namespace ph {

class HostCore;
class LineReader;
class TextOutFile;

// A vertex line: "v" and a blank.
inline bool isVertexLine(std::string_view line) { return line.size() >= 2 && line[0] == 'v' && line[1] == ' '; }

// Reads `count` single-precision numbers off the front of `rest`. False at
// the first word that is none; `bad` is then that word ("" when the line
// ended early).
bool readVertexNumbers(std::string_view& rest, float* out, int count, std::string_view& bad);
// The usual reason for a failed readVertexNumbers: "a vertex line with too
// few numbers" or "'x' is not a number".
std::string vertexNumberFault(std::string_view bad);

// Copies the lines of `in` to `out` but the vertex lines, which go to
// `vertex`: it puts what stands in their place (or nothing), and false from
// it stops the copy. False when stopped so or when reading failed
// (in.failed(), left to the caller to tell).
bool copyVertexLines(LineReader& in, TextOutFile& out, const std::function<bool(std::string_view line)>& vertex);
// The same with each vertex line's position going to
// `move`, and the line is written as "v x y z" (%g) at the position it
// gives, or as it stands when it gives none. A vertex line whose first three
// words are not numbers stops the copy, told naming `inputName` and the
// line. False when stopped so or when reading failed (in.failed(), left to
// the caller to tell).
bool copyMovingVertices(HostCore& core, LineReader& in, const std::string& inputName, TextOutFile& out,
                        const std::function<std::optional<vect3>(vect3)>& move);

}  // namespace ph
