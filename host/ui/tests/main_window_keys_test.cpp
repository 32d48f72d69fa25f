// What the operator's keys send from the window: the G-code console sends
// exactly the line typed and starts the next one empty; keys typed in the
// log reach the jetting unit only when no print runs, and Ctrl-C on a
// selection there copies it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <algorithm>

#include "host/app/tests/host_fixture.h"
#include "host/ui/log_view.h"
#include "host/ui/tests/main_window_fixture.h"

namespace ph {
namespace {

struct MainWindowKeys : MainWindowTest {
  QComboBox* console() { return widget<QComboBox>("typeGcode"); }
  // Types the text key by key into the console box, as the keyboard does.
  void type(const std::string& text) {
    for (char c : text) key(console(), c == ' ' ? Qt::Key_Space : Qt::Key(QChar(c).toUpper().unicode()), QString(QChar(c)));
  }
  void enter() { key(console(), Qt::Key_Return, "\r"); }
  // The console's echo of the lines it sent.
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    for (const std::string& l : host->core.operatorLog.lines())
      if (l.rfind("> ", 0) == 0) lines.push_back(l.substr(2));
    return lines;
  }
  void remember(std::vector<std::string> history) {
    Control& box = host->core.controls.at("typeGcode");
    box.items = std::move(history);
    host->core.controls.notify(box);
  }
  std::size_t logSize() { return host->core.operatorLog.lineCount(); }
  std::string statusBar() {
    const auto labels = window->statusBar()->findChildren<QLabel*>();
    return labels.isEmpty() ? std::string() : labels.front()->text().toStdString();
  }
};

// Nothing of the history is filled in: Enter sends what the operator typed,
// and the history is still on the arrow keys. (A completion needs the box
// to have the focus in a shown window.)
TEST_F(MainWindowKeys, EnterSendsExactlyTheTypedLineWhateverTheHistoryHolds) {
  remember({"G1 Z100", "M114G28FOO"});
  window->show();
  QApplication::setActiveWindow(window.get());
  console()->setFocus();
  QApplication::processEvents();
  for (const std::string line : {"G1 Z1", "M114", "G1"}) {
    console()->clearEditText();
    type(line);
    enter();
    EXPECT_EQ(host->core.controls.at("Edit1").caption, line);
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"G1 Z1", "M114", "G1"}));
  key(console(), Qt::Key_Down);
  EXPECT_NE(console()->currentText().toStdString(), "");
}

// After a send the box is empty: the next line is not joined to the last,
// and the history keeps both.
TEST_F(MainWindowKeys, TheBoxIsEmptyAfterEachSendAndTheHistoryKeepsTheLines) {
  type("M114");
  enter();
  clock.advance(50);
  EXPECT_EQ(console()->currentText().toStdString(), "");
  type("G28");
  enter();
  clock.advance(50);
  type("FOO");
  enter();
  EXPECT_EQ(sent(), (std::vector<std::string>{"M114", "G28", "FOO"}));
  const Control& box = host->core.controls.at("typeGcode");
  EXPECT_EQ(box.items, (std::vector<std::string>{"FOO", "G28", "M114"}));
}

// Right after a send Up brings back the line just sent: a new one, one the
// history held further down, one that already headed it.
TEST_F(MainWindowKeys, UpRightAfterASendBringsBackTheLineJustSent) {
  remember({"G1 Z100", "M114"});
  for (const std::string line : {"G28", "M114", "M114"}) {
    SCOPED_TRACE(line);
    type(line);
    enter();
    clock.advance(50);
    ASSERT_EQ(console()->currentText().toStdString(), "");
    key(console(), Qt::Key_Up);
    EXPECT_EQ(console()->currentText().toStdString(), line);
    EXPECT_EQ(host->core.controls.at("typeGcode").caption, line);
    console()->clearEditText();
  }
}

TEST_F(MainWindowKeys, KeysTypedInTheLogWaitWhileAPrintRunsAndCtrlCOnASelectionCopiesIt) {
  auto* log = window->findChild<LogView*>();
  ASSERT_NE(log, nullptr);
  const std::string refused = "terminal: not while a print runs (pause or abort it first)";
  host->core.memoPrintf("layer 12 done");
  log->flushLines();
  runPrint(*host);
  std::size_t before = logSize();
  key(log, Qt::Key_A, "a");
  EXPECT_EQ(logSize(), before + 1);
  EXPECT_EQ(host->core.operatorLog.lines().back(), refused);
  EXPECT_NE(statusBar().find("printing"), std::string::npos);

  // Copying a line of the log is no key for the unit.
  log->selectAll();
  QGuiApplication::clipboard()->clear();
  before = logSize();
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
  QApplication::sendEvent(log, &copy);
  EXPECT_NE(QGuiApplication::clipboard()->text().toStdString().find("layer 12 done"), std::string::npos);
  EXPECT_EQ(logSize(), before);

  // In a pause the terminal is the operator's again.
  host->sequencer.pauseAtStretchEnd();
  before = logSize();
  key(log, Qt::Key_A, "a");
  EXPECT_EQ(logSize(), before);
}

}  // namespace
}  // namespace ph
