// The operator's hands while a print runs or stands paused, and the G-code
// console's echo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/app/tests/host_fixture.h"
#include "host/components/tests/comm_test_support.h"

namespace ph {
namespace {

TEST_F(HostTest, WhatMovesTheMachineOrJetsWaitsWhileAPrintRunsAndAnotherJobAlsoInAPause) {
  Host& h = start();
  const std::string runs = ": not while a print runs (pause or abort it first)";
  const std::string underWay = ": not while a print is under way (abort it or let it end first)";
  struct Case {
    const char* control;
    const char* said;
    bool waitsInPause;
  } cases[] = {
      {"BtHome", "Home", false},
      {"BurstCol", "Ink", false},
      {"BurstWtr", "Wtr", false},
      {"cbkeepwet", "KeepWet", false},
      {"onePowderLayer1", "one powder layer", false},
      {"drillpatern1", "drill pattern", false},
      {"plateheating1", "plate heating", false},
      {"platereset1", "plate reset", false},
      {"UnpowerSteppers1", "unpower steppers", false},
      {"PrepLifts1", "PrepLifts1", false},
      {"primecheck1", "primecheck", false},
      {"typeGcode", "G-code console", false},
      {"LabPwdr", "powder +/-", false},
      {"btBatch", "3d print", true},
      {"btPrep", "prep layers", true},
      {"preparelayers1", "prep # layers", true},
      {"allignpattern1", "allignpattern", true},
      // another job: opened, sliced or converted under the print
      {"povstl1", "stl/obj", true},
      {"p3dfile1", "p3d file", true},
      {"ParamFile1", "cmd line File", true},
      {"balkfile1", "Tempr File", true},
      {"viewprep1", "prep view", true},
      {"blockbased1", "blockbased", true},
      {"scanp3d1", "scanp3d", true},
      {"hollowstl1", "hollow_stl", true},
      {"inifile1", "inifile", true},
      {"mergeini1", "merge ini", true},
      // the link the print streams over, and the modal mesh-tools window
      {"cb_comm", "cb_comm", true},
      {"meshkit1", "meshkit", true},
      {"Form21", "Form2", true},
      {"headTexture1", "head texture", true},
      // the goodbye homes the machine and closes the program
      {"goodbye1", "goodbye", true},
  };
  runPrint(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control& control = h.core.controls.at(c.control);
    EXPECT_TRUE(h.printGuard.mustWait(control));
    const std::size_t before = log().size();
    if (control.kind == Control::Kind::Label || control.kind == Control::Kind::Combo) EXPECT_TRUE(h.printGuard.refuse(c.control));
    else control.click();
    ASSERT_EQ(log().size(), before + 1);
    EXPECT_EQ(log().back(), c.said + (c.waitsInPause ? underWay : runs));
  }
  // Every user function waits too, whatever its caption.
  int userFunctions = 0;
  for (Control& c : h.core.controls.all()) {
    if (c.parent != "funct1" || !c.name.empty()) continue;
    ++userFunctions;
    c.click();
    EXPECT_EQ(log().back(), c.caption + runs);
  }
  EXPECT_GE(userFunctions, 7);
  EXPECT_FALSE(h.core.timers.at("HomeSeq").enabled());
  EXPECT_FALSE(h.core.timers.at("Drill").enabled());

  h.sequencer.pauseAtStretchEnd();
  for (const Case& c : cases) EXPECT_EQ(h.printGuard.mustWait(h.core.controls.at(c.control)), c.waitsInPause) << c.control;
  clock.advance(300);
  for (const Case& c : cases) EXPECT_EQ(h.core.controls.at(c.control).enabled, !c.waitsInPause) << c.control;
  // What no print concerns is never held back.
  EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at("Powdskip1")));
  EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at("config1")));
}

