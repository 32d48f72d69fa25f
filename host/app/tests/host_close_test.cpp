// The close sequence and the unattended goodbye.
#include "host/core/testing/file_text.h"
#include "host/core/testing/stderr_capture.h"
#include "host/app/tests/host_fixture.h"
#include "host/jobdata/slicer_command.h"
#include "platform/fingerprint.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>

using namespace ph;
using test::readAll;


TEST_F(HostTest, CloseAppendsTheLog) {
  Host& h = start();
  h.core.memoPrintf("first line");
  EXPECT_TRUE(h.askToClose());
  const std::string text = readAll("prismhost.log");
  EXPECT_EQ(text.rfind("log file:\r\nfirst line\r\n", 0), 0u);
  EXPECT_NE(text.find(" close "), std::string::npos);
  EXPECT_TRUE(h.core.closingDown);
  // A second close request after the sequence ran appends nothing more.
  EXPECT_TRUE(h.askToClose());
  EXPECT_EQ(readAll("prismhost.log"), text);
  // A second run appends.
  host.reset();
  start().core.memoPrintf("again");
  host->askToClose();
  EXPECT_EQ(readAll("prismhost.log").rfind(text, 0), 0u);
  EXPECT_NE(readAll("prismhost.log").find("again"), std::string::npos);
}

TEST_F(HostTest, NobodyToAnswerTheSaveQuestionClosesWithoutSaving) {
  write("prismhost.i3d", "queryIniSave = true\r\n");
  struct Case {
    const char* what;
    bool display;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"no display", false, {}}, {"unattended run", true, {"-F", "gone.stl", "-V"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.reset();
    ui.display = c.display;
    ui.questions.clear();
    Host& h = start(c.args);
    h.core.runMode = c.args.empty() ? ' ' : 'V';
    h.core.commandInputFile = c.args.empty() ? "" : "gone.stl";
    h.core.markSettingsModified();
    h.core.s.printspeed = 1234;
    EXPECT_TRUE(h.askToClose());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(logHas("the changed settings were not saved: closing without asking"));
    EXPECT_EQ(readAll("prismhost.i3d").find("printspeed"), std::string::npos);
    EXPECT_NE(readAll("prismhost.log").find("closing without asking"), std::string::npos);
  }
}

TEST_F(HostTest, YesWithASaveThatFailsKeepsTheProgramOpen) {
  write("prismhost.i3d", "queryIniSave = true\r\n");
  Host& h = start();
  std::filesystem::create_directory("locked.i3d");  // cannot be replaced by a file
  h.core.s.settingsFile = "locked.i3d";
  h.core.markSettingsModified();
  ui.answers = {OperatorUi::Answer::Yes};
  EXPECT_FALSE(h.askToClose());
  EXPECT_FALSE(h.core.closingDown);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back(), "the settings were not saved: the program stays open");
  EXPECT_EQ(readAll("prismhost.log").find(" close "), std::string::npos);
  // The operator lets them go.
  ui.answers = {OperatorUi::Answer::No};
  EXPECT_TRUE(h.askToClose());
  EXPECT_TRUE(h.core.closingDown);
}

TEST_F(HostTest, ATerminationRequestClosesWithoutAskingAndEndsAnUnfinishedRun) {
  write("prismhost.i3d", "queryIniSave = true\r\n");
  Host& h = start();
  h.core.markSettingsModified();
  h.terminate(15);
  EXPECT_TRUE(ui.closeRequested);
  EXPECT_TRUE(h.askToClose());  // what the window's close runs
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_NE(readAll("prismhost.log").find("termination request (signal 15): closing without asking"),
            std::string::npos);
  EXPECT_EQ(h.exitStatus(), 0);  // an operator's program had nothing left to do

  host.reset();
  ui.closeRequested = false;
  write("slow.stl", "solid");
  Host& run = start({"-F", "slow.stl", "-V"});
  run.core.runMode = 'V';
  run.core.commandInputFile = "slow.stl";
  run.terminate(2);
  EXPECT_TRUE(ui.closeRequested);
  EXPECT_TRUE(logHas("unattended run failed: ended by a termination request before it was done"));
  EXPECT_EQ(run.exitStatus(), 1);
}

