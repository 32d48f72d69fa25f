// The print sequencer's steps that other objects use, on the manual clock
// against fakes of both links: the G-code templates, the layer's codes,
// moves through the transform, the plate heating and the powder amount.
#include <gtest/gtest.h>

#include "host/machine/tests/marlin_link_seam.h"
#include "host/machine/tests/two_layer_job.h"

using namespace ph;

namespace {

TEST_F(Sequencer, GcodeTemplates) {
  layout.djmaxline = 100;
  struct Case {
    const char* text;
    int skip;
    const char* expanded;
  };
  const Case cases[] = {
      {"G0 X10+%skip% F100", 5, "G0 X15 F100"},
      {"G0 X10-%skip% F100", 5, "G0 X5 F100"},
      {"G0 X10+%skip%", 0, "G0 X10+%skip%"},
      {"G0 Y%yLim%/G28", 0, "G0 Y62/G28"},  // 130 - 100 x 8 dots
      {"G0 Y150.7 F3000/G0 Y20 F100", 7, "G0 Y150 F3000/G0 Y13 F100"},
      {"M106 S255", 7, "M106 S255"},
  };
  for (const Case& c : cases) EXPECT_EQ(seq.expandGcodeTemplate(c.text, c.skip), c.expanded) << c.text;
}

TEST_F(Sequencer, TheLayerCodesFollowTheLayersLastStretch) {
  writeTwoLayerJob();
  core.s.LayerGcodes = "G0 Y%yLim%/G0 X%p% Y100/G0 Y220";
  core.s.spoonPowder = true;
  core.s.powderPercentage = 40;
  layout.djmaxline = 100;
  start();
  ASSERT_TRUE(runToEnd());
  EXPECT_NE(gcodeText().find("G0 Y62|G0 X0.4 Y100|G4 P99|G0 Y220"), std::string::npos) << gcodeText();
}

// ---------------------------------------------------------------- motion

TEST_F(Sequencer, MovesGoThroughTheTransform) {
  openLinks();
  core.s.transformxy = {0, 0, 1, 0, 0, 2};  // 2 is -1: Y mirrored
  motion.moveXY(10, 20, 100);
  core.s.transformxy = {5, 7, 0, 1, 1, 0};  // swapped and shifted
  motion.moveXY(10, 20, 100);
  marlin.acceptM18Z(true);
  motion.moveXYZ(1, 2, 3.5, 200);
  collect();
  EXPECT_EQ(gcodeText(), "G0 X10.00 Y-20.00 F100|G0 X25.00 Y17.00 F100|G0 X7.00 Y8.00 Z3.50 F200|M18 Z");
}

TEST_F(Sequencer, PlateHeatingTakesNineSteps) {
  openLinks();
  Settings& s = core.s;
  s.plateTime = 4000;
  motion.setHeadX(100);
  std::vector<bool> heating;
  for (int i = 0; i < 9; ++i) heating.push_back(motion.plateHeatStep());
  collect();
  EXPECT_EQ(gcodeText(),
            "G0 X140.00 Y220.00 F8000|G4 P1|M302|M203 E1.00|G0 E0.05|G4 P4000|G0 E0.30|G4 P100|"
            "G0 X100.00 Y220.00 F8000");
  EXPECT_EQ(inkStream, " 5005,23o999j1000,7t2000,13n4999,19n 25025,23o7t12n18n");
  EXPECT_EQ(heating, std::vector<bool>({true, true, true, true, true, true, true, true, false}));
  EXPECT_EQ(motion.plateStep(), 0);
}

TEST_F(Sequencer, ThePowderAmountStepsUpEveryFewLayersAndBackAtTheEnd) {
  core.s.powderPercentage = 40;
  core.s.layerMorePowder = 2;
  for (int layer = 0; layer < 5; ++layer) seq.layerMorePowderStep();
  EXPECT_EQ(core.s.powderPercentage, 42);
  EXPECT_EQ(core.controls.at("LabPwdr").caption, "42");
  motion.stepPowderTo();
  EXPECT_EQ(core.s.powderPercentage, 40);
  clock.advance(5000);
  EXPECT_FALSE(logHas("powder set to"));  // back where it was
  motion.stepPowderAmount(false, true);
  clock.advance(5000);
  EXPECT_TRUE(logHas("powder set to 39 (was 40)"));
}

// ---------------------------------------------------------------- the machine's own words

// A long dwell of the plate heating keeps the machine quiet for its time:
// the watchdog waits for it, whoever sent it.
TEST_F(Sequencer, APlateHeatingDwellIsWaitedFor) {
  writeTwoLayerJob();
  core.s.plateTime = 30000;
  silentCodes = {"G4 P30000"};
  start();
  for (int t = 0; t < 20000 && gcodeText().find("G4 P30000") == std::string::npos; t += 10) run(10);
  ASSERT_NE(gcodeText().find("G4 P30000"), std::string::npos);
  run(29900);
  EXPECT_FALSE(logHas("paused")) << logText();
  releaseOks();
  ASSERT_TRUE(runToEnd());
  EXPECT_FALSE(logHas("paused"));
  EXPECT_TRUE(logHas("fin (model"));
}

// The guard and the status follow the print through the sequencer's
// listeners: each change reaches them when it happens, and how a print
// ended is kept as it was when it ended.
struct Seen {
  PrintPhase phase;
  bool ticking;
  PrintEnd end;
  bool operator==(const Seen&) const = default;
};

TEST_F(Sequencer, ListenersHearEveryChangeAndHowThePrintEnded) {
  std::vector<Seen> seen;
  seq.onChange([&] { seen.push_back({seq.phase(), seq.ticking(), seq.lastEnd()}); });
  writeTwoLayerJob();
  start();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{PrintPhase::Running, true, PrintEnd::None}));
  runToFirstData();
  seq.abortPrint("operator");
  EXPECT_EQ(seen.back(), (Seen{PrintPhase::Aborting, true, PrintEnd::None}));
  ASSERT_TRUE(runToEnd(5000));
  EXPECT_EQ(seen.back(), (Seen{PrintPhase::Ended, false, PrintEnd::Aborted}));

  // A print that runs to its end is finished, and an abort clicked after
  // the end does not change that.
  seen.clear();
  motion.setPlatformZ(0);
  start();
  ASSERT_TRUE(runToEnd());
  ASSERT_TRUE(logHas("fin (model"));
  EXPECT_EQ(seen.back(), (Seen{PrintPhase::Ended, false, PrintEnd::Finished}));
  seq.abortPrint("operator");
  EXPECT_EQ(seq.lastEnd(), PrintEnd::Finished);
  EXPECT_EQ(seen.back().end, PrintEnd::Finished);
  // The ended print holds its job file no longer.
  EXPECT_FALSE(seq.holdsJobFile());
  // No two calls told the same.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(seen[i] == seen[i - 1]) << i;
}

TEST_F(Sequencer, APauseIsHeardWhenItHappens) {
  std::vector<Seen> seen;
  seq.onChange([&] { seen.push_back({seq.phase(), seq.ticking(), seq.lastEnd()}); });
  ASSERT_TRUE(pauseAtFirstStretchEnd());
  EXPECT_EQ(seen.back(), (Seen{PrintPhase::Paused, false, PrintEnd::None}));
}

}  // namespace
