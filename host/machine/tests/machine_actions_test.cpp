// The operator's machine actions on the manual clock against a fake
// Marlin machine that answers "ok" to every line (unless told not to): the
// exact lines of each action, the timers' pace, and how the actions wait
// for the machine.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/machine/machine_actions.h"
#include "host/machine/tests/sequencer_fixture.h"

using namespace ph;

namespace {

struct Actions : SequencerFixture {
  // The comma expression runs both control adders while the members are initialised, before
  // `steps` and `act` exist, so every control that bindControls looks up is already there when the
  // constructor body runs.
  bool added = (addMachineActionItems(core.controls), addActionControls(), true);
  FakeActionSteps steps;
  // Members initialise in declaration order, so `steps` is built before `act` takes a reference to
  // it; the links, motion and layout come from the sequencer fixture.
  MachineActions act{core, marlin, ink, motion, layout, steps};
  // Counts each sendKeepWet request from the actions; cocoonCalls keeps each setCocoonWalls
  // argument in call order.
  int keepWetClicks = 0;
  std::vector<bool> cocoonCalls;

  void addActionControls() {
    using K = Control::Kind;
    for (const char* n : {"BtHome", "btzreset", "btpark", "btFront", "btPlatform", "btPrep"})
      core.controls.add(K::Button, n, n);
    // "piston1" switches the Z reset between the two depths shown in ZResetLines, 31.5 against
    // 121.5.
    for (const char* n : {"piston1", "PrepLifts1", "cocooned1"})
      core.controls.add(K::MenuItem, n, n, "options1").checkable = true;
    core.controls.add(K::CheckBox, "cbkeepwet", "KeepWet").checkable = true;
  }

