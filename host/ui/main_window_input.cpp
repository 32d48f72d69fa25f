// The main window's input: the keys and mouse actions its filter takes
// (the console, the raw line, the terminal keys of the log and buttons, the
// powder, burst and platform mouse actions).
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>

#include "host/app/host.h"
#include "host/ui/log_view.h"
#include "host/ui/main_window.h"

namespace ph {

namespace {
// The key as the handlers know it: Esc 27, Ctrl and a letter 1..26, Enter
// CR, otherwise its character (0 for keys without one).
char keyChar(const QKeyEvent* k) {
  if (k->key() == Qt::Key_Escape) return 27;
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) return '\r';
  if ((k->modifiers() & Qt::ControlModifier) && k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z)
    return static_cast<char>(k->key() - Qt::Key_A + 1);
  const QByteArray t = k->text().toLatin1();
  return t.isEmpty() ? 0 : t[0];
}
}  // namespace

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonDblClick && host_ && watched->parent() &&
      watched->parent()->objectName() == "parmcombo") {
    if (auto* combo = qobject_cast<QComboBox*>(watched->parent()))
      host_->core.controls.at("parmcombo").caption = combo->currentText().toStdString();
    host_->configEditor.editComboSetting();
  }
  if (host_ && e->type() == QEvent::MouseButtonPress) {
    if (auto it = mouseTargets_.find(watched); it != mouseTargets_.end() &&
                                               (it->second == "LabPwdr" || it->second == "Label2")) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!host_->printGuard.refuse(it->second))
        host_->actions.startPowderRepeat(m->button() == Qt::LeftButton, m->modifiers() & Qt::ShiftModifier);
      return true;
    }
  }
  if (host_ && e->type() == QEvent::MouseButtonRelease) {
    if (auto it = mouseTargets_.find(watched); it != mouseTargets_.end()) {
      auto* m = static_cast<QMouseEvent*>(e);
      InkControls& ink = host_->inkControls;
      const bool right = m->button() == Qt::RightButton;
      const bool shift = m->modifiers() & Qt::ShiftModifier;
      const bool powder = it->second == "LabPwdr" || it->second == "Label2";
      // The powder's press was refused already when it must wait.
      if (powder && host_->printGuard.mustWait(host_->core.controls.at(it->second))) return true;
      if (!powder && host_->printGuard.refuse(it->second)) return true;
      if (it->second == "LabBurst") ink.startBurst(right);
      else if (powder) {
        host_->actions.stopPowderRepeat(right || shift);
      } else if (it->second == "UpDown1") {
        auto* box = static_cast<QSpinBox*>(watched);
        // The arrows act on press; the value is the control's position.
        QMetaObject::invokeMethod(this, [this, box, right, shift, upper = m->position().y() < box->height() / 2] {
          if (host_) host_->actions.stepPlatform(right || shift, upper, box->value());
        }, Qt::QueuedConnection);
        return false;
      }
      else if (it->second == "shakeLabel") ink.stepShakerSpeed(m->button() == Qt::LeftButton,
                                                                 m->modifiers() & Qt::ShiftModifier);
      else if (it->second == "cmyburst") {
        const auto* l = static_cast<QLabel*>(watched);
        // The picture's own rows, wherever the label places it.
        const int top = (l->height() - l->pixmap().height()) / 2;
        ink.burstColourAt(int(m->position().y()) - top, l->pixmap().height());
      }
      return true;
    }
  }
  if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    auto label = labels_.find(watched);
    if (label != labels_.end()) label->second->click();
  }
  if (!host_ || e->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, e);
  if ((watched == console_ || watched == consoleBox_) && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Up &&
      recallSentLine())
    return true;
  const char key = keyChar(static_cast<QKeyEvent*>(e));
  if (key == 0) return QMainWindow::eventFilter(watched, e);
  if (watched == console_ || watched == consoleBox_) {
    // The logic reads the typed line from the control.
    if (key == '\r') host_->core.controls.at("typeGcode").caption = static_cast<QComboBox*>(consoleBox_)->currentText().toStdString();
    return host_->console.takeConsoleKey(key) == 0;
  }
  if (watched == rawLine_) return host_->console.takeRawLineKey(key) == 0;
  if (!terminalKeys_.count(watched)) return QMainWindow::eventFilter(watched, e);
  // Ctrl-C on text selected in the log copies it; nothing reaches the unit.
  if (watched == memo_ && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy) &&
      memo_->textCursor().hasSelection()) {
    memo_->copy();
    return true;
  }
  host_->deviceLinks.ink.takeTerminalKey(key);
  return true;
}

bool MainWindow::recallSentLine() {
  // Right after a send the box is empty and the line just sent heads the
  // history: Up brings it back (the box's own Up would go nowhere from the
  // line it stands on).
  auto* box = static_cast<QComboBox*>(consoleBox_);
  if (!box->currentText().isEmpty() || box->count() == 0) return false;
  box->setCurrentIndex(0);
  box->setEditText(box->itemText(0));
  return true;
}

}  // namespace ph
