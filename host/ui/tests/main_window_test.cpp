// The main window on Qt's offscreen platform over a Host on the manual
// clock: what an operator's keys and clicks reach, and what the window
// shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QTcpServer>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <filesystem>

#include "host/app/host.h"
#include "host/app/tests/host_fixture.h"
#include "host/components/comm_device_names.h"
#include "host/ui/main_window.h"
#include "host/ui/tests/main_window_fixture.h"
#include "platform/clock.h"

namespace ph {
namespace {

// One Enter on the combo box must reach three stores on the Host side: the front of the control's
// items, the Edit1 caption and the start of dropItems.
TEST_F(MainWindowTest, EnterInTheGcodeConsoleSendsTheLineAndKeepsItInTheHistory) {
  auto* box = widget<QComboBox>("typeGcode");
  ASSERT_NE(box, nullptr);
  box->setEditText("G28 X0");
  // The key reaches the combo box, which has the focus, not its line edit.
  key(box, Qt::Key_Return, "\r");
  const Control& c = host->core.controls.at("typeGcode");
  ASSERT_FALSE(c.items.empty());
  EXPECT_EQ(c.items.front(), "G28 X0");
  EXPECT_EQ(host->core.controls.at("Edit1").caption, "G28 X0");
  // substr(0, 6) compares only as many characters as "G28 X0" has, so whatever dropItems holds
  // after the line does not matter here.
  EXPECT_EQ(host->core.s.dropItems.substr(0, 6), "G28 X0");
  // The widget's list mirrors the control's items, so item 0 is the line just sent.
  EXPECT_EQ(box->itemText(0), "G28 X0");
}

// Returns the operator log lines added after a count taken earlier with lines().size(); for
// example, 5 lines then and 7 now gives the last 2.
std::vector<std::string> linesSince(const Host& host, std::size_t before) {
  const auto lines = host.core.operatorLog.lines();
  // `before` is converted to long for the iterator arithmetic and must not exceed the current
  // number of lines.
  return {lines.begin() + long(before), lines.end()};
}

// During a run the machine controls are disabled and a click on them only logs a refusal. In a
// pause the manual controls come back while another job is still refused, and an abort frees them
// all.
TEST_F(MainWindowTest, MachineControlsWaitWhileAPrintRunsAndAreFreeInAPause) {
  auto* home = widget<QPushButton>("BtHome");
  auto* batch = widget<QPushButton>("btBatch");
  auto* ink = widget<QPushButton>("BurstCol");
  auto* console = widget<QComboBox>("typeGcode");
  ASSERT_TRUE(home && batch && ink && console);
  Control* userFunction = nullptr;
  // The first control under funct1 with an empty name stands for a user function button; the
  // !userFunction test keeps the first match, not the last.
  for (Control& c : host->core.controls.all())
    if (c.parent == "funct1" && c.name.empty() && !userFunction) userFunction = &c;
  ASSERT_NE(userFunction, nullptr);
  EXPECT_TRUE(home->isEnabled());
  // The pause box alone is no print.
  host->core.controls.at("pause").checked = true;
  // Advances the manual clock so that whatever the window does on a timer has run before the
  // checks.
  clock.advance(300);
  EXPECT_TRUE(home->isEnabled());
  host->core.controls.at("pause").checked = false;

  runPrint(*host);
  clock.advance(300);
  // The four buttons are checked on their widgets; the user function and UnpowerSteppers1 are
  // checked on the Host's Control objects.
  for (QWidget* w : std::initializer_list<QWidget*>{home, batch, ink, console}) EXPECT_FALSE(w->isEnabled());
  EXPECT_FALSE(userFunction->enabled);
  EXPECT_FALSE(host->core.controls.at("UnpowerSteppers1").enabled);
  // Both counts are taken before the clicks, so the log difference must be exactly the refusals
  // and the Marlin line count must not move.
  std::size_t before = host->core.operatorLog.lines().size();
  const int linesSent = host->deviceLinks.marlin.linesSent();
  host->core.controls.at("BtHome").click();
  userFunction->click();
  host->core.controls.at("BurstCol").click();
  host->core.controls.at("UnpowerSteppers1").click();
  console->setEditText("G28 X");
  key(console, Qt::Key_Return, "\r");
  // The two terminal keys on the ink link are expected to give the sixth and seventh lines, in
  // this order; the expected list follows the order of the calls above.
  host->deviceLinks.ink.takeTerminalKey('~');
  host->deviceLinks.ink.takeTerminalKey(27);
  // The shared suffix; for example, "Home" + runs gives "Home: not while a print runs (pause or
  // abort it first)".
  const std::string runs = ": not while a print runs (pause or abort it first)";
  EXPECT_EQ(linesSince(*host, before),
            (std::vector<std::string>{"Home" + runs, userFunction->caption + runs, "Ink" + runs,
                                      "unpower steppers" + runs, "G-code console" + runs,
                                      "alignment print: not while a print is under way (abort it or let it end first)",
                                      "cartridge check" + runs}));
  // Nothing acted: the HomeSeq timer stays off, no line went to Marlin, and "G28 X" is not at the
  // front of the history (which may also be empty).
  EXPECT_FALSE(host->core.timers.at("HomeSeq").enabled());
  EXPECT_EQ(host->deviceLinks.marlin.linesSent(), linesSent);
  EXPECT_TRUE(host->core.controls.at("typeGcode").items.empty() ||
              host->core.controls.at("typeGcode").items.front() != "G28 X");

  // In a pause the operator clears faults by hand; another job still waits.
  host->sequencer.pauseAtStretchEnd();
  clock.advance(300);
  EXPECT_TRUE(home->isEnabled());
  EXPECT_TRUE(ink->isEnabled());
  EXPECT_TRUE(console->isEnabled());
  EXPECT_TRUE(host->core.controls.at("UnpowerSteppers1").enabled);
  // A paused print is still under way, so btBatch stays disabled, and its click is refused with
  // the "under way" wording rather than the "runs" one.
  EXPECT_FALSE(batch->isEnabled());
  before = host->core.operatorLog.lines().size();
  host->core.controls.at("UnpowerSteppers1").click();
  host->core.controls.at("btBatch").click();
  const auto said = linesSince(*host, before);
  // In the pause, unpower steppers is not refused at all, while the batch click gives exactly one
  // "3d print" refusal.
  EXPECT_EQ(std::count(said.begin(), said.end(), "unpower steppers" + runs), 0);
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "3d print: not while a print is under way (abort it or let it end first)"),
            1);

