/*
 * Builds the Qt main window, ties every widget to a named control in SlicerApp's ControlTable, and
 * carries out the SlicerUi and StageWindows calls with Qt widgets and dialogs. Operator input
 * flows from a widget signal through ControlTable by name into SlicerApp, and SlicerApp's state
 * comes back as a FormView through showForm, so the widgets hold no values of their own. The
 * constructor builds the widgets with app_ still null. attach must follow before any widget can
 * act, because every bound lambda dereferences app_ when it fires. On the offscreen or minimal
 * platform, canAsk is false and each asking method returns its default instead of opening a
 * dialog.
 */
#include "main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "editor_dialog.h"
#include "colour_swatch.h"
#include "preview_dialog.h"
#include "platform/standard_streams.h"
#include "slicer/slicer_app.h"
#include "slicer/window_names.h"

namespace lt {

namespace {
// QLineEdit::setText moves the cursor to the end, so text that is already shown is left alone;
// otherwise a redraw while the operator types would throw the cursor to the end. setText does not
// emit textEdited, so a redraw never feeds the value back into the app.
void setText(QLineEdit* e, const std::string& t) {
  const QString q = QString::fromStdString(t);
  if (e->text() != q) e->setText(q);
}
// Labels cannot be typed into, so they are always set.
void setText(QLabel* l, const std::string& t) { l->setText(QString::fromStdString(t)); }
std::string str(const QString& s) { return s.toStdString(); }
}  // namespace

// Each call uses two grid columns: the label at col and the edit at col + 1. Callers therefore
// step col by 2, as with the right-hand column at col 2. A null hint leaves the edit without a
// tooltip.
QLineEdit* MainWindow::addEdit(QGridLayout* g, int row, int col, const char* label, const char* hint) {
  g->addWidget(new QLabel(label), row, col);
  auto* e = new QLineEdit;
  e->setMaximumWidth(70);
  if (hint) e->setToolTip(hint);
  g->addWidget(e, row, col + 1);
  return e;
}

// The widgets are owned by Qt through their layouts and the central widget, which is why the
// members are raw pointers. app_ stays null until attach.
MainWindow::MainWindow() {
  setWindowTitle("Colored stl slicer");
  auto* central = new QWidget;
  auto* v = new QVBoxLayout(central);
  auto* g = new QGridLayout;
  v->addLayout(g);

  layerEdit_ = addEdit(g, 0, 0, "layer mm", nullptr);
  waterEdit_ = addEdit(g, 1, 0, "water", "number of water drops on  white  inside of 64");
  totalEdit_ = addEdit(g, 2, 0, "total", "total number drops on colored part on 64 pixel positions");
  stepXEdit_ = addEdit(g, 3, 0, "step x", "accuracy of color computing in x direction");
  stepYEdit_ = addEdit(g, 4, 0, "step y", "accuracy of color computing in y dirrection");
  portPEdit_ = addEdit(g, 0, 2, "P", nullptr);
  portDEdit_ = addEdit(g, 1, 2, "D", nullptr);
  zStartEdit_ = addEdit(g, 2, 2, "z start", nullptr);
  zEndEdit_ = addEdit(g, 3, 2, "z end", nullptr);
  copiesEdit_ = addEdit(g, 4, 2, "copies", nullptr);
  // Shows white only until the first showForm sets the default colour.
  colourBox_ = new ColourSwatch(0xFFFFFF, QSize(40, 24), central);
  g->addWidget(new QLabel("colour"), 5, 0);
  g->addWidget(colourBox_, 5, 1);
  qualityLabel_ = new QLabel;
  g->addWidget(qualityLabel_, 5, 2);

  auto* buttons = new QHBoxLayout;
  v->addLayout(buttons);
  auto addButton = [&](const char* text) {
    auto* b = new QPushButton(text);
    buttons->addWidget(b);
    return b;
  };
  startButton_ = addButton("start");
  stopButton_ = addButton("stop");
  abortButton_ = addButton("abort");
  prepareButton_ = addButton("prepare");
  supportFileButton_ = addButton("supfile");
  setupButton_ = addButton("setup");
  previewButton_ = addButton("preview");
  auto addSpin = [&](Qt::ArrowType a) {
    auto* b = new QToolButton;
    b->setArrowType(a);
    buttons->addWidget(b);
    return b;
  };
  qualityDown_ = addSpin(Qt::DownArrow);
  qualityUp_ = addSpin(Qt::UpArrow);
  copiesDown_ = addSpin(Qt::DownArrow);
  copiesUp_ = addSpin(Qt::UpArrow);
  overlapBox_ = new QCheckBox("overlap");
  toFileBox_ = new QCheckBox("to file");
  powderStartBox_ = new QCheckBox("powdstart");
  // All three start checked, but showForm overwrites them with the state's values.
  for (auto* c : {overlapBox_, toFileBox_, powderStartBox_}) {
    c->setChecked(true);
    buttons->addWidget(c);
  }

  // The range 0..100 matches the clamp in setProgress.
  gauge_ = new QProgressBar;
  gauge_->setRange(0, 100);
  v->addWidget(gauge_);
  progressLabel_ = new QLabel;
  layerLabel_ = new QLabel;
  statusLabel_ = new QLabel;
  QFont bold = statusLabel_->font();
  bold.setBold(true);
  statusLabel_->setFont(bold);
  for (auto* l : {progressLabel_, layerLabel_, statusLabel_}) v->addWidget(l);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  // Once the log passes 500 lines, Qt drops the oldest ones, so a long run cannot grow the log
  // without bound.
  log_->setMaximumBlockCount(500);
  log_->setMaximumHeight(90);
  v->addWidget(log_);
  setCentralWidget(central);

  // Hidden: the operator sees the values, the gauge, the abort button and
  // the ways to the model, its support file and the setup file (the preview
  // button shows once a model is prepared); the program drives the rest.
  for (QWidget* w : std::initializer_list<QWidget*>{startButton_, stopButton_, previewButton_, copiesEdit_,
                                                    qualityDown_, qualityUp_, copiesDown_, copiesUp_, overlapBox_,
                                                    toFileBox_, powderStartBox_})
    w->hide();
  // Enabled only while a job runs, through setJobRunning.
  stopButton_->setEnabled(false);
}

// Every widget carries its control's name and reaches SlicerApp through the
// name alone; a name the table lacks stops the start.
void MainWindow::attach(SlicerApp* app) {
  namespace n = window_names;
  app_ = app;
  const ControlTable& table = app_->controls();
  // The object name is the same string that is checked in the table, so a widget can be found by
  // its control name.
  auto name = [&](QObject* w, const char* control) {
    table.require(control);
    w->setObjectName(control);
  };
  auto clicks = [&](QAbstractButton* b, const char* control) {
    name(b, control);
    // control points at a window_names constant and is captured by value. The table is fetched
    // anew on each click.
    connect(b, &QAbstractButton::clicked, this, [this, control] { app_->controls().click(control); });
  };
  auto checks = [&](QCheckBox* b, const char* control) {
    name(b, control);
    connect(b, &QCheckBox::clicked, this, [this, control](bool on) { app_->controls().check(control, on); });
  };
  auto edits = [&](QLineEdit* e, const char* control) {
    name(e, control);
    // textEdited fires only on the operator's own edits, not on setText from showForm.
    connect(e, &QLineEdit::textEdited, this,
            [this, control](const QString& t) { app_->controls().text(control, str(t)); });
  };
  auto menuItem = [&](QMenu* menu, const char* caption, const char* control) {
    table.require(control);
    // Menu items are checked against the table just as widgets are, and the name goes on the
    // QAction.
    menu->addAction(caption, [this, control] { app_->controls().click(control); })->setObjectName(control);
  };
  auto* bmp = menuBar()->addMenu("bmp");
  menuItem(bmp, "bmp", n::kBitmapLayers);
  menuItem(bmp, "scale", n::kBitmapScale);
  auto* setup = menuBar()->addMenu("setup");
  menuItem(setup, "skindepth", n::kSkinDepth);

  edits(layerEdit_, n::kLayerBox);
  edits(waterEdit_, n::kWaterDropsBox);
  edits(totalEdit_, n::kTotalDropsBox);
  edits(stepXEdit_, n::kStepXBox);
  edits(stepYEdit_, n::kStepYBox);
  edits(portPEdit_, n::kPortPBox);
  edits(portDEdit_, n::kPortDBox);
  edits(zStartEdit_, n::kZStartBox);
  edits(zEndEdit_, n::kZEndBox);
  // The copies box acts on Enter, not on every key.
  name(copiesEdit_, n::kCopiesBox);
  // The text is read when Enter is pressed, so the copies go through whole rather than one digit
  // at a time.
  connect(copiesEdit_, &QLineEdit::returnPressed, this,
          [this] { app_->controls().text(window_names::kCopiesBox, str(copiesEdit_->text())); });
  clicks(startButton_, n::kStart);
  clicks(stopButton_, n::kStop);
  clicks(abortButton_, n::kAbort);
  clicks(prepareButton_, n::kPrepare);
  clicks(supportFileButton_, n::kSupportFile);
  clicks(setupButton_, n::kSetupFile);
  clicks(previewButton_, n::kPreview);
  clicks(qualityDown_, n::kQualityDown);
  clicks(qualityUp_, n::kQualityUp);
  clicks(copiesDown_, n::kCopiesDown);
  clicks(copiesUp_, n::kCopiesUp);
  checks(toFileBox_, n::kToFile);
  checks(overlapBox_, n::kOverlap);
  checks(powderStartBox_, n::kPowderStart);
  name(colourBox_, n::kColourBox);
  // ColourSwatch takes a callback member, not a signal connection.
  colourBox_->clicked = [this] { app_->controls().click(window_names::kColourBox); };
}

bool MainWindow::event(QEvent* e) {
  // Coming back to the window, for example after a dialog, redraws the form from the app's state.
  // Before attach, app_ is null and the refresh is skipped.
  if (e->type() == QEvent::WindowActivate && app_) app_->refresh();
  return QMainWindow::event(e);
}

// Each FormView field arrives already formatted as text. Edits whose text is unchanged keep their
// cursor, and the preview button's visibility comes from the view as well.
void MainWindow::showForm(const FormView& f) {
  setWindowTitle(QString::fromStdString(f.caption));
  setText(layerEdit_, f.layerThickness);
  setText(waterEdit_, f.waterDrops);
  setText(totalEdit_, f.totalDrops);
  setText(stepXEdit_, f.stepX);
  setText(stepYEdit_, f.stepY);
  setText(portPEdit_, f.portP);
  setText(portDEdit_, f.portD);
  setText(zStartEdit_, f.zStart);
  setText(zEndEdit_, f.zEnd);
  setText(copiesEdit_, f.copies);
  setText(qualityLabel_, f.quality);
  setText(statusLabel_, f.status);
  setText(progressLabel_, f.progress);
  setText(layerLabel_, f.layer);
  colourBox_->setRgb(f.defaultColourRgb);
  overlapBox_->setChecked(f.overlap);
  toFileBox_->setChecked(f.toFile);
  powderStartBox_->setChecked(f.powderStart);
  previewButton_->setVisible(f.previewButtonVisible);
}

// Called from long loops on this thread (loading, writing layers): the gauge
// is drawn there and then at most at the screen's rate; a change in between
// is drawn with the next events, and an unchanged value costs nothing.
void MainWindow::setProgress(int percent, const std::string& title) {
  // Out-of-range values are pinned, so 130 shows 100 and -5 shows 0.
  percent = std::clamp(percent, 0, 100);
  if (percent != gauge_->value()) {
    gauge_->setValue(percent);
    // An invalid timer means the gauge has never been drawn. For example, with values 10, 11 and
    // 12 arriving at 0, 5 and 20 ms, 10 and 12 are repainted at once; 11 is only stored and is
    // drawn when events are next processed. repaint draws immediately even inside a loop that does
    // not return to the event loop.
    if (!gaugeDrawn_.isValid() || gaugeDrawn_.elapsed() >= 16) {
      gauge_->repaint();
      gaugeDrawn_.start();
    }
  }
  // The title goes to the application display name, which Qt adds to window titles; it is pushed
  // only when it changes.
  if (title != shownTitle_) {
    shownTitle_ = title;
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(title));
  }
}

