// Image tools of the mesh-tools window: a colour-coded depth picture to a
// height field (STL, then a textured OBJ), channel multipliers, the blend
// wheel, colour runs from a text file and the picture converter test.
#include "host/scantools/image_tools.h"

#include <QPainter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "host/core/bitmaps.h"
#include "host/core/host_core.h"
#include "host/core/value_dialogs.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/mesh/cocoon.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_pictures.h"
#include "host/mesh/mesh_tools.h"
#include "host/mesh/obj_to_stl.h"
#include "host/mesh/stl_stream.h"
#include "host/scantools/texture_geometry.h"
#include "host/scantools/texture_tools.h"
#include "host/scantools/tool_files.h"
#include "platform/format.h"
#include "platform/regular_file.h"

namespace ph {

namespace fs = std::filesystem;

namespace {

// The depth region of the scanner's picture and its sampling step.
constexpr int kLeft = 70, kTop = 321, kRight = 492, kBottom = 637, kStep = 2;

// The largest block averaged per sample: a sample reads avgxy x avgxy
// pixels, 400,000 times per picture (16 x 16: about 100 million reads).
constexpr int kMaxAvgxy = 16;

// A multiplier past this saturates every channel that is not 0 anyway.
constexpr int kMaxMultiplier = 25500;

// What is wrong with a file named .bmp that the picture reader would not
// say: other data behind the name, pixel data that starts outside the file
// or ends past it. Empty when nothing is.
std::string bmpProblem(const std::string& name) {
  std::string why;
  FilePtr f(plat::openRegularFile(nativePath(name), "rb", why));
  if (!f) return why;
  // The 54 bytes are the 14-byte file header and a 40-byte info header; a short read leaves the
  // rest of the buffer zero.
  unsigned char h[54] = {};
  const std::size_t got = std::fread(h, 1, sizeof h, f.get());
  // The size is taken by seeking to the end after the header read; every check below measures
  // offsets against it.
  std::fseek(f.get(), 0, SEEK_END);
  const long long size = std::ftell(f.get());
  // Reads the little-endian 32-bit field that starts at byte offset at.
  auto le32 = [&](int at) {
    return std::uint32_t(h[at]) | std::uint32_t(h[at + 1]) << 8 | std::uint32_t(h[at + 2]) << 16 |
           std::uint32_t(h[at + 3]) << 24;
  };
  // The signature is tested before the length, so a short file that is not a BMP is reported as
  // other data rather than as cut short.
  if (got < 2 || h[0] != 'B' || h[1] != 'M') return "it holds no BMP picture (other data behind the .bmp name)";
  if (got < 54) return plat::format("it is cut short: %lld bytes, less than a BMP header", size);
  // The pixel offset sits at byte 10 and the info header size at 14; width and height at 18 and 22
  // are signed, and a negative height marks top-down rows, hence the absolute value below.
  const long long offset = le32(10), header = le32(14);
  const long long w = std::int32_t(le32(18)), hgt = std::int32_t(le32(22));
  const int bits = h[28] | h[29] << 8;
  const std::uint32_t compression = le32(30);
  // Pixel data can neither start inside the two headers (14 bytes plus the info header) nor past
  // the end of the file.
  if (offset < 14 + header || offset > size)
    return plat::format("its pixel data offset %lld lies outside the file of %lld bytes", offset, size);
  // Uncompressed rows: their size is known.
  if ((compression == 0 || compression == 3) && w > 0 && bits > 0) {
    const long long rows = hgt < 0 ? -hgt : hgt;
    // Rows are padded to whole 4-byte words: width 423 at 24 bits gives (10152 + 31) / 32 * 4 =
    // 1272 bytes, against 1269 bytes of pixels.
    const long long stride = (w * bits + 31) / 32 * 4;
    // Dividing the available bytes by the stride avoids forming rows * stride, which could
    // overflow.
    if (rows > 0 && stride > 0 && (size - offset) / stride < rows)
      return plat::format("it is cut short: %lld bytes of pixel data, %lld rows of %lld bytes needed", size - offset,
                          rows, stride);
  }
  return "";
}

// Colours are packed with red in the low byte, green in the next and blue in bits 16 to 23.
int red(int c) { return c & 0xFF; }
int green(int c) { return c >> 8 & 0xFF; }
int blue(int c) { return c >> 16 & 0xFF; }

}  // namespace

// Maps a colour on the scanner's hue scale to an index from 0 to 1275: white side 0..254, red 255,
// yellow 510, green 765, cyan 1020, blue 1275; e.g. (255, 100, 0) gives 355. Anything off the
// scale gives -9999.
int spectrumIndex(int colour) {
  const int r = red(colour), g = green(colour), b = blue(colour);
  if (r == 255 && b == 0) return 255 + g;
  if (r == 255 && b == g) return 255 - g;
  // Red at full with blue neither 0 nor equal to green lies off the scale.
  if (r == 255) return -9999;
  if (g == 255 && b == 0) return 765 - r;
  if (g == 255) return 765 + b;
  if (r == 0 && b == 255) return 1275 - g;
  return -9999;
}

// Sums c[0] + c[1]x + ... + c[degree]x^degree by building each power in turn; c must hold degree +
// 1 coefficients.
float evalPolynomial(float x, int degree, const float* c) {
  float sum = c[0], power = 1.0f;
  for (int i = 1; i <= degree; ++i) {
    power = power * x;
    sum = sum + c[i] * power;
  }
  return sum;
}

// Indices below 510 use a straight line and the rest the cubic. The off-scale index -9999 gives
// about -9682, which the depth range check in writeDepthStl rejects.
float depthFromIndex(float s) {
  static const float kCurve[4] = {-208.758f, 3.80079f, -0.00514774f, 3.53345e-06f};
  if (s < 510.0f) return 1.00313f * s + 347.837f;
  return evalPolynomial(s, 3, kCurve);
}

// Blends each of the three bytes as a percentage p of b over a: channels 200 and 100 at p 50 give
// 100 + 50 = 150. The clamp keeps p outside 0..100 inside one byte.
int blendColors(int a, int b, int p) {
  int out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
    out |= clampInt(ca * (100 - p) / 100 + cb * p / 100, 0, 255) << shift;
  }
  return out;
}

