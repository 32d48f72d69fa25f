/*
 * Reads the numbers of OBJ vertex lines and copies a file with its vertex lines handed to a
 * callback. copyMovingVertices supplies a callback that parses each line's position, asks move for
 * a new one and writes the result.
 */
#include "host/mesh/obj_vertex_lines.h"

#include "host/core/host_core.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/obj_lines.h"
#include "platform/format.h"

namespace ph {

bool readVertexNumbers(std::string_view& rest, float* out, int count, std::string_view& bad) {
  for (int i = 0; i < count; ++i) {
    const std::string_view word = cutWordView(rest);
    if (word.empty() || !parseFloatWord(word, out[i])) {
      bad = word;
      return false;
    }
  }
  return true;
}

std::string vertexNumberFault(std::string_view bad) {
  return bad.empty() ? std::string("a vertex line with too few numbers")
                     : plat::format("'%s' is not a number", std::string(bad));
}

bool copyVertexLines(LineReader& in, TextOutFile& out, const std::function<bool(std::string_view line)>& vertex) {
  std::string_view line;
  while (in.next(line)) {
    if (!isVertexLine(line)) out.putLine(line);
    else if (!vertex(line)) return false;
  }
  // The loop ends at the file's end or at a read failure; in.failed() tells which.
  return !in.failed();
}

bool copyMovingVertices(HostCore& core, LineReader& in, const std::string& inputName, TextOutFile& out,
                        const std::function<std::optional<vect3>(vect3)>& move) {
  return copyVertexLines(in, out, [&](std::string_view line) {
    // isVertexLine has guaranteed the "v " that substr skips.
    std::string_view rest = line.substr(2), bad;
    float v[3];
    if (!readVertexNumbers(rest, v, 3, bad)) {
      core.memoPrintf("%s line %lld: %s", inputName, in.lineNumber(), vertexNumberFault(bad));
      return false;
    }
    // A line left in place keeps any words after its third number.
    if (const std::optional<vect3> to = move({v[0], v[1], v[2]}))
      out.putLine(plat::format("v %g %g %g", to->x, to->y, to->z));
    else
      out.putLine(line);
    return true;
  });
}

}  // namespace ph