TEST_F(HostTest, ATerminationRequestDuringALongStepIsNoticed) {
  // An unattended run whose job is converted: the request arrives through
  // the events the conversion lets run.
  write("cube.stl", std::string(84, '\0'));
  Host& h = start({"-F", "cube.stl", "-V"});
  h.core.s.slicer_exe = "/nonexistent/layertint";
  const std::string text = "-L250-W64-S64-C50-D1000-E25368";
  write("cube.p3d", "raster\x0c" + sliceSignature(84, plat::fileDateCode("cube.stl"), plat::crc16Modbus(text),
                                                       *plat::fileContentCrc("cube.stl")) +
                        "\r\n");
  bool converted = false;
  h.convertSlicedJob = [&] {
    ui.processEvents();
    converted = true;  // the step itself goes on to its end
    return ConversionOutcome::success();
  };
  ui.onEvents = [&] {
    ui.onEvents = nullptr;
    h.terminate(15);
    EXPECT_TRUE(h.askToClose());  // the window's close runs at once
  };
  clock.advance(1000 + 1500);
  EXPECT_TRUE(converted);
  EXPECT_NE(readAll("prismhost.log").find("termination request (signal 15)"), std::string::npos);
  EXPECT_EQ(h.exitStatus(), 1);  // the conversion that ended after it does not make the run a success
}

// A unit whose connection was lost in the middle of a pass is asked for
// again, once a second, within the exit's allowance; its next connection
// closes the pass. One that does not come back is said to be left in it.
// (The events the drain lets run move the clock on.)
TEST_F(HostTest, AtTheExitAUnitLeftInAPassIsReachedAgainOrSaidToBeLeftThere) {
  for (int reachedOnTry : {2, 0}) {
    SCOPED_TRACE(reachedOnTry);
    host.reset();
    Host& h = start();
    RecordingLinks links;
    links.leftInPass = true;
    links.reachedOnTry = reachedOnTry;
    h.links = &links;
    ui.onEvents = [&] { clock.advance(10); };
    const std::int64_t t0 = clock.tickMs();
    EXPECT_TRUE(h.askToClose());
    const std::int64_t took = clock.tickMs() - t0;
    ui.onEvents = nullptr;
    const bool left = logHas("the jetting unit could not be reached again within 5 s: it was left in a pass");
    if (reachedOnTry) {
      EXPECT_EQ(links.reconnects, 2);
      EXPECT_FALSE(left);
      EXPECT_LT(took, 3000);
    } else {
      EXPECT_EQ(links.reconnects, 5);
      EXPECT_TRUE(left);
      EXPECT_GE(took, Host::kExitDrainMs);
      EXPECT_LE(took, Host::kExitDrainMs + 50);
    }
    h.links = nullptr;
  }
}

// A termination request drains once: the close sequence that follows it
// does not drain again, says "left in a pass" no second time, and the
// whole close stays within the allowance the program's end gives it.
TEST_F(HostTest, ATerminationRequestDrainsOnceAndTheWholeCloseStaysWithinItsAllowance) {
  for (bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended run" : "operator's program");
    host.reset();
    ui.closeRequested = false;
    write("slow.stl", "solid");
    Host& h = unattended ? start({"-F", "slow.stl", "-V"}) : start();
    if (unattended) {
      h.core.runMode = 'V';
      h.core.commandInputFile = "slow.stl";
    }
    RecordingLinks links;
    links.leftInPass = true;  // never reached again
    h.links = &links;
    ui.onEvents = [&] { clock.advance(10); };
    const std::int64_t t0 = clock.tickMs();
    h.terminate(15);
    EXPECT_TRUE(ui.closeRequested);
    EXPECT_TRUE(h.askToClose());  // what the window's close runs
    const std::int64_t took = clock.tickMs() - t0;
    ui.onEvents = nullptr;
    EXPECT_LE(took, Host::kCloseAllowanceMs);
    int said = 0;
    for (const auto& l : log()) said += l.find("it was left in a pass") != std::string::npos;
    EXPECT_EQ(said, 1);
    h.links = nullptr;
  }
}

TEST_F(HostTest, AFaultStillAppendsTheLog) {
  Host& h = start();
  h.core.memoPrintf("working");
  h.closeAfterFault("vector::_M_range_check");
  const std::string text = readAll("prismhost.log");
  EXPECT_NE(text.find("working\r\n"), std::string::npos);
  EXPECT_NE(text.find("unexpected error: vector::_M_range_check"), std::string::npos);
  EXPECT_NE(text.find(" close "), std::string::npos);
  EXPECT_EQ(h.exitStatus(), 1);
  // The window's close that follows appends nothing more.
  EXPECT_TRUE(h.askToClose());
  EXPECT_EQ(readAll("prismhost.log"), text);
}

