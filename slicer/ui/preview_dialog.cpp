/*
 * Qt dialog that carries out PreviewWindow for SlicePreview. PaintBox draws the image that
 * SlicePreview keeps and reports pointer moves. The dialog's widgets send scroll, text and click
 * events by control name to the preview's ControlTable. SlicePreview answers with a PreviewView
 * through show, which places the paint box and fills the labels, and with paintBoxChanged when the
 * picture changes. resizeEvent lays out the controls in a fixed column, showEvent schedules the
 * first slice, and closeEvent stops the movie.
 */
#include "preview_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <functional>

#include "slicer/window_names.h"
#include "colour_swatch.h"

namespace lt {

// The paint box: shows the preview's picture as it is.
class PaintBox : public QWidget {
 public:
  PaintBox(SlicePreview& p, QWidget* parent) : QWidget(parent), preview_(p) {
    // paintEvent fills the whole area itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Pointer moves are reported without a button held.
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QRgb(preview_.previewBackground)));
    // The image is drawn at its own size from the top-left corner; any area beyond it shows the
    // background fill.
    painter.drawImage(0, 0, preview_.paintBox());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Coordinates are relative to the paint box and truncated to whole pixels.
    preview_.controls().point(window_names::kPaintBox, int(e->position().x()), int(e->position().y()));
  }

 private:
  SlicePreview& preview_;
};

