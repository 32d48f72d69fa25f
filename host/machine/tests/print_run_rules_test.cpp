// The print sequencer across prints and on its way out, on the manual
// clock against fakes of both links: the progress over a preparation and
// the print after it, the counts kept from print to print, the return
// pass's header check and its developer mark, the start height, and the
// ending step every exit goes through.
#include <gtest/gtest.h>

#include "host/machine/tests/sequencer_fixture.h"

using namespace ph;

namespace {

struct RunRules : SequencerFixture {
  // Two layers, each a data stretch and the layer's last (empty) stretch.
  void writeTwoLayerJob() {
    writeDmc(dmcBytes({{'{', "05", "\x81\x07\x20"}, {'}', "00", ""}, {'{', "0A", "\x82\x01\x02\x30"}, {'}', "00", ""}},
                      2));
  }
  int progress() { return core.controls.at("perclabel").tag; }
  // Runs the print to its end, noting every progress value shown.
  void runNoting(std::vector<int>& seen) {
    for (int t = 0; t < 600000; t += 10) {
      if (!core.timers.at("MarlinTimer").enabled() && !core.timers.at("inktransfer").enabled()) return;
      clock.advance(10);
      collect();
      if (seen.empty() || seen.back() != progress()) seen.push_back(progress());
    }
  }
};

// The powder-only layers of a preparation and the print right after it
// are one count: it climbs through both and never starts again at 0.
TEST_F(RunRules, TheProgressRunsOnFromThePreparationIntoThePrint) {
  writeTwoLayerJob();
  openLinks();
  std::vector<int> seen;
  seq.armPrepLayers(2);
  seq.start();
  runNoting(seen);
  ASSERT_FALSE(seen.empty());
  const int afterPreparation = seen.back();
  // Two powder-only layers of four in all: up to about half.
  EXPECT_GT(afterPreparation, 25);
  EXPECT_LE(afterPreparation, 50);
  seq.start();
  runNoting(seen);
  EXPECT_TRUE(logHas("fin (model"));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "at " << i;
  EXPECT_GE(seen.back(), 75);
  // A print with no preparation before it counts its own layers only.
  seen.clear();
  motion.setPlatformZ(0.0);
  seq.start();
  run(300);
  EXPECT_LT(progress(), 25);
}

// A model opened since the job file was written (its slicer still runs, or
// its conversion failed): the print reads the file as it stands, and its
// name and layer count are that file's, not the new model's.
TEST_F(RunRules, APrintIsNamedAndCountedByTheJobFileItReads) {
  writeTwoLayerJob();
  openLinks();
  job.jobFileName = "Wuson.stl";
  job.dmcCurrent = false;
  layout.printpages = 80;
  std::vector<int> seen;
  seq.start();
  runNoting(seen);
  EXPECT_TRUE(logHas("start (model)"));
  EXPECT_TRUE(logHas("fin (model in "));
  EXPECT_FALSE(logHas("Wuson"));
  EXPECT_EQ(core.controls.at("perclabel").caption, "2/2   (100%)");
}

TEST_F(RunRules, ANewPrintBeginsWithoutTheLineAnEarlierPrintLeft) {
  writeTwoLayerJob();
  openLinks();
  Control& line = core.controls.at("perclabel");
  line.tag = 40;
  line.setCaption("1/2   (40%)");
  seq.start();
  EXPECT_EQ(line.caption, "");
  EXPECT_EQ(line.tag, 0);
}

// The layers since the last priming check and the powder-skip cycle run on
// from one print to the next.
TEST_F(RunRules, ThePrimingCheckCountRunsOnAcrossPrints) {
  writeTwoLayerJob();
  core.s.primeCheckLayer = 3;
  openLinks();
  seq.start();
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(printSteps.primeChecks, 0);
  motion.setPlatformZ(0.0);
  seq.start();
  // The third layer in all is the first of this print.
  for (int t = 0; t < 60000 && printSteps.primeChecks == 0; t += 10) run(10);
  EXPECT_EQ(printSteps.primeChecks, 1);
  EXPECT_EQ(seq.run().printLayer, 1);
}

// A return pass's powder code is a hexadecimal number; a shift of exactly
// 12345 dots logs its data's decode steps and longest zero run.
TEST_F(RunRules, TheReturnPassHeaderIsCheckedAsHexadecimal) {
  struct Case {
    const char* code;
    bool told;
  } cases[] = {{"0a", false}, {"F0", false}, {"G0", true}, {"Z0", true}};
  core.s.bidirectional = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    writeDmc(dmcBytes({{'{', "00", "\x81\x07\x20"}, {'<', c.code, "\x81\x09\x20"}, {'}', "00", ""}}, 1));
    layout.printpages = 1;
    if (!marlin.linkOpen()) openLinks();
    motion.setPlatformZ(0.0);
    core.operatorLog.clear();
    seq.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(logHas(std::string("invalid buf (") + c.code), c.told);
    EXPECT_TRUE(logHas("fin (model"));
  }
  core.s.bidiadjust = 12345;
  writeDmc(dmcBytes({{'{', "00", "\x81\x07\x20"}, {'<', "00", "\x81\x09\x20"}, {'}', "00", ""}}, 1));
  motion.setPlatformZ(0.0);
  seq.start();
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("backpixelfill=12345 ulen="));
  EXPECT_TRUE(logHas(" fnuls="));
}