// While a job is being made (here: its slicer runs) start waits for it: the
// print would read the job file about to be replaced, under the new job's
// name. Shown disabled while it waits; free again once the slice is over.
TEST_F(HostTest, StartWaitsWhileAJobIsBeingMade) {
  commtest::Pty unit, marlin;
  ASSERT_FALSE(unit.slave.empty());
  write("prismhost.i3d", "CommInkDevice = \"" + unit.slave + "\"\r\nCommPortMarlin = \"" + marlin.slave +
                             "\"\r\nopenMarlinAtStart = true\r\n");
  Host& h = start();
  clock.advance(200);
  ASSERT_TRUE(h.deviceLinks.ink.linkOpen());
  ASSERT_TRUE(h.deviceLinks.marlin.linkOpen());
  write("slow-slicer", "#!/bin/sh\nexec sleep 30\n");
  chmod("slow-slicer", 0755);
  h.core.s.slicer_exe = (std::filesystem::current_path() / "slow-slicer").string();
  write("Wuson.stl", std::string(80, ' ') + std::string(4, '\0'));
  ui.files.push_back((std::filesystem::current_path() / "Wuson.stl").string());
  ASSERT_TRUE(h.handoff.openModel());
  ASSERT_GT(h.handoff.slicerPid(), 0);
  Control& start = h.core.controls.at("btStart");
  EXPECT_TRUE(h.printGuard.mustWait(start));
  clock.advance(250);
  EXPECT_FALSE(start.enabled);
  const std::size_t messages = ui.messages.size();
  start.click();
  EXPECT_EQ(log().back(), "start: not while the job is being made (slicing): wait until it is ready");
  EXPECT_EQ(h.sequencer.activity(), PrintActivity::None);
  EXPECT_EQ(h.deviceLinks.marlin.linesSent(), 0);
  EXPECT_EQ(ui.messages.size(), messages);  // nothing of the start ran
  (void)unit.drain();
  (void)marlin.drain();
  start.click();
  clock.advance(1000);
  EXPECT_EQ(unit.drain(), "");
  EXPECT_EQ(marlin.drain(), "");
  EXPECT_EQ(h.sequencer.activity(), PrintActivity::None);
  // The other controls of a print are not held back by a job.
  EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at("BtHome")));

  h.handoff.stopSlice("the test goes on");
  clock.advance(250);
  EXPECT_TRUE(start.enabled);
  EXPECT_FALSE(h.printGuard.refuse("btStart"));
  // Now a start goes to the machines (the job file is missing, so it
  // stops there).
  start.click();
  EXPECT_NE(unit.drain(), "");
}

// What sets up a print or a job of its own (the powder preparation, the
// batch, the alignment, the patterns) waits for a job being made as start
// does: it would change the job's state and files under it. What only
// moves the machine does not.
TEST_F(HostTest, WhatStartsAJobOfItsOwnWaitsWhileAJobIsBeingMade) {
  Host& h = startAndInit();
  write("slow-slicer", "#!/bin/sh\nexec sleep 30\n");
  chmod("slow-slicer", 0755);
  h.core.s.slicer_exe = (std::filesystem::current_path() / "slow-slicer").string();
  write("Wuson.stl", std::string(80, ' ') + std::string(4, '\0'));
  ui.files.push_back((std::filesystem::current_path() / "Wuson.stl").string());
  ASSERT_TRUE(h.handoff.openModel());
  ASSERT_GT(h.handoff.slicerPid(), 0);
  clock.advance(250);
  const char* const waiting[] = {"btPrep",       "preparelayers1", "btBatch",     "btAllign",
                                 "allignpattern1", "whiteshifts1", "allignCol1", "allignWater1",
                                 "slantlines1",  "fine1",          "coarse1",     "allcolors1"};
  for (const char* name : waiting) {
    SCOPED_TRACE(name);
    const Control& c = h.core.controls.at(name);
    EXPECT_TRUE(h.printGuard.mustWait(c));
    EXPECT_FALSE(c.enabled);
  }
  EXPECT_TRUE(h.printGuard.refuse("alignment print"));
  EXPECT_EQ(log().back(), "alignment print: not while the job is being made (slicing): wait until it is ready");
  // A pattern clicked now writes nothing.
  h.core.controls.at("allcolors1").click();
  EXPECT_NE(log().back().find(": not while the job is being made (slicing): wait until it is ready"), std::string::npos)
      << log().back();
  EXPECT_FALSE(std::filesystem::exists("pattern.p3d"));
  for (const char* name : {"BtHome", "Calibratepulses1", "goodbye1"})
    EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at(name))) << name;

  h.handoff.stopSlice("the test goes on");
  clock.advance(250);
  for (const char* name : waiting) EXPECT_TRUE(h.core.controls.at(name).enabled) << name;
  EXPECT_FALSE(h.printGuard.refuse("alignment print"));
}

