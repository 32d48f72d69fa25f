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
      {PrintState::Finished, "finished", 100, "finished", "", "prismhost - cube (finished)"},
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

struct StatusRig : CoreFixture {
  PrintFacts facts{PrintPhase::Idle, false, false};
  std::string job = "cube";
  Control& progress = core.controls.add(Control::Kind::Label, "perclabel", "");
  PrintStatus status{core, [this] { return facts; }, [this] { return job; }, "perclabel"};
  int changes = 0;
  StatusRig() { status.onChanged = [this] { ++changes; }; }
  void to(PrintPhase p, bool abortAsked = false, bool byOperator = false) {
    facts = {p, abortAsked, byOperator};
    clock.advance(300);
  }
};

TEST(PrintStatus, AnEndedPrintKeepsHowItEndedUntilAnotherJobIsReady) {
  StatusRig r;
  r.to(PrintPhase::Running);
  EXPECT_EQ(r.status.state(), PrintState::Printing);
  EXPECT_EQ(r.changes, 1);
  r.to(PrintPhase::Ended);
  EXPECT_EQ(r.status.state(), PrintState::Finished);
  // An abort click after the end changes nothing of the finished print.
  r.to(PrintPhase::Ended, true, true);
  EXPECT_EQ(r.status.state(), PrintState::Finished);
  r.job = "vase";
  r.clock.advance(300);
  EXPECT_EQ(r.status.state(), PrintState::Idle);
  EXPECT_EQ(r.changes, 3);

  r.to(PrintPhase::Running);
  r.to(PrintPhase::Aborting, true, true);
  EXPECT_EQ(r.status.state(), PrintState::Printing);
  r.to(PrintPhase::Ended, true, true);
  EXPECT_EQ(r.status.state(), PrintState::Aborted);
  // The print's own reason (lost data, a broken file): it failed.
  r.to(PrintPhase::Running);
  r.to(PrintPhase::Ended, true, false);
  EXPECT_EQ(r.status.state(), PrintState::Failed);
  // A start that never ran (nothing to print from) failed too.
  r.to(PrintPhase::Ended, false, false);
  r.to(PrintPhase::Idle);
  r.to(PrintPhase::Ended, true, false);
  EXPECT_EQ(r.status.state(), PrintState::Failed);
}

TEST(PrintStatus, TheLineAnEarlierPrintLeftIsNotShownForTheNextOne) {
  StatusRig r;
  r.to(PrintPhase::Running);
  r.progress.tag = 3;
  r.progress.setCaption("3/80   (3%) eta: 40 min 02 s");
  r.to(PrintPhase::Ended, true, true);
  EXPECT_EQ(r.status.panel("prismhost").line, "3/80   (3%)");
  r.to(PrintPhase::Running);
  PrintPanelText t = r.status.panel("prismhost");
  EXPECT_EQ(t.line, "");
  EXPECT_EQ(t.bar, 0);
  r.progress.tag = 1;
  r.progress.setCaption("1/80   (1%)");
  t = r.status.panel("prismhost");
  EXPECT_EQ(t.line, "1/80   (1%)");
  EXPECT_EQ(t.bar, 1);
}

}  // namespace
}  // namespace ph
