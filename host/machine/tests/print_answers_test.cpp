// What the machines' answers do to a print, on the manual clock against
// fakes of both links: the unit's late replies and lost link, Marlin's busy
// keep-alives, lost acknowledgements, a restart, a line it cannot get
// again, a start while a print runs or on a link with lines left
// unacknowledged, and a resume.
#include <gtest/gtest.h>

#include "host/core/texts.h"
#include "host/machine/tests/marlin_link_seam.h"
#include "host/machine/tests/two_layer_job.h"

using namespace ph;

namespace {

// Replies to lone end bytes are no finished stretches: with replies that
// come late, the host stays at most two passes ahead of what the unit
// finished.
TEST_F(Sequencer, LateRepliesKeepTheHostAtMostTwoPassesAhead) {
  writeDmc(dmcBytes({{'{', "05", "\x81\x07\x20"}, {'{', "05", "\x81\x07\x20"}, {'{', "05", "\x81\x07\x20"},
                     {'}', "00", ""}, {'{', "05", "\x81\x07\x20"}, {'}', "00", ""}},
                    2));
  layout.stretchesPerLayer = 5;
  start();
  int most = 0;
  for (int t = 0; t < 600000 && (core.timers.at("MarlinTimer").enabled() || core.timers.at("inktransfer").enabled());
       t += 10) {
    // The unit answers what it read up to 5 s ago.
    unitAnswers = t % 5000 == 0;
    run(10);
    most = std::max(most, seq.run().inkStretchesSent - ink.stretchesDone());
    ASSERT_LE(ink.stretchesDone(), seq.run().inkStretchesSent);
  }
  EXPECT_LE(most, 3);
  EXPECT_TRUE(logHas("fin (model"));
  unitAnswers = true;
  run(100);
  EXPECT_EQ(ink.stretchesDone(), seq.run().inkStretchesSent);
  // Every end byte was answered, lone ones too, and only passes counted.
  EXPECT_GT(unitEnds, ink.stretchesDone());
}

// Jetting data that did not reach the unit is never taken as sent: the
// print stops aborted. A link that is down with nothing outstanding is
// waited for.
TEST_F(Sequencer, ALostUnitLinkStopsThePrintOrIsWaitedFor) {
  writeTwoLayerJob();
  start();
  runToFirstData();
  // The unit's port goes while a pass is unanswered.
  unitAnswers = false;
  run(200);
  ASSERT_GT(seq.run().inkStretchesSent, ink.stretchesDone());
  serial.event(LinkEvent::Disconnected);
  ASSERT_TRUE(runToEnd(500));
  EXPECT_TRUE(logHas("the jetting unit's connection went away with "));
  EXPECT_TRUE(logHas(": jetting data was lost, the print stops"));
  EXPECT_TRUE(logHas("aborted"));
  EXPECT_FALSE(logHas("fin ("));
  EXPECT_TRUE(core.abortRequested());

  // Down between steps, nothing owed: the print waits, then goes on.
  unitAnswers = true;
  run(200);
  marlin.markAllAcknowledged();
  gcodes.clear();
  clearInk();
  motion.setPlatformZ(0.0);  // the operator's Z reset between the prints
  seq.start();
  run(300);
  serial.opened = false;
  run(3000);
  EXPECT_TRUE(logHas("jetting unit not connected: the print waits for it"));
  EXPECT_TRUE(core.timers.at("MarlinTimer").enabled());
  serial.opened = true;
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("jetting unit connected again: the print goes on"));
  EXPECT_TRUE(logHas("fin (model"));
  EXPECT_FALSE(core.abortRequested());
}

// "echo:busy: processing" every 2 s during a long move is an answer.
TEST_F(Sequencer, BusyKeepAlivesAreAnswers) {
  writeTwoLayerJob();
  start();
  run(1500);
  marlinAnswers = false;
  marlin.startCodeSequence("G0 X0 Y0 F10");  // a long move
  run(100);
  for (int t = 0; t < 25000; t += 2000) {
    marlinPort.reply("echo:busy: processing\n");
    run(2000);
  }
  EXPECT_FALSE(logHas("paused")) << logText();
  marlinAnswers = true;
  marlinPort.reply("ok\n");
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("fin (model"));
}

