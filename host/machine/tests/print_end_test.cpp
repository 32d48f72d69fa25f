// The end of a print, on the manual clock against fakes of both links: a
// print is done ("fin") only once the machine has acknowledged its last
// lines and the unit confirmed its last passes; what fails to come within
// the watchdog's time, a machine that restarts before its last lines were
// acknowledged, or a line lost for good ends it failed, with a line that
// says why.
#include <gtest/gtest.h>

#include "host/machine/tests/marlin_link_seam.h"
#include "host/machine/tests/two_layer_job.h"

using namespace ph;

namespace {

struct SequencerEnd : Sequencer {
  // Runs until the tick that took the print's last step, and stops before
  // the machines read what it sent: the test says how they answer.
  void runToLastStep() {
    writeTwoLayerJob();
    start();
    for (int t = 0; t < 60000 && seq.phase() != PrintPhase::Finishing; t += 10) {
      clock.advance(10);
      if (seq.phase() != PrintPhase::Finishing) collect();
    }
    ASSERT_EQ(seq.phase(), PrintPhase::Finishing) << logText();
  }
  // Runs until the print has ended (at most ms); the time it took.
  int runUntilEnded(int ms) {
    int t = 0;
    for (; t < ms && seq.phase() != PrintPhase::Ended; t += 10) run(10);
    return t;
  }
  int linesOwed() const { return marlin.linesSent() - marlin.acknowledgements(); }
  int passesOwed() const { return seq.run().inkStretchesSent - ink.stretchesDone(); }
};

// "fin" comes, and the print counts as done, only when the machine has
// acknowledged the last line and the unit confirmed the last pass; until
// then the print is under way (the guard and the batch wait).
TEST_F(SequencerEnd, FinOnlyOnceEveryLineIsAcknowledgedAndEveryPassConfirmed) {
  runToLastStep();
  marlinAnswers = false;
  unitAnswers = false;
  run(5000);
  ASSERT_GT(linesOwed(), 0);
  ASSERT_GT(passesOwed(), 0);
  EXPECT_EQ(seq.phase(), PrintPhase::Finishing);
  EXPECT_TRUE(seq.isBusy());
  EXPECT_EQ(seq.lastEnd(), PrintEnd::None);
  EXPECT_FALSE(logHas("fin (")) << logText();
  // The stop codes went out with the last step.
  EXPECT_NE(legible(inkStream).rfind("<BF>6000,16n"), std::string::npos);

  // The machine acknowledges: the unit still owes its passes.
  for (int owed = linesOwed(); owed > 0; --owed) marlinPort.reply("ok\n");
  run(500);
  EXPECT_TRUE(marlin.allLinesAcknowledged());
  EXPECT_EQ(seq.phase(), PrintPhase::Finishing);
  EXPECT_FALSE(logHas("fin ("));

  unitAnswers = true;
  run(100);
  EXPECT_EQ(seq.phase(), PrintPhase::Ended);
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Finished);
  EXPECT_FALSE(seq.isBusy());
  EXPECT_FALSE(core.timers.at("MarlinTimer").enabled());
  EXPECT_TRUE(logHas("fin (model"));
  EXPECT_FALSE(core.abortRequested());
}

// Keep-alives of a busy machine are answers at the end as in the print:
// the end waits for them.
TEST_F(SequencerEnd, ABusyMachineAtTheEndIsWaitedFor) {
  runToLastStep();
  marlinAnswers = false;
  for (int t = 0; t < 25000; t += 2000) {
    marlinPort.reply("echo:busy: processing\n");
    run(2000);
  }
  EXPECT_EQ(seq.phase(), PrintPhase::Finishing) << logText();
  for (int owed = linesOwed(); owed > 0; --owed) marlinPort.reply("ok\n");
  run(100);
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Finished) << logText();
  EXPECT_TRUE(logHas("fin (model"));
}

