#pragma once
// The small windows of the main window: the progress window of long
// conversions and the picture window of the job viewers and the layer
// preview.
#include <QDialog>
#include <QImage>
#include <functional>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace ph {

class ProgressWindow : public QDialog {
 public:
  explicit ProgressWindow(QWidget* parent);
  void set(int percent);

 private:
  QProgressBar* bar_;
};

// The picture window: it opens no larger than the screen it is on, with
// the picture zoomed to fit; it scrolls, "+" and "-" (or Ctrl and the
// wheel) zoom, "0" fits again, and Page Up and Page Down step through what
// it shows, whichever part of the window has the focus.
class BitmapViewer : public QDialog {
 public:
  explicit BitmapViewer(QWidget* parent);
  // What Page Up (-1) and Page Down (+1) do.
  std::function<void(int)> stepper;

  // first: the window opens, sized to the picture and the screen.
  void show(const QImage& img, bool first);
  double zoom() const { return zoom_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  // The scroll area takes Page Up and Page Down itself once a click gave
  // it the focus: the window's keys are taken before it sees them.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // True when the key is one of the window's own.
  bool takeKey(int key);
  void setZoom(double z);
  void fit();
  void paint();

  QScrollArea* scroll_;
  QLabel* label_;
  QImage image_;
  double zoom_ = 1.0;
};

}  // namespace ph
