/*
 * Two dialogs of the main window: ProgressWindow is a tool window holding one bar from 0 to 100,
 * and BitmapViewer shows a picture in a scroll area at a zoom factor. The viewer's own keys, Ctrl
 * and the wheel change the zoom or call stepper, and every change repaints a scaled copy of the
 * stored picture into the label.
 */
#include "host/ui/picture_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace ph {

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setWindowTitle("converting...");
  resize(600, 80);
  bar_ = new QProgressBar(this);
  // The bar spans the 600-pixel window less its margins and takes a third of its 80-pixel height.
  bar_->setGeometry(10, 5, 600 - 20 - 8, 80 / 3);
  bar_->setRange(0, 100);
}

void ProgressWindow::set(int percent) { bar_->setValue(percent); }

BitmapViewer::BitmapViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("bitmapViewer");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  label_ = new QLabel;
  label_->setObjectName("bitmapPicture");
  scroll_->setWidget(label_);
  scroll_->setAlignment(Qt::AlignCenter);
  layout->addWidget(scroll_);
  // The filter sits on each child, so the window's keys work whichever of them has the focus.
  for (QWidget* w : {static_cast<QWidget*>(scroll_), scroll_->viewport(), static_cast<QWidget*>(label_),
                     static_cast<QWidget*>(scroll_->horizontalScrollBar()),
                     static_cast<QWidget*>(scroll_->verticalScrollBar())})
    w->installEventFilter(this);
}

void BitmapViewer::show(const QImage& img, bool first) {
  image_ = img;
  // Later pictures keep the zoom and window size, so stepping does not resize the window.
  if (first) {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The frame and the scroll bars take a little of the room.
    const QSize most(std::max(200, room.width() * 9 / 10), std::max(200, room.height() * 9 / 10));
    // Example: a 1920x1080 area gives 1728x972; a 4000x2000 picture gets zoom min(1, 1708/4000,
    // 952/2000) = 0.427 and a window of 1728x874.
    zoom_ = std::min({1.0, double(most.width() - 20) / std::max(1, img.width()),
                      double(most.height() - 20) / std::max(1, img.height())});
    resize(std::min(most.width(), int(img.width() * zoom_) + 20),
           std::min(most.height(), int(img.height() * zoom_) + 20));
  }
  paint();
}

bool BitmapViewer::takeKey(int key) {
  switch (key) {
    // Key_Equal lets the unshifted key of "+" zoom in as well.
    case Qt::Key_Plus: case Qt::Key_Equal: setZoom(zoom_ * 1.25); return true;
    case Qt::Key_Minus: setZoom(zoom_ / 1.25); return true;
    case Qt::Key_0: fit(); return true;
    case Qt::Key_PageDown: if (stepper) stepper(1); return true;
    case Qt::Key_PageUp: if (stepper) stepper(-1); return true;
    default: return false;
  }
}

void BitmapViewer::keyPressEvent(QKeyEvent* e) {
  if (!takeKey(e->key())) QDialog::keyPressEvent(e);
}

bool BitmapViewer::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && takeKey(static_cast<QKeyEvent*>(e)->key())) return true;
  return QDialog::eventFilter(watched, e);
}

void BitmapViewer::wheelEvent(QWheelEvent* e) {
  // Without Ctrl the wheel scrolls as usual.
  if (!(e->modifiers() & Qt::ControlModifier)) return QDialog::wheelEvent(e);
  setZoom(e->angleDelta().y() > 0 ? zoom_ * 1.25 : zoom_ / 1.25);
}

void BitmapViewer::setZoom(double z) {
  // Repeated 1.25 steps stop at 5% and 1600%.
  zoom_ = std::clamp(z, 0.05, 16.0);
  paint();
}

// Unlike opening, fitting may also enlarge a picture smaller than the viewport.
void BitmapViewer::fit() {
  const QSize room = scroll_->viewport()->size();
  setZoom(std::min(double(room.width()) / std::max(1, image_.width()),
                   double(room.height()) / std::max(1, image_.height())));
}

void BitmapViewer::paint() {
  const QSize size(std::max(1, int(image_.width() * zoom_)), std::max(1, int(image_.height() * zoom_)));
  // At zoom 1 the picture is shown unscaled; otherwise fast scaling picks nearest pixels.
  label_->setPixmap(QPixmap::fromImage(zoom_ == 1.0 ? image_
                                                    : image_.scaled(size, Qt::KeepAspectRatio,
                                                                    Qt::FastTransformation)));
  // The label takes the pixmap's size so the scroll range matches the zoomed picture.
  label_->resize(label_->pixmap().size());
}

}  // namespace ph
