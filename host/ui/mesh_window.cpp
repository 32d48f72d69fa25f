/*
 * Builds the stl/obj tools dialog from the tools' control model: Menu controls become menu-bar
 * menus, MenuItem controls become actions in their parent menu and Button controls become a row of
 * push buttons. The window registers itself as the tools' view and as the view of their window
 * log, and takes the model's change callback; the destructor undoes all three. Clicks on the
 * picture and single-character keys on the buttons are routed through the event filter, and up to
 * three preview dialogs are kept by slot.
 */
#include "host/ui/mesh_window.h"

#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/mesh/mesh_tools.h"
#include "host/scantools/capture_tools.h"

namespace ph {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

MeshWindow::MeshWindow(MeshTools& tools, QWidget* parent, ButtonKeys* keys)
    : QDialog(parent), tools_(tools), keys_(keys) {
  setWindowTitle("stl/obj functions");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QMenuBar(this);
  layout->setMenuBar(bar);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  memo_ = new LogView(this);
  auto* body = new QHBoxLayout;
  body->addWidget(memo_, 1);
  image_ = new QLabel(this);
  image_->setFixedSize(tools_.picture.size());
  image_->setPixmap(QPixmap::fromImage(tools_.picture));
  image_->installEventFilter(this);
  body->addWidget(image_, 0, Qt::AlignTop);
  layout->addLayout(body, 1);

  std::map<std::string, QMenu*> menus;
  // A MenuItem whose parent menu has not appeared earlier in the model is skipped, so menus must
  // come before their items.
  for (Control& c : tools_.controls.all()) {
    Control* pc = &c;
    if (c.kind == Control::Kind::Menu) {
      menus[c.name] = bar->addMenu(q(c.caption));
    } else if (c.kind == Control::Kind::MenuItem) {
      auto it = menus.find(c.parent);
      if (it == menus.end()) continue;
      QAction* a = it->second->addAction(q(c.caption));
      a->setCheckable(c.checkable);
      a->setChecked(c.checked);
      // The control's checked flag is set before click() so the control's handler already sees the
      // new state.
      connect(a, &QAction::triggered, this, [pc](bool checked) {
        if (pc->checkable) pc->checked = checked;
        pc->click();
      });
      actions_[pc] = a;
    } else if (c.kind == Control::Kind::Button) {
      auto* b = new QPushButton(q(c.caption), this);
      b->setVisible(c.visible);
      connect(b, &QPushButton::clicked, this, [pc] { pc->click(); });
      row->addWidget(b);
      buttons_[pc] = b;
      keyButtons_[b] = c.name;
      b->installEventFilter(this);
    }
  }
  row->addStretch(1);
  // This replaces whatever callback the model held; the destructor sets it back to null.
  tools_.controls.onChanged = [this](const Control& c) { controlChanged(c); };
  memo_->showLines(tools_.windowLog);
  tools_.windowLog.setView(memo_);
  tools_.view = this;
  resize(1050, 500);
}

MeshWindow::~MeshWindow() {
  // It is cleared only while it still points here, so a newer window that took over as view keeps
  // it.
  if (tools_.view == this) tools_.view = nullptr;
  for (QDialog* d : previews_) delete d;
  tools_.windowLog.setView(nullptr);
  tools_.controls.onChanged = nullptr;
}

void MeshWindow::controlChanged(const Control& c) {
  // Actions are looked up first; controls that are neither an action nor a button are ignored.
  // Only buttons follow the enabled flag.
  if (auto it = actions_.find(&c); it != actions_.end()) {
    it->second->setText(q(c.caption));
    it->second->setChecked(c.checked);
    it->second->setVisible(c.visible);
  } else if (auto b = buttons_.find(&c); b != buttons_.end()) {
    static_cast<QPushButton*>(b->second)->setText(q(c.caption));
    b->second->setVisible(c.visible);
    b->second->setEnabled(c.enabled);
  }
}

bool MeshWindow::eventFilter(QObject* watched, QEvent* e) {
  // The click is consumed only when a pictureClick handler is set; the point is in the label's own
  // pixels, which match the picture because the label has the picture's fixed size.
  if (watched == image_ && e->type() == QEvent::MouseButtonRelease && tools_.pictureClick) {
    const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
    tools_.pictureClick(p.x(), p.y());
    return true;
  }
  if (keys_ && e->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(e)->text();
    auto it = keyButtons_.find(watched);
    // Only one ASCII character reaches takeButtonKey, which consumes the key by returning true;
    // other keys go to the button as usual.
    if (it != keyButtons_.end() && text.size() == 1 && text[0].unicode() < 128 &&
        keys_->takeButtonKey(it->second, char(text[0].unicode())))
      return true;
  }
  return QDialog::eventFilter(watched, e);
}

void MeshWindow::closeEvent(QCloseEvent* e) {
  tools_.appendLogAtClose();
  e->accept();
}

// ---- the picture, the previews and the dialogs of the tools ----

void MeshWindow::imageChanged() { image_->setPixmap(QPixmap::fromImage(tools_.picture)); }

void MeshWindow::showPreview(int slot, const QImage& picture, const std::string& caption, bool modal) {
  // Slots 0 to 2 exist; any other slot is ignored.
  if (slot < 0 || slot > 2) return;
  QDialog*& d = previews_[slot];
  if (!d) {
    d = new QDialog(this);
    auto* l = new QVBoxLayout(d);
    l->setContentsMargins(5, 5, 5, 5);
    l->addWidget(new QLabel(d));
    // Each slot opens 50 pixels further right, so open previews do not hide one another.
    d->move(x() + 50 * slot, y());
  }
  d->setWindowTitle(q(caption));
  d->findChild<QLabel*>()->setPixmap(QPixmap::fromImage(picture));
  if (modal) {
    // A modal preview is deleted after exec returns, so the next call on that slot builds a new
    // one.
    d->exec();
    delete d;
    d = nullptr;
  } else {
    d->show();
  }
}

void MeshWindow::closePreview(int slot) {
  if (slot < 0 || slot > 2 || !previews_[slot]) return;
  delete previews_[slot];
  previews_[slot] = nullptr;
}

std::optional<int> MeshWindow::chooseColour(int initial) {
  // The colour int keeps red in the low byte, then green, then blue: 0x00FF00 gives green 255; the
  // result is packed the same way.
  const QColor start(initial & 0xFF, initial >> 8 & 0xFF, initial >> 16 & 0xFF);
  const QColor c = QColorDialog::getColor(start, this);
  if (!c.isValid()) return std::nullopt;
  return c.red() | c.green() << 8 | c.blue() << 16;
}

std::optional<QImage> MeshWindow::clipboardBitmap() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasImage()) return std::nullopt;
  const QImage img = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  if (img.isNull()) return std::nullopt;
  return img;
}

void MeshWindow::pause(int ms) {
  // A local event loop waits out the delay while still handling the window's events.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The close is queued, so the caller returns before the window closes.
void MeshWindow::closeWindow() { QTimer::singleShot(0, this, [this] { close(); }); }

}  // namespace ph
