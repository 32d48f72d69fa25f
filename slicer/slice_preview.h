#pragma once
// The slice preview "preview stl file": slices the loaded model at any height
// through the slice calls and paints the layer in the model's colours into
// the paint box, mirrored in both directions with row 0 at the bottom; runs a
// movie through the heights and, with -J, saves every frame as a picture.
// The window only shows what this object paints and forwards its events.
#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "slicer/control_table.h"

namespace lt {

class SlicerApp;
class SliceCalls;

// The texts and states of the preview's controls.
struct PreviewView {
  std::string caption = "preview stl file";
  std::string modelHeight;  // mm
  std::string pointerX = "X", pointerY = "Y";  // the pointer over the paint box (mm)
  std::string height;  // the height shown (mm), or typed
  int scrollPosition = 1000;  // 1000: z = 0; 0: the model's height
  std::string movieCaption = "movie";
  std::string priceCaption = "price";
  unsigned chosenRgb = 0x808080;  // the background colour the operator chose
  // The paint box in the window.
  int paintLeft = 62, paintTop = 0, paintWidth = 1, paintHeight = 1;
};

// What the preview asks of its window.
class PreviewWindow {
 public:
  virtual ~PreviewWindow() = default;
  virtual void show(const PreviewView& view) = 0;
  // The paint box holds new pixels: show them now.
  virtual void paintBoxChanged() = 0;
  virtual void processEvents() = 0;
  // Waits, letting window events run.
  virtual void pause(int ms) = 0;
  virtual std::optional<unsigned> chooseColour(unsigned rgb) = 0;  // 0xRRGGBB
  virtual void showMessage(const std::string& text) = 0;
  virtual void setBusyCursor(bool busy) = 0;
  virtual void maximise() = 0;
  virtual void close() = 0;
};

class SlicePreview {
 public:
  explicit SlicePreview(SliceCalls& calls) : calls_(calls) {}
  ~SlicePreview();

  // The window opens (modal) and closes.
  void open(SlicerApp& app, PreviewWindow& window);
  void closed();
  bool isOpen() const { return window_ != nullptr; }

  // What the window and the operator do. The controls' names are bound to
  // these in bindControls (window_names.h holds the names).
  // The window shows: the first time, the first slice is drawn 100 ms later.
  void scheduleFirstSlice();
  // The window's new size: the paint box fills it beside the controls.
  void fitPaintBox(int width, int height);
  // The window repainted: the slice at the scroll position is drawn again a
  // second after the last repaint.
  void redrawLater();
  void scrollTo(int position, bool ended);  // draws when the scrolling ends
  void goToHeight(const std::string& text);  // a typed height (mm)
  void setBackground(unsigned rgb);
  void chooseBackground();  // the colour dialog, then its colour as background
  void showPointer(int x, int y);
  void toggleMovie();  // runs the movie, or stops the one running
  void estimatePrice();
  void stopMovie();  // the window closes

  // The window's controls by name; bound at the first opening.
  const ControlTable& controls() const { return controls_; }

  // Screen pixels per dot from the paint box and the model size.
  void computePreviewScale();
  int screenX(int x) const;
  int screenY(int row) const;
  // A 15-bit colour on the screen (0xRRGGBB), each channel times 8.
  static unsigned colourToScreen(int colour15);
  // Slices z (micrometres) and paints it; with -J also saves the frame.
  void drawSlice(int zMicrons);
  // Dots inside the model at z, each span painted on one screen row.
  long long sliceArea(int zMicrons);
  // The model's volume (cm³) from layers 2 mm apart.
  double modelVolume();
  // The height (micrometres) of a scroll position.
  int heightOf(int position) const;

  const QImage& paintBox() const { return canvas_; }
  const PreviewView& view() const { return view_; }

  double previewScale = 0.2;
  int previewCols = 200, previewRows = 200;
  unsigned previewBackground = 0x808080;
  int movieStep = 0;
  std::string sliceFolder;
  int frameNumber = 0;  // kept for the program run: frames are numbered on
  // The disk the frames of the program run may take: below 0, decided at
  // the first frame (half the free space of its folder, at most
  // kMaxExportBytes). A movie that reaches it stops and says so.
  static constexpr long long kMaxExportBytes = 2LL << 30;
  long long exportByteLimit = -1;
  long long exportedBytes = 0;

 private:
  void bindControls(plat::Clock& clock);
  void drawFirstSlice();
  void redrawAtScrollPosition();
  void refresh();
  void fill(int x0, int x1, int y, unsigned rgb);
  bool sliceAt(int zMicrons);
  void saveFrame();
  long long lastFrameBytes_ = 0;
  void chooseSliceFolder();
  std::string heightText(int zMicrons) const;
  int positionOf(int zMicrons) const;
  int boxZ() const;

  SliceCalls& calls_;
  SlicerApp* app_ = nullptr;
  PreviewWindow* window_ = nullptr;
  PreviewView view_;
  QImage canvas_;
  bool activated_ = false;
  bool autoRun_ = false;  // no operator: draw, run the -J movie, close
  ControlTable controls_;
  // The first slice after opening, the redraw after repaints, and the
  // export's timer (it only stops itself).
  std::unique_ptr<plat::Timer> firstSlice_, redraw_, sliceTimer_;
};

}  // namespace lt
