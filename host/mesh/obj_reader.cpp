/*
 * Reads an OBJ model line by line into the shared MeshState model: vertices (with or without
 * colours), texture coordinates, faces cut into triangles, and MTL libraries with their textures.
 * loadObj resets the model and hands each line, by its keyword, to vertexLine, texCoordLine,
 * faceLine, findMaterial or loadMtl. The first refusal stops the read and is told in the memo with
 * its file and line. objPrescan may run before loadObj to reserve the arrays from counted lines,
 * then rewinds the file. freeObj saves the working texture copies when saveTextures is set and
 * releases every model array.
 */
#include "host/mesh/obj_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <new>
#include <set>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/core/value_dialogs.h"
#include "host/mesh/mesh_pictures.h"
#include "host/mesh/mesh_text.h"
#include "platform/program_end.h"

namespace ph {

namespace {

// Every this many lines loadObj shows the progress, measured by the file position.
constexpr int kLinesPerProgress = 16384;
// The vertex progress marks: the first at vertex 25000 (1 + 24999), then every 25000 more (50000,
// 75000, ...).
constexpr int kVerticesPerProgress = 25000;

// The keyword at the front of a line: a run of letters, digits and "_", or
// the one character that stands there.
std::string_view keyword(std::string_view& line) {
  // Leading blanks are skipped, and the view is left just behind the keyword: "usemtl red" gives
  // "usemtl" and leaves " red".
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t j = i;
  auto wordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  while (j < line.size() && wordChar(line[j])) ++j;
  // No word character here: the single character is taken, so "#" comments and other marks give a
  // keyword that matches no branch and the line is skipped.
  if (j == i && j < line.size()) ++j;
  const std::string_view k = line.substr(i, j - i);
  line.remove_prefix(j);
  return k;
}

// The whole text must be one int32: empty text, "12a" or a value out of range fails.
bool parseInt(std::string_view text, std::int32_t& out) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Counts the blank-separated words by cutting them off a local copy of the view.
int countWords(std::string_view text) {
  int n = 0;
  while (!cutWordView(text).empty()) ++n;
  return n;
}

// A texture channel of the MTL file, given as 0..1; values outside are
// clamped so they never run into the next channel.
int channelFromUnit(double c) {
  // Example: 0.5 gives int(127.5) = 127; 1.3 is clamped to 1 and gives 255.
  if (c < 0.0) c = 0.0;
  if (c > 1.0) c = 1.0;
  return int(c * 255.0);
}

// The lines of an options file; a file that is there but cannot be read
// whole is told and gives none.
std::vector<std::string> readOptionLines(HostCore& core, const std::string& path) {
  // Options come as pairs of lines, a key and then its value, which the callers pick out.
  std::vector<std::string> lines;
  // A missing options file is normal: it gives no lines and nothing is told.
  if (regularFileProblem(path) == std::strerror(ENOENT)) return lines;
  std::string why;
  FilePtr f = openRegularFile(path, why);
  if (!f) {
    core.memoPrintf("cannot read from file: %s (%s)", path, why);
    return lines;
  }
  LineReader reader(f.get());
  std::string line;
  LineReader::Result r;
  while ((r = reader.next(line)) == LineReader::Result::Line) lines.push_back(line);
  // A read problem drops every line read so far, so no half file is used.
  if (r != LineReader::Result::End) {
    core.memoPrintf("%s line %d: %s; its offsets and contrast are not used", path, reader.lineNumber(),
                    std::string(LineReader::problem(r)));
    lines.clear();
  }
  return lines;
}

}  // namespace

// False at the end and on a read problem; a problem also sets readFailed_, so loadObj fails even
// where the caller went on. lineText_ is cleared so the text of an older line is not shown with
// it.
bool ObjReader::readLine(std::string& line) {
  const LineReader::Result r = lines_->next(line);
  if (r == LineReader::Result::Line) return true;
  if (r != LineReader::Result::End) {
    lineNumber_ = lines_->lineNumber();
    lineText_ = {};
    refuse(LineReader::problem(r));
    readFailed_ = true;
  }
  return false;
}

// Always false, so callers can write "return refuse(...)" to stop the read; messages longer than
// 300 characters are cut.
bool ObjReader::refuse(const std::string& what) {
  st_.core.memoPrintf("%s line %d: %s", fileName_, lineNumber_, what.size() > 300 ? what.substr(0, 300) + " ..." : what);
  // A long line is shown by its start only.
  if (lineText_.size() > 200) st_.core.memoPrintf("%s ...", std::string(lineText_.substr(0, 200)));
  else if (!lineText_.empty()) st_.core.memoPrintf("%s", lineText_);
  return false;
}

// The percentage runs up to 98: position 500 of 1000 bytes shows 49. With an unknown size (0) only
// the memo log is written.
void ObjReader::progress(long position) {
  if (fileSize_ > 0) showProgress(st_.core, int(double(position) * 98.0 / double(fileSize_)));
  st_.meshProgress();
}

// The abort flag is checked first; a pending termination signal is told once (stopTold_) and
// turned into the abort, so later calls return at once.
bool MeshState::stopRequested() {
  if (meshAbortRequested()) return true;
  const int signal = plat::endSignalPending();
  if (signal == 0) return false;
  if (!stopTold_) core.memoPrintf("stopped by a termination request (signal %d)", signal);
  stopTold_ = true;
  requestMeshAbort();
  return true;
}

// Requests the abort and returns false, so a caller can assign its result straight to its ok flag.
bool MeshState::notEnoughMemory(const std::string& file, const char* doing) {
  requestMeshAbort();
  core.memoPrintf("not enough memory to %s %s", std::string(doing), file);
  return false;
}

// At most one log line per 5 seconds; the first call always logs, as no time is stored yet.
void MeshState::meshProgress() {
  const std::int64_t now = core.clock.tickMs();
  if (lastProgressLog_ && now - *lastProgressLog_ < 5000) return;
  lastProgressLog_ = now;
  core.memoPrintf("L%d vtx:%d f:%d", linesRead, model.idxv, maxInt(facetsWritten, facesRead));
}

// Only lines beginning exactly "v " and "vt " are counted; the first vertex line is kept as a
// sample to guess whether vertices carry colours.
void ObjReader::objPrescan(std::FILE* file) {
  ObjModel& m = st_.model;
  std::int64_t vertices = 0, texCoords = 0;
  std::string line, sample;
  LineReader lines(file);
  lines_ = &lines;
  while (readLine(line)) {
    if (line.compare(0, 2, "v ") == 0) {
      if (vertices++ == 0) sample = line;
    } else if (line.compare(0, 3, "vt ") == 0) {
      ++texCoords;
    }
  }
  lines_ = nullptr;
  // The counting read the whole file; loadObj must start again at its beginning.
  std::rewind(file);
  const std::int64_t limit = m.indexLimit;
  // The counts are capped at the model's index limit, so a huge file reserves no more than can be
  // indexed.
  vertices = vertices < limit ? vertices : limit;
  texCoords = texCoords < limit ? texCoords : limit;
  int colourCapacity = 0;
  try {
    // One more than the count, because slot 0 is the unused placeholder in front of the 1-based
    // OBJ indices.
    m.allobjv.reserve(std::size_t(vertices + 1));
    // More than five words ("v x y z r g b" has seven) means the vertices carry colours.
    if (countWords(sample) > 5 && !st_.options.ignoreVtxColors) {
      m.allvtxcolor.reserve(std::size_t(vertices + 1));
      colourCapacity = int(vertices + 1);
    }
    if (!st_.options.ignoreTexture) {
      m.objvt.reserve(std::size_t(texCoords + 1));
      m.textureTags.reserve(std::size_t(texCoords + 1));
    }
  } catch (const std::bad_alloc&) {
    st_.core.ui.showMessage("insufficient Memory");
    st_.requestMeshAbort();
  }
  st_.core.logVars("Sizeallobjv", int(m.allobjv.capacity()), "Sizeobjvt", int(m.objvt.capacity()), "Sizeallvtxcolor",
                   colourCapacity);
}

bool ObjReader::loadObj(std::FILE* file, const std::string& name) {
  ObjModel& m = st_.model;
  fileName_ = name;
  file_ = file;
  st_.conversionCounter = 0;
  st_.facetsWritten = 0;
  st_.facesRead = 0;
  // The current position is kept, the end is sought to learn the size, and the file is put back; a
  // failed ftell (-1) restarts at 0.
  const long start = std::ftell(file);
  if (std::fseek(file, 0, SEEK_END) == 0) fileSize_ = std::ftell(file);
  std::fseek(file, start < 0 ? 0 : start, SEEK_SET);
  m.hasVertexColors = false;
  m.maxColorComponent = -1;
  // Cleared here so an abort left from an earlier operation does not stop this read.
  st_.clearMeshAbort();
  m.defaultMaterial = ObjModel::plainMaterial();
  currentMaterial_ = ObjModel::kDefaultMaterial;
  // idxv and nextTexCoord are the next indices to fill; every array gets its placeholder at index
  // 0 again.
  m.idxv = 1;
  m.nextTexCoord = 1;
  m.allobjv.assign(1, vect3{});
  m.allvtxcolor.clear();
  m.objvt.assign(1, TexCoord{});
  m.textureTags.assign(1, '\0');
  st_.linesRead = 0;
  lineNumber_ = 0;
  nextVertexMark_ = 1;

  bool ok = true;
  readFailed_ = false;
  toldDuplicates_.clear();
  mtlLibraries_.clear();
  toldLibraries_.clear();
  pictures_.clear();
  LineReader lines(file);
  lines_ = &lines;
  std::string line, more;
  try {
    // The loop ends at the first refusal, a stop request, or the end of the file.
    while (ok && !st_.stopRequested() && readLine(line)) {
      ++st_.linesRead;
      // The reported line stays the first one of a joined group, although linesRead counts every
      // line.
      lineNumber_ = st_.linesRead;
      // A line ending in "\" goes on in the next one.
      while (!line.empty() && line.back() == '\\') {
        line.pop_back();
        if (readLine(more)) {
          ++st_.linesRead;
          line += more;
          // The joined line is held to the same length limit as a single line.
          if (line.size() > kMaxLineBytes) {
            ok = refuse(LineReader::problem(LineReader::Result::TooLong));
            break;
          }
        } else {
          // A "\" on the last line of the file turns into a blank.
          line += ' ';
        }
      }
      if (!ok) break;
      if (st_.linesRead % kLinesPerProgress == 0) progress(std::ftell(file));
      // lineText_ views into line and is only valid until the next line is read; refuse shows it.
      std::string_view rest = trimView(line);
      lineText_ = rest;
      // Keywords not handled here ("vn", "o", "g", "s", comments) are skipped.
      const std::string_view kind = keyword(rest);
      if (kind == "v") {
        // growing_ names the array that was growing, for the memory message below.
        growing_ = "allobjv";
        ok = vertexLine(rest);
      } else if (kind == "vt") {
        growing_ = "objvt";
        ok = texCoordLine(rest);
      } else if (kind == "f") {
        growing_ = "faces";
        ok = faceLine(rest);
      } else if (kind == "usemtl") {
        currentMaterial_ = findMaterial(std::string(trimView(rest)));
      } else if (kind == "mtllib") {
        growing_ = "materials";
        ok = loadMtl(std::string(trimView(rest)));
      }
    }
  } catch (const std::bad_alloc&) {
    st_.core.ui.showMessage(std::string(growing_) + " insufficient memory ");
    ok = st_.notEnoughMemory(fileName_);
  }
  lines_ = nullptr;
  if (readFailed_) ok = false;
  st_.core.ui.showProgress(0);
  if (!ok) return false;
  // A stop leaves ok true, yet the model is incomplete and the load fails.
  if (st_.meshAbortRequested()) {
    st_.core.memoPrintf("%s: reading stopped at line %d", fileName_, lineNumber_);
    return false;
  }
  st_.meshProgress();
  st_.core.memoPrintf("obj loaded");
  // The scale was applied to this load's vertices; reset so it does not carry into the next load.
  st_.scale = 1.0f;
  return true;
}

bool ObjReader::vertexLine(std::string_view args) {
  ObjModel& m = st_.model;
  double c[3];
  for (double& v : c) {
    const std::string_view word = cutWordView(args);
    if (word.empty()) return refuse("a vertex needs three coordinates");
    if (!parseNumber(word, v)) return refuse("'" + std::string(word) + "' is not a number");
  }
  std::int32_t n = 0;
  // nextIndex failing means the model holds as many vertices as it can: the whole read is aborted,
  // not just refused.
  if (!m.nextIndex(m.idxv, n)) {
    st_.requestMeshAbort();
    st_.core.memoPrintf("too many vectors (max %d)", ObjModel::kIndexLimit);
    return false;
  }
  const double s = st_.scale;
  // The float conversion can overflow: 1e39 becomes infinity, which is refused.
  const float p[3] = {float(c[0] * s), float(c[1] * s), float(c[2] * s)};
  for (float v : p)
    if (!std::isfinite(v)) return refuse("a coordinate beyond the range of a float (3.4e38)");
  // Grows on demand where the prescan reserved less, or did not run.
  if (m.allobjv.size() <= std::size_t(n)) m.allobjv.resize(std::size_t(n) + 1);
  m.allobjv[std::size_t(n)] = {p[0], p[1], p[2]};
  if (m.idxv >= nextVertexMark_) {
    nextVertexMark_ += nextVertexMark_ == 1 ? kVerticesPerProgress - 1 : kVerticesPerProgress;
    progress(std::ftell(file_));
  }
  if (st_.options.ignoreVtxColors) return true;
  // After x y z: nothing, the weight w of the OBJ format, or a colour.
  const std::string_view rest = trimView(args);
  const int words = countWords(rest);
  // Words after x y z: none means no colour, one is the weight w, two are refused, three or more
  // are a colour.
  if (words == 2) return refuse("a vertex colour needs three numbers");
  // At the first coloured vertex every earlier vertex gets the colour (0, 0, 0), so the array
  // stays aligned with allobjv.
  if (words >= 3 && !m.hasVertexColors) {
    m.hasVertexColors = true;
    growing_ = "allvtxcolor";
    m.allvtxcolor.assign(std::size_t(n), vect3{});
  }
  // Once colours are on, a vertex without colour words is black.
  if (!m.hasVertexColors) return true;
  double rgb[3] = {0.0, 0.0, 0.0};
  if (words >= 3) {
    std::string_view r = rest;
    for (double& v : rgb) {
      const std::string_view word = cutWordView(r);
      if (!parseNumber(word, v)) return refuse("'" + std::string(word) + "' is not a colour number");
      // Either scale (0..1 or 0..255) fits in 0..255; the face colour
      // clamps to the scale the file uses.
      v = v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v;
      // The largest integer part seen: it stays below 2 only for a file on the 0..1 scale.
      if (int(v) > m.maxColorComponent) m.maxColorComponent = int(v);
    }
  }
  if (m.allvtxcolor.size() <= std::size_t(n)) m.allvtxcolor.resize(std::size_t(n) + 1);
  m.allvtxcolor[std::size_t(n)] = {rgb[0], rgb[1], rgb[2]};
  return true;
}

// Only u and v are read; a third coordinate is ignored. With ignoreTexture the line is skipped and
// faces ignore their texture indices too.
bool ObjReader::texCoordLine(std::string_view args) {
  if (st_.options.ignoreTexture) return true;
  ObjModel& m = st_.model;
  double c[2];
  for (double& v : c) {
    const std::string_view word = cutWordView(args);
    if (word.empty()) return refuse("a texture coordinate needs two numbers");
    if (!parseNumber(word, v)) return refuse("'" + std::string(word) + "' is not a number");
  }
  if (!std::isfinite(float(c[0])) || !std::isfinite(float(c[1])))
    return refuse("a texture coordinate beyond the range of a float (3.4e38)");
  std::int32_t n = 0;
  if (!m.nextIndex(m.nextTexCoord, n)) {
    st_.requestMeshAbort();
    st_.core.memoPrintf("too many vectors (max %d)", ObjModel::kIndexLimit);
    return false;
  }
  // textureTags grows with objvt so both stay indexed alike.
  if (m.objvt.size() <= std::size_t(n)) {
    m.objvt.resize(std::size_t(n) + 1);
    m.textureTags.resize(std::size_t(n) + 1, '\0');
  }
  m.objvt[std::size_t(n)] = {float(c[0]), float(c[1])};
  return true;
}

// Accepts "v", "v/vt", "v//vn" and "v/vt/vn". Example "1/2/3/4": three parts are taken, then a
// further slash is found at count 3 and the group is refused.
bool ObjReader::parseGroup(std::string_view word, Group& g) {
  const ObjModel& m = st_.model;
  const std::string text(word);
  std::string_view parts[3];
  int count = 0;
  for (std::string_view w = word; count < 3;) {
    const auto slash = w.find('/');
    parts[count++] = w.substr(0, slash);
    if (slash == std::string_view::npos) break;
    w.remove_prefix(slash + 1);
    if (count == 3) return refuse("'" + text + "' is not a vertex of a face");
  }
  std::int32_t v = 0;
  if (!parseInt(parts[0], v)) return refuse("'" + text + "' is not a vertex of a face");
  // Negative numbers count back from the last vertex read.
  const std::int32_t last = m.idxv - 1;
  // With 10 vertices read, -1 is vertex 10 and -10 vertex 1; 0, -11 or a vertex not yet read is
  // refused.
  const std::int64_t resolved = v < 0 ? std::int64_t(last) + 1 + v : v;
  if (v == 0 || resolved < 1 || resolved > last)
    return refuse(plat::format("vertex %d does not exist (vertices 1 to %d are read so far)", v, last));
  g.v = std::int32_t(resolved);
  g.vt = 0;
  if (count >= 2 && !parts[1].empty() && !st_.options.ignoreTexture) {
    std::int32_t t = 0;
    if (!parseInt(parts[1], t)) return refuse("'" + text + "' is not a vertex of a face");
    const std::int32_t lastT = m.nextTexCoord - 1;
    const std::int64_t r = t < 0 ? std::int64_t(lastT) + 1 + t : t;
    if (t == 0 || r < 1 || r > lastT)
      return refuse(plat::format("texture coordinate %d does not exist (1 to %d are read so far)", t, lastT));
    g.vt = std::int32_t(r);
  }
  // The normal index is only checked to be a number; its value is not used.
  if (count == 3 && !parts[2].empty()) {
    std::int32_t unused = 0;
    if (!parseInt(parts[2], unused)) return refuse("'" + text + "' is not a vertex of a face");
  }
  return true;
}

bool ObjReader::faceLine(std::string_view args) {
  // Counted before parsing, so a refused face is counted too.
  ++st_.facesRead;
  // Reused between calls so each face line does not allocate a new list.
  thread_local std::vector<Group> groups;
  groups.clear();
  for (std::string_view word = cutWordView(args); !word.empty(); word = cutWordView(args)) {
    Group g;
    if (!parseGroup(word, g)) return false;
    groups.push_back(g);
  }
  if (groups.size() < 3) return refuse("a face needs at least three vertices");
  // A polygon of n vertices gives n - 2 triangles, all checked against the limit at once.
  if (!st_.model.roomForFaces(std::int64_t(groups.size()) - 2))
    return refuse(plat::format("more than %lld triangles, the limit of a model", (long long)st_.model.faceLimit));
  // Files list their vertices first, and a closed mesh has about twice as
  // many triangles as vertices: room for them at once saves copying the
  // face list while it grows.
  std::vector<objFace>& faces = st_.model.faces;
  // Only the first face reserves: with 1000 vertices read, room for 2016 triangles, never more
  // than the face limit.
  if (faces.empty() && faces.capacity() == 0)
    faces.reserve(std::size_t(std::min<std::int64_t>(std::int64_t(st_.model.idxv) * 2 + 16, st_.model.faceLimit)));
  // The tag of the texture: the last character of its name before a
  // three-letter extension, as in name_c.jpg.
  const std::string& tex = st_.model.material(currentMaterial_).textureFile;
  // Example: "wood_c.jpg" has 10 characters, and index 5 is 'c'; names of five characters or fewer
  // give ' '.
  const char tag = tex.size() > 5 ? tex[tex.size() - 5] : ' ';
  // A polygon is a fan of triangles around its first vertex.
  for (std::size_t i = 1; i + 1 < groups.size(); ++i) addTriangle(groups[0], groups[i], groups[i + 1], tag);
  return true;
}

void ObjReader::addTriangle(const Group& a, const Group& b, const Group& c, char tag) {
  ObjModel& m = st_.model;
  objFace f;
  f.material = currentMaterial_;
  const Group* g[3] = {&a, &b, &c};
  // On the 0..1 scale each channel is clamped at 1 and multiplied by 255 below; otherwise the
  // channels are taken as they are.
  const bool unitScale = m.maxColorComponent < 2;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) {
    f.positions[k] = m.allobjv[std::size_t(g[k]->v)];
    if (m.hasVertexColors) {
      f.vertex[k] = g[k]->v;
      const vect3 col = m.allvtxcolor[std::size_t(g[k]->v)];
      const double ch[3] = {col.x, col.y, col.z};
      // The face colour is the mean of its three vertex colours. Example on the 0..1 scale: red 1,
      // 0.5 and 0 sum to 1.5, and 1.5 * 255 / 3 = 127.5, plus brightenVtxColors, gives 127.
      for (int j = 0; j < 3; ++j) sum[j] += unitScale && ch[j] > 1.0 ? 1.0 : ch[j];
    }
    if (g[k]->vt > 0) {
      // The tag belongs to the texture coordinate: one shared by faces of different materials
      // keeps the tag of the last.
      m.textureTags[std::size_t(g[k]->vt)] = tag;
      f.vt[k] = g[k]->vt;
      f.uv[k] = m.objvt[std::size_t(g[k]->vt)];
    }
  }
  // Swapping the second and third positions reverses the winding of the triangle.
  if (st_.options.obj_file_is_Inside_Out) std::swap(f.positions[1], f.positions[2]);
  if (m.hasVertexColors) {
    int rgb[3];
    for (int j = 0; j < 3; ++j) {
      double v = (unitScale ? sum[j] * 255.0 : sum[j]) / 3.0 + st_.options.brightenVtxColors;
      v = v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v;
      rgb[j] = int(v);
    }
    // Red in the low byte, then green, then blue, the layout of the material's Kd.
    f.colour = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
  }
  m.faces.push_back(f);
}

