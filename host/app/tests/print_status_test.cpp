// The print's state word and what the panel and title show with it.
#include "host/app/print_status.h"

#include <gtest/gtest.h>

#include "host/core/controls.h"
#include "host/core/testing/core_fixture.h"
#include "host/machine/print_sequencer.h"

namespace ph {
namespace {

TEST(PrintPanelText, EachStateShowsItsBarLineAndTitle) {
  const std::string line = "3/80   (3%) eta: 40 min 02 s";
  struct Case {
    PrintState state;
    std::string word;
    int bar;
    std::string barText, line, title;
  } cases[] = {
      {PrintState::Idle, "idle", 0, "", "", "prismhost - cube"},
      {PrintState::Printing, "printing", 3, "3%", line, "prismhost - cube (3%)"},
      {PrintState::Paused, "paused", 3, "paused at 3%", "3/80   (3%)", "prismhost - cube (paused, 3%)"},
      {PrintState::Finished, "finished", 100, "finished", "3/80   (3%)", "prismhost - cube (finished)"},
      {PrintState::Aborted, "aborted", 3, "aborted at 3%", "3/80   (3%)", "prismhost - cube (aborted at 3%)"},
      {PrintState::Failed, "failed", 3, "failed at 3%", "3/80   (3%)", "prismhost - cube (failed at 3%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const PrintPanelText t = printPanelText(c.state, "cube", line, 3, "prismhost");
    EXPECT_EQ(t.state, c.word);
    EXPECT_EQ(t.job, "cube");
    EXPECT_EQ(t.bar, c.bar);
    EXPECT_EQ(t.barText, c.barText);
    EXPECT_EQ(t.line, c.line);
    EXPECT_EQ(t.title, c.title);
  }
  const PrintPanelText none = printPanelText(PrintState::Idle, "", "", 0, "prismhost");
  EXPECT_EQ(none.job, "no job");
  EXPECT_EQ(none.title, "prismhost");
}

TEST(PrintStatus, TheWordIsThePhaseWhileAPrintIsUnderWayAndHowItEndedAfter) {
  struct Case {
    PrintPhase phase;
    PrintEnd end;
    PrintState state;
  } cases[] = {
      {PrintPhase::Idle, PrintEnd::None, PrintState::Idle},
      {PrintPhase::Running, PrintEnd::None, PrintState::Printing},
      {PrintPhase::PrimingCheck, PrintEnd::None, PrintState::Printing},
      {PrintPhase::Aborting, PrintEnd::None, PrintState::Printing},
      {PrintPhase::Paused, PrintEnd::None, PrintState::Paused},
      {PrintPhase::Ended, PrintEnd::Finished, PrintState::Finished},
      {PrintPhase::Ended, PrintEnd::Aborted, PrintState::Aborted},
      {PrintPhase::Ended, PrintEnd::Failed, PrintState::Failed},
      {PrintPhase::Ended, PrintEnd::None, PrintState::Idle},
      // A phase the mapping does not know is a print under way.
      {PrintPhase(99), PrintEnd::None, PrintState::Printing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printStateOf({c.phase, c.end}), c.state) << int(c.phase) << " " << int(c.end);
}

struct StatusRig : CoreFixture {
  PrintFacts facts{PrintPhase::Idle, PrintEnd::None};
  // The job made ready, and the job in the file a print reads.
  std::string job = "cube", printed = "cube";
  Control& progress = core.controls.add(Control::Kind::Label, "perclabel", "");
  PrintStatus status{core, [this] { return facts; }, [this] { return job; }, "perclabel"};
  int changes = 0;
  StatusRig() { status.onChanged = [this] { ++changes; }; }
  // The sequencer tells the status at once.
  void to(PrintPhase p, PrintEnd end = PrintEnd::None) {
    facts = {p, end, printed};
    status.refresh();
  }
};

TEST(PrintStatus, AnEndedPrintKeepsHowItEndedUntilAnotherJobIsReady) {
  StatusRig r;
  r.to(PrintPhase::Running);
  EXPECT_EQ(r.status.state(), PrintState::Printing);
  EXPECT_EQ(r.changes, 1);
  r.to(PrintPhase::Ended, PrintEnd::Finished);
  EXPECT_EQ(r.status.state(), PrintState::Finished);
  EXPECT_EQ(r.changes, 2);
  // Another job made ready is seen on the status's own look.
  r.job = "vase";
  r.clock.advance(300);
  EXPECT_EQ(r.status.state(), PrintState::Idle);
  EXPECT_EQ(r.changes, 3);

  r.printed = "vase";  // converted
  r.to(PrintPhase::Running);
  r.to(PrintPhase::Ended, PrintEnd::Aborted);
  EXPECT_EQ(r.status.state(), PrintState::Aborted);
  EXPECT_EQ(r.status.panel("prismhost").title, "prismhost - vase (aborted at 0%)");
}

// A model opened but not converted (its slicer still runs, its conversion
// failed) gives a print of the job file as it stands no name of its own:
// the panel and the title say what that file holds, under way and after.
TEST(PrintStatus, APrintIsNamedAfterTheJobInTheFileItReads) {
  StatusRig r;
  r.job = "Wuson";
  EXPECT_EQ(r.status.panel("prismhost").job, "Wuson");
  r.progress.setCaption("2/83   (2%)");
  r.progress.tag = 2;
  for (PrintPhase phase : {PrintPhase::Running, PrintPhase::Paused}) {
    r.to(phase);
    const PrintPanelText panel = r.status.panel("prismhost");
    EXPECT_EQ(panel.job, "cube");
    EXPECT_EQ(panel.title.rfind("prismhost - cube (", 0), 0u) << panel.title;
  }
  r.to(PrintPhase::Ended, PrintEnd::Finished);
  EXPECT_EQ(r.status.state(), PrintState::Finished);
  EXPECT_EQ(r.status.panel("prismhost").title, "prismhost - cube (finished)");
  // Another job made ready: the panel is that job's.
  r.job = "vase";
  r.clock.advance(300);
  EXPECT_EQ(r.status.panel("prismhost").job, "vase");
}

}  // namespace
}  // namespace ph
