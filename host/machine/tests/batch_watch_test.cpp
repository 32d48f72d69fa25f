// The batch's own steps before its print (the homing to the bursts) and
// the machines: waits for a busy machine, the end of the batch when the
// motion machine falls silent, restarts or its link is lost, and the
// jetting unit's stop codes whenever the batch stops there.
#include "host/machine/tests/batch_fixture.h"

#include "host/machine/unit_codes.h"

using namespace ph;
using namespace ph::batch_test;

namespace {

TEST_F(Batch, StepsThatWaitHoldTheBatchInPlace) {
  commandLineRun();
  modelConverts = false;  // the slicer is still at work
  batch.startBatch();
  runFor(5000);
  EXPECT_FALSE(happened("home"));
  job.dmcCurrent = true;
  runFor(1000);
  EXPECT_TRUE(happened("6000 home"));
  // The Z reset's homing keeps the machine busy for 40 s, with a
  // keep-alive every 2 s: the powder preparation waits, the batch goes on.
  marlinPort.reply("echo:SD card ok\n");
  marlinAnswers = false;
  for (int t = 0; t < 40000; t += 2000) {
    runFor(2000);
    marlinPort.reply("echo:busy: processing\n");
  }
  EXPECT_FALSE(happened("powder preparation"));
  EXPECT_FALSE(logHas("batch print stopped")) << logText();
  marlinPort.reply("ok\n");
  runFor(3000);  // the Z reset's wait looks every 3 s
  EXPECT_TRUE(happened("powder preparation")) << logText();
}

TEST_F(Batch, AnUnattendedBatchThatCannotGoOnEndsWithAFailureAndNoGoodbye) {
  struct Case {
    const char* name;
    std::function<void(Batch&)> arrange;
    int runMs;
    const char* logLine;
  };
  const Case cases[] = {
      {"no job for the model", [](Batch& t) { t.modelOpens = false; }, 2000,
       "batch print stopped: no job for model.stl"},
      {"the unit's link is down, so the print does not start",
       [](Batch& t) {
         t.core.controls.at("cb_comm").checked = false;
         t.ink.applyLinkSwitch();
       },
       30000, "batch print stopped: the print did not start"},
      // Not a word from the machine: said as such, within the watchdog's time.
      {"the machine never answers",
       [](Batch& t) {
         t.marlinAnswers = false;
       },
       30000, "batch print stopped: the machine never answered since its link opened"},
      {"the machine's port does not open",
       [](Batch& t) {
         t.marlinAnswers = false;
         t.marlinPort.openWorks = false;
         t.marlinPort.close();
         t.marlin.markClosed();
       },
       20000, ": the print does not start"},
      // The print watchdog's rule in the batch's own steps: a machine that
      // answered and then says nothing is found within its time.
      {"the machine falls silent in the Z reset",
       [](Batch& t) {
         t.marlinPort.reply("echo:SD card ok\n");
         t.steps.resetZStep = [&t] {
           t.note("Z reset");
           t.marlin.sendGcode("M140 S0");
           t.marlin.sendGcode("G28 Z0");
           t.marlinAnswers = false;
         };
       },
       // (It waits in 3 s steps: the oldest line goes again at 19 s, and
       // the look a period later finds nothing moved.)
       35000,
       "batch print stopped: the machine has not answered for 24 s in the Z reset (0 of the Z reset's 2 lines "
       "acknowledged)"},
      // Named after the step whose line the machine left unanswered: the
      // homing's lines are not taken as done when the Z reset goes out.
      {"the machine falls silent before the homing's G28",
       [](Batch& t) {
         t.marlinPort.reply("echo:SD card ok\n");
         t.steps.homeStep = [&t] {
           t.note("home");
           t.marlin.sendGcode("G90");
           t.marlinAnswers = false;
           t.marlin.sendGcode("G28");
         };
       },
       45000, "batch print stopped: the machine has not answered for 24 s in the homing (0 of the homing's 2 lines acknowledged)"},
      // A homing's quiet time is waited for, and the silence it holds is
      // told from the last answer: the Z reset's line, 72 s before.
      {"the machine falls silent in the Z reset's homing",
       [](Batch& t) {
         t.marlinPort.reply("echo:SD card ok\n");
         t.steps.resetZStep = [&t] {
           t.note("Z reset");
           t.marlin.sendGcode("G28 Z0");
           t.marlinAnswers = false;
         };
       },
       120000, "batch print stopped: the machine has not answered for 72 s in the Z reset (0 of the Z reset's 1 lines acknowledged)"},
      // A restart, or a link that is gone, ends the batch at once.
      {"the machine restarts as the Z reset goes out",
       [](Batch& t) {
         t.steps.resetZStep = [&t] {
           t.note("Z reset");
           t.marlin.sendGcode("M140 S0");
           t.marlin.sendGcode("G28 Z0");
           t.marlinAnswers = false;
           t.marlinPort.reply("echo:busy: processing\nstart\n");
         };
       },
       8000, "batch print stopped: the machine restarted during the print (in the Z reset)"},
      {"the machine's link is lost in the Z reset",
       [](Batch& t) {
         t.steps.resetZStep = [&t] {
           t.note("Z reset");
           t.marlin.sendGcode("G28 Z0");
           t.marlinAnswers = false;
           t.marlinPort.close();
         };
       },
       15000, "batch print stopped: the machine's link was lost in the Z reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch t;
    t.commandLineRun();
    c.arrange(t);
    t.batch.startBatch();
    t.runFor(c.runMs);
    EXPECT_TRUE(t.logHas(c.logLine)) << t.logText();
    EXPECT_FALSE(t.logHas("-1 of")) << t.logText();
    EXPECT_TRUE(t.core.run.failed());
    EXPECT_EQ(t.core.run.exitStatus(), 1);
    EXPECT_TRUE(t.ui.closeRequested);
    EXPECT_FALSE(t.happened("goodbye"));
    EXPECT_FALSE(t.happened("drying"));
    EXPECT_FALSE(t.core.timers.at("Batch").enabled());
  }
}

// The unit had its start-up codes and the batch's bursts: a batch that
// stops before its print, by a silent machine or at the program's end
// (while the job is still made, too), sends it its stop codes, once. Once
// the print runs (which closes the unit itself), the batch sends none.
TEST_F(Batch, ABatchThatStopsBeforeItsPrintSendsTheUnitItsStopCodes) {
  const auto stops = [](const Batch& t) {
    std::size_t n = 0;
    for (std::size_t p = t.inkStream.find(unit::kStopCodes); p != std::string::npos;
         p = t.inkStream.find(unit::kStopCodes, p + 1))
      ++n;
    return n;
  };
  {
    SCOPED_TRACE("an operator's batch whose machine falls silent in the Z reset");
    Batch t;
    t.marlinPort.reply("echo:SD card ok\n");
    t.steps.resetZStep = [&t] {
      t.marlin.sendGcode("M140 S0");
      t.marlinAnswers = false;
    };
    t.batch.startBatch();
    t.runFor(40000);
    EXPECT_TRUE(t.logHas("batch print stopped: the machine has not answered for ")) << t.logText();
    EXPECT_EQ(stops(t), 1u);
    EXPECT_FALSE(t.batch.endForExit("the program closes"));  // sent already
    t.collect();
    EXPECT_EQ(stops(t), 1u);
  }
  {
    SCOPED_TRACE("a termination request in the homing");
    Batch t;
    t.commandLineRun();
    t.batch.startBatch();
    t.runFor(3000);
    ASSERT_TRUE(t.happened("home"));
    EXPECT_TRUE(t.batch.endForExit("termination request"));
    t.collect();
    EXPECT_EQ(stops(t), 1u);
    EXPECT_TRUE(t.logHas("termination request: the batch ends before its print, the jetting unit gets its stop codes"));
    EXPECT_FALSE(t.core.timers.at("Batch").enabled());
    t.runFor(30000);
    EXPECT_FALSE(t.happened("Z reset"));
    EXPECT_FALSE(t.happened("goodbye"));
  }
  {
    SCOPED_TRACE("a termination request while the job is made");
    Batch t;
    t.commandLineRun();
    t.batch.startBatch();
    EXPECT_TRUE(t.batch.endForExit("termination request"));
    t.collect();
    EXPECT_EQ(stops(t), 1u);
    EXPECT_FALSE(t.happened("home"));
  }
  {
    // The program's end asks the print first, then the batch, once at the
    // request and once more at the close.
    SCOPED_TRACE("a termination request while the powder preparation's layers print");
    Batch t;
    t.commandLineRun();
    t.steps.prepStep = [&t] {
      t.note("powder preparation");
      t.seq.start();
    };
    t.batch.startBatch();
    for (int ms = 0; ms < 30000 && !t.seq.isBusy(); ms += 10) t.runFor(10);
    ASSERT_TRUE(t.seq.isBusy());
    for (int exit = 0; exit < 2; ++exit)
      if (!t.seq.endForExit("termination request")) t.batch.endForExit("termination request");
    t.collect();
    EXPECT_EQ(stops(t), 1u) << t.logText();
    EXPECT_TRUE(t.logHas("termination request: the print ends"));
    EXPECT_FALSE(t.logHas("the batch ends before its print")) << t.logText();
  }
  {
    SCOPED_TRACE("while the print runs");
    Batch t;
    t.commandLineRun();
    t.batch.startBatch();
    t.runFor(23500);
    ASSERT_TRUE(t.seq.isBusy());
    EXPECT_FALSE(t.batch.endForExit("termination request"));
    t.collect();
    EXPECT_EQ(stops(t), 0u);
    EXPECT_TRUE(t.core.timers.at("Batch").enabled());
  }
}

}  // namespace