// Lost "ok"s leave the count short; the watchdog sends the oldest line
// without one again, and the machine's "Resend:" settles the count.
TEST_F(Sequencer, LostAcknowledgementsAreSettledByTheMachine) {
  writeTwoLayerJob();
  marlinChecksNumbers = true;
  lostOks = {3, 4};
  start();
  ASSERT_TRUE(runToEnd(60000));
  EXPECT_TRUE(logHas("not acknowledged: sent again")) << logText();
  EXPECT_FALSE(logHas("paused"));
  EXPECT_EQ(gcodeText(), kStartCodes + "|" + twoLayerMoves());
  EXPECT_TRUE(marlin.allLinesAcknowledged());
}

// A restart loses the machine's position: the print fails at once (the
// restart's other moments are in print_restart_test.cpp).
TEST_F(Sequencer, AMachineThatRestartsFailsThePrint) {
  writeTwoLayerJob();
  start();
  run(300);
  marlinPort.reply("start\necho:SD card ok\n");
  EXPECT_FALSE(core.timers.at("MarlinTimer").enabled());
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Failed);
  EXPECT_TRUE(logHas("the machine restarted during the print: the print failed"));
}

TEST_F(Sequencer, ALineTheMachineCannotGetAgainPausesThePrint) {
  writeTwoLayerJob();
  start();
  run(300);
  MarlinLink::TestSeam::forgetHistory(marlin);
  marlinPort.reply("Resend: 2\nok\n");
  EXPECT_FALSE(core.timers.at("MarlinTimer").enabled());
  EXPECT_TRUE(seq.paused());
  EXPECT_TRUE(logHas("G-code line 2 was asked for by the machine but is no longer kept: it cannot be sent again: print paused"));
  // The operator goes on: the machine's line number is set again first.
  gcodes.clear();
  core.controls.at("pause").checked = false;
  seq.resume();
  run(300);
  EXPECT_EQ(gcodes.at(0), "M110");
}

TEST_F(Sequencer, AStartWhileAPrintRunsIsRefused) {
  writeTwoLayerJob();
  start();
  run(1000);
  const int sent = seq.run().inkStretchesSent;
  seq.start();
  EXPECT_EQ(ui.messages.back(), "a print is running: start refused (pause or abort it first)");
  run(10);
  EXPECT_EQ(seq.run().inkStretchesSent, sent);
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(gcodeText(), kStartCodes + "|" + twoLayerMoves());
}