PreviewDialog::PreviewDialog(SlicePreview& preview, QWidget* parent) : QDialog(parent), preview_(preview) {
  setWindowTitle("preview stl file");
  setMinimumSize(300, 260);
  paintBox_ = new PaintBox(preview_, this);
  heightLabel_ = new QLabel(this);
  pointerXLabel_ = new QLabel("X", this);
  pointerYLabel_ = new QLabel("Y", this);
  heightBar_ = new QScrollBar(Qt::Vertical, this);
  heightBar_->setRange(0, 1000);
  heightBar_->setPageStep(50);
  // The bar starts at its maximum, and show sets the real position afterwards.
  heightBar_->setValue(1000);
  heightEdit_ = new QLineEdit(this);
  movieButton_ = new QPushButton("movie", this);
  priceButton_ = new QPushButton("price", this);
  priceButton_->hide();
  // A dialog presses its default button on Enter: Enter in the height box
  // is for the height alone, never the movie.
  for (QPushButton* b : {movieButton_, priceButton_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  blackPanel_ = new ColourSwatch(0x000000, QSize(16, 16), this);
  whitePanel_ = new ColourSwatch(0xFFFFFF, QSize(16, 16), this);
  chosenPanel_ = new ColourSwatch(0x808080, QSize(16, 16), this);

  // Each widget carries its control's name and reaches the preview through
  // the name alone.
  namespace n = window_names;
  paintBox_->setObjectName(n::kPaintBox);
  heightBar_->setObjectName(n::kHeightBar);
  heightEdit_->setObjectName(n::kHeightBox);
  movieButton_->setObjectName(n::kMovie);
  priceButton_->setObjectName(n::kPrice);
  blackPanel_->setObjectName(n::kBlackPanel);
  whitePanel_->setObjectName(n::kWhitePanel);
  chosenPanel_->setObjectName(n::kChosenPanel);
  auto controls = [this]() -> const ControlTable& { return preview_.controls(); };
  connect(heightBar_, &QScrollBar::valueChanged, this, [this, controls](int v) {
    // While the slider is dragged the value is sent as not final. The release below sends the
    // final value, while arrow and page clicks count as final at once.
    controls().scroll(window_names::kHeightBar, v, !heightBar_->isSliderDown());
  });
  connect(heightBar_, &QScrollBar::sliderReleased, this,
          [this, controls] { controls().scroll(window_names::kHeightBar, heightBar_->value(), true); });
  connect(heightEdit_, &QLineEdit::returnPressed, this,
          [this, controls] { controls().text(window_names::kHeightBox, heightEdit_->text().toStdString()); });
  connect(movieButton_, &QPushButton::clicked, this, [controls] { controls().click(window_names::kMovie); });
  connect(priceButton_, &QPushButton::clicked, this, [controls] { controls().click(window_names::kPrice); });
  blackPanel_->clicked = [controls] { controls().click(window_names::kBlackPanel); };
  whitePanel_->clicked = [controls] { controls().click(window_names::kWhitePanel); };
  chosenPanel_->clicked = [controls] { controls().click(window_names::kChosenPanel); };
}

void PreviewDialog::show(const PreviewView& v) {
  setWindowTitle(QString::fromStdString(v.caption));
  heightLabel_->setText(QString::fromStdString(v.modelHeight));
  pointerXLabel_->setText(QString::fromStdString(v.pointerX));
  pointerYLabel_->setText(QString::fromStdString(v.pointerY));
  // The box is rewritten unless it has focus and already holds the same text, so typing is not
  // disturbed by a redraw that changes nothing.
  if (!heightEdit_->hasFocus() || heightEdit_->text().toStdString() != v.height)
    heightEdit_->setText(QString::fromStdString(v.height));
  {
    // Blocking the signal keeps a position that comes from the view from being sent back to the
    // preview as a scroll.
    const QSignalBlocker block(heightBar_);
    heightBar_->setValue(v.scrollPosition);
  }
  movieButton_->setText(QString::fromStdString(v.movieCaption));
  priceButton_->setText(QString::fromStdString(v.priceCaption));
  chosenPanel_->setRgb(v.chosenRgb);
  const QRect box(v.paintLeft, v.paintTop, v.paintWidth, v.paintHeight);
  // Geometry is set only when it changes, sparing needless move and resize events.
  if (paintBox_->geometry() != box) paintBox_->setGeometry(box);
}

// repaint draws at once, so the picture updates even inside loops such as the movie.
void PreviewDialog::paintBoxChanged() { paintBox_->repaint(); }

void PreviewDialog::processEvents() { QCoreApplication::processEvents(); }

// A local event loop keeps the window responsive during the wait; the timer is tied to the loop,
// so it quits after ms milliseconds.
void PreviewDialog::pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

std::optional<unsigned> PreviewDialog::chooseColour(unsigned rgb) {
  const QColor c = QColorDialog::getColor(QColor(QRgb(rgb)), this);
  if (!c.isValid()) return std::nullopt;
  // Cancel gives nullopt; the mask leaves 0xRRGGBB without alpha.
  return unsigned(c.rgb() & 0xFFFFFF);
}

void PreviewDialog::showMessage(const std::string& text) {
  QMessageBox::information(this, "layertint", QString::fromStdString(text));
}

void PreviewDialog::setBusyCursor(bool busy) {
  // Pushes or restores the override cursor only on a real change, keeping the two paired.
  if (busy == busyCursor_) return;
  busyCursor_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void PreviewDialog::maximise() { showMaximized(); }

void PreviewDialog::close() { QDialog::close(); }

// The controls stand in the 62 pixels left of the paint box.
void PreviewDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  const int h = height();
  heightLabel_->setGeometry(4, 4, 56, 18);
  // For a height of 600, the bar runs 410 px from y 26, y is 440, the panels sit at 524 and the Y
  // label ends at 582. Below a height of 230 everything keeps its minimum place.
  heightBar_->setGeometry(22, 26, 18, std::max(40, h - 190));
  const int y = std::max(70, h - 160);
  heightEdit_->setGeometry(4, y, 54, 22);
  movieButton_->setGeometry(4, y + 26, 54, 24);
  priceButton_->setGeometry(4, y + 54, 54, 24);
  blackPanel_->move(4, y + 84);
  whitePanel_->move(22, y + 84);
  chosenPanel_->move(40, y + 84);
  pointerXLabel_->setGeometry(4, y + 106, 56, 18);
  pointerYLabel_->setGeometry(4, y + 124, 56, 18);
  // The paint box's new geometry comes back through the next show.
  preview_.fitPaintBox(width(), height());
  // The paint box keeps its picture over repaints; only a new size needs
  // the slice drawn again (a second after the last change of size). Child
  // widgets' repaints (a blinking cursor) must not count.
  preview_.redrawLater();
}

void PreviewDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  preview_.scheduleFirstSlice();
}

void PreviewDialog::closeEvent(QCloseEvent* e) {
  // Escape reaches this method too, through reject, so every way of closing the dialog stops the
  // movie.
  preview_.stopMovie();
  e->accept();
}

}  // namespace lt