// ---- bmptodepth ----

void ImageTools::askDepthPictureToObj() {
  // The picture defaults to depth.bmp in the working folder.
  if (scannerFile.empty()) scannerFile = inWork("depth.bmp");
  askText("scannerFile", scannerFile);
  // The edits are chained, so declining one leaves the later values unasked and writes nothing.
  if (!editWholeNumber(core_, "maxZJump", maxZJump) || !editWholeNumber(core_, "avgxy", avgxy) || !editWholeNumber(core_, "textureshift", textureshift)) return;
  depthPictureToObj(scannerFile);
}

// The STL goes beside the picture and is placed only when it holds facets; writeDepthStl has
// already discarded an empty one.
std::optional<int> ImageTools::depthPictureToStl(const std::string& picture) {
  StlWriter out(core_, parentDir(picture) + "/frombmp.stl");
  const std::optional<int> facets = writeDepthStl(picture, out);
  if (facets && *facets > 0 && !out.place()) return std::nullopt;
  return facets;
}

// Refuses outputs that name the picture, caps avgxy, checks a .bmp's headers, loads the picture as
// RGB32, then writes two triangles per grid point, leaving the finished STL unplaced for the
// caller.
std::optional<int> ImageTools::writeDepthStl(const std::string& picture, StlWriter& out) {
  const std::string folder = parentDir(picture);
  const std::string stl = out.target();
  if (outputNamesInput(core_, {stl, folder + "/" + fileCore(picture) + ".obj", folder + "/" + fileCore(picture) + ".mtl"},
                       {picture}))
    return std::nullopt;
  if (avgxy > kMaxAvgxy) {
    core_.memoPrintf("avgxy %d: a sample may average at most %d x %d pixels: no STL written", avgxy, kMaxAvgxy,
                     kMaxAvgxy);
    return std::nullopt;
  }
  if (fileExt(picture) == "bmp" && fileExists(picture))
    if (const std::string why = bmpProblem(picture); !why.empty()) {
      core_.memoPrintf("cannot read picture %s: %s: no STL written", picture, why);
      return std::nullopt;
    }
  QImage bitmap;
  if (!loadImageConverted(core_, bitmap, picture)) {
    core_.memoPrintf("cannot read picture %s: no STL written", picture);
    return std::nullopt;
  }
  if (bitmap.format() != QImage::Format_RGB32) bitmap.convertTo(QImage::Format_RGB32);
  unsigned char head[kStlHeadSize] = {};
  const char* title = "STL generated by prismhost";
  // The title fills the start of a zero-filled header.
  std::memcpy(head, title, std::strlen(title));
  if (!out.open(head)) return std::nullopt;
  mesh_.state.facetsWritten = 0;
  // Two triangles per grid point: (0,0),(2,2),(2,0) and (0,0),(2,0),(0,-2), the second reaching
  // one step up.
  const int offsets[2][3][2] = {{{0, 0}, {kStep, kStep}, {kStep, 0}}, {{0, 0}, {kStep, 0}, {0, -kStep}}};
  // Averages an avgxy x avgxy block from the pixel rightward and downward, counting only indices
  // above 0, so white (0) and off-scale colours drop out; a block without any gives -9999.
  auto indexAt = [&](int px, int py) -> float {
    if (avgxy <= 1) return float(spectrumIndex(texelAt(bitmap, px, py)));
    float sum = 0.0f;
    int count = 0;
    for (int dy = 0; dy < avgxy; ++dy)
      for (int dx = 0; dx < avgxy; ++dx) {
        const int i = spectrumIndex(texelAt(bitmap, std::int64_t(px) + dx, std::int64_t(py) + dy));
        if (i > 0) {
          sum += float(i);
          ++count;
        }
      }
    return count > 0 ? sum / float(count) : -9999.0f;
  };
  // The region gives 422 / 2 + 1 = 212 columns and 316 / 2 + 1 = 159 rows of grid points.
  for (int ix = 0; ix <= kRight - kLeft; ix += kStep)
    for (int iy = 0; iy <= kBottom - kTop; iy += kStep) {
      // One flag for both triangles of the grid point: a rejected first
      // triangle takes the second with it.
      bool valid = true;
      for (const auto& tri : offsets) {
        float lo = 99999.0f, hi = -99999.0f;
        stlFacet f;
        for (int c = 0; c < 3; ++c) {
          const int ox = tri[c][0], oy = tri[c][1];
          // Corner x and y are offsets inside the depth region, not picture pixels; z is the depth
          // read at that pixel.
          const float z = depthFromIndex(indexAt(kLeft + ix + ox, kTop + iy + oy));
          if (z < lo) lo = z;
          if (z >= hi) hi = z;
          // Depths outside 1..1000 reject the triangle, and any -9999 index always lands here.
          if (z < 1.0f || z > 1000.0f) valid = false;
          f.corner[c] = {float(ix + ox), float(iy + oy), z};
        }
        // A triangle whose three depths spread more than maxZJump apart is dropped.
        if (hi > lo + float(maxZJump)) valid = false;
        if (!valid) continue;
        ++mesh_.state.facetsWritten;
        setFacetNormal(f);
        f.attribute = 0;
        out.write(f);
      }
    }
  const int facets = int(out.count());
  // No facet is returned as 0, not as a failure; the file is discarded either way, and
  // depthPictureToObj stops on both.
  if (facets == 0) {
    out.discard();
    core_.memoPrintf("%s gives no facet (no depth on the scale within maxZJump %d): %s not written", picture, maxZJump,
                     stl);
    return 0;
  }
  // Finished but not placed: the caller decides when the STL replaces the old one.
  if (!out.finish()) return std::nullopt;
  return facets;
}