// A start on a link that is already open, with lines from before still
// unacknowledged and the watchdog run out: the machine is asked about them
// before the print's first step, so a line it never got runs then and a
// line whose "ok" was lost is not run twice; the watchdog watches the new
// print. A line no longer in the history leaves the print paused.
TEST_F(Sequencer, AStartOnAnOpenLinkAsksTheMachineAboutLinesLeftUnacknowledged) {
  struct Case {
    const char* what;
    long long machineExpects;  // the next line number the machine takes
    bool historyKept;
    std::string ran;           // the lines run before the print's own
  };
  const Case cases[] = {
      {"lines lost on the way", 1, true, "G1 X1|G1 X2|"},
      {"only their oks lost", 3, true, ""},
      {"lines no longer in the history", 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeTwoLayerJob();
    marlin.markClosed();
    openLinks();
    marlin.clearCodeSequence();
    marlin.sendGcode("G1 X1");
    marlin.sendGcode("G1 X2");
    marlinPort.take();  // what the machine made of them is the case's
    if (!c.historyKept) MarlinLink::TestSeam::forgetHistory(marlin);
    gcodes.clear();
    core.operatorLog.clear();
    core.timers.at("MarlinBusy").stop();
    marlinChecksNumbers = true;
    marlinExpects = c.machineExpects;
    seq.start();
    EXPECT_TRUE(core.timers.at("MarlinBusy").enabled());
    if (!c.historyKept) {
      EXPECT_TRUE(seq.paused());
      EXPECT_TRUE(logHas("G-code line 1 was not acknowledged and is no longer kept: it cannot be sent again"));
      EXPECT_TRUE(logHas("print paused"));
      EXPECT_EQ(gcodeText(), "");
      seq.abortPrint("operator");
      continue;
    }
    EXPECT_TRUE(logHas("2 G-code lines left without acknowledgement: the machine is asked about them"));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(gcodeText(), c.ran + twoLayerMoves());
    EXPECT_TRUE(logHas("fin (model"));
  }
}

// Yes to "reset Z first?" on an open link: the reset's lines go out once,
// count as acknowledged when the machine acknowledges them, and the print
// follows them; a line an earlier run left unacknowledged is asked about
// before them and runs once.
TEST_F(Sequencer, TheZResetAtStartIsAcknowledgedAsTheMachineRunsIt) {
  const std::string reset = "M140 S0|G28 Z0|G0 Z21.750 F8000|G92 Z0";
  for (const bool lineLeft : {false, true}) {
    SCOPED_TRACE(lineLeft ? "a line left from before" : "every line acknowledged");
    writeTwoLayerJob();
    marlin.markClosed();
    openLinks();
    marlin.clearCodeSequence();
    marlinChecksNumbers = true;
    marlinExpects = 1;
    if (lineLeft) {
      marlin.sendGcode("G1 X1");
      marlinPort.take();  // lost on the way
    }
    printSteps.onResetZ = [this, reset] {
      for (std::string rest = reset; !rest.empty();) marlin.sendGcode(popToken(rest, '|'));
      motion.setPlatformZ(0.0);
    };
    motion.setPlatformZ(21.75);
    ui.display = true;
    ui.answers.push_back(OperatorUi::Answer::Yes);
    gcodes.clear();
    marlinRefusals = 0;
    core.operatorLog.clear();
    ASSERT_EQ(seq.start(), PrintSequencer::Outcome::Started);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(gcodeText(), (lineLeft ? "G1 X1|" : "") + reset + "|" + twoLayerMoves());
    EXPECT_EQ(marlinRefusals, 0);
    EXPECT_FALSE(logHas("resendline")) << logText();
    EXPECT_EQ(logHas("left without acknowledgement"), lineLeft) << logText();
    if (lineLeft) {
      EXPECT_TRUE(logHas("1 G-code lines left without acknowledgement: the machine is asked about them"));
    }
    EXPECT_TRUE(logHas("fin (model"));
  }
}

// After a priming check longer than the watchdog's time the print goes on
// with its watchdog running again.
TEST_F(Sequencer, AResumeStartsTheTickAndTheWatchdogTogether) {
  writeTwoLayerJob();
  start();
  run(200);
  core.timers.at("MarlinTimer").stop();
  clock.advance(15000);  // the watchdog ran out meanwhile
  EXPECT_FALSE(core.timers.at("MarlinBusy").enabled());
  seq.resumeTicking();
  EXPECT_TRUE(core.timers.at("MarlinTimer").enabled());
  EXPECT_TRUE(core.timers.at("MarlinBusy").enabled());
}

}  // namespace

