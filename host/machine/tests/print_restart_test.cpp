// A motion machine that restarts during a print has lost its position: in a
// pause, continue is refused until the operator aborts; at any other moment
// between start and "fin" the print fails at once. And every way a print
// ends aborted leaves the same last words (one ending for all of them).
#include <gtest/gtest.h>

#include "host/machine/tests/marlin_link_seam.h"
#include "host/machine/tests/two_layer_job.h"

using namespace ph;

namespace {

// What the firmware says when it boots again.
const char* const kRestart = "start\necho:SD card ok\n";

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size()) ++n;
  return n;
}

struct Restart : Sequencer {
  // Runs until the print's last step was taken, with the unit's
  // confirmations held back: the print is Finishing.
  void runToFinishing() {
    for (int t = 0; t < 60000 && seq.phase() != PrintPhase::Finishing; t += 10) {
      clock.advance(10);
      if (seq.phase() != PrintPhase::Finishing) collect();
    }
    unitAnswers = false;
    run(200);
  }
  int logCount(const std::string& part) { return countOf(logText(), part); }
  // Log lines that are the time stamp and this word alone.
  int stamped(const std::string& word) {
    int n = 0;
    for (const auto& l : log())
      n += l.size() == word.size() + 11 && l[0] == ' ' && l[3] == ':' && l.substr(9) == " " + word + " ";
    return n;
  }
  // The next print begins on a link and a platform as a fresh one does.
  void resetMachines() {
    marlinAnswers = unitAnswers = true;
    run(500);
    marlin.markClosed();
    motion.setPlatformZ(0.0);
    gcodes.clear();
    clearInk();
    core.operatorLog.clear();
    core.s.primeCheckLayer = 0;
  }
};

// The machine restarts while the print runs, waits for a stretch end after
// an abort, waits for a priming check, or waits for the unit to confirm its
// end with every line acknowledged ("ok" says a line was queued, not that it
// ran): the print fails there and then, and the machine gets nothing more.
TEST_F(Restart, ARestartFailsThePrintAtOnceAtAnyMomentButAPause) {
  struct Case {
    const char* what;
    std::function<void(Restart&)> reach;
    PrintPhase phase;
    // The operator's abort was asked before: it stays the operator's.
    PrintEnd how = PrintEnd::Failed;
  };
  const Case cases[] = {
      {"running", [](Restart& f) { f.runToFirstData(); }, PrintPhase::Running},
      {"aborting",
       [](Restart& f) {
         f.runToFirstData();
         f.seq.abortPrint("operator");
       },
       PrintPhase::Aborting, PrintEnd::Aborted},
      {"in the priming check",
       [](Restart& f) {
         f.core.s.primeCheckLayer = 1;
         f.runToEnd();
       },
       PrintPhase::PrimingCheck},
      {"finishing, every line acknowledged", [](Restart& f) { f.runToFinishing(); }, PrintPhase::Finishing},
  };
  writeTwoLayerJob();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    c.reach(*this);
    ASSERT_EQ(seq.phase(), c.phase) << logText();
    ASSERT_TRUE(marlin.allLinesAcknowledged() || c.phase != PrintPhase::Finishing);
    const std::size_t lines = gcodes.size(), unitBytes = inkStream.size();
    const bool unitHadStopCodes = countOf(inkStream, "6000,16n") > 0;

    marlinPort.reply(kRestart);
    EXPECT_EQ(seq.phase(), PrintPhase::Ended) << logText();
    EXPECT_EQ(seq.lastEnd(), c.how);
    EXPECT_FALSE(seq.isBusy());
    EXPECT_TRUE(logHas("the machine restarted during the print: the print failed")) << logText();
    EXPECT_EQ(stamped("aborted"), 1) << logText();
    EXPECT_FALSE(logHas("print paused"));
    run(2000);
    EXPECT_FALSE(logHas("fin ("));
    EXPECT_EQ(gcodes.size(), lines) << gcodeText(lines);
    // The unit gets its stop codes once: now, unless the last step sent them.
    EXPECT_EQ(countOf(inkStream.substr(unitBytes), "6000,16n"), unitHadStopCodes ? 0 : 1)
        << legible(inkStream.substr(unitBytes));
    resetMachines();
  }
}