bool ImageTools::depthPictureToObj(const std::string& picture) {
  const std::string folder = parentDir(picture);
  const std::string base = folder + "/" + fileCore(picture);
  // Outputs that name the picture are refused before anything is written.
  if (outputNamesInput(core_, {folder + "/frombmp.stl", base + ".obj", base + ".mtl"}, {picture})) return false;
  // The STL, the OBJ read from it and the MTL are all finished before any
  // is put in place, the OBJ last: a run that fails, or is killed, leaves
  // the files of the run before as they were and nothing beside them.
  StlWriter stl(core_, folder + "/frombmp.stl");
  const std::optional<int> facets = writeDepthStl(picture, stl);
  if (!facets || *facets == 0) return false;
  // The material is named after the picture.
  mesh_.stl2objSettings.MaterialStr = fileCore(picture);
  std::vector<std::unique_ptr<TextOutFile>> finished;
  // depthImageToObj reads the finished, still unplaced STL and hands back its OBJ and MTL outputs
  // unplaced in finished.
  if (!mesh_.depthImageToObj(picture, textureshift, stl.finishedName(), &finished)) {
    core_.memoPrintf("%s: the depth import failed: frombmp.stl, %s.obj and %s.mtl are left as they were", picture,
                     fileCore(picture), fileCore(picture));
    return false;
  }
  if (!stl.place()) return false;
  for (auto& f : finished)
    if (!f->place()) return false;
  return true;
}