// Machines that answered and then fall silent: the pause says how long
// nothing came (the watchdog's two rounds, not one), and counts the data
// stretches as this program's own.
TEST_F(Sequencer, ASilentMachineIsToldWithTheTimeItWasSilent) {
  writeTwoLayerJob();
  start();
  run(1500);
  ASSERT_GT(marlin.acknowledgements(), 0);
  marlinAnswers = false;
  unitAnswers = false;
  const std::int64_t silentFrom = core.clock.tickMs();
  for (int t = 0; t < 60000 && !seq.paused(); t += 100) run(100);
  ASSERT_TRUE(seq.paused());
  const int silentS = int((core.clock.tickMs() - silentFrom) / 1000);
  EXPECT_GE(silentS, 20);
  const auto said = std::find_if(core.operatorLog.lines().begin(), core.operatorLog.lines().end(),
                                 [](const std::string& l) { return l.find("no answer for ") != std::string::npos; });
  ASSERT_NE(said, core.operatorLog.lines().end());
  const int toldS = std::stoi((*said).substr((*said).find("no answer for ") + 14));
  EXPECT_GE(toldS, silentS - 1) << *said;
  EXPECT_LE(toldS, silentS) << *said;
  EXPECT_NE((*said).find("data stretches "), std::string::npos) << *said;
  EXPECT_NE((*said).find(" this program sent confirmed)"), std::string::npos) << *said;
}

// Each machine is judged on its own answers. A temperature report every
// second answers nothing: it keeps neither machine alive, and the pause
// names the silent one with the time it was silent. A busy spell longer
// than any homing or heating ends the print, failed, with its line.
struct WatchedPrint : Sequencer {
  void TestBody() override {}
};

TEST(SequencerWatch, EachMachineIsJudgedOnItsOwnAnswers) {
  struct Case {
    const char* name;
    bool marlinAnswers, unitAnswers;
    // The line's "ok" is held back and a keep-alive comes every 2 s.
    bool busyForEver;
    int runS;
    const char* said;
  };
  const Case cases[] = {
      {"the unit falls silent, the motion machine reports its temperatures", true, false, false, 60,
       "s from the jetting unit: print paused (G-code lines "},
      {"the motion machine falls silent and reports its temperatures", false, true, false, 60,
       "s from the motion machine: print paused (G-code lines "},
      {"the motion machine stays busy on a line", true, true, true, 31 * 60,
       "kept the machine busy for 30 min: the print failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPrint t;
    t.writeTwoLayerJob();
    t.start();
    t.run(1500);
    ASSERT_GT(t.marlin.acknowledgements(), 0);
    t.marlinAnswers = c.marlinAnswers;
    t.unitAnswers = c.unitAnswers;
    if (c.busyForEver) t.heldOks = 1;  // every "ok" from here on waits
    const std::int64_t from = t.clock.tickMs();
    for (int s = 0; s < c.runS && t.core.timers.at("MarlinTimer").enabled(); ++s) {
      t.marlinPort.reply(" T:25.00 /0.00 B:25.00 /0.00 @:0 B@:0\n");
      if (c.busyForEver && s % 2 == 0) t.marlinPort.reply("echo:busy: processing\n");
      t.run(1000);
    }
    EXPECT_FALSE(t.core.timers.at("MarlinTimer").enabled()) << t.logText();
    const auto log = t.core.operatorLog.lines();
    const auto said = std::find_if(log.begin(), log.end(),
                                   [&](const std::string& l) { return l.find(c.said) != std::string::npos; });
    ASSERT_NE(said, log.end()) << t.logText();
    const int elapsedS = int((t.clock.tickMs() - from) / 1000);
    if (c.busyForEver) {
      EXPECT_GE(elapsedS, 30 * 60);
      EXPECT_EQ(t.seq.phase(), PrintPhase::Ended);
      EXPECT_NE((*said).find("G-code line "), std::string::npos) << *said;
      continue;
    }
    // Found within the watchdog's time, and told as long as it was: from
    // the machine's last answer (the bytes the unit took after it are no
    // answer).
    EXPECT_LE(elapsedS, 25);
    EXPECT_TRUE(t.seq.paused());
    const std::string::size_type at = (*said).find("no answer for ");
    ASSERT_NE(at, std::string::npos) << *said;
    const int toldS = std::stoi((*said).substr(at + 14));
    EXPECT_GE(toldS, elapsedS - 1) << *said;
    EXPECT_LE(toldS, elapsedS) << *said;
  }
}