// The log is on disk as it grows: what was logged is there before the
// close, and a forced end adds what is still open and its own last line.
TEST_F(HostTest, TheLogIsOnDiskAsItGrowsAndAForcedEndLeavesItsLine) {
  Host& h = start();
  h.core.memoPrintf("first line");
  h.core.memoPrintf("second line");
  EXPECT_EQ(readAll("prismhost.log").rfind("log file:\r\n", 0), 0u);
  EXPECT_NE(readAll("prismhost.log").find("first line\r\n"), std::string::npos);
  h.noteForcedEnd("second termination request (signal 2): ended at once, the close sequence did not finish");
  h.core.memoPrintf("after the end");
  const std::string text = readAll("prismhost.log");
  const std::string last = "second termination request (signal 2): ended at once, the close sequence did not finish \r\n";
  EXPECT_NE(text.find("first line\r\nsecond line\r\n "), std::string::npos) << text;
  ASSERT_GT(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  EXPECT_EQ(text.find("after the end"), std::string::npos);
}

// A log that cannot be written costs the run its record, not its result:
// the log goes on on standard error, saying so once, and the run that did
// its work ends with status 0.
TEST_F(HostTest, ALogThatCannotBeWrittenGoesToStandardErrorAndKeepsTheStatus) {
  write("prismhost.log", "log file:\r\n");
  write("m.stl", "solid");
  test::StandardErrorCapture err;
  Host& h = start({"-F", "m.stl", "-T"});
  h.core.runMode = 'T';
  h.core.commandInputFile = "m.stl";
  h.core.memoPrintf("the work");
  h.core.run.succeed();  // the run did its work; only the log fails
  {
    // The disk is full: no byte more goes into a file.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = std::filesystem::file_size("prismhost.log");
    auto* handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &full);
    EXPECT_TRUE(h.askToClose());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
  }
  const std::string told = err.text();
  const std::string note = h.core.progDir + "prismhost.log: the log could not be written (file too large): it goes on on standard error";
  EXPECT_NE(told.find(note), std::string::npos) << told;
  EXPECT_EQ(told.find(note), told.rfind(note));
  EXPECT_NE(told.find(" close "), std::string::npos) << told;
  EXPECT_EQ(h.exitStatus(), 0);
}

// A FIFO, a device or a folder under the log's name is refused at once
// (never waited on) and the log goes to standard error, saying why; the
// run's status is its work's.
TEST_F(HostTest, ALogThatIsNoRegularFileGoesToStandardError) {
  mkfifo("fifo", 0600);
  for (const char* target : {"fifo", "/dev/zero", "folder"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove("prismhost.log");
    if (std::string(target) == "folder") std::filesystem::create_directories("prismhost.log");
    else std::filesystem::create_symlink(target, "prismhost.log");
    write("m.stl", "solid");
    host.reset();
    test::StandardErrorCapture err;
    Host& h = start({"-F", "m.stl", "-T"});
    h.core.runMode = 'T';
    h.core.commandInputFile = "m.stl";
    h.core.run.succeed();
    EXPECT_TRUE(h.askToClose());
    const std::string told = err.text();
    const std::string note = "prismhost.log: the log could not be written (it is not a regular file): it goes to standard error";
    EXPECT_NE(told.find(note), std::string::npos) << told;
    EXPECT_EQ(told.find(note), told.rfind(note)) << told;
    EXPECT_NE(told.find(" close "), std::string::npos) << told;
    EXPECT_EQ(h.exitStatus(), 0);
    std::filesystem::remove_all("prismhost.log");
  }
  std::filesystem::remove("fifo");
}

TEST_F(HostTest, SaveQuestionOnClose) {
  write("prismhost.i3d", "queryIniSave = true\r\n");
  Host& h = start();
  h.core.markSettingsModified();
  ui.answers = {OperatorUi::Answer::Cancel};
  EXPECT_FALSE(h.askToClose());
  EXPECT_FALSE(h.core.closingDown);
  EXPECT_TRUE(log().back().find("close") == std::string::npos);

  h.core.s.printspeed = 1234;
  ui.answers = {OperatorUi::Answer::Yes};
  EXPECT_TRUE(h.askToClose());
  EXPECT_NE(readAll("prismhost.i3d").find("printspeed = 1234"), std::string::npos);
  EXPECT_FALSE(h.core.settingsModified());
}

TEST_F(HostTest, SettingsChangedByHandAreAskedAboutAtCloseEvenWithoutQueryIniSave) {
  Host& h = start();
  ASSERT_FALSE(h.core.s.queryIniSave);
  // The single-setting box, the way the operator changes one setting.
  h.core.controls.at("parmcombo").caption = "printspeed";
  ui.inputs.push_back("printspeed = 1234");
  h.configEditor.editComboSetting();
  ASSERT_EQ(h.core.s.printspeed, 1234);
  ui.answers = {OperatorUi::Answer::Yes};
  EXPECT_TRUE(h.askToClose());
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0], "Save Ini File");
  EXPECT_NE(readAll("prismhost.i3d").find("printspeed = 1234"), std::string::npos);
}