  // After the abort, all four widgets and the user function are enabled again.
  host->sequencer.abortPrint("operator");
  clock.advance(300);
  for (QWidget* w : std::initializer_list<QWidget*>{home, batch, ink, console}) EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(userFunction->enabled);
}

// The clock is not advanced after runPrint, so the state label and the enabled flags must change
// at the same moment the print starts, pauses or aborts.
TEST_F(MainWindowTest, TheGuardAndTheStateFollowThePrintAtOnceAndStartWaitsWhileItRuns) {
  auto* home = widget<QPushButton>("BtHome");
  auto* start = widget<QPushButton>("btStart");
  auto* abort = widget<QPushButton>("btAbort");
  auto* state = widget<QLabel>("printState");
  ASSERT_TRUE(home && start && abort && state);
  EXPECT_TRUE(start->isEnabled());
  // No time passes: a click right after the start meets the guard.
  runPrint(*host);
  EXPECT_EQ(state->text(), "printing");
  EXPECT_FALSE(home->isEnabled());
  EXPECT_FALSE(start->isEnabled());
  // Abort is the one control that stays enabled while the print runs.
  EXPECT_TRUE(abort->isEnabled());
  const std::size_t before = host->core.operatorLog.lines().size();
  host->core.controls.at("BtHome").click();
  host->core.controls.at("btStart").click();
  EXPECT_EQ(linesSince(*host, before),
            (std::vector<std::string>{"Home: not while a print runs (pause or abort it first)",
                                      "start: not while a print runs (pause or abort it first)"}));
  // In a pause start resumes the print.
  host->sequencer.pauseAtStretchEnd();
  EXPECT_EQ(state->text(), "paused");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(home->isEnabled());
  host->sequencer.abortPrint("operator");
  EXPECT_EQ(state->text(), "aborted");
  EXPECT_TRUE(start->isEnabled());
  // An abort clicked after the end changes nothing.
  host->core.controls.at("btAbort").click();
  EXPECT_EQ(state->text(), "aborted");
}