// A print on an open link whose platform is not at Z 0: the operator says
// whether to reset Z; an unattended run does not start the print.
TEST_F(RunRules, APrintFromAPlatformNotAtZeroIsAskedAbout) {
  struct Case {
    bool display;
    std::optional<OperatorUi::Answer> answer;
    bool starts;
    int zResets;
  } cases[] = {
      {true, OperatorUi::Answer::Yes, true, 1},
      {true, OperatorUi::Answer::No, true, 0},
      {true, OperatorUi::Answer::Cancel, false, 0},
      {false, std::nullopt, false, 0},
  };
  writeTwoLayerJob();
  openLinks();
  for (const Case& c : cases) {
    printSteps.zResets = 0;
    ui.display = c.display;
    if (c.answer) ui.answers.push_back(*c.answer);
    motion.setPlatformZ(21.75);
    core.operatorLog.clear();
    EXPECT_EQ(seq.start() == PrintSequencer::Outcome::Started, c.starts);
    EXPECT_EQ(printSteps.zResets, c.zResets);
    if (!c.display) {
      EXPECT_TRUE(logHas("not at Z 0 where a print begins: reset Z first? cancelled (unattended)"));
    }
    if (c.starts) {
      seq.abortPrint("operator");
      ASSERT_TRUE(runToEnd());
    }
  }
  // At Z 0 nothing is asked.
  motion.setPlatformZ(0.0);
  EXPECT_EQ(seq.start(), PrintSequencer::Outcome::Started);
}

// The ending step of every exit: a print streaming a stretch is stopped,
// the unit's pass is closed where it reads and the stop codes follow; with
// no print under way nothing is sent.
TEST_F(RunRules, TheEndingStepClosesThePassAndSendsTheStopCodes) {
  writeDmc(dmcBytes({{'{', "05", std::string(4000, char(0xC2))}, {'}', "00", ""}}, 1));
  layout.printpages = 1;
  openLinks();
  seq.start();
  for (int t = 0; t < 20000 && !core.timers.at("inktransfer").enabled(); t += 10) run(10);
  ASSERT_TRUE(core.timers.at("inktransfer").enabled());
  ASSERT_TRUE(ink.passDataOpen());
  EXPECT_TRUE(seq.endForExit("termination request"));
  collect();
  EXPECT_FALSE(ink.passDataOpen());
  EXPECT_FALSE(unitInData);
  EXPECT_EQ(inkStream.substr(inkStream.size() - 9), "\xBF" "6000,16n");
  EXPECT_TRUE(logHas("termination request: the print ends"));
  EXPECT_TRUE(logHas("aborted"));
  EXPECT_FALSE(seq.isBusy());
  const std::size_t sent = inkStream.size();
  EXPECT_FALSE(seq.endForExit("again"));
  collect();
  EXPECT_EQ(inkStream.size(), sent);
}

