#include "host/ui/main_window.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>
#include <cstdio>

#include "host/app/host.h"
#include "host/core/paths.h"
#include "host/ui/config_dialog.h"
#include "host/ui/mesh_window.h"
#include "host/ui/picture_window.h"

namespace ph {

namespace {

// The window's place when it is not maximised: inside the screen's room by
// this much, with room for a title bar above.
constexpr int kNormalInset = 20;
constexpr int kCaptionRoom = 30;
QString q(const std::string& s) { return QString::fromStdString(s); }

// The print panel's places from here on stand right of its stretch.
constexpr int kPrintButtonsFrom = 5;

// "description|*.ext|description|*.ext" into Qt's "description (*.ext);;...".
QString qtFilter(const std::string& filter) {
  QStringList parts = q(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + parts[i + 1].replace(';', ' ') + ")";
  return out.join(";;");
}

}  // namespace

MainWindow::MainWindow(bool headless) : headless_(headless) {
  setWindowTitle("prismhost");
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  auto* scroll = new QScrollArea(central);
  panel_ = new QWidget;
  panelLayout_ = new QVBoxLayout(panel_);
  panelLayout_->setAlignment(Qt::AlignTop);
  panelLayout_->setSpacing(3);
  // The buttons two to a row, so the column fits a small screen.
  buttonGrid_ = new QGridLayout;
  buttonGrid_->setSpacing(3);
  panelLayout_->addLayout(buttonGrid_);
  scroll->setWidget(panel_);
  scroll->setWidgetResizable(true);
  scroll->setObjectName("controlColumn");
  scroll->setFixedWidth(190);
  scroll_ = scroll;
  memo_ = new LogView(central);
  row->addWidget(scroll);
  // The print in sight above the log, whatever the column scrolls to: the
  // job, its progress, the powder, the link switch, and start, pause and
  // abort together.
  auto* right = new QVBoxLayout;
  printPanel_ = new QGroupBox("print", central);
  printPanel_->setObjectName("printPanel");
  auto* panel = new QVBoxLayout(printPanel_);
  auto* top = new QHBoxLayout;
  stateLabel_ = new QLabel("idle", printPanel_);
  stateLabel_->setObjectName("printState");
  QFont bold = stateLabel_->font();
  bold.setBold(true);
  stateLabel_->setFont(bold);
  jobLabel_ = new QLabel("no job", printPanel_);
  jobLabel_->setObjectName("printJob");
  printBar_ = new QProgressBar(printPanel_);
  printBar_->setObjectName("printBar");
  printBar_->setRange(0, 100);
  printBar_->setValue(0);
  printBar_->setTextVisible(true);
  top->addWidget(stateLabel_);
  top->addWidget(jobLabel_);
  machinesLabel_ = new QLabel(printPanel_);
  machinesLabel_->setObjectName("printMachines");
  top->addWidget(machinesLabel_);
  top->addWidget(printBar_, 1);
  panel->addLayout(top);
  printRow_ = new QHBoxLayout;
  panel->addLayout(printRow_);
  printRow_->addStretch(1);
  right->addWidget(printPanel_);
  // The G-code console under the print, beside its echo in the log.
  consoleRow_ = new QHBoxLayout;
  auto* consoleLabel = new QLabel("G-code console:", central);
  consoleLabel->setObjectName("consoleLabel");
  consoleRow_->addWidget(consoleLabel);
  right->addLayout(consoleRow_);
  right->addWidget(memo_, 1);
  row->addLayout(right, 1);
  setCentralWidget(central);
  for (auto& s : status_) {
    s = new QLabel;
    statusBar()->addWidget(s, 1);
  }
  // Opens maximised, so the window manager keeps the whole frame (the
  // title with the job and its progress, the close button) on the screen;
  // the place it returns to when made smaller leaves room for the frame.
  // The kept window place, if any, is applied (within the screen) once the
  // command line has run.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 700);
  setGeometry(room.adjusted(kNormalInset, kNormalInset + kCaptionRoom, -kNormalInset, -kNormalInset));
  setWindowState(windowState() | Qt::WindowMaximized);
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(Host* host) {
  host_ = host;
  HostCore& core = host->core;
  // Without a display no dialog may wait: the editor then has no window.
  if (!headless_) {
    config_ = std::make_unique<ConfigDialog>(this, host->configEditor);
    host->configEditor.view = config_.get();
  }
  core.operatorLog.setView(memo_);
  memo_->installEventFilter(this);
  terminalKeys_.insert(memo_);
  host->deviceLinks.marlin.busyWait = [](int ms) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QThread::msleep(static_cast<unsigned long>(ms));
    QApplication::restoreOverrideCursor();
  };
  host->mesh.showWindow = [this, host] {
    if (headless_) {
      tellHeadless("mesh tools", "no display to show them on");
      return;
    }
    MeshWindow window(host->mesh, this, &host->scan.capture);
    window.exec();
  };
  host->inkControls.clipboardText = [] { return QGuiApplication::clipboard()->text().toStdString(); };
  host->inkControls.dropPictureChanged = [this, host] {
    for (auto& [control, widget] : widgets_)
      if (control->name == "Imdrops")
        if (auto* l = qobject_cast<QLabel*>(widget)) l->setPixmap(QPixmap::fromImage(host->inkControls.dropPicture));
  };
  for (Control& c : core.controls.all()) addControlWidget(c);
  // The column as wide as its widest caption, so no caption is cut.
  scroll_->setFixedWidth(std::max(190, panel_->sizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width() + 4));
  host->printStatus.onChanged = [this] { showPrintState(); };
  showPrintState();
  core.controls.onChanged = [this, &core](const Control& c) {
    if (!widgets_.count(&c) && !actions_.count(&c) && !menus_.count(c.name)) addControlWidget(const_cast<Control&>(c));
    else controlChanged(c);
    // Without a display the print's progress line goes to standard output,
    // so an unattended print shows how far it is.
    if (c.name == "perclabel") showPrintState();
    if (headless_ && c.name == "perclabel" && !c.caption.empty()) {
      if (!progressLine_) progressLine_ = std::make_unique<ProgressLine>(STDOUT_FILENO);
      progressLine_->show(c.caption);
    }
    (void)core;
  };
}

void MainWindow::addControlWidget(Control& c) {
  using K = Control::Kind;
  if (c.kind == K::Menu) {
    QMenu* m = menuBar()->addMenu(q(c.caption));
    menus_[c.name] = m;
    m->menuAction()->setVisible(c.visible);
    Control* pc = &c;
    QObject::connect(m->menuAction(), &QAction::hovered, this, [this, pc] {
      if (host_) host_->hints.menuSelectHint(pc);
    });
    return;
  }
  if (c.kind == K::MenuItem) {
    auto it = menus_.find(c.parent);
    if (it == menus_.end()) return;
    QAction* a = it->second->addAction(q(c.caption));
    a->setCheckable(c.checkable);
    a->setChecked(c.checked);
    a->setVisible(c.visible);
    a->setEnabled(c.enabled);
    Control* pc = &c;
    // Menu hints go to the second status panel (no Qt status tips, which
    // would cover the panels).
    QObject::connect(a, &QAction::hovered, this, [this, pc] {
      if (host_) host_->hints.menuSelectHint(pc);
    });
    QObject::connect(a, &QAction::triggered, this, [pc](bool checked) {
      if (pc->checkable) pc->clickChecked(checked);
      else pc->click();
    });
    actions_[&c] = a;
    return;
  }
  QWidget* w = nullptr;
  Control* pc = &c;
  switch (c.kind) {
    case K::Button: {
      auto* b = new QPushButton(q(c.caption));
      QObject::connect(b, &QPushButton::clicked, this, [pc] { pc->click(); });
      b->installEventFilter(this);
      terminalKeys_.insert(b);
      w = b;
      break;
    }
    case K::CheckBox: {
      auto* b = new QCheckBox(q(c.caption));
      b->setChecked(c.checked);
      QObject::connect(b, &QCheckBox::toggled, this, [this, pc](bool on) {
        pc->clickChecked(on);
        // Shift and a click on the pause box also switches pausing after
        // every layer.
        if (pc->name == "pause" && host_ && (QApplication::keyboardModifiers() & Qt::ShiftModifier))
          host_->configEditor.togglePauseEachLayer(false, true);
      });
      b->installEventFilter(this);
      terminalKeys_.insert(b);
      w = b;
      break;
    }
    case K::Label: {
      w = new QLabel(q(c.caption));
      w->installEventFilter(this);
      // The burst, shaker and powder labels take mouse buttons; the other
      // labels take clicks (LabStretch, vlabel).
      if (c.name == "LabBurst" || c.name == "shakeLabel" || c.name == "LabPwdr" || c.name == "Label2")
        mouseTargets_[w] = c.name;
      else labels_[w] = pc;
      break;
    }
    case K::Combo: {
      auto* b = new QComboBox;
      b->setEditable(true);
      if (c.name == "parmcombo") {
        // The single-parameter box: the chosen name is its caption; Enter
        // (or a double click) sets the parameter.
        QObject::connect(b, &QComboBox::currentTextChanged, this, [this, pc](const QString& t) {
          pc->caption = t.toStdString();
          if (host_) host_->configEditor.showComboHint();
        });
        QObject::connect(b->lineEdit(), &QLineEdit::returnPressed, this, [this, b, pc] {
          pc->caption = b->currentText().toStdString();
          if (host_) host_->configEditor.takeComboKey('\r');
        });
        b->lineEdit()->installEventFilter(this);
      }
      if (c.name == "typeGcode") {
        // The logic keeps the list (the console's history). Enter sends what
        // was typed: no completion fills in a line of the history, which
        // stays on the arrow keys and the drop-down.
        b->setInsertPolicy(QComboBox::NoInsert);
        b->setCompleter(nullptr);
        QObject::connect(b, &QComboBox::editTextChanged, this, [pc](const QString& t) { pc->caption = t.toStdString(); });
        // An editable combo box takes the keys itself and hands them to its
        // line edit directly, past any filter on the line edit: watch both.
        console_ = b->lineEdit();
        console_->installEventFilter(this);
        consoleBox_ = b;
        b->installEventFilter(this);
      }
      w = b;
      break;
    }
    case K::Edit: {
      auto* e = new QLineEdit(q(c.caption));
      QObject::connect(e, &QLineEdit::textChanged, this, [pc](const QString& t) { pc->caption = t.toStdString(); });
      if (c.name == "Edit1") {
        rawLine_ = e;
        e->installEventFilter(this);
      }
      w = e;
      break;
    }
    case K::UpDown: {
      // The platform's up/down arrows: the release says where and how.
      auto* b = new QSpinBox;
      b->setRange(-100000, 100000);
      // The right button is the control's second function, not a menu.
      b->setContextMenuPolicy(Qt::NoContextMenu);
      b->installEventFilter(this);
      mouseTargets_[b] = c.name;
      w = b;
      break;
    }
    case K::Image: {
      auto* l = new QLabel;
      if (c.name == "cmyburst") {
        // Three rows: a click picks the colour of its row.
        l->setPixmap(QPixmap::fromImage(InkControls::cmyPicture(60, 30)));
        l->installEventFilter(this);
        mouseTargets_[l] = c.name;
      }
      if (c.name == "Imdrops" && host_) l->setPixmap(QPixmap::fromImage(host_->inkControls.dropPicture));
      w = l;
      break;
    }
    default: return;
  }
  w->setObjectName(q(c.name));
  if (c.onRightClick) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(w, &QWidget::customContextMenuRequested, this, [pc] {
      pc->rightClick();
    });
  }
  if (int at = printPanelPlace(c.name); at >= 0) {
    // In the panel's order, whichever control was made first: the print's
    // state on the left, start, pause and abort together on the right.
    int pos = 0;
    for (const auto& [other, widget] : widgets_)
      if (printPanelPlace(other->name) >= 0 && printPanelPlace(other->name) < at) ++pos;
    printRow_->insertWidget(at >= kPrintButtonsFrom ? pos + 1 : pos, w);
  } else if (c.name == "typeGcode") {
    consoleRow_->addWidget(w, 1);
  } else if (c.kind == K::Button) {
    buttonGrid_->addWidget(w, gridButtons_ / 2, gridButtons_ % 2);
    ++gridButtons_;
  } else {
    panelLayout_->addWidget(w);
  }
  widgets_[&c] = w;
  controlChanged(c);
}

int MainWindow::printPanelPlace(const std::string& name) {
  static const char* const order[] = {"perclabel", "LabStretch", "Label2", "LabPwdr",
                                      "cb_comm",   "btStart",    "pause",  "btAbort"};
  for (int i = 0; i < int(std::size(order)); ++i)
    if (name == order[i]) return i;
  return -1;
}

void MainWindow::showPrintState() {
  if (!host_) return;
  const PrintPanelText t = host_->printStatus.panel(baseTitle_);
  stateLabel_->setText(q(t.state));
  jobLabel_->setText(q(t.job));
  machinesLabel_->setText(q(t.machines));
  printBar_->setValue(t.bar);
  printBar_->setFormat(q(t.barText));
  for (auto& [control, widget] : widgets_)
    if (control->name == "perclabel")
      if (auto* l = qobject_cast<QLabel*>(widget)) l->setText(q(t.line));
  QMainWindow::setWindowTitle(q(t.title));
}

bool MainWindow::keepsEmptyRow(const Control& c) const {
  if (c.kind != Control::Kind::Label) return true;
  if (printPanelPlace(c.name) >= 0) return true;
  auto w = widgets_.find(&c);
  return w != widgets_.end() && mouseTargets_.count(w->second);
}

void MainWindow::controlChanged(const Control& c) {
  if (auto it = menus_.find(c.name); it != menus_.end() && c.kind == Control::Kind::Menu) {
    it->second->setTitle(q(c.caption));
    it->second->menuAction()->setVisible(c.visible);
    return;
  }
  if (auto it = actions_.find(&c); it != actions_.end()) {
    it->second->setText(q(c.caption));
    it->second->setChecked(c.checked);
    it->second->setVisible(c.visible);
    it->second->setEnabled(c.enabled);
    return;
  }
  auto it = widgets_.find(&c);
  if (it == widgets_.end()) return;
  QWidget* w = it->second;
  // An empty label of the column takes no row.
  w->setVisible(c.visible && (!c.caption.empty() || keepsEmptyRow(c)));
  w->setEnabled(c.enabled);
  w->setToolTip(c.showHint ? q(c.hint) : QString());
  if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(q(c.caption));
  else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
    QSignalBlocker block(cb);
    cb->setText(q(c.caption));
    cb->setChecked(c.checked);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    if (c.kind == Control::Kind::Label) l->setText(q(c.caption));
    if (c.name == "LabBurst" && host_) {
      // The burst's colour, or the button face.
      const QColor colour = host_->inkControls.labBurstColour;
      l->setAutoFillBackground(colour.isValid());
      QPalette pal = l->palette();
      pal.setColor(QPalette::Window, colour.isValid() ? colour : palette().color(QPalette::Button));
      l->setPalette(pal);
    }
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStringList items;
    for (const auto& i : c.items) items << q(i);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    if (shown != items) {
      // Refilling is no choice of the operator's.
      QSignalBlocker block(combo);
      combo->clear();
      combo->addItems(items);
    }
    // The console's text is the logic's (it empties the box after a send).
    if (c.name == "typeGcode" && combo->currentText() != q(c.caption)) {
      QSignalBlocker block(combo);
      combo->setEditText(q(c.caption));
    }
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->text() != q(c.caption)) {
      QSignalBlocker block(e);
      e->setText(q(c.caption));
    }
  }
}