// The goodbye's homing would run between the print's lines: while a print
// is under way it waits, whoever asks for it, and nothing is sent.
TEST_F(HostTest, TheGoodbyeWaitsWhileAPrintIsUnderWay) {
  Host& h = start();
  RecordingLinks links;
  h.links = &links;
  runPrint(h);
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    if (paused) h.sequencer.pauseAtStretchEnd();
    h.goodbye();
    EXPECT_EQ(log().back(), "goodbye: not while a print is under way (abort it or let it end first)");
    EXPECT_TRUE(links.gcodes.empty());
    EXPECT_FALSE(links.opened);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(h.core.timers.at("LeaveProgram").enabled());
  }
  h.sequencer.abortPrint("operator");
  clock.advance(300);
  EXPECT_TRUE(h.core.controls.at("goodbye1").enabled);
  h.goodbye();
  EXPECT_FALSE(links.gcodes.empty());
  h.links = nullptr;
}

// Behind the guard, what the batch, the mesh tools or a slicer's end call
// directly: the conversion and the hand-off ask the sequencer, and the
// print's .dmc, job and layout stay as they are, running or paused.
TEST_F(HostTest, WhileAPrintIsUnderWayNoJobIsOpenedOrConvertedAndItsDmcStays) {
  Host& h = start();
  const std::string dmc = h.job.workFileName("dmc");
  write(dmc, "the print's job");
  h.job.jobFileName = "cube.stl";
  h.job.dmcCurrent = true;
  h.conversion.layout.yvLim = 99.0;
  const std::string refused =
      dmc + " and the job's layout belong to the print under way: not converted (abort the print or let it end first)";
  runPrint(h);
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    if (paused) h.sequencer.pauseAtStretchEnd();
    EXPECT_EQ(h.conversion.convertJob().message, refused);
    EXPECT_EQ(log().back(), refused);
    h.core.commandInputFile = "other.stl";
    write("other.stl", "solid x\nendsolid x\n");
    EXPECT_FALSE(h.handoff.openModel());
    EXPECT_EQ(log().back(), "opening a model: not while a print is under way (abort it or let it end first)");
    std::ifstream in(dmc, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the print's job");
    EXPECT_EQ(h.job.jobFileName, "cube.stl");
    EXPECT_TRUE(h.job.dmcCurrent);
    EXPECT_EQ(h.conversion.layout.yvLim, 99.0);
  }
  h.sequencer.abortPrint("operator");
  EXPECT_NE(h.conversion.convertJob().message, refused);
}

// Every terminal key but Esc and "~" goes to the unit raw: while a print
// runs each one is refused, told in the log and the status bar; in a pause
// the terminal is the operator's again.
TEST_F(HostTest, TheTerminalsKeysWaitWhileAPrintRunsAndAreFreeInAPause) {
  Host& h = start();
  runPrint(h);
  const std::size_t before = log().size();
  for (char key : {'a', char(3), char(22)}) h.deviceLinks.ink.takeTerminalKey(key);
  const auto lines = log();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()),
            std::vector<std::string>(3, "terminal: not while a print runs (pause or abort it first)"));
  EXPECT_NE(ui.status[0].find("printing"), std::string::npos);
  h.sequencer.pauseAtStretchEnd();
  h.deviceLinks.ink.takeTerminalKey('a');
  EXPECT_EQ(log().size(), before + 3);
}