// A command sent while a stretch streams waits for the stream's end byte;
// a print stopped in the middle of a stream leaves nothing waiting behind
// it: what waited and the stop codes follow the closing end byte, the next
// command goes out at once and the next print's steps are not held.
TEST_F(RunRules, CommandsWaitForTheStreamOnlyWhileItRuns) {
  const std::string record(4000, char(0xC2));  // 2000 literal pairs
  writeDmc(dmcBytes({{'{', "05", record}, {'}', "00", ""}}, 1));
  layout.printpages = 1;
  openLinks();
  auto runToStream = [&] {
    for (int t = 0; t < 20000 && !core.timers.at("inktransfer").enabled(); t += 10) run(10);
    ASSERT_TRUE(ink.streaming());
  };
  auto after = [&](const std::string& what, const std::string& mark) {
    const std::size_t m = inkStream.find(mark);
    return m != std::string::npos && inkStream.find(what) != std::string::npos && inkStream.find(what) > m;
  };

  seq.start();
  runToStream();
  ink.sendInk("4242t");
  collect();
  EXPECT_TRUE(logHas("stuf 4242t"));
  EXPECT_EQ(inkStream.find("4242t"), std::string::npos);
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("fin (model"));
  EXPECT_TRUE(after("4242t", record + "\xBF"));

  // The same stretch, held in the middle (the line's queue is full) until
  // the abort's time is up.
  motion.setPlatformZ(0.0);
  clearInk();
  seq.start();
  runToStream();
  serial.queued = 100;
  ink.sendInk("4343t");
  seq.abortPrint("operator");
  run(PrintSequencer::kAbortBoundMs + 100);
  ASSERT_TRUE(logHas("no stretch end within 5 s of the abort"));
  EXPECT_FALSE(ink.streaming());
  EXPECT_EQ(ink.queuedUnitCodes(), "");
  // The pass closed where the unit reads, then what waited, then the stop
  // codes.
  EXPECT_EQ(legible(inkStream.substr(inkStream.size() - 16)), "<C2><BF>4343t<BF>6000,16n");
  serial.queued = 0;
  ink.sendInk("4444t");
  collect();
  EXPECT_EQ(inkStream.substr(inkStream.size() - 5), "4444t");
  EXPECT_FALSE(logHas("stuf 4444t"));
  motion.setPlatformZ(0.0);
  core.operatorLog.clear();
  seq.start();
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("fin (model"));
}

}  // namespace

// The stretch's stage, not the head's Y, says whether a step starts or
// ends a stretch: a pass shortened by stretchcut to start beyond
// yvHi - 10 is still followed by its end, and homing in a pause leaves the
// head at a stretch's end. (Told by Y, a long stretchcut laid powder-only
// stretches for ever and never reached the layer's end.)
TEST_F(RunRules, AStretchShortenedPastTheTurnStillEnds) {
  writeTwoLayerJob();
  openLinks();
  printSteps.shortOn = true;
  core.s.stretchcut = 140;  // the powder-only pass starts at Y 80 + 140
  seq.start();
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(logHas("fin (model in 0m"));
  EXPECT_EQ(seq.run().printLayer, 2);
  EXPECT_EQ(seq.run().stretchesRead, 4);
}

TEST_F(RunRules, TheHeadsStageTurnsWithEveryPass) {
  motion.placeHeadAtStretchStart(80);
  core.s.yvHi = 220;
  motion.setHeadY(215);  // a pass shortened past yvHi - 10
  motion.turnHead(80);
  EXPECT_EQ(motion.position().stage, StretchStage::End);
  EXPECT_EQ(motion.position().y, 220.0);
  EXPECT_EQ(motion.position().lastY, 215.0);
  motion.turnHead(80);
  EXPECT_EQ(motion.position().stage, StretchStage::Start);
  EXPECT_EQ(motion.position().y, 80.0);
  motion.placeHeadAtStretchEnd();
  EXPECT_EQ(motion.position().stage, StretchStage::End);
  EXPECT_EQ(motion.position().y, 220.0);
}
