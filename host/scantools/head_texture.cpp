// The head texture: a scanned head gets one 2048 x 2048 texture in which its
// sides are unrolled about a head axis like the label of a can, the top of
// the head is seen from above and what remains keeps its own layout. The
// axis comes from three clicks on two views in the window's picture, or is
// typed, or is read from a point file beside the model.
#include <QPainter>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <set>
#include <vector>
#include <optional>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_to_stl.h"
#include "host/mesh/text_out_file.h"
#include "host/scantools/texture_geometry.h"
#include "host/scantools/texture_tools.h"
#include "host/scantools/tool_files.h"
#include "host/scantools/tool_model.h"

namespace ph {

namespace {

constexpr int kSide = 2048;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;  // an opaque white pixel: not painted yet
// The colour cells of faces without a picture are 4 pixels wide: at the
// default quality the JPEG's blocks shift a few of them by more than 40.
constexpr int kHeadJpegQuality = 90;

vect3 centroid(const objFace& f) { return (f.positions[0] + f.positions[1] + f.positions[2]) * 0.3333; }

// Three blank-separated numbers; nothing when the text does not hold them.
std::optional<vect3> threeNumbers(std::string_view text, char sep) {
  double v[3];
  for (double& x : v) {
    text = trimView(text);
    std::size_t end = text.find(sep);
    if (sep == ' ') end = text.find_first_of(" \t");
    const std::string_view word = text.substr(0, end);
    if (!parseNumber(trimView(word), x)) return std::nullopt;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return vect3{v[0], v[1], v[2]};
}

// Places faces in the unrolled texture and writes their corners to the OBJ.
class Unroller {
 public:
  Unroller(const ObjModel& model, QImage& texture, TextOutFile& obj) : m_(model), tex_(texture), obj_(obj) {
    pixels_ = reinterpret_cast<QRgb*>(tex_.bits());
    stride_ = std::size_t(tex_.bytesPerLine() / 4);
  }

  // One face at the texture positions (U, V), V counted from the bottom.
  // With the coverage check a face is placed only where more than 90% of
  // its interior is still unpainted.
  bool place(objFace& f, const float U[3], const float V[3], bool coverage) {
    PixelTriangle t;
    UvPoint uv[3];
    for (int j = 0; j < 3; ++j) {
      uv[j] = {U[j], V[j]};
      t.p[j] = {PixelTriangle::pixelCoord(U[j]), PixelTriangle::pixelCoord(V[j])};
    }
    const std::int32_t last = t.triSetup();
    if (coverage) {
      // Far outside the picture no face can be placed with the check.
      for (const PixelPoint& p : t.p)
        if (p.x < -kSide || p.x > 2 * kSide || p.y < -kSide || p.y > 2 * kSide) return false;
      std::int64_t sum = 0, white = 0;
      for (std::int32_t x = t.p[0].x + 1; x < last; ++x) {
        const std::int32_t start = t.triColumnStart(x), end = t.triColumnEnd(x);
        sum += end - start - 1;
        for (std::int32_t y = start + 1; y < end; ++y)
          if (texelAt(tex_, x, kSide - y) == 0xFFFFFF) ++white;
      }
      if (sum == 0) sum = 1;
      if (sum < 0 || white * 100 / sum <= 90) return false;
    }
    f.mark |= 1;
    const objMaterial& mat = m_.materialOf(f);
    paintFaceTriangle(tex_, kSide, t, last, uv, f, mat, colourToPixel(m_.hasVertexColors ? f.colour : mat.Kd));
    writeCorners(f, U, V);
    return true;
  }

  // Faces without a texture layout of their own: each takes a cell of its
  // flat colour in the free parts of the picture around the sides' band,
  // all its corners at the cell's centre, so it keeps its colour and the
  // face count stays whole. Every distinct colour has a cell of its own;
  // when there is no room for one per colour, colours are rounded to 32
  // levels a channel (the printer's own 15-bit colours, which always fit)
  // and the log says so. Cells are 4 pixels wide: smaller ones lose their
  // colour to the JPEG's blocks.
  void placeFlat(const std::vector<objFace*>& faces, HostCore& core) {
    if (faces.empty()) return;
    std::vector<MeshColour> colours(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const objFace& f = *faces[i];
      colours[i] = m_.hasVertexColors ? f.colour : m_.materialOf(f).Kd;
    }
    std::vector<MeshColour> keys;
    bool rounded = false;
    for (const bool round : {false, true}) {
      keys.clear();
      for (MeshColour c : colours) keys.push_back(round ? roundTo15Bits(c) : c);
      std::sort(keys.begin(), keys.end(), [](MeshColour a, MeshColour b) { return byChannels(a) < byChannels(b); });
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      rounded = round;
      if (keys.size() <= cellCapacity()) break;
    }
    if (rounded)
      core.memoPrintf("%lld face colours without a texture, room for %lld cells: colours rounded to 32 levels a channel",
                      static_cast<long long>(std::set<MeshColour>(colours.begin(), colours.end()).size()),
                      static_cast<long long>(cellCapacity()));
    constexpr int s = kCell;
    // Cell k: region by region, row by row; rows run in turn left and
    // right, so neighbouring cells stay close in colour.
    auto corner = [&](std::size_t k) {
      for (const FreeArea& a : kFreeAreas) {
        const std::size_t perRow = std::size_t(a.width / s), cells = perRow * std::size_t(a.height / s);
        if (k >= cells) {
          k -= cells;
          continue;
        }
        const int row = int(k / perRow), col = int(k % perRow);
        const int cx = a.x + (row % 2 == 0 ? col : int(perRow) - 1 - col) * s;
        return std::pair{cx, a.y + row * s};  // y from the bottom
      }
      return std::pair{0, 0};  // not reached: the keys fit
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const auto [cx, cy] = corner(k);
      const QRgb px = colourToPixel(keys[k]);
      for (int y = cy; y < cy + s; ++y)
        for (int x = cx; x < cx + s; ++x) pixels_[std::size_t(kSide - 1 - y) * stride_ + std::size_t(x)] = px;
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const MeshColour key = rounded ? roundTo15Bits(colours[i]) : colours[i];
      const std::size_t k = std::size_t(
          std::lower_bound(keys.begin(), keys.end(), key,
                           [](MeshColour a, MeshColour b) { return byChannels(a) < byChannels(b); }) -
          keys.begin());
      const auto [cx, cy] = corner(k);
      faces[i]->mark |= 1;
      const float u = float(cx) + 0.5f * float(s), v = float(cy) + 0.5f * float(s);
      const float U[3] = {u, u, u}, V[3] = {v, v, v};
      writeCorners(*faces[i], U, V);
    }
  }

  int facesWritten() const { return (next_ - 1) / 3; }

 private:
  // "v %g %g %g", "vt %g %g" per corner and "f i/i j/j k/k", written with
  // to_chars (the same text as printf's %g, several times faster).
  void writeCorners(const objFace& f, const float U[3], const float V[3]) {
    line_.clear();
    for (int j = 0; j < 3; ++j) {
      line_ += "v";
      appendG(f.positions[j].x);
      appendG(f.positions[j].y);
      appendG(f.positions[j].z);
      line_ += "\nvt";
      appendG(double(U[j]) / kSide);
      appendG(double(V[j]) / kSide);
      line_ += "\n";
    }
    line_ += "f";
    for (int j = 0; j < 3; ++j) {
      appendInt(next_ + j);
      line_ += "/";
      appendInt(next_ + j, false);
    }
    line_ += "\n";
    obj_.put(line_);
    next_ += 3;
  }
  void appendG(double v) {
    char buf[32];
    buf[0] = ' ';
    const auto r = std::to_chars(buf + 1, buf + sizeof buf, v, std::chars_format::general, 6);
    line_.append(buf, std::size_t(r.ptr - buf));
  }
  void appendInt(int v, bool blank = true) {
    char buf[16];
    buf[0] = ' ';
    const auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
    line_.append(blank ? buf : buf + 1, std::size_t(r.ptr - (blank ? buf : buf + 1)));
  }
  std::string line_;

  const ObjModel& m_;
  QImage& tex_;
  TextOutFile& obj_;
  QRgb* pixels_ = nullptr;
  std::size_t stride_ = 0;
  int next_ = 1;

  // The parts of the picture no pass paints (y from the bottom): below the
  // sides' band (V from 50), between its top (V 850) and the top view (V
  // from 1024), and left and right of it (U 304 to about 1750 with the
  // faces across the back seam).
  struct FreeArea {
    int x, y, width, height;
  };
  static constexpr int kCell = 4;
  static constexpr FreeArea kFreeAreas[] = {
      {0, 0, kSide, 44}, {0, 872, kSide, 148}, {0, 44, 296, 828}, {1760, 44, kSide - 1760, 828}};
  static std::size_t cellCapacity() {
    std::size_t n = 0;
    for (const FreeArea& a : kFreeAreas) n += std::size_t(a.width / kCell) * std::size_t(a.height / kCell);
    return n;
  }
  static MeshColour roundTo15Bits(MeshColour c) {
    MeshColour out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int level = ((c >> shift & 0xFF) * 31 + 127) / 255;
      out |= MeshColour((level * 255 + 15) / 31) << shift;
    }
    return out;
  }
  // Red, then green, then blue.
  static std::int32_t byChannels(MeshColour c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }
};

}  // namespace

void bleedUnpainted(QImage& bitmap, const std::function<void(int percent)>& progress) {
  const QImage copy = bitmap.copy();
  const int w = bitmap.width(), h = bitmap.height();
  if (w < 3 || h < 2) return;
  static const int kNeighbours[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  auto at = [&](int x, int y) {
    x = (x % w + w) % w;
    y = (y % h + h) % h;
    return reinterpret_cast<const QRgb*>(copy.constScanLine(y))[x];
  };
  const int step = std::max(1, w / 20);
  for (int x = 1; x <= w - 2; ++x) {
    if (progress && x % step == 0) progress(50 + x * 50 / w);
    for (int y = 1; y <= h - 1; ++y) {
      if (at(x, y) != kWhite) continue;
      for (const auto& n : kNeighbours) {
        const QRgb c = at(x + n[0], y + n[1]);
        if (c != kWhite) {
          reinterpret_cast<QRgb*>(bitmap.scanLine(y))[x] = c;
          break;
        }
      }
    }
  }
}

// ---- the main window's entry and the timers ----

void HeadTexture::startHostHeadTexture() {
  FileDialogRequest dialog;
  dialog.title = "Open";
  dialog.filter = "obj files|*.obj";
  dialog.defaultExt = "obj";
  const auto chosen = core_.ui.openFileDialog(dialog);
  if (chosen && !chosen->empty()) {
    hostHeadFile = *chosen;
    headstarter_->start();
    mesh_.showMeshWindow();  // logs into the window's own log itself
    // A window that could not be shown never ran the tool.
    if (headstarter_->enabled()) {
      headstarter_->stop();
      hostHeadFile.clear();
    }
  }
  core_.memoPrintf("%s", headStatusText);
}

void HeadTexture::runHeadTextureOnce(plat::Timer& timer) {
  timer.stop();
  runHeadTexture();
}

// ---- the tool ----

void HeadTexture::runHeadTexture() {
  if (headAxisState == 4) {
    headAxisState = 0;
    laterCilTture_->stop();
    if (!headModelLoaded_) {
      core_.memoPrintf("no model loaded for the head axis: run head_tture again");
      return;
    }
    const float xe = headBoxMax[0] - headBoxMin[0], ye = headBoxMax[1] - headBoxMin[1],
                ze = headBoxMax[2] - headBoxMin[2];
    const double f1 = 290.0 / double(nonZeroFloat(std::max(xe, ye)));
    const double f2 = 290.0 / double(nonZeroFloat(std::max(ye, ze)));
    const double x = centreClickX / f1 + headBoxMin[0];
    headP0 = {x, (290 - bottomClick.y) / f2 + headBoxMin[1], bottomClick.x / f2 + headBoxMin[2]};
    headP1 = {x, (290 - topClick.y) / f2 + headBoxMin[1], topClick.x / f2 + headBoxMin[2]};
    core_.memoPrintf("polyline");
    core_.memoPrintf("%g,%g,%g", headP0.x, headP0.y, headP0.z);
    core_.memoPrintf("%g,%g,%g", headP1.x, headP1.y, headP1.z);
    core_.memoPrintf("enter");
    headBoxAndAxis(headP0, headP1);
    if (unroll(headP0, headP1)) finishHeadRun();
    return;
  }
  headAxisState = 0;
  laterCilTture_->stop();
  headStatusText = "no head texture";
  vect3 p0{0, 0, 1}, p1{0, 0, 2};
  headHostRun_ = !hostHeadFile.empty();
  if (headHostRun_) {
    closeWhenDone = true;
    names_.FlatColored = hostHeadFile;
    names_.flatobj = fileCore(hostHeadFile) + "_flt";
  } else {
    if (names_.FlatColored.empty()) names_.FlatColored = defaultModel();
    askText("FlatColored", names_.FlatColored);
  }
  hostHeadFile.clear();
  askText("flatobj", names_.flatobj);
  const std::string folder = parentDir(names_.FlatColored);
  mesh_.state.workingFolder = folder;
  // The developer point file beside the model presets the axis.
  const std::string pointFile = folder + "/" + headAxisFile;
  LineReader in;
  if (fileExists(pointFile) && openToolLines(core_, in, pointFile)) {
    std::string line;
    vect3* points[2] = {&p0, &p1};
    for (int i = 0; i < 2 && in.next(line) == LineReader::Result::Line; ++i) {
      if (line.size() <= 3) continue;
      const auto p = threeNumbers(line, ',');
      if (!p) {
        core_.memoPrintf("%s line %d: '%s' is not three numbers: no head texture", pointFile, i + 1, line);
        return;
      }
      *points[i] = *p;
    }
    if (in.failed()) {
      tellReadFailure(core_, in);
      return;
    }
  }
  bool define = true;
  mesh_.askToggle(define, "define_headaxis");
  // "created file" only once the files are written.
  headStatusText = "no head texture: " + folder + "/" + names_.flatobj + ".obj not written";
  if (!define) {
    for (auto [name, point] : {std::pair{"cilinder_axis[0]", &p0}, {"cilinder_axis[1]", &p1}}) {
      const std::string shown = plat::format("%g  %g  %g", point->x, point->y, point->z);
      const std::string answer = core_.ui.inputBox("", name, shown).value_or(shown);
      const auto p = threeNumbers(answer, ' ');
      if (!p) {
        core_.memoPrintf("%s: '%s' is not three numbers: no head texture", name, answer);
        headStatusText = plat::format("no head texture: %s '%s' is not three numbers", name, answer);
        return;
      }
      *point = *p;
    }
  }
  if (!loadHeadModel(names_.FlatColored)) return;
  headP0 = p0;
  headP1 = p1;
  headBoxAndAxis(p0, p1);
  if (define) {
    headAxisState = 1;
    headStatusText = "no head texture: the head axis was not clicked";
    drawFrontView();
    core_.memoPrintf("click on center");
    return;
  }
  if (unroll(p0, p1)) finishHeadRun();
}

bool HeadTexture::headTexture(const std::string& input, const std::string& base, vect3 p0, vect3 p1,
                               bool scaleLikeHost) {
  headAxisState = 0;
  names_.FlatColored = input;
  names_.flatobj = base;
  headHostRun_ = scaleLikeHost;
  mesh_.state.workingFolder = parentDir(input);
  headStatusText = "no head texture: " + parentDir(input) + "/" + base + ".obj not written";
  if (!loadHeadModel(input)) return false;
  headBoxAndAxis(p0, p1);
  const bool ok = unroll(p0, p1);
  return ok;
}

bool HeadTexture::loadHeadModel(const std::string& input) {
  mesh_.reader.freeObj();
  headModelLoaded_ = false;
  headScaleNote_.clear();
  const ModelLoad load = loadToolModel(mesh_, input);
  if (load == ModelLoad::NotOpened) {
    headStatusText = fileExists(input) ? plat::format("no head texture: %s cannot be read", input)
                                       : plat::format("no file %s", input);
    return false;
  }
  if (load == ModelLoad::NotRead) {
    headStatusText = plat::format("%s could not be read: no head texture", input);
    return false;
  }
  ObjModel& m = mesh_.state.model;
  if (m.faces.empty()) {
    core_.memoPrintf("%s holds no faces: no head texture", input);
    headStatusText = plat::format("no head texture: %s holds no faces", input);
    mesh_.reader.freeObj();
    return false;
  }
  headModelLoaded_ = true;
  if (headHostRun_ && m.idxv > 1) {
    double lo = m.allobjv[1].z, hi = lo;
    for (std::int32_t i = 1; i < m.idxv; ++i) {
      lo = std::min(lo, m.allobjv[std::size_t(i)].z);
      hi = std::max(hi, m.allobjv[std::size_t(i)].z);
    }
    const float f = float(15.0 / (hi - lo));
    if (f < 0.5f) {
      headScaleNote_ = plat::format(" scale: %4.3f (1/%3.2f)", double(f), double(1.0f / f));
      for (std::int32_t i = 1; i < m.idxv; ++i) m.allobjv[std::size_t(i)] = m.allobjv[std::size_t(i)] * f;
      for (objFace& face : m.faces)
        for (vect3& p : face.positions) p = p * f;
      core_.memoPrintf("obj scaled");
    }
  }
  return true;
}

void HeadTexture::headBoxAndAxis(vect3 p0, vect3 p1) {
  mesh_.state.workingFolder = parentDir(names_.FlatColored);
  for (int a = 0; a < 3; ++a) {
    headBoxMin[a] = 99999.0f;
    headBoxMax[a] = -99999.0f;
  }
  for (const objFace& f : mesh_.state.model.faces)
    for (const vect3& p : f.positions) {
      const float v[3] = {float(p.x), float(p.y), float(p.z)};
      for (int a = 0; a < 3; ++a) {
        if (v[a] < headBoxMin[a]) headBoxMin[a] = v[a];
        if (v[a] > headBoxMax[a]) headBoxMax[a] = v[a];
      }
    }
  for (int a = 0; a < 3; ++a) core_.memoPrintf("%c: %g .... %g", char('X' + a), double(headBoxMin[a]), double(headBoxMax[a]));
  axisStart = p0;
  axisDir = vect3Normalize(p1 - p0);
}

void HeadTexture::drawFrontView() {
  QImage& im = mesh_.picture;
  im.fill(Qt::white);
  const float xe = headBoxMax[0] - headBoxMin[0], ye = headBoxMax[1] - headBoxMin[1];
  const float f1 = 290.0f / nonZeroFloat(std::max(xe, ye));
  for (const objFace& f : mesh_.state.model.faces) {
    const vect3 p = f.positions[0];
    setPixelAt(im, int(truncCoord((float(p.x) - headBoxMin[0]) * f1)),
               int(truncCoord(290.0f - (float(p.y) - headBoxMin[1]) * f1)), 0xFF0000);
  }
  repaintPicture();
}

void HeadTexture::drawSideView() {
  QImage& im = mesh_.picture;
  im.fill(Qt::white);
  const float ye = headBoxMax[1] - headBoxMin[1], ze = headBoxMax[2] - headBoxMin[2];
  const float f2 = 290.0f / nonZeroFloat(std::max(ye, ze));
  for (const objFace& f : mesh_.state.model.faces) {
    const vect3 p = f.positions[0];
    setPixelAt(im, int(truncCoord((float(p.z) - headBoxMin[2]) * f2)),
               int(truncCoord(290.0f - (float(p.y) - headBoxMin[1]) * f2)), 0xFF0000);
  }
  repaintPicture();
}

void HeadTexture::markHeadAxis(int x, int y) {
  if (headAxisState == 0) return;
  QImage& im = mesh_.picture;
  if (headAxisState == 1) {
    drawSegments(im, 0x000000, {x, 0, x, im.height()});
    repaintPicture();
    centreClickX = x;
    if (mesh_.view) mesh_.view->pause(2000);
    drawSideView();
    core_.memoPrintf("click on top of head axis");
  } else if (headAxisState == 2) {
    topClick = {x, y};
    core_.memoPrintf("click on bottom of head axis");
  } else if (headAxisState == 3) {
    bottomClick = {x, y};
    drawSegments(im, 0x0000FF, {bottomClick.x, bottomClick.y, topClick.x, topClick.y});
    repaintPicture();
  }
  if (++headAxisState == 4) {
    if (bottomClick.y < topClick.y) std::swap(bottomClick, topClick);
    laterCilTture_->start();
  }
}

bool HeadTexture::unroll(vect3 p0, vect3 p1) {
  placedSides = placedTop = placedRest = 0;
  ObjModel& m = mesh_.state.model;
  struct Release {
    HeadTexture& t;
    ~Release() {
      t.mesh_.reader.freeObj();
      t.headModelLoaded_ = false;
    }
  } release{*this};
  const double L = vect3Length(p1 - p0);
  if (!(L > 0.0) || !std::isfinite(L)) {
    core_.memoPrintf("the head axis from %s to %s has no length: no head texture", vect3Text(p0), vect3Text(p1));
    headStatusText = "no head texture: the head axis has no length";
    return false;
  }
  const vect3 dir = vect3Normalize(p1 - p0);
  axisStart = p0;
  axisDir = dir;
  const vect3 side = vect3Cross({1.0, 0.0, 0.0}, dir);
  const std::string folder = parentDir(names_.FlatColored);
  const std::string out = folder + "/" + names_.flatobj;
  std::vector<std::string> inputs{names_.FlatColored};
  for (const objMaterial& mat : m.materials)
    if (!mat.textureFile.empty()) inputs.push_back(mesh_.state.inWorkingFolder(mat.textureFile));
  if (outputNamesInput(core_, {out + ".obj", out + ".mtl", out + ".jpg"}, inputs)) {
    headStatusText = "no head texture: " + out + " names an input";
    return false;
  }

  const std::size_t count = m.faces.size();
  std::vector<std::int32_t> order = faceListOrder(m);
  std::vector<double> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const vect3 c = centroid(m.faces[i]);
    const vect3 foot = p0 + dir * vect3Dot(c - p0, dir);
    keys[i] = vect3Length(c - foot);
  }
  // Farthest from the axis first.
  sortFaceListByKey(order, keys, false);
  for (objFace& f : m.faces) f.mark &= ~1;

  QImage texture = newBitmap32(kSide, kSide);
  if (texture.isNull()) {
    core_.memoPrintf("no memory for the head texture: nothing written");
    return false;
  }
  TextOutFile obj(core_, out + ".obj");
  if (!obj.open()) return false;
  obj.print("#Nortavo\nmtllib %s.mtl\nusemtl %s\ng grp1\n", names_.flatobj, names_.flatobj);
  Unroller unroller(m, texture, obj);

  // Pass 1: the sides.
  const std::size_t step = std::max<std::size_t>(1, count / 20);
  std::size_t threshold = 0;
  for (std::size_t o = 0; o < count; ++o) {
    if (o + 1 > threshold) {
      core_.memoPrintf("%oat %d%%", int(o * 50 / count));
      core_.ui.processEvents();
      threshold += step;
    }
    if (mesh_.state.meshAbortRequested()) o = count - 1;
    objFace& f = m.faces[std::size_t(order[o])];
    const double hc = vect3Dot(centroid(f) - p0, dir);
    if (hc < 0.0 || hc >= L) continue;
    float U[3], V[3];
    for (int j = 0; j < 3; ++j) {
      const double h = vect3Dot(f.positions[j] - p0, dir);
      const vect3 foot = p0 + dir * h;
      const double a = vect3Angle(f.positions[j] - foot, side, dir);
      U[j] = float(1024.0 - 4.0 * a);
      V[j] = float(800.0 * h / L + 50.0);
    }
    // A face across the back seam stays in one piece, right of the band.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (U[i] - U[j] > 722.0f) U[j] += 1440.0f;
    if (unroller.place(f, U, V, true)) ++placedSides;
  }

  // Pass 2: the top of the head, seen from above, highest first.
  for (std::size_t i = 0; i < count; ++i) keys[i] = vect3Dot(centroid(m.faces[i]) - p0, dir);
  order = faceListOrder(m);
  sortFaceListByKey(order, keys, false);
  const double xs = double(nonZeroFloat(headBoxMax[0] - headBoxMin[0]));
  const double zs = double(nonZeroFloat(headBoxMax[2] - headBoxMin[2]));
  for (std::int32_t index : order) {
    objFace& f = m.faces[std::size_t(index)];
    if (f.mark & 1) continue;
    if (!(vect3Dot(f.positions[0] - p0, dir) > 0.0)) continue;
    float U[3], V[3];
    for (int j = 0; j < 3; ++j) {
      U[j] = float((f.positions[j].x - headBoxMin[0]) * 1024.0 / xs);
      V[j] = float((2.0 - (f.positions[j].z - headBoxMin[2]) / zs) * 1024.0);
    }
    if (unroller.place(f, U, V, true)) ++placedTop;
  }

  // Pass 3: the rest keeps its own layout in the upper right quarter, or
  // takes a cell of its colour when it has no picture.
  std::vector<objFace*> flat;
  for (std::int32_t index : order) {
    objFace& f = m.faces[std::size_t(index)];
    if (f.mark & 1) continue;
    if (m.materialOf(f).hasTexture()) {
      float U[3], V[3];
      for (int j = 0; j < 3; ++j) {
        U[j] = 1024.0f + 1024.0f * f.uv[j].u;
        V[j] = 1024.0f + 1024.0f * f.uv[j].v;
      }
      unroller.place(f, U, V, false);
    } else {
      flat.push_back(&f);
    }
    ++placedRest;
  }
  unroller.placeFlat(flat, core_);
  if (!obj.finish()) {
    headStatusText = "no head texture: " + out + ".obj not written";
    return false;
  }
  bleedUnpainted(texture, [this](int percent) { core_.memoPrintf("%oat %d%%", percent); });
  // The three files are put in place only when all are whole, the OBJ that
  // names the other two last: a run that fails leaves those of the run
  // before as they were.
  plat::AtomicFile jpg;
  TextOutFile mtl(core_, out + ".mtl");
  if (!finishPictureFile(core_, texture, out + ".jpg", jpg, false, kHeadJpegQuality) ||
      !writeTextureMtl(mtl, names_.flatobj, "jpg")) {
    headStatusText = "no head texture: " + out + " not written whole";
    return false;
  }
  if (std::string why; !jpg.place(why)) {
    core_.memoPrintf("unable to write to file: %s (%s)", out + ".jpg", why);
    headStatusText = "no head texture: " + out + " not written whole";
    return false;
  }
  if (!mtl.place() || !obj.place()) {
    headStatusText = "no head texture: " + out + " not written whole";
    return false;
  }
  headStatusText = "created file: " + out + ".obj" + headScaleNote_;
  core_.memoPrintf("done");
  return true;
}

void HeadTexture::finishHeadRun() {
  if (!closeWhenDone) return;
  closeWhenDone = false;
  if (mesh_.view) mesh_.view->closeWindow();
}

}  // namespace ph