// Binding to port 0 lets the system pick a free port; the server is destroyed at the closing
// brace, so a later connection to that port is refused.
TEST_F(MainWindowTest, APrintOnAMotionMachineNobodyListensForDoesNotStartAndSaysWhy) {
  // A port on 127.0.0.1 where nobody listens any more.
  int port = 0;
  {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    port = server.serverPort();
  }
  MarlinLink& marlin = host->deviceLinks.marlin;
  // The refusal message names the host and port exactly as they are passed here.
  marlin.useTcp("127.0.0.1", port);
  host->job.jobFileName = "/models/cube.stl";
  host->job.jobReady = true;
  auto* machines = widget<QLabel>("printMachines");
  ASSERT_NE(machines, nullptr);
  clock.advance(300);
  EXPECT_EQ(machines->text(), "motion machine not connected, jetting unit not connected");
  const std::size_t before = host->core.operatorLog.lines().size();
  // A refused start writes exactly one log line and leaves the print idle, the sequencer not busy,
  // nothing sent and the link closed.
  EXPECT_EQ(host->sequencer.start(), PrintSequencer::Outcome::Refused);
  const std::string said =
      "motion machine 127.0.0.1:" + std::to_string(port) + ": connection refused: the print does not start";
  EXPECT_EQ(linesSince(*host, before), std::vector<std::string>{said});
  EXPECT_EQ(widget<QLabel>("printState")->text(), "idle");
  EXPECT_FALSE(host->sequencer.isBusy());
  EXPECT_EQ(marlin.linesSent(), 0);
  EXPECT_FALSE(marlin.linkOpen());

  // With a machine there, the word says so.
  QTcpServer machine;
  ASSERT_TRUE(machine.listen(QHostAddress::LocalHost, 0));
  marlin.useTcp("127.0.0.1", machine.serverPort());
  // An empty reason from openForPrint is expected when a machine listens; after the clock advance,
  // the label reports the motion machine as connected.
  EXPECT_EQ(marlin.openForPrint(), "");
  clock.advance(300);
  EXPECT_EQ(machines->text(), "motion machine connected, jetting unit not connected");
}

// While a print runs, clickChecked(true) on this menu switch must not set its mark or enable the
// multpowd timer.
TEST_F(MainWindowTest, AMenuSwitchRefusedWhileAPrintRunsKeepsItsMark) {
  runPrint(*host);
  Control& repeat = host->core.controls.at("multiPowderlayer1");
  ASSERT_FALSE(repeat.checked);
  repeat.clickChecked(true);
  EXPECT_FALSE(repeat.checked);
  EXPECT_FALSE(host->core.timers.at("multpowd").enabled());
}

