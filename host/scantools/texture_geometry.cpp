/*
 * Helpers for texturing scanned meshes: UV triangle geometry, face painting order, and writers for
 * OBJ, MTL and picture files. paintFaceTriangle rasterizes one face into a square 32-bit picture
 * and maps each pixel back into the material's texture, while faceListOrder and the sort helpers
 * decide which faces are painted later. rewritePlanarObj copies vertex and face lines and gives
 * each vertex a planar texture coordinate. writeTextureMtl writes the material that names the
 * picture. Pictures are staged in an atomic file that is placed only after encoding succeeds.
 */
#include "host/scantools/texture_geometry.h"
#include "host/scantools/tool_files.h"

#include <QBuffer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/jpeg_io.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/obj_vertex_lines.h"
#include "host/mesh/stl_stream.h"
#include "host/mesh/text_out_file.h"
#include "platform/atomic_file.h"

namespace ph {

// Returns the whole text when sep is absent, so "a.b" with '.' gives "a" and "ab" gives "ab".
std::string textBefore(const std::string& text, char sep) {
  const std::size_t at = text.find(sep);
  return at == std::string::npos ? text : text.substr(0, at);
}

// Turns the xy part a quarter turn clockwise and keeps z, so (1,0,z) becomes (0,-1,z); x passes
// through float on the way.
vect3 perpXY(vect3 v) { return {v.y, -double(float(v.x)), v.z}; }

// Casts a ray from corner a through p to the point h on line bc, then sets s = |p-a|/|h-a| and t =
// |h-b|/|c-b|. Example: a=(0,0), b=(2,0), c=(0,2) and p=(0.5,0.5) give h=(1,1), so s=0.5 and
// t=0.5. Returns false without setting s and t when linePlaneHit reports no hit.
bool texPointParams(const UvPoint tri[3], float x, float y, float& s, float& t) {
  const vect3 a{tri[0].u, tri[0].v, 0.0}, b{tri[1].u, tri[1].v, 0.0}, c{tri[2].u, tri[2].v, 0.0};
  const vect3 p{x, y, 0.0};
  // The line through b and c seen as a plane standing on the xy plane.
  const vect3 m = vect3Normalize(perpXY(c - b));
  const vect3 d = vect3Normalize(p - a);
  vect3 h;
  if (!linePlaneHit(h, d, a, m, c)) return false;
  s = float(vect3Length(p - a) / double(nonZeroFloat(float(vect3Length(h - a)))));
  t = float(vect3Length(h - b) / double(nonZeroFloat(float(vect3Length(c - b)))));
  return true;
}


// Looks only at the z of each face's first vertex.
bool faceZGreater(const objFace& a, const objFace& b) { return a.positions[0].z > b.positions[0].z; }

// Lists faces from last to first, so three faces give {2,1,0}; the stable sorts below keep this
// reversed order among equal keys.
std::vector<std::int32_t> faceListOrder(const ObjModel& model) {
  std::vector<std::int32_t> order(model.faces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::int32_t(order.size() - 1 - i);
  return order;
}

// The comparator asks whether b is greater than a, so with faceZGreater the order runs from lowest
// to highest first-vertex z.
void sortFaceList(std::vector<std::int32_t>& order, const std::vector<objFace>& faces,
                  const std::function<bool(const objFace&, const objFace&)>& greater) {
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return greater(faces[std::size_t(b)], faces[std::size_t(a)]);
  });
}

// keys is indexed by face number, not by position in order, so it needs one entry per face.
void sortFaceListByKey(std::vector<std::int32_t>& order, const std::vector<double>& keys, bool ascending) {
  if (ascending)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; });
  else
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return keys[std::size_t(a)] > keys[std::size_t(b)]; });
}