void MainWindow::logLine(const std::string& text) {
  // The line shows in the window's log and also goes to standard error with a program prefix.
  log_->appendPlainText(QString::fromStdString(text));
  // Never waits for a reader: a standard error nobody reads does not stop
  // the slicing.
  plat::standardError().write("layertint: " + text + "\n");
}

// On these platforms there is no screen and nobody to answer a dialog; main picks offscreen when
// no display is set.
bool MainWindow::canAsk() const {
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

void MainWindow::showMessage(const std::string& text) {
  QMessageBox::information(this, "layertint", QString::fromStdString(text));
}

bool MainWindow::askYesNo(const std::string& text) {
  // Without anyone to answer, every question counts as No.
  if (!canAsk()) return false;
  // Parenting the box to the active window puts it above a modal preview or editor when one is
  // open.
  return QMessageBox::question(QApplication::activeWindow() ? QApplication::activeWindow() : this, "layertint",
                               QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::setJobRunning(bool running) { stopButton_->setEnabled(running); }

void MainWindow::setBusyCursor(bool busy) {
  if (busy == busyCursor_) return;
  busyCursor_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void MainWindow::processEvents() { QCoreApplication::processEvents(); }

std::string MainWindow::chooseModelFile() {
  // An empty result means no file, whether unattended or cancelled.
  if (!canAsk()) return {};
  return str(QFileDialog::getOpenFileName(
      this, "open", QString(),
      "stl and pov files (*.pov *.stl);;stl files (*.stl);;pov files (*.pov);;p3d files (*.p3d);;bmp files (*.bmp)"));
}

std::string MainWindow::chooseJobFile(const std::string& offered) {
  // Unattended, the offered name is taken as it is. In the dialog, Cancel returns an empty string.
  if (!canAsk()) return offered;
  return str(QFileDialog::getSaveFileName(this, "save", QString::fromStdString(offered), "p3d files (*.p3d)"));
}

std::optional<unsigned> MainWindow::chooseColour(unsigned rgb) {
  if (!canAsk()) return std::nullopt;
  // An invalid colour means the dialog was cancelled. The mask drops the alpha byte, leaving plain
  // 0xRRGGBB.
  QColor c = QColorDialog::getColor(QColor(QRgb(rgb)), this);
  if (!c.isValid()) return std::nullopt;
  return unsigned(c.rgb() & 0xFFFFFF);
}

std::optional<std::string> MainWindow::askText(const std::string& caption, const std::string& prompt,
                                               const std::string& value) {
  if (!canAsk()) return std::nullopt;
  bool ok = false;
  QString t = QInputDialog::getText(this, QString::fromStdString(caption), QString::fromStdString(prompt),
                                    QLineEdit::Normal, QString::fromStdString(value), &ok);
  // Cancel gives nullopt, which stays distinct from an accepted empty text.
  if (!ok) return std::nullopt;
  return str(t);
}

void MainWindow::bringToFront() {
  // The window is enabled again and raised, then activated and scheduled for a redraw.
  setEnabled(true);
  raise();
  activateWindow();
  update();
}

void MainWindow::closeWindow() { close(); }

// The order matters. open binds the preview to the app and the dialog before exec runs the modal
// loop, and closed tells the preview after the loop ends, before the dialog on the stack is
// destroyed at the end of this scope.
void MainWindow::runPreview(SlicePreview& preview) {
  PreviewDialog dialog(preview, this);
  preview.open(*app_, dialog);
  dialog.resize(800, 600);
  dialog.exec();
  preview.closed();
}

// Same order as runPreview: open before exec, closed before the dialog goes out of scope.
void MainWindow::runEditor(TextEditor& editor) {
  EditorDialog dialog(editor, this);
  editor.open(*app_, dialog);
  dialog.resize(640, 480);
  dialog.exec();
  editor.closed();
}

}  // namespace lt