TEST_F(MainWindowTest, ThePrintPanelShowsThePrintsStateAndTheConsoleIsInSightOnA1366By768Screen) {
  // 768 - 60 gives a window 708 pixels high.
  window->resize(1366, 768 - 60);  // less the desktop's own bars
  window->show();
  QApplication::processEvents();
  const QRect visible = window->rect();
  // Setting PRISM_UI_SHOT to a file path saves a picture of the window there for inspection.
  if (const char* shot = std::getenv("PRISM_UI_SHOT")) window->grab().save(shot);
  for (const char* name : {"printState", "printJob", "printBar", "perclabel", "LabStretch", "LabPwdr", "cb_comm",
                           "btStart", "pause", "btAbort", "consoleLabel", "typeGcode"}) {
    SCOPED_TRACE(name);
    auto* w = window->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // mapTo turns the widget's top-left into window coordinates; together with its size, this is
    // its rectangle inside the window, which must fit in the visible rect.
    const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(visible.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  // The control column needs no scrolling, and no empty label takes a row.
  auto* column = widget<QScrollArea>("controlColumn");
  ASSERT_NE(column, nullptr);
  // A maximum of 0 on the vertical scroll bar means the whole column fits without scrolling.
  EXPECT_EQ(column->verticalScrollBar()->maximum(), 0);
  // Label1, Label3 and dropshidden must be hidden; LabBurst stays visible even though it has no
  // text of its own to show here.
  for (const char* empty : {"Label1", "Label3", "dropshidden"}) EXPECT_FALSE(widget<QLabel>(empty)->isVisible()) << empty;
  EXPECT_TRUE(widget<QLabel>("LabBurst")->isVisible());  // a click target

  auto* state = widget<QLabel>("printState");
  auto* job = widget<QLabel>("printJob");
  auto* bar = widget<QProgressBar>("printBar");
  auto* line = widget<QLabel>("perclabel");
  EXPECT_EQ(state->text(), "idle");
  EXPECT_EQ(job->text(), "no job");
  // The job's name as soon as it is ready, before any print.
  host->job.jobFileName = "/models/cube.stl";
  host->job.jobReady = true;
  // Once the converted work file is noted, the job label shows the base name of "/models/cube.stl"
  // without folder or extension ("cube"), and the title shows it too.
  host->job.noteJobFileWritten(host->job.workFileName("dmc"));  // converted
  clock.advance(300);
  EXPECT_EQ(job->text(), "cube");
  EXPECT_EQ(window->windowTitle(), "prismhost - cube");

  runPrint(*host);
  Control& progress = host->core.controls.at("perclabel");
  // The tag drives the bar and the title's percentage (42 gives bar value 42 and "(42%)"), while
  // the caption fills the line label word for word.
  progress.tag = 42;
  progress.setCaption("34/80   (42%) eta: 3 min 10 s");
  EXPECT_EQ(state->text(), "printing");
  EXPECT_EQ(bar->value(), 42);
  EXPECT_EQ(window->windowTitle(), "prismhost - cube (42%)");
  EXPECT_EQ(line->text(), "34/80   (42%) eta: 3 min 10 s");

  host->sequencer.pauseAtStretchEnd();
  clock.advance(300);
  EXPECT_EQ(state->text(), "paused");
  // In a pause the eta part is dropped: "34/80   (42%) eta: 3 min 10 s" shows as "34/80   (42%)".
  EXPECT_EQ(line->text(), "34/80   (42%)");
  EXPECT_EQ(window->windowTitle(), "prismhost - cube (paused, 42%)");

  host->sequencer.abortPrint("operator");
  clock.advance(300);
  EXPECT_EQ(state->text(), "aborted");
  // After the abort the bar keeps the last value, 42, and its text reads "aborted at 42%".
  EXPECT_EQ(bar->value(), 42);
  EXPECT_EQ(bar->text(), "aborted at 42%");
  EXPECT_EQ(line->text(), "34/80   (42%)");
  EXPECT_EQ(window->windowTitle(), "prismhost - cube (aborted at 42%)");
}

// The window starts maximised, and its normal geometry lies inside the available area with its top
// below the area's top, leaving room for the title bar.
TEST_F(MainWindowTest, TheWindowOpensMaximisedWithItsWholeFrameOnTheScreen) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  // Made smaller, it keeps room for its title above.
  EXPECT_TRUE(room.contains(window->normalGeometry())) << window->normalGeometry().y();
  EXPECT_GT(window->normalGeometry().top(), room.top());
  window->show();
  QApplication::processEvents();
  EXPECT_TRUE(room.contains(window->frameGeometry()));
  // A kept place that filled the screen is a maximised window; a smaller
  // one is taken as it was, inside the screen.
  host->core.ui.setWindowGeometry({room.x(), room.y(), room.width(), room.height()});
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  host->core.ui.setWindowGeometry({room.x() + 50, room.y() + 60, room.width() / 2, room.height() / 2});
  QApplication::processEvents();
  EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(window->geometry().topLeft(), QPoint(room.x() + 50, room.y() + 60));
}

// A 900 by 5000 picture is taller than any screen checked here, so the viewer and the picture
// label must both fit the available height.
TEST(MainWindowViewer, APictureLargerThanTheScreenOpensFittedAndPageKeysStep) {
  app();
  MainWindow window(false);
  std::vector<int> steps;
  window.setBitmapStepper([&](int step) { steps.push_back(step); });
  QImage tall(900, 5000, QImage::Format_RGB32);
  tall.fill(Qt::white);
  window.showBitmap(tall, false);
  auto* viewer = window.findChild<QDialog*>("bitmapViewer");
  ASSERT_NE(viewer, nullptr);
  const QRect room = window.screen()->availableGeometry();
  EXPECT_LE(viewer->width(), room.width());
  EXPECT_LE(viewer->height(), room.height());
  auto* picture = viewer->findChild<QLabel*>("bitmapPicture");
  ASSERT_NE(picture, nullptr);
  EXPECT_LE(picture->height(), room.height());  // zoomed to fit
  // PageDown, PageDown, PageUp reach the stepper as 1, 1, -1, in the order the keys were sent.
  for (int k : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(viewer, &press);
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 1, -1}));
  const int fitted = picture->height();
  // Plus zooms in from the fitted size, so the label grows.
  QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
  QApplication::sendEvent(viewer, &plus);
  EXPECT_GT(picture->height(), fitted);
  window.closeBitmap();
}