bool MainWindow::nobodyAnswers() const { return headless_ || (host_ && host_->core.run.active()); }

void MainWindow::tellHeadless(const std::string& what, const std::string& text) {
  plat::standardError().write("prismhost " + what + ": " + text + "\n");  // never waits for a reader
}

void MainWindow::showMessage(const std::string& text) {
  if (nobodyAnswers()) return tellHeadless("message", text);
  QMessageBox::information(this, "prismhost", q(text));
}

OperatorUi::Answer MainWindow::askYesNoCancel(const std::string& caption, const std::string& text) {
  if (nobodyAnswers()) {
    tellHeadless("question (answered Cancel)", text);
    return Answer::Cancel;
  }
  auto r = QMessageBox::question(this, q(caption), q(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  return r == QMessageBox::Yes ? Answer::Yes : r == QMessageBox::No ? Answer::No : Answer::Cancel;
}

bool MainWindow::askYesNo(const std::string& caption, const std::string& text) {
  if (nobodyAnswers()) {
    tellHeadless("question (answered No)", text);
    return false;
  }
  QMessageBox box(QMessageBox::Question, q(caption), q(text), QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

int MainWindow::askChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons) {
  if (nobodyAnswers()) {
    tellHeadless("question (box closed)", text);
    return -1;
  }
  QMessageBox box(QMessageBox::Question, q(caption), q(text), QMessageBox::NoButton, this);
  std::vector<QAbstractButton*> added;
  for (const auto& b : buttons) added.push_back(box.addButton(q(b), QMessageBox::AcceptRole));
  box.exec();
  for (std::size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return int(i);
  return -1;
}

std::optional<std::string> MainWindow::inputBox(const std::string& caption, const std::string& prompt,
                                                const std::string& initial) {
  if (nobodyAnswers()) {
    tellHeadless("input (default kept)", prompt);
    return std::nullopt;
  }
  bool ok = false;
  QString r = QInputDialog::getText(this, q(caption), q(prompt), QLineEdit::Normal, q(initial), &ok);
  if (!ok) return std::nullopt;
  return r.toStdString();
}

std::optional<std::string> MainWindow::fileDialog(const FileDialogRequest& dialog, bool save) {
  if (nobodyAnswers()) return std::nullopt;
  const QString start = q(dialog.fileName.empty() ? dialog.folder : dialog.fileName);
  QString r = save ? QFileDialog::getSaveFileName(this, q(dialog.title), start, qtFilter(dialog.filter))
                   : QFileDialog::getOpenFileName(this, q(dialog.title), start, qtFilter(dialog.filter));
  if (r.isEmpty()) return std::nullopt;
  return r.toStdString();
}

bool MainWindow::fieldDialog(const std::string& caption, int width, int height, std::vector<DialogField>& fields) {
  if (nobodyAnswers()) return false;
  QDialog d(this);
  d.setWindowTitle(q(caption));
  d.resize(width, height);
  std::vector<QLineEdit*> edits;
  int y = 10;
  for (auto& f : fields) {
    auto* e = new QLineEdit(q(f.text), &d);
    e->setGeometry(10, y, 50, e->sizeHint().height());
    auto* l = new QLabel(q(f.label), &d);
    l->move(70, y);
    DialogField* pf = &f;
    QObject::connect(e, &QLineEdit::textChanged, &d, [pf, e](const QString& t) {
      bool ok = !pf->validate || pf->validate(t.toStdString());
      e->setStyleSheet(ok ? "background: white" : "background: red");
      if (ok) pf->text = t.toStdString();
    });
    edits.push_back(e);
    y += e->sizeHint().height() + 5;
  }
  auto* ok = new QPushButton("Ok", &d);
  ok->setGeometry((width - 60) / 2, height - 35 - ok->sizeHint().height(), 60, ok->sizeHint().height());
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  return d.exec() == QDialog::Accepted;
}

void MainWindow::waitKeyPopup() {
  if (nobodyAnswers()) return;
  class KeyBox : public QDialog {
   public:
    using QDialog::QDialog;
    void keyPressEvent(QKeyEvent*) override { accept(); }
  } d(nullptr);
  d.resize(321, 180);
  auto* l = new QLabel("Press any Key\nto continue", &d);
  l->setGeometry(3, 13, 300, 140);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPointSize(20);
  l->setFont(f);
  d.exec();
}

void MainWindow::setStatusPanel(int panel, const std::string& text) {
  if (panel >= 0 && panel < 3) status_[panel]->setText(q(text));
}

void MainWindow::setCaption(const std::string& text) {
  baseTitle_ = text;
  if (host_) showPrintState();
  else setWindowTitle(q(text));
}

void MainWindow::showProgress(int percent) {
  if (percent >= 1 && percent <= 99) {
    if (!progress_) {
      progress_ = new ProgressWindow(this);
      progress_->move(geometry().center() - QPoint(300, 40));
      progress_->show();
    }
    progress_->set(percent);
  } else if (progress_) {
    progress_->close();
    progress_->deleteLater();
    progress_ = nullptr;
  }
}

void MainWindow::processEvents() { QApplication::processEvents(); }

void MainWindow::showBitmap(const QImage& picture, bool modal) {
  // A title is given for one picture.
  const std::string title = std::exchange(pictureTitle_, std::string());
  if (headless_ || (modal && nobodyAnswers())) return;
  const bool first = !viewer_;
  if (first) {
    viewer_ = new BitmapViewer(this);
    viewer_->stepper = stepper_;
  }
  viewer_->setWindowTitle(title.empty() ? QString("picture") : q(title));
  viewer_->show(picture, first);
  if (modal) {
    viewer_->exec();
    viewer_->deleteLater();
    viewer_ = nullptr;
  } else {
    viewer_->QDialog::show();
  }
}

void MainWindow::setClipboardText(const std::string& text) {
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

void MainWindow::setBitmapStepper(std::function<void(int)> step) {
  stepper_ = std::move(step);
  if (viewer_) viewer_->stepper = stepper_;
}

void MainWindow::closeBitmap() {
  if (viewer_) viewer_->hide();
}

WindowGeometry MainWindow::windowGeometry() {
  QRect g = geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

WindowMetrics MainWindow::windowMetrics() {
  WindowMetrics m;
  m.menuHeight = menuBar()->height();
  // The window manager's frame, as far as it has drawn one.
  const QRect outer = frameGeometry(), inner = geometry();
  m.frameWidth = std::max(0, (outer.width() - inner.width()) / 2);
  m.frameHeight = std::max(0, outer.bottom() - inner.bottom());
  m.captionHeight = std::max(0, inner.top() - outer.top() - m.frameHeight);
  return m;
}

WindowGeometry MainWindow::screenArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {0, 0, 640, 480};
  const QRect r = screen->availableVirtualGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

void MainWindow::setWindowGeometry(const WindowGeometry& g) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(g.left, g.top, g.width, g.height);
  // A place that took the screen's whole room was a maximised window.
  if (g.width >= room.width() - 2 * kNormalInset && g.height >= room.height() - kCaptionRoom - 2 * kNormalInset) {
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  setWindowState(windowState() & ~Qt::WindowMaximized);
  // The frame above and beside the client area stays on the screen.
  const QRect outer = frameGeometry(), inner = geometry();
  const int top = std::max(0, inner.top() - outer.top()), side = std::max(0, inner.left() - outer.left());
  const int left = std::clamp(g.left, room.left() + side, std::max(room.left() + side, room.right() + 1 - g.width));
  const int y = std::clamp(g.top, room.top() + top, std::max(room.top() + top, room.bottom() + 1 - g.height));
  setGeometry(left, y, g.width, g.height);
}

void MainWindow::closeMainWindow() { close(); }

void MainWindow::closeEvent(QCloseEvent* e) {
  if (host_ && !host_->askToClose()) {
    e->ignore();
    return;
  }
  e->accept();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  if (host_) host_->restartSizing();
}

}  // namespace ph