TEST_F(HostTest, TheConsoleEchoesWhatItSendsAndTheAnswerUntilTheLineIsAcknowledged) {
  Host& h = start();
  MarlinLink& marlin = h.deviceLinks.marlin;
  auto receive = [&](const std::string& bytes) {
    marlin.receiveBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), int(bytes.size()));
  };
  auto type = [&](const std::string& text) {
    h.core.controls.at("typeGcode").caption = text;
    EXPECT_EQ(h.console.takeConsoleKey('\r'), 0);
  };
  // The first console line also sends the leading M-codes of the start
  // sequence, once; the machine acknowledges every line.
  type(" M114 ");
  const int flushed = marlin.linesSent() - marlin.acknowledgements() - 1;
  std::string answer;
  for (int i = 0; i < flushed; ++i) answer += "ok\n";
  receive(answer + "X:0.00 Y:0.00 Z:0.00\nok\n");
  // Later talk of the machine is not the console's.
  receive("echo:busy: processing\n");
  type("G28 X");
  receive("ok\n");
  receive("echo:later\n");
  std::vector<std::string> echoed;
  for (const auto& l : log())
    if (l.rfind("> ", 0) == 0 || l.rfind("< ", 0) == 0 || l.rfind(":::: ", 0) == 0) echoed.push_back(l);
  // Each line of the machine once: the console's answers as such, the
  // rest as the machine's own talk.
  std::vector<std::string> expected{"> M114"};
  for (int i = 0; i < flushed; ++i) expected.push_back("< ok");
  for (const char* l : {"< X:0.00 Y:0.00 Z:0.00", "< ok", ":::: echo:busy: processing", "> G28 X", "< ok",
                        ":::: echo:later"})
    expected.push_back(l);
  EXPECT_EQ(echoed, expected);
}

TEST_F(HostTest, AConsoleLineRefusedWhileAPrintRunsIsNeitherSentNorKept) {
  Host& h = start();
  runPrint(h);
  Control& box = h.core.controls.at("typeGcode");
  box.caption = "G28 X";
  const auto history = box.items;
  const int lines = h.deviceLinks.marlin.linesSent(), acks = h.deviceLinks.marlin.acknowledgements();
  EXPECT_EQ(h.console.takeConsoleKey('\r'), 0);
  h.core.controls.at("Edit1").caption = "G28 Y";
  EXPECT_EQ(h.console.takeRawLineKey('\r'), 0);
  EXPECT_EQ(box.items, history);
  EXPECT_EQ(h.deviceLinks.marlin.linesSent(), lines);
  EXPECT_EQ(h.deviceLinks.marlin.acknowledgements(), acks);
  EXPECT_EQ(log().back(), "G-code console: not while a print runs (pause or abort it first)");
  EXPECT_FALSE(logHas("> G28"));
}

// A print that has ended is no print, whatever the pause box shows: the
// guard holds nothing back, the other subsystems (the hand-off, the ink
// controls, the editor) see no print, and the close asks nothing and ends
// nothing. All of them read the sequencer's one answer.
TEST_F(HostTest, AfterThePrintEndedACheckedPauseBoxIsNoPrintForTheGuardAndTheClose) {
  Host& h = start();
  RecordingLinks links;
  h.links = &links;
  runPrint(h);
  h.sequencer.pauseAtStretchEnd();
  h.sequencer.abortPrint("operator");
  ASSERT_EQ(h.sequencer.phase(), PrintPhase::Ended);
  h.core.controls.at("pause").checked = true;
  EXPECT_EQ(h.sequencer.activity(), PrintActivity::None);
  EXPECT_FALSE(h.sequencer.isBusy());
  for (const char* name : {"BtHome", "btBatch", "povstl1", "cb_comm"})
    EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at(name))) << name;
  EXPECT_FALSE(h.wiring.printUnderWay());
  EXPECT_FALSE(h.wiring.isBusy());
  const std::size_t before = log().size();
  EXPECT_TRUE(h.askToClose());
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_FALSE(logHas("the print ends"));
  for (std::size_t i = before; i < log().size(); ++i) EXPECT_EQ(log()[i].find("aborted"), std::string::npos) << log()[i];
  h.links = nullptr;
}

}  // namespace
}  // namespace ph