// A click into the picture gives the scroll area the focus; Page Up and
// Page Down still step, and the title names what is shown.
TEST(MainWindowViewer, PageKeysStepAfterAClickIntoThePictureAndTheTitleNamesTheLayer) {
  app();
  MainWindow window(false);
  std::vector<int> steps;
  window.setBitmapStepper([&](int step) { steps.push_back(step); });
  QImage picture(900, 1000, QImage::Format_RGB32);
  picture.fill(Qt::white);
  window.setBitmapTitle("layer 7");
  window.showBitmap(picture, false);
  auto* viewer = window.findChild<QDialog*>("bitmapViewer");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->windowTitle().contains("layer 7"));
  auto* label = viewer->findChild<QLabel*>("bitmapPicture");
  auto* scroll = viewer->findChild<QScrollArea*>();
  ASSERT_TRUE(label && scroll);
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(label, &click);
  // The same two keys are sent to the scroll area, to its viewport and to the label, and each must
  // step, so three pairs give 1, -1 three times.
  for (QWidget* focus : {static_cast<QWidget*>(scroll), scroll->viewport(), static_cast<QWidget*>(label)}) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QApplication::sendEvent(focus, &up);
  }
  EXPECT_EQ(steps, (std::vector<int>{1, -1, 1, -1, 1, -1}));
  // A picture shown without a title does not keep the layer's.
  window.showBitmap(picture, false);
  EXPECT_FALSE(viewer->windowTitle().contains("layer"));
  window.closeBitmap();
}

// A yes/no question shows two buttons, and Esc answers No.
TEST(MainWindowQuestions, AYesNoQuestionHasTwoButtonsAndEscMeansNo) {
  app();
  MainWindow window(false);
  int buttons = -1;
  // A zero-delay timer fires inside askYesNo's modal loop, where the question box is the active
  // modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Counts the box's buttons; exactly two (Yes and No) are expected.
    buttons = int(box->buttons().size());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
  });
  // Esc closes the box, and askYesNo reports it as No.
  EXPECT_FALSE(window.askYesNo("Confirm", "are you sure you want to test"));
  EXPECT_EQ(buttons, 2);
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Clicking Yes ends the modal loop, and askYesNo returns true.
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(window.askYesNo("Confirm", "are you sure you want to test"));
}

}  // namespace
}  // namespace ph
