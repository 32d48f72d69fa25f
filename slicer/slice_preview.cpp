/*
 * Slices the loaded model at a chosen height through the slice calls and paints each returned span
 * into a canvas, mirrored so that dot 0 sits at the right and row 0 at the bottom. open() makes
 * the timers and control bindings on the first opening only. Scrolling, typed heights and
 * background changes all redraw through drawSlice(). drawSlice() uses sliceAt() to reset the
 * canvas, then reads slice lines until one ends the layer. The movie loops while movieStep is
 * below the scroll position, and setting movieStep to 9999 ends it. With exportSlices, every drawn
 * slice is saved as a BMP frame in a new numbered folder, under a byte limit fixed at the first
 * frame.
 */
#include "slicer/slice_preview.h"

#include <QBuffer>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/regular_file.h"
#include "slicer/decimal_text.h"
#include "slicer/app_job.h"
#include "slicer/colour_model.h"
#include "slicer/model_names.h"
#include "slicer/slice_calls.h"
#include "slicer/slicer_app.h"
#include "slicer/window_names.h"

namespace lt {

namespace {

// This is true only when stat succeeds and the path is a directory. A plain file of that name
// counts as no folder, so chooseSliceFolder() then tries mkdir on it, fails and saves no frames.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(localPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

SlicePreview::~SlicePreview() = default;

void SlicePreview::open(SlicerApp& app, PreviewWindow& window) {
  app_ = &app;
  window_ = &window;
  activated_ = false;
  // When the interface cannot ask anything, drawFirstSlice() runs the export movie or closes the
  // window by itself.
  autoRun_ = !app.ui().canAsk();
  movieStep = 0;
  view_ = PreviewView();
  view_.chosenRgb = 0x808080;
  // firstSlice_ is null only before the first opening, so later openings reuse the timers and
  // handlers already bound.
  if (!firstSlice_) bindControls(app.clock());
  refresh();
}

void SlicePreview::bindControls(plat::Clock& clock) {
  namespace n = window_names;
  firstSlice_ = clock.createTimer(n::kFirstSliceTimer);
  firstSlice_->setInterval(100);
  firstSlice_->setHandler([this] { drawFirstSlice(); });
  redraw_ = clock.createTimer(n::kRedrawTimer);
  redraw_->setInterval(1000);
  redraw_->setHandler([this] { redrawAtScrollPosition(); });
  sliceTimer_ = clock.createTimer(n::kSliceTimer);
  sliceTimer_->setInterval(500);
  sliceTimer_->setHandler([this] { sliceTimer_->stop(); });
  ControlTable& c = controls_;
  c.bindClick(n::kMovie, [this] { toggleMovie(); });
  c.bindClick(n::kPrice, [this] { estimatePrice(); });
  c.bindClick(n::kBlackPanel, [this] { setBackground(0x000000); });
  c.bindClick(n::kWhitePanel, [this] { setBackground(0xFFFFFF); });
  c.bindClick(n::kChosenPanel, [this] { chooseBackground(); });
  c.bindText(n::kHeightBox, [this](const std::string& t) { goToHeight(t); });
  c.bindScroll(n::kHeightBar, [this](int position, bool ended) { scrollTo(position, ended); });
  c.bindPoint(n::kPaintBox, [this](int x, int y) { showPointer(x, y); });
}

void SlicePreview::closed() {
  // 9999 is above every scroll position (0 to 1000), so the movie loop in toggleMovie() stops at
  // its next check.
  movieStep = 9999;
  for (auto* t : {firstSlice_.get(), redraw_.get(), sliceTimer_.get()})
    if (t) t->stop();
  window_ = nullptr;
}

void SlicePreview::refresh() {
  if (window_) window_->show(view_);
}

int SlicePreview::boxZ() const { return app_ ? app_->state().boxZMicrons : 0; }

// Position 0 is the top and 1000 is z = 0. For example, with boxZ 50000 µm, position 250 gives
// 50000 - 12500 = 37500 µm.
int SlicePreview::heightOf(int position) const {
  return boxZ() - roundEven(double(position) * boxZ() / 1000.0);
}

// A model without height has every position at z = 0.
int SlicePreview::positionOf(int zMicrons) const {
  // This is the inverse of heightOf(), clamped to the scroll range. For example, z 37500 of 50000
  // gives 12500 * 1000 / 50000 = 250.
  if (boxZ() <= 0) return 1000;
  return std::clamp(roundEven(double(boxZ() - zMicrons) * 1000.0 / boxZ()), 0, 1000);
}

std::string SlicePreview::heightText(int zMicrons) const { return plat::format("%.1f", zMicrons / 1000.0); }

void SlicePreview::scheduleFirstSlice() {
  // The first activation draws the first slice; later ones (after a colour
  // dialog) keep the height the operator chose.
  if (activated_) return;
  activated_ = true;
  firstSlice_->start();
}

void SlicePreview::drawFirstSlice() {
  firstSlice_->stop();
  if (!app_) return;
  if (app_->state().exportSlices) {
    if (window_) window_->maximise();
    sliceTimer_->start();
  }
  view_.height = "0.0";
  drawSlice(0);
  view_.modelHeight = heightText(boxZ());
  refresh();
  if (autoRun_ && window_) {
    // Nobody can press a button: export the frames when asked to, then end.
    if (app_->state().exportSlices) toggleMovie();
    else window_->close();
  }
}

void SlicePreview::fitPaintBox(int width, int height) {
  if (!app_) return;
  calls_.setcolstlparm(*app_, 11, 0);  // no slice tracing
  view_.paintLeft = 62;
  view_.paintTop = 0;
  // The controls keep 70 pixels across and 28 down. The minimum of 1 keeps the canvas from having
  // zero size.
  view_.paintWidth = std::max(1, width - 70);
  view_.paintHeight = std::max(1, height - 28);
  computePreviewScale();
  // The canvas is only remade when its size changes, so an unchanged size keeps the pixels already
  // drawn.
  if (canvas_.width() != view_.paintWidth || canvas_.height() != view_.paintHeight) {
    canvas_ = QImage(view_.paintWidth, view_.paintHeight, QImage::Format_RGB32);
    canvas_.fill(QColor(QRgb(previewBackground)));
  }
  refresh();
}

void SlicePreview::redrawLater() {
  if (redraw_) redraw_->restart();
}

void SlicePreview::redrawAtScrollPosition() {
  redraw_->stop();
  drawSlice(heightOf(view_.scrollPosition));
}

void SlicePreview::scrollTo(int position, bool ended) {
  view_.scrollPosition = std::clamp(position, 0, 1000);
  const int z = heightOf(view_.scrollPosition);
  view_.height = heightText(z);
  refresh();
  if (ended) drawSlice(z);
}

void SlicePreview::goToHeight(const std::string& text) {
  int z = 0;
  if (const auto v = decimalText(text)) {
    view_.height = text;
    // A typed value in mm becomes micrometres. Text that is no number draws z = 0 and shows "0".
    z = roundEven(*v * 1000);
  } else {
    view_.height = "0";
  }
  view_.scrollPosition = positionOf(z);
  refresh();
  drawSlice(z);
}

void SlicePreview::setBackground(unsigned rgb) {
  // Only 24 bits are kept, because fill() ORs the colour with an opaque alpha byte.
  previewBackground = rgb & 0xFFFFFF;
  drawSlice(heightOf(view_.scrollPosition));
}

void SlicePreview::chooseBackground() {
  if (window_)
    if (auto c = window_->chooseColour(view_.chosenRgb)) view_.chosenRgb = *c & 0xFFFFFF;
  refresh();
  setBackground(view_.chosenRgb);
}

void SlicePreview::showPointer(int x, int y) {
  const double s = previewScale > 0 ? previewScale : 1;
  // Pixels divided by the scale give dots, and dots / 300 * 25.4 give mm. For example, x 100 at
  // scale 0.5 is 200 dots, which is 16.9 mm.
  view_.pointerX = plat::format("X%.1f", x / s * 25.4 / 300);
  view_.pointerY = plat::format("Y%.1f", y / s * 25.4 / 300);
  refresh();
}

void SlicePreview::stopMovie() { movieStep = 9999; }

void SlicePreview::computePreviewScale() {
  if (!app_) return;
  const SlicerState& st = app_->state();
  // Both sizes get 10 mm added. previewCols is that width in 300 dpi dots: 110000 µm gives 110000
  // * 300 / 25400 ≈ 1299. previewScale works out as paintWidth / cols, the smaller of the two
  // fits.
  const double w = double(st.boxXMicrons) + 10000, d = double(st.boxYMicrons) + 10000;
  previewCols = roundEven(w * 300 / 25.4 / 1000);
  previewRows = roundEven(d * 300 / 25.4 / 1000);
  previewScale = std::min(view_.paintWidth * 25400.0 / w / 300, view_.paintHeight * 25400.0 / d / 300);
  // An export draws at most one pixel per dot, so saveFrame() can take the frame straight from the
  // canvas.
  if (st.exportSlices) previewScale = std::min(previewScale, 1.0);
}

// Both axes are mirrored: x = previewCols lands at pixel 0, and row previewRows lands at the top.
int SlicePreview::screenX(int x) const { return roundEven((previewCols - x) * previewScale); }
int SlicePreview::screenY(int row) const { return roundEven((previewRows - row) * previewScale); }

unsigned SlicePreview::colourToScreen(int c) {
  // Each 5-bit channel moves to the top of its byte, which is the same as multiplying it by 8. For
  // example, 0x7FFF gives 0xF8F8F8.
  const unsigned r = (unsigned(c) >> 10) & 31, g = (unsigned(c) >> 5) & 31, b = unsigned(c) & 31;
  return r << 19 | g << 11 | b << 3;
}

// One screen row from x0 to x1 (either order, both included), clipped to
// the paint box: a span narrower than a pixel still shows as one.
void SlicePreview::fill(int x0, int x1, int y, unsigned rgb) {
  // Rows outside the canvas are dropped whole, while columns are clipped to its edges.
  if (y < 0 || y >= canvas_.height()) return;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, canvas_.width() - 1);
  auto* line = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
  for (int x = x0; x <= x1; ++x) line[x] = 0xFF000000u | rgb;
}

bool SlicePreview::sliceAt(int zMicrons) {
  if (canvas_.width() != view_.paintWidth || canvas_.height() != view_.paintHeight) {
    canvas_ = QImage(view_.paintWidth, view_.paintHeight, QImage::Format_RGB32);
  }
  // A slice asked for while one is made (from a window event during a wait
  // for the renderer) is refused and leaves the picture as it is.
  if (calls_.preplayer(*app_, zMicrons) != 1) return false;
  canvas_.fill(QColor(QRgb(previewBackground)));
  return true;
}

void SlicePreview::drawSlice(int zMicrons) {
  if (!app_) return;
  computePreviewScale();
  view_.paintLeft = 62;
  if (!canvas_.isNull()) {
    // A blue strip in columns 0 to 2 shows that a slice is being made. It is pushed to the screen
    // before sliceAt() waits, and the background fill on success covers it.
    for (int y = 0; y < canvas_.height(); ++y) fill(0, 2, y, 0x0000FF);  // slicing
    if (window_) window_->paintBoxChanged();
  }
  if (!sliceAt(zMicrons)) return;
  // A line whose colourIndex is 0 ends the layer.
  for (auto s = calls_.getsliceline(*app_); s.colourIndex != 0; s = calls_.getsliceline(*app_)) {
    const unsigned rgb = colourToScreen(s.colour);
    const int a = screenX(s.xStart), b = screenX(s.xEnd);
    // One dot row covers the pixel rows from just above row - 1's screen position down to its own.
    for (int y = screenY(s.row - 1) - 1; y >= screenY(s.row); --y) fill(a, b, y, rgb);
  }
  if (app_->state().exportSlices && !sliceFolder.empty()) saveFrame();
  if (window_) window_->paintBoxChanged();
}

void SlicePreview::saveFrame() {
  const SlicerState& st = app_->state();
  QImage frame;
  // At a scale below one the whole canvas is saved. Otherwise the frame has the model's dot size,
  // copied from the canvas's top left.
  if (previewScale <= 0.99) {
    frame = canvas_.copy();
  } else {
    // microns * 3 / 254 equals microns * 300 / 25400, so this gives 300 dpi dots. For example,
    // 100000 µm gives 101000 * 3 / 254 = 1192 pixels.
    auto pixels = [](int microns) { return int(std::clamp((microns + 1000LL) * 3 / 254, 1LL, 30000LL)); };
    const int w = pixels(st.boxXMicrons), h = pixels(st.boxYMicrons);
    frame = QImage(w, h, QImage::Format_RGB32);
    frame.fill(QColor(QRgb(previewBackground)));
    for (int y = 0; y < std::min(h, canvas_.height()); ++y)
      std::memcpy(frame.scanLine(y), canvas_.constScanLine(y),
                  std::size_t(std::min(w, canvas_.width())) * sizeof(QRgb));
  }
  const std::string name = plat::format("%sslice%d.bmp", sliceFolder, frameNumber);
  if (exportByteLimit < 0) {
    struct statvfs fs {};
    // This is the space free to ordinary users. When statvfs fails, the limit falls back to
    // kMaxExportBytes alone, so 3 GiB free gives min(2 GiB, 1.5 GiB).
    const long long free = ::statvfs(localPath(sliceFolder).c_str(), &fs) == 0
                               ? (long long)fs.f_bavail * (long long)fs.f_frsize
                               : kMaxExportBytes;
    exportByteLimit = std::min(kMaxExportBytes, free / 2);
  }
  // The frames of a movie are alike: the next one takes what the last took.
  if (exportedBytes + lastFrameBytes_ > exportByteLimit) {
    app_->ui().logLine(plat::format("the slice export stops at %s: its frames may take at most %lld MB of disk "
                                    "(half the free space, at most %lld MB), and %lld MB are written",
                                    name, exportByteLimit >> 20, kMaxExportBytes >> 20, exportedBytes >> 20));
    // An empty folder makes drawSlice() save no more frames.
    sliceFolder.clear();
    movieStep = 9999;  // the movie ends here
    return;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  std::string why;
  // The BMP is encoded in memory and then written atomically. A failure is only logged, and the
  // movie goes on.
  if (!buffer.open(QIODevice::WriteOnly) || !frame.save(&buffer, "BMP") ||
      !plat::writeFileAtomically(localPath(name), std::string_view(bytes.constData(), std::size_t(bytes.size())), why))
    app_->ui().logLine(plat::format("cannot write the frame %s", name));
  struct stat saved {};
  // The size is taken from the file on disk, and a missing file counts as 0 bytes.
  lastFrameBytes_ = ::stat(localPath(name).c_str(), &saved) == 0 ? (long long)saved.st_size : 0;
  exportedBytes += lastFrameBytes_;
  ++frameNumber;
}

long long SlicePreview::sliceArea(int zMicrons) {
  if (!app_) return 0;
  computePreviewScale();
  if (!sliceAt(zMicrons)) return 0;
  long long sum = 0;
  for (auto s = calls_.getsliceline(*app_); s.colourIndex != 0; s = calls_.getsliceline(*app_)) {
    fill(screenX(s.xStart), screenX(s.xEnd), screenY(s.row), colourToScreen(s.colour));
    // The area counts dots along each span, whatever was painted.
    sum += s.xEnd - s.xStart;
  }
  if (window_) window_->paintBoxChanged();
  return sum;
}

double SlicePreview::modelVolume() {
  long long sum = 0;
  // The layers lie 2 mm apart from z = 0 up to below the model's height. processEvents keeps the
  // window answering during the long loop.
  for (int z = 0; z < boxZ(); z += 2000) {
    view_.scrollPosition = positionOf(z);
    view_.height = "**";
    refresh();
    sum += sliceArea(z);
    if (window_) window_->processEvents();
  }
  view_.scrollPosition = 1000;
  view_.height = "0";
  refresh();
  // One dot is (1/300 inch)² = 6.4516 / 90000 cm², and each layer stands for 2 mm = 0.2 cm (/5),
  // so the sum comes out in cm³.
  return double(sum) * 6.4516 / 300 / 300 / 5;
}

void SlicePreview::estimatePrice() {
  if (!app_) return;
  if (window_) window_->setBusyCursor(true);
  view_.priceCaption = "calculating......";
  refresh();
  const double v = modelVolume();
  const SlicerState& st = app_->state();
  // y is the box's y size less the 10 mm that the box adds to the model.
  const double h = st.boxZMicrons / 1000.0, y = (st.boxYMicrons - 10000) / 1000.0;
  const double price = 20 + 0.64 * v + 0.27 * h + 0.22 * y + 0.012 * h * h;
  if (window_) {
    window_->setBusyCursor(false);
    window_->showMessage(plat::format("price = 20.00+0.64V+0.22Y+0.27Z+0.012Z\u00b2 = NLG %.2f", price));
  }
  view_.priceCaption = plat::format("price: NLG %.2f   (%.1f CC)", price, v);
  refresh();
}

// "slices" + n for the first n that is not a folder yet; empty when it
// cannot be made (the movie then runs without saving).
void SlicePreview::chooseSliceFolder() {
  // Names are tried from slices1 upward, and the first one that is not a folder is made or given
  // up on.
  const std::string base = app_->state().workFolder.empty() ? std::string(".") : app_->state().workFolder;
  for (int n = 1;; ++n) {
    const std::string folder = plat::format("%s/slices%d", base, n);
    if (isFolder(folder)) continue;
    if (::mkdir(localPath(folder).c_str(), 0777) == 0) {
      sliceFolder = folder + "/";
    } else {
      app_->ui().logLine(plat::format("cannot make the frame folder %s: %s; frames are not saved", folder,
                                      plat::systemReason(errno)));
      sliceFolder.clear();
    }
    return;
  }
}

void SlicePreview::toggleMovie() {
  if (!app_) return;
  movieStep = 0;
  // Pressed while a movie runs (the loop's processEvents delivers the click), this sets movieStep
  // so that the running loop ends. movieStep was reset just above for a new movie.
  if (view_.movieCaption == "stop") {
    movieStep = 9999;
    return;
  }
  const SlicerState& st = app_->state();
  const bool frames = st.exportSlices;
  // Only a movie that starts gets a frame folder; "stop" makes none.
  if (frames) chooseSliceFolder();
  view_.movieCaption = "stop";
  refresh();
  const int layer = roundEven(layerThickness(st) * 1000);
  // Without frames, each step lowers the position by 10 (1% of the height). Starting at 1000, that
  // gives 100 slices up to the top.
  while (movieStep < view_.scrollPosition) {
    int z;
    if (!frames) {
      view_.scrollPosition = std::max(0, view_.scrollPosition - 10);
      z = heightOf(view_.scrollPosition);
    } else {
      // Frame n is drawn at n layers, and the clamp keeps z within int. For example, with boxZ
      // 50000 and a layer of 100, frame 100 gives z 10000 and position 800.
      z = int(std::clamp((long long)layer * frameNumber, -2000000000LL, 2000000000LL));
      int p = boxZ() > 0 ? int(std::max(-1000000LL, 1000 - (long long)z * 1000 / boxZ())) : 0;
      // Position 1 keeps the loop going while z is below boxZ + layer. With the numbers above, z
      // 50000 is still drawn, and z 50100 gives -2, which ends it.
      if (p < 1 && (long long)z < (long long)layer + boxZ()) p = 1;
      view_.scrollPosition = p;
    }
    view_.height = heightText(z);
    refresh();
    drawSlice(z);
    // Frames that are not saved still move the movie on.
    if (frames && sliceFolder.empty()) ++frameNumber;
    if (window_) window_->processEvents();
    // closed() clears window_ when the window is shut during processEvents.
    if (!window_) break;
    if (!frames) window_->pause(200);
    if (frames && layer <= 0) break;  // a zero layer never reaches the top
  }
  view_.movieCaption = "movie";
  refresh();
  // An export movie closes the preview when its frames end.
  if (frames && window_) window_->close();
}

}  // namespace lt