std::int32_t ObjReader::findMaterial(const std::string& name) {
  const std::int32_t i = st_.model.materialIndex(name);
  if (i >= 0) return i;
  st_.core.memoPrintf("material not found: %s", name);
  // An unknown name is told at each "usemtl" and its faces take the grey material.
  return ObjModel::kGreyMatter;
}

bool ObjReader::loadMtl(const std::string& name) {
  ObjModel& m = st_.model;
  const std::string path = st_.inWorkingFolder(name);
  // Keyed by the full path, so the same library named twice is read once and told once.
  if (!mtlLibraries_.insert(path).second) {
    // The same library again adds nothing but copies of its materials.
    if (toldLibraries_.insert(path).second)
      st_.core.memoPrintf("%s is read already: not read again", path);
    return true;
  }
  // A missing library is not an error; any other failure to open it stops the load.
  if (regularFileProblem(path) == std::strerror(ENOENT)) {
    // Faces of its materials take grey; the model is still converted.
    st_.core.memoPrintf("cannot read from file: %s", path);
    return true;
  }
  std::string why;
  FilePtr f = openRegularFile(path, why);
  if (!f) {
    st_.core.memoPrintf("cannot read from file: %s (%s)", path, why);
    return false;
  }
  // The contrast is reset for each library; its options file is the library's path with "o"
  // appended, and "contrastpercentage" is followed by its value line.
  st_.contrast = 100;
  const std::vector<std::string> options = readOptionLines(st_.core, path + "o");
  for (std::size_t i = 0; i + 1 < options.size(); ++i)
    if (options[i] == "contrastpercentage") st_.contrast = textToInt(trimmed(options[i + 1]));

  LineReader lines(f.get());
  // Lines before the first "newmtl" have no material to apply to and are skipped.
  std::int32_t current = -1;
  std::string line;
  bool ok = true;
  auto refuseMtl = [&](const std::string& what) {
    st_.core.memoPrintf("%s line %d: %s", path, lines.lineNumber(), what);
    ok = false;
  };
  LineReader::Result r;
  while (ok && (r = lines.next(line)) == LineReader::Result::Line) {
    std::string_view rest = line;
    const std::string_view key = keyword(rest);
    if (key == "newmtl") {
      const std::string mtlName(trimView(rest));
      // Said once per name, however many copies follow.
      if (m.materialIndex(mtlName) >= 0 && toldDuplicates_.insert(mtlName).second)
        st_.core.memoPrintf("ERROR duplicate material: %s", mtlName);
      objMaterial added;
      added.name = mtlName;
      // A material without Kd stays marked as having no colour.
      added.noColour = true;
      m.materials.push_back(std::move(added));
      current = std::int32_t(m.materials.size() - 1);
      continue;
    }
    if (current < 0) continue;
    objMaterial& mat = m.materials[std::size_t(current)];
    if (key == "Kd") {
      int rgb[3];
      for (int& ch : rgb) {
        double v;
        const std::string_view word = cutWordView(rest);
        if (!parseNumber(word, v)) {
          refuseMtl("Kd needs three numbers, '" + std::string(word) + "' is not one");
          // On a bad channel ok is false, so the half-read Kd is not stored and the read of the
          // library ends.
          break;
        }
        ch = channelFromUnit(v);
      }
      if (ok) {
        mat.Kd = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
        mat.noColour = false;
      }
    } else if (key == "d") {
      double v;
      const std::string_view word = cutWordView(rest);
      if (!parseNumber(word, v)) refuseMtl("'" + std::string(word) + "' is not a number");
      else mat.dissolve = float(v);
    } else if (key == "map_Kd") {
      texture(mat, std::string(trimView(rest)), options);
    }
  }
  // A read problem is told only when no line was refused before it.
  if (ok && r != LineReader::Result::End) refuseMtl(LineReader::problem(r));
  return ok;
}

