#pragma once
// A small framed patch of one colour that can be clicked: the default colour
// of the main window, the background panels of the preview.
#include <QPainter>
#include <QWidget>

#include <functional>

namespace lt {

class ColourSwatch : public QWidget {
 public:
  ColourSwatch(unsigned rgb, QSize size, QWidget* parent) : QWidget(parent), rgb_(rgb) { setFixedSize(size); }
  void setRgb(unsigned rgb) {
    if (rgb == rgb_) return;
    rgb_ = rgb;
    update();
  }
  std::function<void()> clicked;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(QColor(QRgb(rgb_)));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mousePressEvent(QMouseEvent*) override {
    if (clicked) clicked();
  }

 private:
  unsigned rgb_;
};

}  // namespace lt