TEST_F(HostTest, ClosingDuringAPrintAsksFirst) {
  Host& h = start();
  RecordingLinks links;
  h.links = &links;
  runPrint(h);
  h.sequencer.pauseAtStretchEnd();  // a paused print is under way
  ui.answers = {OperatorUi::Answer::No};
  EXPECT_FALSE(h.askToClose());
  EXPECT_FALSE(h.core.closingDown);
  EXPECT_EQ(ui.questions, (std::vector<std::string>{"a print is running: close the program anyway?"}));
  ui.answers = {OperatorUi::Answer::Yes};
  EXPECT_TRUE(h.askToClose());
  h.links = nullptr;
}

TEST_F(HostTest, GoodbyeSendsTheSequenceAndClosesWhenAcknowledged) {
  Host& h = startAndInit({"-C", "1500"});
  RecordingLinks links;
  links.sequence = "G1 X5";
  h.links = &links;
  h.core.s.goodbyecode = "G0 X1/G4 P6000/G28";
  h.goodbye();
  EXPECT_TRUE(links.opened);
  EXPECT_EQ(links.gcodes, (std::vector<std::string>{"G1 X5", "G0 X1", "G4 P1500", "G28"}));
  clock.advance(1000);
  EXPECT_TRUE(links.closed);
  EXPECT_FALSE(ui.closeRequested);
  clock.advance(1000);
  EXPECT_TRUE(ui.closeRequested);
  EXPECT_FALSE(h.core.timers.at("LeaveProgram").enabled());
}

TEST_F(HostTest, GoodbyeWithAnUnacknowledgedLineLeavesTheProgramOpen) {
  Host& h = startAndInit();
  RecordingLinks links;
  links.acknowledged = false;
  h.links = &links;
  h.goodbye();
  clock.advance(19 * 1000);
  EXPECT_TRUE(h.core.timers.at("LeaveProgram").enabled());
  clock.advance(1000);
  EXPECT_FALSE(h.core.timers.at("LeaveProgram").enabled());
  EXPECT_FALSE(ui.closeRequested);
  EXPECT_FALSE(links.closed);
  EXPECT_TRUE(logHas("goodbye: the machine did not acknowledge every line and said nothing for 20 s; the program "
                     "stays open"));
  // Halfway the oldest line without an "ok" went again, once.
  EXPECT_EQ(std::count(links.gcodes.begin(), links.gcodes.end(), "(again)"), 1);
}

// The print's rule: a machine that homes for long and says so every 2 s
// ("busy: processing") is waited for; its "ok"s end the goodbye well.
TEST_F(HostTest, TheGoodbyeWaitsForAMachineThatSendsKeepAlives) {
  RecordingLinks links;
  links.acknowledged = false;
  Host& h = startUnattendedGoodbye(links);
  for (int t = 0; t < 45000; t += 2000) {
    clock.advance(2000);
    ++links.marks[1];  // a keep-alive
  }
  EXPECT_TRUE(h.core.timers.at("LeaveProgram").enabled());
  EXPECT_FALSE(h.core.run.failed());
  EXPECT_EQ(std::count(links.gcodes.begin(), links.gcodes.end(), "(again)"), 0);
  // The homing ends; then the machine stops talking with one line left:
  // after a whole period without a word the oldest line goes again.
  ++links.marks[0];
  clock.advance(15000);
  EXPECT_EQ(std::count(links.gcodes.begin(), links.gcodes.end(), "(again)"), 1);
  links.acknowledged = true;  // that answer settles it
  clock.advance(2000);
  EXPECT_TRUE(links.closed);
  EXPECT_TRUE(ui.closeRequested);
  EXPECT_EQ(h.exitStatus(), 0);
  h.links = nullptr;
}

TEST_F(HostTest, TheGoodbyeOfAnUnattendedRunEndsIt) {
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged);
    RecordingLinks links;
    links.acknowledged = acknowledged;
    Host& h = startUnattendedGoodbye(links);
    clock.advance(21 * 1000);
    EXPECT_TRUE(ui.closeRequested);
    EXPECT_EQ(h.exitStatus(), acknowledged ? 0 : 1);
    h.links = nullptr;
  }
}

TEST_F(HostTest, KeepWindowPosition) {
  Host& h = start();
  ui.geometry = {11, 22, 333, 444};
  h.core.controls.at("KeepForm1").click();
  EXPECT_EQ(h.core.s.FormPosition, (std::array<int, 4>{11, 22, 333, 444}));
  EXPECT_TRUE(h.core.settingsModified());
}