// ---- colormpy ----

void ImageTools::askMultiplyColours() {
  if (colormpyInput.empty()) colormpyInput = inWork("picture.jpg");
  askText("inputFile", colormpyInput);
  // Every dot in the path becomes "bgt.": picture.jpg gives picturebgt.jpg.
  std::string output = colormpyInput;
  replaceEvery(output, ".", "bgt###");
  replaceEvery(output, "###", ".");
  askText("outputFile", output);
  // 100 leaves a channel unchanged.
  std::string rest = "100 100 100";
  askText("multipliersRGB", rest);
  int m[3];
  for (int& v : m) v = leadingInt(popToken(rest, ' '));
  multiplyColours(colormpyInput, output, m);
}

// Multipliers are percentages clamped to 0..25500; at 25500 even a channel of 1 reaches 255 (1 *
// 25500 / 100). A channel of 200 at 150 gives 300, clamped to 255.
bool ImageTools::multiplyColours(const std::string& input, const std::string& output, const int multipliers[3]) {
  if (outputNamesInput(core_, {output}, {input})) return false;
  // Past kMaxMultiplier every channel that is not 0 is 255 already.
  const int m[3] = {clampInt(multipliers[0], 0, kMaxMultiplier), clampInt(multipliers[1], 0, kMaxMultiplier),
                    clampInt(multipliers[2], 0, kMaxMultiplier)};
  // Only an existing path is checked here; a missing one falls through to loadPicture, which
  // reports it.
  if (fileExists(input))
    if (const std::string why = regularFileProblem(input); !why.empty()) {
      core_.memoPrintf("cannot read picture %s (%s): nothing saved", input, why);
      return false;
    }
  QImage in;
  if (!loadPicture(in, input)) {
    core_.memoPrintf("cannot read picture %s: nothing saved", input);
    return false;
  }
  QImage out = newBitmap32(in.width(), in.height());
  if (out.isNull()) {
    core_.memoPrintf("%s: no picture of %d x %d pixels: nothing saved", input, in.width(), in.height());
    return false;
  }
  for (int y = 0; y < in.height(); ++y) {
    // Progress is logged every 100 rows.
    if (y % 100 == 0) core_.logVars("y", y);
    const auto* src = reinterpret_cast<const QRgb*>(in.constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x) {
      const int c = pixelToColour(src[x]);
      int result = 0;
      // Channel k is byte k of the packed colour; the largest product, 25500 * 255, fits easily in
      // an int.
      for (int k = 0; k < 3; ++k) result |= clampInt(m[k] * (c >> (8 * k) & 0xFF) / 100, 0, 255) << (8 * k);
      dst[x] = colourToPixel(result);
    }
  }
  if (!savePictureFile(core_, out, output)) return false;
  core_.memoPrintf("%s saved", output);
  return true;
}

// ---- blendwheel ----