// Writes straight into picture memory as 32-bit words, so picture must be a 32-bit format at least
// side pixels square. Rows y from 1 to side land on picture row side-y, so y grows upward. Without
// a texture each pixel gets flat; with one, a pixel whose parameters fail keeps its old value.
void paintFaceTriangle(QImage& picture, int side, const PixelTriangle& t, std::int32_t lastColumn, const UvPoint at[3],
                       const objFace& f, const objMaterial& mat, QRgb flat) {
  auto* pixels = reinterpret_cast<QRgb*>(picture.bits());
  const std::size_t stride = std::size_t(picture.bytesPerLine() / 4);
  const bool textured = mat.hasTexture();
  UvPoint tp[3];
  if (textured) {
    const float w = float(mat.texture.width()), h = float(mat.texture.height());
    // v is flipped because image rows count downward: v=0.25 in a texture 100 high gives row 75.
    for (int j = 0; j < 3; ++j) tp[j] = {f.uv[j].u * w, h - f.uv[j].v * h};
  }
  const TrianglePointParams params(at);
  const QImage texture = textured ? mat.texture.convertToFormat(QImage::Format_RGB32) : QImage();
  const TexelReader texels(texture);
  const std::int32_t last = std::min(lastColumn, side - 1);
  for (std::int32_t x = std::max(t.p[0].x, 0); x <= last; ++x) {
    const std::int32_t end = std::min(t.triColumnEnd(x), side);
    for (std::int32_t y = std::max(t.triColumnStart(x), 1); y <= end; ++y) {
      QRgb& pixel = pixels[std::size_t(side - y) * stride + std::size_t(x)];
      if (!textured) {
        pixel = flat;
        continue;
      }
      float s = 0.0f, tt = 0.0f;
      if (!params(float(x), float(y), s, tt)) continue;
      const UvPoint uv = triParamPoint(tp, s, tt);
      pixel = texels.at(truncCoord(uv.u), truncCoord(uv.v));
    }
  }
}

// Clamps first because converting an out-of-range float to int64 is undefined behaviour. NaN gives
// 0, -inf gives -1e12, values above 1e12 give 1e12, and others truncate toward zero, so -2.7 gives
// -2.
std::int64_t truncCoord(float v) {
  constexpr float kLimit = 1e12f;
  if (!(v > -kLimit)) return v != v ? 0 : -std::int64_t(kLimit);
  if (v > kLimit) return std::int64_t(kLimit);
  return std::int64_t(v);
}

namespace {

// The next blank-separated word; runs of blanks give no empty words.
std::string_view nextWord(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t') ++j;
  const std::string_view word = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return word;
}

}  // namespace

// Without objLines only the header that names the material is written. Otherwise vertex lines are
// copied, each one followed by a vt line, face lines are rewritten, and all other lines are
// dropped. A bad number stops the pass and returns false without committing.
bool rewritePlanarObj(HostCore& core, const std::string& input, const std::string& output, const std::string& base,
                      double minx, double miny, double span, bool objLines) {
  if (!objLines) {
    TextOutFile out(core, output);
    if (!out.open()) return false;
    out.print("# Nortavo\nmtllib %s.mtl\ng object_1\nusemtl %s\n", base, base);
    return out.commit();
  }
  FilePtr owned = openToolInput(core, input);
  if (!owned) return false;
  // The handle is released here and closed by hand on each later path, including the open failure
  // just below.
  std::FILE* in = owned.release();
  TextOutFile out(core, output);
  if (!out.open()) {
    std::fclose(in);
    return false;
  }
  out.print("# Nortavo\nmtllib %s.mtl\ng object_1\nusemtl %s\n", base, base);
  LineReader lines(in);
  std::string_view line;
  std::string face;
  char number[64];
  bool ok = true;
  auto refuse = [&](std::string_view word) {
    core.memoPrintf("%s line %d: '%s' is not a number; %s not written", input, lines.lineNumber(), std::string(word), output);
    ok = false;
  };
  // A zero span would divide by zero, so 1e-8 is used instead.
  if (span == 0.0) span = 1e-8;
  while (ok && lines.next(line)) {
    if (isVertexLine(line)) {
      std::string_view rest = line.substr(2);
      double xy[2];
      for (double& value : xy) {
        const std::string_view word = nextWord(rest);
        if (!parseNumber(word, value)) {
          refuse(word);
          break;
        }
      }
      if (!ok) break;
      out.put(line);
      out.put("\n");
      // Example: minx=10 and span=20 map x=15 to 0.2500000. One vt follows each vertex, so vertex
      // and texture counts stay equal.
      const int n = std::snprintf(number, sizeof number, "vt %9.7f %9.7f\n", (xy[0] - minx) / span,
                                  (xy[1] - miny) / span);
      out.put(std::string_view(number, std::size_t(n)));
    } else if (line.starts_with("f ")) {
      std::string_view rest = line.substr(2);
      face.assign("f ");
      for (std::string_view word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
        const std::string_view index = word.substr(0, word.find('/'));
        int i = 0;
        const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
        if (ec != std::errc() || end != index.data() + index.size()) {
          refuse(index);
          break;
        }
        const auto [e1, ec1] = std::to_chars(number, number + sizeof number, i);
        const std::string_view digits(number, std::size_t(e1 - number));
        // "7/3/5" becomes "7/7", with the vertex index reused as the texture index to match the
        // paired vt lines.
        face.append(digits).append("/").append(digits).append(" ");
      }
      if (!ok) break;
      // A face with no indices keeps "f " unchanged; the size check protects that case.
      if (face.back() == ' ' && face.size() > 2) face.pop_back();
      face.append("\n");
      out.put(face);
    }
  }
  // The error flag is read before the stream is closed; a reader failure is reported ahead of a
  // plain read error.
  const bool readError = std::ferror(in) != 0;
  std::fclose(in);
  if (ok && lines.failed()) {
    core.memoPrintf("%s line %d: %s; %s not written", input, lines.lineNumber(), lines.failure(), output);
    ok = false;
  } else if (readError) {
    core.memoPrintf("cannot read from file: %s", input);
    ok = false;
  }
  if (!ok) return false;
  return out.commit();
}