// An operator power-cycles the machine while the print stands paused:
// continue, from the pause box or the start button, is refused with the
// reason until the print is aborted; nothing reaches the machine meanwhile.
TEST_F(Restart, AfterARestartInAPauseContinueIsRefusedUntilTheOperatorAborts) {
  ASSERT_TRUE(pauseAtFirstStretchEnd());
  const std::size_t lines = gcodes.size(), unitBytes = inkStream.size();

  marlinPort.reply(kRestart);
  EXPECT_TRUE(seq.paused());
  EXPECT_EQ(logCount("the machine restarted while the print stood paused: it lost its position, the print must be "
                     "aborted"),
            1)
      << logText();
  const std::string refused =
      "continue refused: the machine restarted while the print stood paused and lost its position: abort the print";
  core.controls.at("pause").checked = false;
  EXPECT_EQ(seq.resume(), PrintSequencer::Outcome::Refused);
  EXPECT_TRUE(core.controls.at("pause").checked);
  EXPECT_EQ(seq.start(), PrintSequencer::Outcome::Refused);
  EXPECT_TRUE(core.controls.at("pause").checked);
  EXPECT_EQ(logCount(refused), 2) << logText();
  EXPECT_EQ(logCount("continue"), 2) << logText();
  EXPECT_FALSE(logHas("resuming"));
  EXPECT_EQ(seq.activity(), PrintActivity::Paused);
  EXPECT_FALSE(core.timers.at("MarlinTimer").enabled());
  run(3000);
  EXPECT_EQ(gcodes.size(), lines) << gcodeText(lines);

  EXPECT_EQ(seq.abortPrint("operator"), PrintSequencer::Outcome::Aborted);
  EXPECT_EQ(seq.phase(), PrintPhase::Ended);
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Aborted);
  EXPECT_EQ(stamped("aborted"), 1) << logText();
  run(1000);
  EXPECT_EQ(gcodes.size(), lines);
  // The pause sent the unit its stop codes; the abort does not again.
  EXPECT_EQ(countOf(inkStream.substr(unitBytes), "6000,16n"), 0) << legible(inkStream.substr(unitBytes));
}

// Every way a print ends aborted says "aborted" once, has sent the unit its
// stop codes (also a print paused where they had not gone out), gives back
// the temperature test's starting layer and leaves nothing armed: the
// pause box unchecked, the stay-awake hold let go.
TEST_F(Restart, EveryAbortedEndingLeavesTheSameLastWords) {
  struct Case {
    const char* what;
    std::function<void(Restart&)> end;
    PrintEnd how;
  };
  const Case cases[] = {
      {"the operator's abort at a stretch end",
       [](Restart& f) {
         f.runToFirstData();
         f.seq.abortPrint("operator");
         f.runToEnd(5000);
       },
       PrintEnd::Aborted},
      {"the operator's abort in a pause at a stretch end",
       [](Restart& f) {
         f.runToFirstData();
         f.core.controls.at("pause").checked = true;
         f.runToEnd(5000);
         f.seq.abortPrint("operator");
       },
       PrintEnd::Aborted},
      {"the operator's abort in a pause after a lost line",
       [](Restart& f) {
         f.run(300);
         MarlinLink::TestSeam::forgetHistory(f.marlin);
         f.marlinPort.reply("Resend: 2\nok\n");
         ASSERT_TRUE(f.seq.paused());
         f.seq.abortPrint("operator");
       },
       PrintEnd::Aborted},
      {"the program's end while the print runs",
       [](Restart& f) {
         f.runToFirstData();
         f.seq.endForExit("termination request");
       },
       PrintEnd::Failed},
      {"the operator's abort while the end is confirmed",
       [](Restart& f) {
         f.runToFinishing();
         f.seq.abortPrint("operator");
         f.run(100);
       },
       PrintEnd::Aborted},
  };
  writeTwoLayerJob();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    temprTestActive = true;
    savedStartingLayer = 4;
    start();
    c.end(*this);
    run(200);
    EXPECT_EQ(seq.phase(), PrintPhase::Ended) << logText();
    EXPECT_EQ(seq.lastEnd(), c.how);
    EXPECT_EQ(stamped("aborted"), 1) << logText();
    EXPECT_FALSE(logHas("fin ("));
    EXPECT_GE(countOf(inkStream, "6000,16n"), 1) << legible(inkStream);
    EXPECT_FALSE(core.controls.at("pause").checked);
    EXPECT_FALSE(awake.held);
    EXPECT_FALSE(temprTestActive);
    EXPECT_EQ(core.s.startinglayer, 4);
    core.s.startinglayer = 0;
    resetMachines();
  }
}

}  // namespace