  // Routes each manual-action step to the fixture's sequencer, as the Host does, so the tests see
  // the real start X, template expansion and powder skip.
  Actions() {
    act.bindControls();
    steps.startX = [this] { seq.setStartX(); };
    steps.expand = [this](const std::string& t, int skip) { return seq.expandGcodeTemplate(t, skip); };
    steps.powderSkip = [this] { seq.armPowderSkip(); };
    steps.keepWet = [this] { ++keepWetClicks; };
    steps.cocoonWalls = [this](bool on) { cocoonCalls.push_back(on); };
    // As the Host wires them: the sequencer's tick, the actions' hold and
    // powder layers.
    steps.stalledTick = [this] { return seq.clearStalledTick(); };
    printSteps.onStopHoldingHead = [this] { act.stopHoldingHead(); };
    printSteps.onStopPowderLayers = [this] { act.stopPowderLayers(); };
    // Lets a home pace chosen on the Marlin side reach the actions' sequence timer.
    onHomePace = [this](int ms) { act.setHomePace(ms); };
    // Shows up as the F8000 that ends every move line the tests expect.
    core.s.movespeed = 8000;
  }
  // Both links open, nothing queued, every line acknowledged.
  void ready() {
    // Opens both links, then drops any running code sequence and the leading M-codes. The first
    // collect and clear throw away the opening traffic, so the next sent() holds only the test's
    // own lines.
    openLinks();
    marlin.clearCodeSequence();
    marlin.flushLeadingMcodes();  // none: the next sequences go as lines
    collect();
    gcodes.clear();
  }
  // Returns the lines written since the last call, joined by "|", and clears them. Calls that
  // follow one another therefore each see only their own step's lines.
  std::string sent() {
    collect();
    std::string t = gcodeText();
    gcodes.clear();
    return t;
  }
  void writeFile(const std::string& path, const std::string& text) {
    // Binary mode keeps "\r\n" as written, so the drill and feed tests really feed CR-LF lines to
    // the parser.
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
};

const std::string kStartCodes = "M110|M201 X1000 Y1000|M202 X1000 Y1000|G92 Z0|M202 X1000 Y1000|G28 X0 Y0";

TEST_F(Actions, HomeSendsTheStartCodesEveryTenMsThenMovesToTheStart) {
  struct Case {
    int plateTime;
    std::string plateCodes;
  };
  // With a plateTime of 0 no plate codes are sent; with 500 the three plate codes follow M110 at
  // once.
  for (const Case& c : {Case{0, ""}, Case{500, "|M302|M203 E1.00|G0 E0.30"}}) {
    SCOPED_TRACE(c.plateTime);
    ready();
    core.s.plateTime = c.plateTime;
    // The skip of 20 is what brings the final start move to X113.00.
    layout.buildRoomSkip = 20;
    core.controls.at("BtHome").click();
    // The first code and the plate codes at once, the next code too.
    const std::string first = sent();
    EXPECT_EQ(first, "M110" + c.plateCodes + "|M201 X1000 Y1000");
    // With answers off the sequence still moves on: one code after 10 ms, then the last three
    // codes and the start move within the next 100 ms. After that the HomeSeq timer stops.
    marlinAnswers = false;  // the sequence does not wait for answers
    run(10);
    EXPECT_EQ(sent(), "M202 X1000 Y1000");
    run(100);
    EXPECT_EQ(sent(), "G92 Z0|M202 X1000 Y1000|G28 X0 Y0|G0 X113.00 Y220.00 F8000");
    EXPECT_FALSE(core.timers.at("HomeSeq").enabled());
    EXPECT_EQ(motion.position().lastY, 220.0);
    // Turns answers back on and settles the lines, so the next case's ready() starts with nothing
    // unacknowledged.
    marlinAnswers = true;
    marlin.markAllAcknowledged();
  }
}

TEST_F(Actions, LiftPreparationRunsItsCodesWithoutTheFinalMove) {
  ready();
  // "@@i50" sends nothing itself and sets a 50 ms pace. So 10 ms after G0 Z5 nothing goes, and G0
  // Z6 follows by 70 ms. Unlike home, no final move comes after the last code.
  core.s.liftPrepGcodes = "G0 Z5/@@i50/G0 Z6";
  core.controls.at("PrepLifts1").click();
  EXPECT_EQ(sent(), "G0 Z5");
  run(10);
  EXPECT_EQ(sent(), "");  // "@@i50" slowed the pace
  run(60);
  EXPECT_EQ(sent(), "G0 Z6");
  run(200);
  EXPECT_EQ(sent(), "");
  // A sequence that still runs is not replaced.
  marlin.startCodeSequence("G0 Z9");
  act.startLiftPrep();
  // The queued "G0 Z9" is still the only sequence, which shows startLiftPrep did not replace it.
  EXPECT_EQ(marlin.queuedCodes(), "G0 Z9");
}

TEST_F(Actions, ZResetLines) {
  struct Case {
    bool linkOpen, piston, m18z;
    std::string lines;
  };
  // The piston doubles as a deeper overshoot (121.500) and, when the machine takes M18 Z, unpowers
  // Z. A closed link first gets M110 to reset the line numbers. Every case ends with Z at 0.
  const Case cases[] = {
      {true, false, false, "M140 S0|G28 Z0|G0 Z31.500 F8000 |G92 Z0"},
      {true, true, true, "M140 S0|G28 Z0|G0 Z121.500 F8000 |G92 Z0|M18 Z"},
      {false, false, false, "M110|M140 S0|G28 Z0|G0 Z31.500 F8000 |G92 Z0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    if (c.linkOpen) ready();
    else marlin.markClosed();
    check("piston1", c.piston);
    marlin.acceptM18Z(c.m18z);
    // Sets a non-zero Z so the check after the click shows that the reset zeroed it.
    motion.setPlatformZ(7);
    core.controls.at("btzreset").click();
    EXPECT_EQ(sent(), c.lines);
    EXPECT_EQ(motion.platformZ(), 0.0);
  }
}

TEST_F(Actions, ParkAndFrontAreHeldUntilBothAreCleared) {
  ready();
  core.s.wetWhileMoved = true;
  motion.setHeadX(100);
  // With wetWhileMoved on, park moves to X1 Y220 and ticks keep-wet. The front click then moves to
  // Y72 while X stays at 1.
  core.controls.at("btpark").click();
  EXPECT_EQ(sent(), "G0 X1.00 Y220.00 F8000");
  EXPECT_TRUE(core.controls.at("cbkeepwet").checked);
  core.controls.at("btFront").click();
  EXPECT_EQ(sent(), "G0 X1.00 Y72.00 F8000");
  // HoldMarlin repeats the front move once the 30000 ms are up, and not before.
  run(29990);
  EXPECT_EQ(sent(), "");
  run(10);
  EXPECT_EQ(sent(), "G0 X1.00 Y72.00 F8000");
  // A second click on each button restores the saved head X of 100 and the park Y of 220. The hold
  // then ends, keep-wet is unticked, and sendKeepWet has been asked twice.
  core.controls.at("btpark").click();
  EXPECT_EQ(sent(), "G0 X100.00 Y72.00 F8000");
  core.controls.at("btFront").click();
  EXPECT_EQ(sent(), "G0 X100.00 Y220.00 F8000");
  EXPECT_FALSE(core.timers.at("HoldMarlin").enabled());
  EXPECT_FALSE(core.controls.at("cbkeepwet").checked);
  EXPECT_EQ(keepWetClicks, 2);
  run(60000);
  EXPECT_EQ(sent(), "");
  // Home ends the hold.
  core.controls.at("btpark").click();
  // Home also ends the hold and clears parkState.
  act.home();
  EXPECT_FALSE(core.timers.at("HoldMarlin").enabled());
  EXPECT_FALSE(act.parkState);
}

TEST_F(Actions, PlatformButtonLowersToServiceHeightAndBack) {
  ready();
  core.s.zService = 30;
  core.s.zmarlinMax = 190;
  marlin.acceptM18Z(true);
  motion.setPlatformZ(10);
  // The service height is added to the current Z: 10 + 30 = 40. The caption flips, and the next
  // click returns to the saved 10.
  core.controls.at("btPlatform").click();
  EXPECT_EQ(sent(), "G0 Z40.000 F8000 |M18 Z");
  EXPECT_EQ(core.controls.at("btPlatform").caption, "platform ^");
  core.controls.at("btPlatform").click();
  EXPECT_EQ(sent(), "G0 Z10.000 F8000 |M18 Z");
  EXPECT_EQ(motion.platformZ(), 10.0);
  // Near the bottom the service height is the lowest the machine goes.
  motion.setPlatformZ(180);
  // 180 + 30 = 210 is past zmarlinMax, so the move stops at 190.
  act.togglePlatform();
  EXPECT_EQ(sent(), "G0 Z190.000 F8000 |M18 Z");
}

TEST_F(Actions, UpDownArrowsMoveThePlatformTheWayTheyPoint) {
  struct Case {
    double z;
    int from, to;  // the control's position before and after the click
    std::string lines;
    double after;
  };
  // A falling control position (5 to 4) lowers the platform by 0.5. A rising one raises it by 0.5.
  // From 0.3 that would reach -0.2, so G92 first sets the position to 0.200 and the move then ends
  // at 0.
  const Case cases[] = {
      {0.3, 5, 4, "G0 Z0.800 F8000 ", 0.8},                  // down arrow: lowered
      {0.3, 5, 6, "G92 Z0.200|G0 Z0.000 F8000 ", 0.0},      // up arrow past the zero
      {3.0, 5, 6, "G0 Z2.500 F8000 ", 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ready();
    motion.setPlatformZ(c.z);
    act.updownLastPos = c.from;
    // The first argument false means no shift: the platform steps by 0.5, and the new control
    // position is stored for the next comparison.
    act.stepPlatform(false, true, c.to);
    EXPECT_EQ(sent(), c.lines);
    EXPECT_DOUBLE_EQ(motion.platformZ(), c.after);
    EXPECT_EQ(act.updownLastPos, c.to);
  }
}

TEST_F(Actions, UpDownWithShiftMovesToTheLevelsOrDrivesTheFeeder) {
  ready();
  motion.setPlatformZ(12.7);
  // With shift, this direction keeps the current Z of 12.7. The other direction goes to 30 from
  // 12.7, and to 44 from 44.9.
  act.stepPlatform(true, true, 0);
  EXPECT_EQ(sent(), "G0 Z12.700 F8000 ");
  act.stepPlatform(true, false, 0);
  EXPECT_EQ(sent(), "G0 Z30.000 F8000 ");
  motion.setPlatformZ(44.9);
  act.stepPlatform(true, false, 0);
  EXPECT_EQ(sent(), "G0 Z44.000 F8000 ");
  // In the dual-box set-up shift drives the feeder by 0.5 at F80 and leaves the platform Z alone,
  // at 44.9.
  core.s.dualbox = 1;
  act.stepPlatform(true, false, 0);
  EXPECT_EQ(sent(), "G92 E0|G0 E-0.5 F80|M18 E0");
  act.stepPlatform(true, true, 0);
  EXPECT_EQ(sent(), "G92 E0|G0 E0.5 F80|M18 E0");
  EXPECT_EQ(motion.platformZ(), 44.9);
}

TEST_F(Actions, PowderLayerWaitsForTheMachineAndSendsTheLayerCodes) {
  ready();
  core.s.LayerGcodes = "G0 Y10/G1 E%p%/G0 Y200";
  core.s.powderPercentage = 40;
  marlinAnswers = false;
  // An unacknowledged G4 makes the powder layer send nothing until the "ok" arrives.
  marlin.sendGcode("G4 P1");
  sent();
  act.layOnePowderLayer();
  EXPECT_EQ(sent(), "");  // a line is not yet acknowledged
  marlinPort.reply("ok\n");
  act.layOnePowderLayer();
  // %p% becomes the percentage over 100: 40 gives 0.4. Each layer ends with M106 S0.
  EXPECT_EQ(sent(), "G0 Y10|G1 E0.4|G0 Y200|M106 S0");

  // Repeated: the powder settles before the last pass.
  marlinAnswers = true;
  marlin.markAllAcknowledged();
  check("multiPowderlayer1", true);
  // The ticked item starts the multpowd timer. Within 100 ms one layer goes with a G4 P3000 before
  // the last pass, and once the item is unticked the timer stops by 200 ms.
  core.controls.at("multiPowderlayer1").click();
  run(100);
  EXPECT_EQ(sent(), "G0 Y10|G1 E0.4|G4 P3000|G0 Y200|M106 S0");
  check("multiPowderlayer1", false);
  run(200);
  EXPECT_FALSE(core.timers.at("multpowd").enabled());

  // No powder amount: the unit's shaker runs instead.
  core.s.powderPercentage = 0;
  // Empties the unit's stream, so the check below sees only the shaker command this layer sends.
  clearInk();
  act.layOnePowderLayer();
  EXPECT_EQ(sent(), "G0 Y10|G1 E0|G0 Y200|M106 S0");
  EXPECT_EQ(inkStream, "4999p");
}

TEST_F(Actions, BrushSendsItsPathOneAcknowledgedLineAtATime) {
  ready();
  marlinAnswers = false;
  // Without an answer only the first path line goes within 200 ms. After one "ok" the rest follow
  // one by one, and the path ends at X133 Y220.
  core.controls.at("btBrush").click();
  run(200);
  EXPECT_EQ(sent(), "G0 X2 Y220");
  marlinAnswers = true;
  marlinPort.reply("ok\n");
  run(3000);
  EXPECT_EQ(sent(),
            "G0 X2 Y152|G0 X30 Y152|G0 X30 Y124|G0 X2 Y72|G0 X2 Y124|G0 X2 Y72|G0 X2 Y124|G0 X2 Y72|G0 X2 Y124|"
            "G0 X2 Y72|G0 X2 Y124|G0 X2 Y72|G0 X2 Y124|G0 X30 Y124|G0 X30 Y152|G0 X2 Y152|G0 X2 Y220|G0 X133 Y220");
  EXPECT_FALSE(core.timers.at("brushTimer").enabled());
}

TEST(GcodeFileLine, KeepsOnlyTheCode) {
  // The text after ';', trailing CR/LF, leading spaces and the space before a comment are all
  // dropped.
  EXPECT_EQ(gcodeFileLine("G1 X1 Y2 ; to the corner\r\n"), "G1 X1 Y2");
  EXPECT_EQ(gcodeFileLine("; only a comment\n"), "");
  EXPECT_EQ(gcodeFileLine("\r\n"), "");
  EXPECT_EQ(gcodeFileLine("  M18\r"), "M18");
}

TEST_F(Actions, DrillFileSendsOnlyGcodeOneAcknowledgedLineAtATime) {
  ready();
  // The blank and whitespace-only lines are skipped and the comment-only line sends nothing.
  writeFile(dir + "/boormal.gcode", "; drill pattern\r\nG0 X1 Y1 ; first hole\r\n\r\nG1 Z-1\r\n   \nM18");
  // An abort left over from earlier is not taken as an abort of the drill started below.
  core.requestAbort();  // a stale abort does not stop a new drill
  act.startDrillPattern();
  EXPECT_TRUE(logHas("nrMarlinok="));
  marlinAnswers = false;
  // The first line goes within 60 ms. With no answer, the next waits past 600 ms.
  run(60);
  EXPECT_EQ(sent(), "G0 X1 Y1");
  run(600);
  EXPECT_EQ(sent(), "");
  marlinAnswers = true;
  marlinPort.reply("ok\n");
  run(600);
  EXPECT_EQ(sent(), "G1 Z-1|M18");
  EXPECT_FALSE(core.timers.at("Drill").enabled());
  // After the last line the Drill timer stops and drillFile is cleared.
  EXPECT_FALSE(act.drillFile);
}

TEST_F(Actions, DrillAndFeedStopOnAbort) {
  ready();
  writeFile(dir + "/boormal.gcode", "G0 X1\nG0 X2\nG0 X3\n");
  writeFile(dir + "/feed.gcode", "G0 E1\nG0 E2\nG0 E3\n");
  const auto cwd = std::filesystem::current_path();
  // startFeedFile looks for feed.gcode in the working directory, so the test switches to dir
  // around the call; the drill finds its file without that.
  std::filesystem::current_path(dir);
  act.startFeedFile();
  std::filesystem::current_path(cwd);
  act.startDrillPattern();
  run(100);
  // Drill and feed run side by side, each sending its first line within 100 ms.
  EXPECT_EQ(sent(), "G0 X1|G0 E1");
  // An abort requested while they run stops both timers and clears feedFile, and no further lines
  // go.
  core.requestAbort();
  run(300);
  EXPECT_EQ(sent(), "");
  EXPECT_FALSE(core.timers.at("Drill").enabled());
  EXPECT_FALSE(core.timers.at("FromFile").enabled());
  EXPECT_FALSE(act.feedFile);
}

TEST_F(Actions, FeedFileSendsOnlyGcodeAndAMissingOneSendsNothing) {
  ready();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  act.startFeedFile();
  // A missing file is logged and nothing starts. It is not turned into an abort request either.
  EXPECT_TRUE(logHas("no file feed.gcode"));
  EXPECT_FALSE(core.timers.at("FromFile").enabled());
  EXPECT_FALSE(core.abortRequested());
  // A FIFO of that name is refused at once, not waited on.
  ASSERT_EQ(::mkfifo("feed.gcode", 0600), 0);
  act.startFeedFile();
  EXPECT_TRUE(logHas("cannot read from file: feed.gcode (it is not a regular file)"));
  EXPECT_FALSE(core.timers.at("FromFile").enabled());
  std::filesystem::remove("feed.gcode");
  // The 3000-character line is over the 2047 limit: it is logged and skipped, while the lines
  // around it still go. The feed's lines still go after the working directory is restored below.
  writeFile("feed.gcode", "G92 E0 ; zero\r\n\r\n;\nG0 E-5 F80\r\n" + std::string(3000, 'G') + "\nM18 E0\n");
  core.requestAbort();  // left from an earlier print: the new feed still runs
  act.startFeedFile();
  std::filesystem::current_path(cwd);
  run(1000);
  EXPECT_EQ(sent(), "G92 E0|G0 E-5 F80|M18 E0");
  EXPECT_TRUE(logHas("longer than 2047"));
  EXPECT_FALSE(core.timers.at("FromFile").enabled());
}

// Acknowledgements still in flight when the drill resynchronises: the late
// ones must not open the gate for several lines at once.
TEST_F(Actions, ResynchronisingWaitsForTheLinesInFlight) {
  ready();
  writeFile(dir + "/boormal.gcode", "G0 X1\nG0 X2\nG0 X3\nG0 X4\n");
  marlinAnswers = false;
  // Three lines are left unacknowledged before the drill starts, so its first line waits.
  for (int i = 0; i < 3; ++i) marlin.sendGcode("G4 P1000");
  sent();
  act.startDrillPattern();
  run(600);
  EXPECT_EQ(sent(), "");
  // The three late answers come; then one drill line at a time.
  marlinPort.reply("ok\nok\nok\n");
  run(600);
  EXPECT_EQ(sent(), "G0 X1");
  EXPECT_LE(marlin.acknowledgements(), marlin.linesSent());
}

TEST_F(Actions, AcknowledgementsSilentForTenSecondsAreTakenAsLost) {
  ready();
  writeFile(dir + "/boormal.gcode", "G0 X1\n");
  marlinAnswers = false;
  marlin.sendGcode("G4 P1");
  marlin.sendGcode("G4 P1");
  sent();
  act.startDrillPattern();
  run(5000);
  // The "ok" at 5000 ms settles one of the two lines and restarts the ten-second wait for the
  // other. So nothing goes after another 9000 ms, but after 10100 ms the last line is counted as
  // lost and the drill line goes.
  marlinPort.reply("ok\n");  // one still comes: the wait starts again
  run(9000);
  EXPECT_EQ(sent(), "");
  run(1100);
  EXPECT_EQ(sent(), "G0 X1");
  EXPECT_TRUE(logHas("1 acknowledgements lost"));
}

TEST_F(Actions, HomeClearsAStalledPrintOnceItsLinesAreSettled) {
  ready();
  marlinAnswers = false;
  marlin.sendGcode("G0 X5");
  sent();
  // A running MarlinTimer with MarlinBusy stopped plays a stalled print. Home stops the timer and
  // sets resyncPending.
  core.timers.at("MarlinTimer").start();
  core.timers.at("MarlinBusy").stop();
  act.home();
  EXPECT_FALSE(core.timers.at("MarlinTimer").enabled());
  EXPECT_TRUE(act.resyncPending);
  run(200);
  sent();
  // The stalled line's answer and the home lines' answers arrive late; the
  // brush waits for them rather than running ahead.
  act.startBrush();
  // Answers every line but one. The brush stays idle until that final "ok" comes, and then sends
  // its first path line.
  for (int i = marlin.acknowledgements(); i < marlin.linesSent() - 1; ++i) marlinPort.reply("ok\n");
  run(100);
  EXPECT_EQ(sent(), "");
  marlinPort.reply("ok\n");
  run(50);
  EXPECT_EQ(sent(), "G0 X2 Y220");
}

TEST_F(Actions, PlateTemperatureQuestion) {
  struct Case {
    std::string answer, lines;
  };
  // A number sets the bed heat, "?" asks for the temperature with M105, and "55?" does both. A
  // reply with a control character or other text sends nothing and is logged as not a temperature.
  const Case cases[] = {{"60", "M140 S60"}, {"?", "M105"}, {"55?", "M105|M140 S55"}, {"60\rG28", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ready();
    ui.inputs.push_back(c.answer);
    core.controls.at("plateheating1").click();
    EXPECT_EQ(sent(), c.lines);
    EXPECT_EQ(act.plateTempAnswer, c.answer);
  }
  EXPECT_TRUE(logHas("not a temperature"));
  // A cancelled question leaves the stored answer empty.
  ui.inputs.push_back(std::nullopt);
  act.askPlateTemperature();
  EXPECT_EQ(act.plateTempAnswer, "");
}

TEST_F(Actions, DryingAndTheSimpleItems) {
  ready();
  core.s.dryingtemperature = 0;
  // A drying temperature of 0 sends nothing. With 70 the bed heats, the platform goes to Z 190 and
  // the steppers are unpowered; in the dual-box set-up only the heating goes.
  act.dry();
  EXPECT_EQ(sent(), "");
  core.s.dryingtemperature = 70;
  motion.setPlatformZ(95);
  act.dry();
  EXPECT_EQ(sent(), "M140 S70|G0 Z190.000 F8000 |M18");
  core.s.dualbox = 1;
  act.dry();
  EXPECT_EQ(sent(), "M140 S70");
  core.controls.at("platereset1").click();
  core.controls.at("UnpowerSteppers1").click();
  EXPECT_EQ(sent(), "G92 E0|M18");
  core.controls.at("Powdskip1").click();
  EXPECT_EQ(seq.powderSkipState(), 1);
  check("cocooned1", false);
  // The item passes its checked state, here false, to setCocoonWalls.
  core.controls.at("cocooned1").click();
  EXPECT_EQ(cocoonCalls, std::vector<bool>{false});
}

TEST_F(Actions, PowderLabelHeldStepsAfter900MsThenEvery100) {
  core.s.powderPercentage = 40;
  // A hold steps the amount up first after 900 ms and then every 100 ms: 40 becomes 41 at 900 ms
  // and 44 at 1200 ms. Stopping with false ends the repeat without another step.
  act.startPowderRepeat(true, false);
  clock.advance(899);
  EXPECT_EQ(core.s.powderPercentage, 40);
  clock.advance(1);
  EXPECT_EQ(core.s.powderPercentage, 41);
  clock.advance(300);
  EXPECT_EQ(core.s.powderPercentage, 44);
  act.stopPowderRepeat(false);
  clock.advance(1000);
  EXPECT_EQ(core.s.powderPercentage, 44);
  EXPECT_EQ(core.controls.at("LabPwdr").caption, "44");
  // A short right click steps down once.
  act.startPowderRepeat(false, false);
  clock.advance(50);
  // Released after 50 ms with true, the press counts as a short click and steps down once: 44 to
  // 43, and the motion base follows. The change is logged against the amount from before the first
  // step.
  act.stopPowderRepeat(true);
  EXPECT_EQ(core.s.powderPercentage, 43);
  EXPECT_EQ(motion.powderBase(), 43);
  clock.advance(5000);
  EXPECT_TRUE(logHas("powder set to 43 (was 40)"));
}

// The unit's powder level steps the amount within containerEndLimits
// (hundreds: the most, the rest: the least); the label follows.
TEST_F(Actions, TheUnitsPowderLevelStepsTheAmountWithinTheContainersLimits) {
  struct Case {
    int from, delta, to;
  } cases[] = {{40, 1, 41}, {40, -1, 39}, {42, 1, 42}, {38, -1, 38}, {50, -1, 42}, {20, 1, 38}};
  // 4238 gives a most of 42 and a least of 38. A step past either end stays at the end, and an
  // amount already outside is pulled to the nearer end: 50 - 1 gives 42, 20 + 1 gives 38.
  core.s.containerEndLimits = 4238;
  for (const Case& c : cases) {
    core.s.powderPercentage = c.from;
    EXPECT_EQ(motion.stepPowderLevel(c.delta), c.to) << c.from << " " << c.delta;
    EXPECT_EQ(core.s.powderPercentage, c.to);
    EXPECT_EQ(core.controls.at("LabPwdr").caption, std::to_string(c.to));
  }
}

TEST_F(Actions, PrepLayersInTheDualBoxSetUp) {
  ready();
  core.s.dualbox = 1;
  core.s.powderPercentage = 40;
  // 80 pages of 250 µm give the 20 mm model height shown in the prompt.
  layout.printpages = 80;
  core.s.layerMicrons = 250;
  ui.inputs.push_back("12");
  ui.answers.push_back(OperatorUi::Answer::Yes);
  core.controls.at("btPrep").click();
  EXPECT_EQ(ui.prompts.back(), "feeder down  (model height=20mm)");
  // The entered 12 lowers the feeder by 12 at F80 before homing Z, running the fan and unpowering.
  // An input of 0 leaves out the feeder lines, and Cancel sends nothing.
  EXPECT_EQ(sent(), "G92 E0|G0 E-12 F80|M18 E0|G28 Z|M106 S255|M18");
  ui.inputs.push_back("0");
  ui.answers.push_back(OperatorUi::Answer::Yes);
  act.preparePowder();
  EXPECT_EQ(sent(), "G28 Z|M106 S255|M18");
  ui.inputs.push_back("5");
  ui.answers.push_back(OperatorUi::Answer::Cancel);
  act.preparePowder();
  EXPECT_EQ(sent(), "");
  // Without a powder amount the button repeats powder layers.
  core.s.powderPercentage = 0;
  act.preparePowder();
  EXPECT_TRUE(core.timers.at("multpowd").enabled());
}

TEST_F(Actions, PrepLayersOutsideTheDualBoxSetUpStartsThePreparationLayers) {
  core.s.preplayers = 4;
  job.patternMode = true;
  int asked = -1;
  // Outside the dual box the preparation layers step sees preplayers as the preset answer, and
  // pattern mode is switched off.
  steps.prepLayers = [&] { asked = core.presetAnswer(); };
  act.preparePowder();
  EXPECT_EQ(asked, 4);
  EXPECT_FALSE(job.patternMode);
}

}  // namespace