// A machine or unit silent at the end: the print fails within the
// watchdog's time (a silent machine is asked once more first), and the
// log says what was not confirmed.
TEST_F(SequencerEnd, ASilentMachineOrUnitAtTheEndFailsThePrintWithinTheWatchdogsTime) {
  struct Case {
    const char* what;
    bool machineSilent, unitSilent;
    int withinMs;
  };
  const Case cases[] = {
      // The watchdog's time counts from the last answer (the last
      // acknowledgements or confirmations come after the last step).
      {"unit", false, true, 20500},
      {"machine", true, false, 30500},
      {"both", true, true, 30500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    runToLastStep();
    marlinAnswers = !c.machineSilent;
    unitAnswers = !c.unitSilent;
    run(10);
    const int lines = linesOwed(), passes = passesOwed();
    const int took = runUntilEnded(60000);
    EXPECT_LE(took, c.withinMs) << logText();
    EXPECT_EQ(seq.phase(), PrintPhase::Ended);
    EXPECT_EQ(seq.lastEnd(), PrintEnd::Failed);
    EXPECT_FALSE(seq.isBusy());
    EXPECT_TRUE(core.abortRequested());
    EXPECT_FALSE(logHas("fin (")) << logText();
    EXPECT_FALSE(logHas("print paused"));
    // A count of one is said in the singular.
    EXPECT_EQ(logHas(passes == 1 ? std::string("the jetting unit did not confirm the last pass (nor the stop codes "
                                               "after it): it may not have read them")
                                 : plat::format("the jetting unit did not confirm the last %d passes (nor the stop "
                                                "codes after them): it may not have read them",
                                                passes)),
              c.unitSilent)
        << logText();
    EXPECT_EQ(logHas(lines == 1 ? std::string("the machine did not acknowledge the print's last G-code line")
                                : plat::format("the machine did not acknowledge the print's last %d G-code lines",
                                               lines)),
              c.machineSilent)
        << logText();
    EXPECT_FALSE(logHas(" 1 passes"));
    EXPECT_TRUE(logHas(": the print failed"));
    // A silent machine was asked about its oldest line once.
    EXPECT_EQ(logHas("not acknowledged: sent again"), c.machineSilent);
    marlinAnswers = unitAnswers = true;
    run(500);
    marlin.markClosed();  // the next print opens it afresh
    motion.setPlatformZ(0.0);
    gcodes.clear();
    clearInk();
  }
}

// A restart of the machine before "fin" (it threw away what it had not
// read, and lost its position) or a line it asks for that cannot go again
// fails the print at once, also once every line was acknowledged.
TEST_F(SequencerEnd, LinesLostAtTheEndFailThePrintAtOnce) {
  struct Case {
    const char* what;
    std::function<void(SequencerEnd&)> lose;
    const char* says;
  };
  const Case cases[] = {
      {"restart",
       [](SequencerEnd& f) { f.marlinPort.reply("start\necho:SD card ok\n"); },
       "the machine restarted during the print: the print failed"},
      {"line no longer kept",
       [](SequencerEnd& f) {
         MarlinLink::TestSeam::forgetHistory(f.marlin);
         f.marlinPort.reply(plat::format("Resend: %d\nok\n", f.marlin.linesSent()));
       },
       ": it cannot be sent again: the print failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.operatorLog.clear();
    runToLastStep();
    marlinAnswers = false;
    run(200);
    const int first = marlin.acknowledgements() + 1, last = marlin.linesSent();
    ASSERT_LT(first, last + 1);
    c.lose(*this);
    run(10);
    EXPECT_EQ(seq.phase(), PrintPhase::Ended);
    EXPECT_EQ(seq.lastEnd(), PrintEnd::Failed);
    EXPECT_TRUE(logHas(c.says)) << logText();
    EXPECT_FALSE(logHas("fin ("));
    if (std::string(c.what) == "restart") {
      EXPECT_TRUE(logHas(first == last ? plat::format("G-code line %d was not acknowledged before the restart: it "
                                                      "may not have run",
                                                      last)
                                       : plat::format("G-code lines %d to %d were not acknowledged before the "
                                                      "restart: they may not have run",
                                                      first, last)))
          << logText();
    }
    marlinAnswers = true;
    run(500);
    marlin.markClosed();  // the next print opens it afresh
    motion.setPlatformZ(0.0);
    gcodes.clear();
    clearInk();
  }

  // Every line acknowledged, the unit still confirming: "ok" says a line
  // was queued, not that it ran, so a restart now fails the print too.
  core.operatorLog.clear();
  runToLastStep();
  unitAnswers = false;
  run(200);
  ASSERT_TRUE(marlin.allLinesAcknowledged());
  marlinPort.reply("start\necho:SD card ok\n");
  EXPECT_EQ(seq.phase(), PrintPhase::Ended) << logText();
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Failed);
  EXPECT_TRUE(logHas("the machine restarted during the print: the print failed"));
  unitAnswers = true;
  run(100);
  EXPECT_FALSE(logHas("fin ("));
}

// The operator checks the pause box while the end is confirmed: there is
// nothing left to pause, "fin" comes, and after it a checked box is no
// print: the close finds nothing to end (no "the print ends", no
// "aborted", no stop codes again).
TEST_F(SequencerEnd, AfterFinACheckedPauseBoxIsNoPrint) {
  runToLastStep();
  core.controls.at("pause").checked = true;
  run(500);
  ASSERT_EQ(seq.lastEnd(), PrintEnd::Finished) << logText();
  ASSERT_TRUE(logHas("fin (model"));
  ASSERT_TRUE(core.controls.at("pause").checked);
  EXPECT_EQ(seq.activity(), PrintActivity::None);
  EXPECT_FALSE(seq.isBusy());
  const std::size_t unitBytes = inkStream.size(), lines = gcodes.size(), logLines = log().size();
  EXPECT_FALSE(seq.endForExit("the program closes"));
  run(500);
  EXPECT_EQ(log().size(), logLines) << logText();
  EXPECT_FALSE(logHas("the print ends"));
  EXPECT_FALSE(logHas("aborted"));
  EXPECT_EQ(legible(inkStream.substr(unitBytes)), "");
  EXPECT_EQ(gcodes.size(), lines);
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Finished);
}

// The operator's abort while the end is confirmed: every step went out,
// nothing more is waited for.
TEST_F(SequencerEnd, AnAbortWhileTheEndIsConfirmedEndsThePrintAborted) {
  runToLastStep();
  unitAnswers = false;
  run(200);
  seq.abortPrint("operator");
  run(100);
  EXPECT_EQ(seq.phase(), PrintPhase::Ended);
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Aborted);
  EXPECT_TRUE(logHas("aborted"));
  EXPECT_FALSE(logHas("fin ("));
}

}  // namespace