// A texture of an unlisted type is told and left off; the material keeps its colour.
void ObjReader::texture(objMaterial& m, const std::string& name, const std::vector<std::string>& options) {
  HostCore& core = st_.core;
  const std::string ext = extensionOf(name);
  if (std::string(".jpg.jpeg.bmp.png.tga.targa.gif.tif.").find("." + ext + ".") == std::string::npos) {
    core.ui.showMessage(plat::format("unknow texture file type: %s", name));
    return;
  }
  m.textureKey = lowerCase(name);
  // Offsets come from an option key equal to the texture name, ignoring case, followed by its
  // "x,y" line; the last match wins.
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (lowerCase(options[i]) != m.textureKey) continue;
    const std::string& xy = options[i + 1];
    m.offsetX = textToInt(trimmed(splitAt(xy, ',', false)));
    m.offsetY = textToInt(trimmed(splitAt(xy, ',', true)));
  }
  const std::string path = st_.inWorkingFolder(name);
  if (!fileExists(path)) {
    core.ui.showMessage("no file " + path);
    return;
  }
  // Materials that share a picture share one decoded copy of it.
  auto known = pictures_.find(path);
  if (known == pictures_.end()) {
    QImage picture;
    const std::string why = regularFileProblem(path);
    if (!why.empty())
      core.memoPrintf("texture %s cannot be read (%s): its faces take the colour of material %s", path, why, m.name);
    else if (!loadTexture(picture, path))
      core.memoPrintf("texture %s cannot be read: its faces take the colour of material %s", path, m.name);
    known = pictures_.emplace(path, std::move(picture)).first;
  }
  if (known->second.isNull()) return;
  m.texture = known->second;
  m.textureFile = name;
  // With saveTextures the material gets a working copy; one made for an earlier material with the
  // same texture name is shared. QImage::copy makes a deep copy, so drawing on it leaves the
  // decoded picture as it is.
  if (!st_.saveTextures) return;
  for (const objMaterial& other : st_.model.materials) {
    if (&other == &m) break;
    if (other.workingCopy && other.textureFile == name) {
      m.workingCopy = other.workingCopy;
      return;
    }
  }
  m.workingCopy = std::make_shared<QImage>(m.texture.copy());
}

// Each working copy is written once, even when several materials share it, as the texture's name
// with "_a.jpg" in the working folder.
void ObjReader::freeObj() {
  ObjModel& m = st_.model;
  if (st_.saveTextures) {
    std::set<const QImage*> saved;
    for (const objMaterial& mat : m.materials) {
      if (!mat.workingCopy || !saved.insert(mat.workingCopy.get()).second) continue;
      const std::string out = st_.inWorkingFolder(fileCore(mat.textureFile) + "_a.jpg");
      if (!saveJpeg(*mat.workingCopy, out)) st_.core.memoPrintf("unable to write to file: %s", out);
    }
  }
  // Swapping with empty vectors gives the memory back, which clear would keep.
  std::vector<objMaterial>().swap(m.materials);
  std::vector<objFace>().swap(m.faces);
  std::vector<vect3>().swap(m.allobjv);
  std::vector<vect3>().swap(m.allvtxcolor);
  std::vector<TexCoord>().swap(m.objvt);
  std::vector<char>().swap(m.textureTags);
  // loadObj sets the placeholders again before it fills the arrays.
  m.idxv = 1;
  m.nextTexCoord = 1;
  m.hasVertexColors = false;
}

}  // namespace ph
