/*
 * Turns a picture into layers of coloured spans for the slicer, and measures the model box from
 * one. The picture is either the model file itself, a BMP, or the answer of a separate layer
 * renderer, asked through two named events and a request file and an answer file in the work
 * folder. sliceLayer and modelBox fetch it through picture(), then bitmapLayerSpans or
 * bitmapExtent read it. Both walk the rows pictureRows picks, with the same cap, so the measured
 * rows match the rows a layer gets.
 */
#include "slicer/bitmap_layers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/fingerprint.h"
#include "platform/format.h"
#include "platform/regular_file.h"
#include "slicer/colour_model.h"
#include "slicer/dots.h"
#include "slicer/input_file.h"
#include "slicer/layer_slicer.h"
#include "slicer/model_names.h"
#include "slicer/slicer_app.h"

namespace lt {

namespace {

// The source row of every picture row after the lead rows: the output row
// counter r runs down from round(H s), each row showing source row
// round(r / s), until the row that shows row 0. At most `cap` rows.
std::vector<int> pictureRows(int H, double s, int cap) {
  // With H = 4 and s = 0.5, r starts at 3 and the rows are 4, 2, 0. With s = 1 each row from H
  // down to 0 comes once, and with s above 1 source rows repeat. When the cap is reached first,
  // the rows nearest row 0 are not shown.
  std::vector<int> ys;
  int r = roundEven(H * s) + 1;
  while (int(ys.size()) < cap) {
    --r;
    // A scale below 1 may round past the last used row.
    const int y = std::clamp(roundEven(r / s), 0, H);
    ys.push_back(y);
    if (y == 0) break;
  }
  return ys;
}

// A pixel as the window colour the colour model takes (red in the low byte).
unsigned windowColour(QRgb p) { return unsigned(qRed(p)) | unsigned(qGreen(p)) << 8 | unsigned(qBlue(p)) << 16; }

// An index the colour already has is reused. Otherwise it gets a new one while count() + 1 stays
// below kSupportIndex, and after that the nearest colour in the palette. bitmapLayerSpans uses 0
// for gaps instead.
int paletteIndexOf(Palette& palette, unsigned window) {
  const std::uint16_t c = windowToColour(window);
  if (auto i = palette.find(c)) return *i;
  if (palette.count() + 1 < kSupportIndex) return palette.assign(c);
  return nearestPaletteIndex(palette, c);
}

bool usable(const QImage& p) { return p.width() >= 2 && p.height() >= 2; }

// An uncompressed BMP holds its rows whole: one cut short is refused (the
// picture reader would fill the missing rows and the layer would print
// without them). Empty when the file is whole or not such a BMP.
std::string shortBmp(const std::string& path) {
  // The header gives the data offset (10), info header size (14), width (18), height (22, negative
  // when rows are stored top down), bits per pixel (28) and compression (30), all little-endian.
  // Only headers of 40 bytes or more with no compression or bit fields and a positive width are
  // checked. A file that cannot be opened gives empty too.
  unsigned char h[34] = {};
  std::string why;
  std::FILE* f = plat::openRegularFile(localPath(path), "rb", why);
  if (!f) return {};
  const std::size_t got = std::fread(h, 1, sizeof h, f);
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  if (got < sizeof h || h[0] != 'B' || h[1] != 'M') return {};
  auto u32 = [&](int at) {
    return std::uint32_t(h[at]) | std::uint32_t(h[at + 1]) << 8 | std::uint32_t(h[at + 2]) << 16 |
           std::uint32_t(h[at + 3]) << 24;
  };
  const long long offset = u32(10), header = u32(14);
  const long long width = std::int32_t(u32(18)), height = std::int32_t(u32(22));
  const int bpp = h[28] | h[29] << 8;
  const std::uint32_t compression = u32(30);
  if (header < 40 || (compression != 0 && compression != 3) || width <= 0 || bpp <= 0) return {};
  // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes, so offset
  // 54 and 2 rows need 78.
  const long long rowBytes = (width * bpp + 31) / 32 * 4;
  const long long need = offset + rowBytes * std::llabs(height);
  if (size >= need) return {};
  return plat::format("the picture %s is cut short: its %lld rows need %lld bytes, the file holds %lld", path,
                      std::llabs(height), need, size);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(localPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sets the flag for its scope and clears it on every way out, early returns included.
struct BusyGuard {
  explicit BusyGuard(bool& b) : flag(b) { flag = true; }
  ~BusyGuard() { flag = false; }
  bool& flag;
};

}  // namespace

// Without a usable picture or a positive scale, only the lead rows count. The dots are the W + 1
// used columns scaled and capped: width 101 at s = 0.5 gives 50 dots.
BitmapExtent bitmapExtent(int width, int height, double scale) {
  BitmapExtent e;
  e.rows = kBitmapLeadRows;
  if (width < 2 || height < 2 || !(scale > 0)) return e;
  const int W = width - 2, H = height - 2;
  e.dots = std::min(roundEven((W + 1) * scale), LayerSlicer::kRasterDots);
  e.rows += int(pictureRows(H, scale, LayerSlicer::kRows - kBitmapLeadRows).size());
  return e;
}

void bitmapLayerSpans(const QImage& picture, double s, Palette& palette, SpanStore& out) {
  palette.reset();
  out.add(0, 5);
  for (int i = 0; i < kBitmapLeadRows; ++i) out.endRow();
  if (!usable(picture) || !(s > 0)) return;
  const QImage img = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
  const int W = img.width() - 2, H = img.height() - 2;
  // The top left pixel, alpha left out, is the background; runs of it become gaps.
  const QRgb background = img.pixel(0, 0) & 0xFFFFFF;

  struct Run {
    int length;
    QRgb colour;
  };
  std::vector<Run> runs;
  int runsOf = -1;
  for (const int y : pictureRows(H, s, LayerSlicer::kRows - kBitmapLeadRows)) {
    // pictureRows gives rows in descending order, so a repeated source row comes in a row and its
    // runs are built once.
    if (y != runsOf) {
      // Runs of equal colour from the right end of the row to x = 0.
      runs.clear();
      const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = W; x >= 0;) {
        const QRgb c = line[x] & 0xFFFFFF;
        int n = 0;
        while (x >= 0 && (line[x] & 0xFFFFFF) == c) {
          --x;
          ++n;
        }
        runs.push_back({n, c});
      }
      runsOf = y;
    }
    // Span ends count from the right end of the row. Take W = 9, a row whose right 3 pixels are
    // red and the other 7 background, and s = 2. x falls to 6, and the red span ends at round(3 *
    // 2) = 6. The background run after it is trailing, so the row ends there.
    int x = W;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      x -= runs[i].length;
      const bool gap = runs[i].colour == background;
      if (gap && i + 1 == runs.size()) break;  // a trailing gap is no span
      const int index = gap ? 0 : paletteIndexOf(palette, windowColour(runs[i].colour));
      const int end = std::min(roundEven((W - x) * s), LayerSlicer::kRasterDots);
      out.add(std::uint16_t(index), end);
    }
    out.endRow();
  }
}

// Two decimals, 0.5 giving "0.50": the text sent as the request and shown in messages.
std::string layerRequestText(double z) { return plat::format("%.2f", z); }

LayerRenderer::Answer LayerRenderer::request(const std::string& folder, const std::string& text, const Wait& wait,
                                             QImage& picture, std::string& error) {
  picture = QImage();
  // The events are opened once and kept; an open that failed is tried again on the next request.
  if (!request_) request_ = plat::NamedEvent::open("bmprequest");
  if (!ready_) ready_ = plat::NamedEvent::open("bmpready");
  if (!request_ || !ready_) {
    error = plat::format("cannot open the events of the layer renderer: %s", std::string(std::strerror(errno)));
    return Answer::Failed;
  }
  const std::string answer = folder + "/layerdat.bmp", asked = folder + "/layerdat.txt";
  // Neither an answer file nor an answer signal left from an earlier
  // request may pass for the answer to this one.
  if (::unlink(localPath(answer).c_str()) != 0 && errno != ENOENT) {
    error = plat::format("cannot remove the old answer %s: %s", answer, std::string(std::strerror(errno)));
    return Answer::Failed;
  }
  // Cleared before the request is written and signalled, so a renderer that answers at once cannot
  // have its signal wiped.
  ready_->reset();
  if (std::string why; !plat::writeFileAtomically(localPath(asked), text, why)) {
    error = plat::format("cannot write the request %s: %s", asked, why);
    return Answer::Failed;
  }
  if (!request_->set()) {
    error = plat::format("cannot set \"bmprequest\": %s", std::string(std::strerror(errno)));
    return Answer::Failed;
  }
  // Without a clock, waited stays 0 and no time limit applies; a limitMs of 0 or less means the
  // same.
  const std::int64_t start = wait.clock ? wait.clock->tickMs() : 0;
  bool noted = false;
  for (;;) {
    // Waits in steps of at least 1 ms, so UI events, the abort check and the limit are seen
    // between steps.
    const auto w = ready_->wait(std::max(1, wait.stepMs));
    if (w == plat::NamedEvent::Wait::Signalled) break;
    if (w == plat::NamedEvent::Wait::Failed) {
      error = plat::format("waiting for \"bmpready\" failed: %s", std::string(std::strerror(errno)));
      return Answer::Failed;
    }
    if (wait.processEvents) wait.processEvents();
    if (wait.aborted && wait.aborted()) {
      error = plat::format("waiting for the layer renderer ended (layer %s)", text);
      return Answer::Aborted;
    }
    const std::int64_t waited = wait.clock ? wait.clock->tickMs() - start : 0;
    if (wait.limitMs > 0 && waited >= wait.limitMs) {
      error = plat::format("the layer renderer did not answer within %d s (layer %s, %s)", wait.limitMs / 1000, text,
                           asked);
      return Answer::TimedOut;
    }
    if (!noted && wait.note) {
      wait.note(plat::format("waiting for the layer renderer (layer %s)", text));
      noted = true;
    }
  }
  // A signal without an answer file is an answer with no picture, not a failure.
  if (!fileExists(answer)) return Answer::NoPicture;
  if (const std::string cut = shortBmp(answer); !cut.empty()) {
    ::unlink(localPath(answer).c_str());
    error = cut + plat::format(" (layer %s)", text);
    return Answer::Failed;
  }
  const bool loaded = picture.load(QString::fromStdString(localPath(answer)));
  ::unlink(localPath(answer).c_str());
  if (!loaded) {
    error = plat::format("the layer renderer's answer %s is not a picture that can be read (layer %s)", answer, text);
    return Answer::Failed;
  }
  return Answer::Picture;
}

// In bmpLayerMode the model file is the picture. It is checked for size and for rows cut short,
// then loaded. Otherwise the layer renderer is asked, with a time limit only in unattended or
// batch runs. A NoPicture answer returns true with an empty picture: sliceLayer then makes a layer
// of lead rows only, and modelBox refuses it.
bool BitmapInput::picture(SlicerApp& app, const std::string& text, QImage& out) {
  const SlicerState& st = app.state();
  if (st.bmpLayerMode) {
    InputFile f;
    if (!f.open(st.modelName, "the picture", kMaxPictureBytes)) {
      app.tellOperator(f.error());
      return false;
    }
    if (const std::string cut = shortBmp(st.modelName); !cut.empty()) {
      app.tellOperator(cut);
      return false;
    }
    if (out.load(QString::fromStdString(localPath(st.modelName)))) return true;
    app.tellOperator(plat::format("cannot read the picture %s", st.modelName));
    return false;
  }
  LayerRenderer::Wait w;
  w.clock = &app.clock();
  w.processEvents = [&app] { app.ui().processEvents(); };
  // The key H stops the wait only while a job runs; the abort flag always does.
  w.aborted = [&st] { return st.abortFlag || (st.jobRunning && (st.stopKey == 'H' || st.stopKey == 'h')); };
  w.limitMs = app.unattended() || st.batchJob ? unattendedLimitMs : 0;
  w.stepMs = waitStepMs;
  w.note = [&app](const std::string& t) { app.ui().logLine(t); };
  std::string error;
  switch (renderer_.request(st.workFolder, text, w, out, error)) {
    case LayerRenderer::Answer::Picture:
      return true;
    case LayerRenderer::Answer::NoPicture:
      app.ui().logLine(plat::format("the layer renderer gave no picture for layer %s", text));
      return true;
    case LayerRenderer::Answer::Aborted:
      app.ui().logLine(error);
      return false;
    case LayerRenderer::Answer::TimedOut:
    case LayerRenderer::Answer::Failed:
      break;
  }
  app.tellOperator(error);
  return false;
}

bool BitmapInput::sliceLayer(SlicerApp& app, float z, SpanStore& out) {
  // Fetching a picture runs UI events, which may ask for another layer; such a nested call is
  // refused and logged.
  if (busy_) {
    app.ui().logLine(plat::format("bitmap layer %.4f mm refused: a layer is being fetched", double(z)));
    return false;
  }
  BusyGuard guard(busy_);
  const double s = app.state().bmpScale;
  if (!(s > 0) || !std::isfinite(s)) {
    app.tellOperator(plat::format("the picture scale %g is not above 0: no bitmap layer made", s));
    return false;
  }
  QImage pic;
  if (!picture(app, layerRequestText(z), pic)) return false;
  out.start(z);
  bitmapLayerSpans(pic, s, app.model().palette, out);
  return true;
}

std::optional<Box> BitmapInput::modelBox(SlicerApp& app) {
  if (busy_) return std::nullopt;
  BusyGuard guard(busy_);
  SlicerState& st = app.state();
  const double s = st.bmpScale;
  if (!(s > 0) || !std::isfinite(s)) {
    app.tellOperator(plat::format("the picture scale %g is not above 0: %s not prepared", s, st.modelName));
    return std::nullopt;
  }
  QImage pic;
  if (!picture(app, kMeasureRequest, pic)) return std::nullopt;
  if (!usable(pic)) {
    app.tellOperator(st.bmpLayerMode
                         ? plat::format("the picture %s is smaller than 2 x 2 pixels", st.modelName)
                         : plat::format("the layer renderer gave no usable picture for the measurement of %s",
                                        st.modelName));
    return std::nullopt;
  }
  const BitmapExtent e = bitmapExtent(pic.width(), pic.height(), s);
  Box b;
  b.x = e.dots / kDotsPerMm;
  b.y = e.rows / kDotsPerMm;
  // A single picture is 0.1 mm high. Otherwise the end height text gives the height, or 0 when
  // that text is not a positive finite number.
  if (st.bmpLayerMode) {
    b.z = 0.1;
  } else {
    const double zEnd = std::strtod(st.zEndText.c_str(), nullptr);
    b.z = std::isfinite(zEnd) && zEnd > 0 ? zEnd : 0;
  }
  ColouredModel& m = app.model();
  m.facets.clear();
  m.palette.reset();
  m.singleWhite = false;
  m.widthCode = widthCodeFor(b.x);
  // The job's fingerprint stands on the model file, as for an STL.
  struct stat fst {};
  // Size, date code and content CRC are all 0 when the model is not a regular file.
  const bool exists = ::stat(localPath(st.modelName).c_str(), &fst) == 0 && S_ISREG(fst.st_mode);
  m.modelSize = exists ? std::int32_t(fst.st_size) : 0;
  m.modelDateCode = exists ? plat::fileDateCode(localPath(st.modelName)) : 0;
  m.modelContentCrc = exists ? plat::fileContentCrc(localPath(st.modelName)).value_or(0) : 0;
  m.sourcePath = st.modelName;
  return b;
}

}  // namespace lt