QImage ImageTools::blendWheel(int start, int end, int radb, int rade) {
  // A 600 x 600 picture centred on (300, 300); parts of rings past a radius of 300 fall outside
  // it.
  QImage wheel = newBitmap32(600, 600);
  QPainter p(&wheel);
  p.setBrush(Qt::NoBrush);
  for (int i = radb; i <= rade; ++i) {
    // Equal radii make one ring of the start colour.
    const int share = rade == radb ? 0 : (i - radb) * 100 / (rade - radb);
    p.setPen(QPen(QColor::fromRgb(colourToPixel(blendColors(start, end, share))), 3));
    p.drawEllipse(QRect(QPoint(300 - i, 300 - i), QPoint(300 + i, 300 + i)));
    // The second ellipse starts one pixel further up and left, with the same bottom-right corner.
    p.drawEllipse(QRect(QPoint(299 - i, 299 - i), QPoint(300 + i, 300 + i)));
  }
  p.end();
  return wheel;
}

void ImageTools::drawBlendWheel() {
  // In this packing 0x0000FF is pure red and 0x00FFFF yellow.
  int start = 0x0000FF, end = 0x00FFFF;
  int radb = 100, rade = 200;
  std::optional<QImage> clip = mesh_.view ? mesh_.view->clipboardBitmap() : std::nullopt;
  if (clip && !clip->isNull()) {
    // A clipboard picture supplies the colours of its top-left and top-right pixels, its height as
    // the inner radius and width plus height as the outer, both clamped to 300; 50 x 30 gives 30
    // and 80, and rade never falls below radb.
    start = texelAt(*clip, 0, 0);
    end = texelAt(*clip, clip->width() - 1, 0);
    radb = clampInt(clip->height(), 2, 300);
    rade = clampInt(clip->width() + radb, 3, 300);
  } else {
    if (mesh_.view) {
      // A cancelled choice keeps the colour already set.
      if (auto c = mesh_.view->chooseColour(start)) start = *c;
      if (auto c = mesh_.view->chooseColour(end)) end = *c;
    }
    if (!editWholeNumber(core_, "radb", radb) || !editWholeNumber(core_, "rade", rade)) return;
  }
  const QImage wheel = blendWheel(start, end, radb, rade);
  if (mesh_.view) mesh_.view->showPreview(0, wheel, "blendwheel", true);
  else core_.ui.showBitmap(wheel, true);
}

// ---- ev ----

void ImageTools::drawSegmentsFile() {
  // The picture is cleared first, so a missing temp.txt still shows an empty white picture.
  mesh_.picture.fill(Qt::white);
  std::string line;
  // The name is relative, so it resolves against the process's current directory, not the working
  // folder.
  const std::string name = "temp.txt";
  LineReader in;
  if (fileExists(name) && openToolLines(core_, in, name)) {
    // Each line reads code x1 x2 y and draws a horizontal segment at height y in the colour of the
    // 15-bit code; reading stops at the first result that is not a line.
    while (in.next(line) == LineReader::Result::Line) {
      if (trimmed(line).empty()) continue;
      const int code = leadingInt(popToken(line, ' '));
      const int x1 = leadingInt(popToken(line, ' '));
      const int x2 = leadingInt(popToken(line, ' '));
      const int y = leadingInt(popToken(line, ' '));
      drawSegments(mesh_.picture, colorFrom15(std::uint16_t(code)), {x1, y, x2, y});
    }
    if (in.failed()) tellReadFailure(core_, in);
  }
  repaintPicture();
}

// ---- exectest ----

void ImageTools::testPngConversion() {
  // Falls back to the current directory and strips trailing slashes, keeping a lone "/".
  std::string folder = mesh_.programFolder.empty() ? std::string(".") : mesh_.programFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The test also moves the working folder to this folder.
  mesh_.state.workingFolder = folder;
  const std::string input = folder + "/abc.png", output = folder + "/convertedpng2015.jpg";
  // The old JPEG is removed first, so a failed run leaves none behind from an earlier one.
  std::remove(nativePath(output).c_str());
  // There is no outside converter: the picture loader reads PNG itself
  // (laid on white), and the line says so; the test shows what it made of
  // the picture by writing it as a JPEG.
  core_.memoPrintf("converting %s to jpg\n%s", std::string("abc.png"),
                   "in-process picture decoder: " + quotedArg(input) + "to " + quotedArg(output));
  QImage picture;
  // Either the load or the save failing gives the same message.
  if (loadImageConverted(core_, picture, input) && savePictureFile(core_, picture, output))
    core_.memoPrintf("%s written", output);
  else
    core_.memoPrintf("can not convert %s", input);
}

}  // namespace ph