// With base "scan" and ext "jpg", the diffuse map line reads map_Kd scan.jpg.
bool writeTextureMtl(TextOutFile& mtl, const std::string& base, const std::string& ext) {
  if (!mtl.open()) return false;
  mtl.print("# Nortavo\nnewmtl %s\nKa 0 0 0\nKd 1.0 1.0 1.0\n", base);
  mtl.print("Ks 1.0 1.0 1.0\nTf 0.0 0.0 0.0\nd 1.0\nNs 0\nmap_Kd %s.%s\n", base, ext);
  return mtl.finish();
}

bool writeTextureMtl(HostCore& core, const std::string& path, const std::string& base, const std::string& ext) {
  TextOutFile mtl(core, path);
  // The file is placed only if opening and writing both succeeded.
  return writeTextureMtl(mtl, base, ext) && mtl.place();
}

// On success the file is finished but not placed, so the caller must still call place. BMP data is
// encoded into memory and appended in one piece, and any other case goes to JPEG. On failure the
// file is discarded.
bool finishPictureFile(HostCore& core, const QImage& picture, const std::string& path, plat::AtomicFile& file, bool bmp,
                       int quality) {
  const std::string target = nativePath(expandCurrentDir(path));
  std::string why;
  bool ok = file.open(target, why);
  if (ok && bmp) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ok = buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "BMP") &&
         file.append(std::string_view(bytes.constData(), std::size_t(bytes.size()))) && file.finish(why);
  } else if (ok) {
    ok = finishJpegFile(picture, file, quality, why);
  }
  if (!ok) {
    file.discard();
    core.memoPrintf("unable to write to file: %s (%s)", path, why.empty() ? std::string("cannot write") : why);
  }
  return ok;
}

bool savePictureFile(HostCore& core, const QImage& picture, const std::string& path, bool bmp, int quality) {
  plat::AtomicFile file;
  if (!finishPictureFile(core, picture, path, file, bmp, quality)) return false;
  if (std::string why; !file.place(why)) {
    core.memoPrintf("unable to write to file: %s (%s)", path, why);
    return false;
  }
  return true;
}

// Skips empty inputs and reports only the first output that names the same file as an input.
bool outputNamesInput(HostCore& core, const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  for (const std::string& out : outputs)
    for (const std::string& in : inputs) {
      if (in.empty()) continue;
      if (namesSameFile(out, in)) {
        core.memoPrintf("%s would overwrite the input %s: nothing written", out, in);
        return true;
      }
    }
  return false;
}

}  // namespace ph
