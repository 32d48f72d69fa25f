// Start-up order and the command line.
#include "host/app/tests/host_fixture.h"
#include "host/core/testing/file_text.h"
#include "platform/testing/test_data.h"
#include "platform/named_event.h"

#include <algorithm>
#include <fstream>


using namespace ph;

// The first settings file names another through "inifile", and every value checked comes from the
// second one, so printspeed ends at 2222 rather than 1111, and settingsFile records the second
// name.
TEST_F(HostTest, RedirectLineLoadsTheActiveSettingsFile) {
  write("prismhost.i3d", "inifile = \"second.i3d\"\r\nprintspeed = 1111\r\n");
  write("second.i3d", "printspeed = 2222\r\nMarlinBaudrate = 115200\r\n");
  Host& h = start();
  EXPECT_EQ(h.core.s.settingsFile, "second.i3d");
  EXPECT_EQ(h.core.s.printspeed, 2222);
  EXPECT_EQ(h.core.s.MarlinBaudrate, 115200);
}

TEST_F(HostTest, UnknownNamesAreReportedOnTheSecondReadOnly) {
  write("prismhost.i3d", "nosuch = 1\r\n");
  start();
  // Exact line counts rather than logHas, so a report or a load line written twice fails the test.
  int reports = 0, loads = 0;
  for (const auto& l : log()) {
    reports += l == "unknown parameter nosuch = 1";
    // rfind with position 0 is a starts-with test: the line must begin with "loading ini " and
    // name prismhost.i3d somewhere after it.
    loads += l.rfind("loading ini ", 0) == 0 && l.find("prismhost.i3d") != std::string::npos;
  }
  EXPECT_EQ(reports, 1);
  // One load, named once.
  EXPECT_EQ(loads, 1);
}

// A lone argument without a dash is judged by its extension: an .i3d file is loaded as settings,
// and an .stl name becomes modelDialogFile. Each case needs a fresh host, hence the reset between
// them.
TEST_F(HostTest, LoneArguments) {
  write("other.i3d", "printspeed = 3333\r\n");
  EXPECT_EQ(startAndInit({"other.i3d"}).core.s.printspeed, 3333);
  host.reset();
  EXPECT_EQ(startAndInit({"Cube.STL"}).modelDialogFile, "Cube.STL");
  host.reset();
  EXPECT_EQ(startAndInit({"cube.v2.stl"}).modelDialogFile, "");  // extension taken after the first "."
}

// commsoverride.i3d is read at start-up without being named. Its Marlin path is not found, so
// CommPortMarlin ends as the COM30 device name, while the unit device is taken as written. A
// FormPosition of three numbers gets 0 as its fourth.
TEST_F(HostTest, CommsOverride) {
  write("commsoverride.i3d",
        "CommPortMarlin = \"/dev/first-line-is-not-found\"\r\nCommInkDevice = \"/dev/ttyUSB1\"\r\n"
        "FormPosition = {10,20,300}\r\n");
  Host& h = start();
  EXPECT_EQ(h.core.s.CommPortMarlin, "\\\\.\\COM30");
  EXPECT_EQ(h.core.s.CommInkDevice, "/dev/ttyUSB1");
  EXPECT_EQ(h.core.s.FormPosition, (std::array<int, 4>{10, 20, 300, 0}));
  EXPECT_TRUE(logHas("comms from commsoverride.i3d"));
  EXPECT_TRUE(logHas("FormPosition from 10,20,300"));
}

// A host:port value for the Marlin port puts that link on TCP: the part before the colon becomes
// marlinTcpHost and the number after it marlinTcpPort.
TEST_F(HostTest, MarlinOverTcp) {
  write("prismhost.i3d", "CommPortMarlin = \"192.168.1.7:23\"\r\n");
  Host& h = start();
  EXPECT_TRUE(h.deviceLinks.marlin.overTcp());
  EXPECT_EQ(h.marlinTcpHost, "192.168.1.7");
  EXPECT_EQ(h.marlinTcpPort, 23);
}

// Steps that follow the load: dualbox renames the prepare button, dropItems split on "~" fill the
// G-code console list, and the lookup tables are built once primgrens is known.
TEST_F(HostTest, StartUpFollowUps) {
  write("prismhost.i3d", "dualbox = 1\r\ndropItems = \"G28~M105\"\r\nprimgrens = 0\r\nreversdir = true\r\n");
  Host& h = start();
  EXPECT_EQ(h.core.controls.at("btPrep").caption, "load pwdr");
  EXPECT_TRUE(h.deviceLinks.marlin.m18zAccepted());
  EXPECT_EQ(h.patterns.waterLineWidth(), 6);
  EXPECT_EQ(h.core.controls.at("typeGcode").items, (std::vector<std::string>{"G28", "M105"}));
  // reversedBits mirrors a byte, so the lowest bit (1) becomes the highest (0x80);
  // setBitCount[0xFF] counts all 8 bits.
  EXPECT_EQ(h.tables.reversedBits[1], 0x80);
  EXPECT_EQ(h.tables.setBitCount[0xFF], 8);
  EXPECT_EQ(h.tables.nozzleWordMap[1], 1 << 4);  // primgrens as loaded
  EXPECT_EQ(h.core.controls.at("vlabel").caption.size(), 6u);
  // Codes of template settings still at their defaults are queued; reversdir
  // adds its own.
  EXPECT_NE(h.deviceLinks.ink.queuedUnitCodes().find("81,2t"), std::string::npos);
  // The queue also holds the codes that reversdir = true adds.
  EXPECT_NE(h.deviceLinks.ink.queuedUnitCodes().find(" 43n49n"), std::string::npos);
}

// A settings file may hold a console history of any length; the console
// takes the first 9 entries, as many as a new one leaves it.
TEST_F(HostTest, TheConsoleTakesTheFirstNineEntriesOfALongHistory) {
  // 200000 entries joined by "~" ("G0~G1~G2...") make a value of more than a million characters;
  // the console must still hold exactly G0 to G8, in order.
  std::string list;
  for (int i = 0; i < 200000; ++i) list += (i ? "~G" : "G") + std::to_string(i);
  write("prismhost.i3d", "dropItems = \"" + list + "\"\r\n");
  Host& h = start();
  EXPECT_EQ(h.core.controls.at("typeGcode").items,
            (std::vector<std::string>{"G0", "G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8"}));
}

TEST_F(HostTest, UserFunctions) {
  // userfuncts is a "/"-separated list of name;command pairs. In "b", ">" marks G-codes, split on
  // ",", and "?%?" is filled with a typed amount.
  write("prismhost.i3d", "userfuncts = \"a;1p/b;>G0 X?%?,G1 Y1/c;3p/d;4p/e;5p/f;6p/g;7p/h;8p/i;9p/j;10p/k;11p/l;12p/m;13p/"
                         "n;14p\"\r\n");
  Host& h = start();
  // 7 fixed and 14 listed functions would make 21, so the list is cut: index 19 holds "13p" of
  // entry "m", and "n" is dropped.
  EXPECT_EQ(h.userFunctionCount(), 20);  // 7 fixed, then the list until 20
  EXPECT_EQ(h.userFunctionCommands()[0], "17n");
  EXPECT_EQ(h.userFunctionCommands()[2], "9999p");
  EXPECT_EQ(h.userFunctionCommands()[6], " 21o1r21r16o12t33t1o");
  EXPECT_EQ(h.userFunctionCommands()[19], "13p");

  RecordingLinks links;
  h.links = &links;
  // The amount is answered ahead, so no prompt waits; 25 takes the place of "?%?", giving "G0
  // X25".
  h.core.presetNextAnswer(25);
  // Function numbers start at 100 for index 0, so 108 is index 8, the listed entry "b".
  h.runUserFunction(108);  // "b": G-codes with a typed amount
  // Pending M-codes are flushed before the first G-code is sent.
  EXPECT_EQ(links.gcodes, (std::vector<std::string>{"(flush)", "G0 X25", "G1 Y1"}));
  h.runUserFunction(100);
  EXPECT_EQ(links.ink, (std::vector<std::string>{"17n"}));
}

// Without the expert marker file btnames stays hidden while the other items show; an empty
// 3dpowderprintingexpert.txt in the work folder shows it on the next start.
TEST_F(HostTest, ExpertModeShowsItemsWithoutHints) {
  Host& h = start();
  EXPECT_FALSE(h.core.controls.at("btnames").visible);
  EXPECT_TRUE(h.core.controls.at("inifile1").visible);
  EXPECT_TRUE(h.core.controls.at("util1").visible);
  host.reset();
  write("3dpowderprintingexpert.txt", "");
  EXPECT_TRUE(start().core.controls.at("btnames").visible);
}

TEST_F(HostTest, TheUsageTextIsTheWholeOfIt) {
  // The golden file holds twelve lines; the log from the first golden line to its end must equal
  // them, so no extra line may follow the usage text.
  std::ifstream golden(plat::test::testDataDir() + "/host/usage.txt");
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 12u);
  startAndInit({"-?"});
  const auto at = std::find(log().begin(), log().end(), expected[0]);
  ASSERT_NE(at, log().end());
  EXPECT_EQ(std::vector<std::string>(at, log().end()), expected);
}

TEST_F(HostTest, UsageAndOptions) {
  // -C's value "-250x" still yields -250, the trailing "x" being dropped. -U sets skinClear, -G
  // the goodbye code, and no run-mode option leaves runMode a space.
  Host& h = startAndInit({"-?", "-P", "-F", "model.stl", "-C", "-250x", "-U", "300", "-G", "G28"});
  EXPECT_TRUE(logHas("command line usage:"));
  EXPECT_FALSE(h.core.primeAtStart);
  EXPECT_EQ(h.core.commandInputFile, "model.stl");  // -P took "-F" as its value; -F then ran
  EXPECT_EQ(h.core.conveyerTime, -250);
  EXPECT_EQ(h.core.skinClear, 300);
  EXPECT_EQ(h.core.s.goodbyecode, "G28");
  EXPECT_EQ(h.core.runMode, ' ');
}

TEST_F(HostTest, SettingsOnTheCommandLine) {
  write("job.i3d", "printspeed = 4444\r\ninifile = \"elsewhere.i3d\"\r\n");
  // -I takes either inline settings after "?" or a file name, applied in order, so the later
  // job.i3d load puts pauseEachLayer back to false.
  Host& h = startAndInit({"-I", "?pauseEachLayer=true startgcodes='G28 X0'", "-I", "job.i3d"});
  EXPECT_TRUE(h.core.s.pauseEachLayer == false);  // reset by the later file load
  EXPECT_EQ(h.core.s.printspeed, 4444);
  EXPECT_EQ(h.core.s.settingsFile, "job.i3d");    // the redirect inside does not survive
  host.reset();
  // Alone, the inline settings stay, and the single-quoted value keeps its space.
  Host& h2 = startAndInit({"-I", "?pauseEachLayer=true startgcodes='G28 X0'"});
  EXPECT_TRUE(h2.core.s.pauseEachLayer);
  EXPECT_EQ(h2.core.s.startgcodes, "G28 X0");
}

TEST_F(HostTest, RunModes) {
  // The log line is counted exactly, so a second Init tick in the extra 5 seconds would show as a
  // second report.
  startAndInit({"-F", "m.stl", "-V"});  // the open-model road runs (and finds no file)
  clock.advance(5000);                   // the Init timer runs once
  int told = 0;
  for (const auto& l : log()) told += l == "no such file m.stl";
  EXPECT_EQ(told, 1);

  int batches = 0;
  // Built by hand so runBatch can be replaced before startUp; the counter shows that -B hands the
  // model to the batch run exactly once after the Init tick.
  host = std::make_unique<Host>(ui, clock, std::vector<std::string>{"-B", "-F", "m.stl"});
  host->runBatch = [&] { ++batches; };
  host->startUp();
  clock.advance(1000);
  EXPECT_EQ(batches, 1);
  EXPECT_TRUE(host->core.batchPrintsModel());
}

// Each unattended mode (-V, -T, -B) with a missing model logs why, asks the window to close and
// sets exit status 1.
TEST_F(HostTest, AnUnattendedRunThatCannotGoOnEndsWithAFailure) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"-F", "missing.stl", "-V"}, "unattended run failed: no job for missing.stl"},
      {{"-F", "missing.obj", "-T"}, "unattended run failed: no job for missing.obj"},
      {{"-B", "-F", "missing.stl"}, "unattended run failed: no job for missing.stl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    host.reset();
    // Cleared on each round, so a close request left by the previous case cannot pass this one.
    ui.closeRequested = false;
    Host& h = startAndInit(c.args);
    EXPECT_TRUE(logHas(c.reason));
    EXPECT_TRUE(ui.closeRequested);
    EXPECT_EQ(h.core.run.exitStatus(), 1);
  }
}

TEST_F(HostTest, AnUnattendedRunEndsWellOnlyWhenItIsDone) {
  write("model.stl", "solid");
  Host& h = startAndInit({"-F", "model.stl", "-T"});  // only OBJ to STL: nothing to do for an STL
  EXPECT_FALSE(h.core.run.failed());
  EXPECT_TRUE(ui.closeRequested);
  EXPECT_EQ(h.core.run.exitStatus(), 0);
  host.reset();
  // An interactive program has nothing to end with a failure.
  EXPECT_EQ(startAndInit({"-F", "model.stl"}).core.run.exitStatus(), 0);
  host.reset();
  // A run that is closed before it is done did not work.
  host = std::make_unique<Host>(ui, clock, std::vector<std::string>{"-F", "model.stl", "-B"});
  // A no-op batch leaves the run active; closing then reports exit status 1.
  host->runBatch = [] {};
  host->startUp();
  clock.advance(1000);
  EXPECT_TRUE(host->core.run.active());
  EXPECT_EQ(host->core.run.exitStatus(), 1);
}

TEST_F(HostTest, WindowGeometry) {
  // FormPosition is left, top, width, height. A left of -5000 is limited: it lands at -1920 on the
  // screens FakeUi starts with, and at -3000 once the screens reach out to -3840.
  write("prismhost.i3d", "FormPosition = {-5000,10,400,300}\r\n");
  startAndInit();
  EXPECT_EQ(ui.geometry.left, -1920);  // -3000 at most, and on a screen
  EXPECT_EQ(ui.geometry.width, 400);
  host.reset();
  ui.geometry = {1, 2, 3, 4};
  write("prismhost.i3d", "FormPosition = {5,10,400,100}\r\n");
  startAndInit();
  EXPECT_EQ(ui.geometry.left, 1);  // a height of 100 is not applied
  host.reset();
  ui.screens = {-3840, 0, 7680, 2160};
  write("prismhost.i3d", "FormPosition = {-5000,10,400,300}\r\n");
  startAndInit();
  EXPECT_EQ(ui.geometry.left, -3000);
}

// Too large or off-screen positions are fitted to the screens: 10000 by 10000 shrinks to their
// span, 3840 by 1080 from -1920. A left of 9000 moves to 1120 so the 800-wide window ends at 1920,
// and a top of 900 moves to 480 so a height of 600 ends at 1080.
TEST_F(HostTest, AHugeWindowGeometryIsFittedToTheScreens) {
  struct Case {
    const char* position;
    WindowGeometry fitted;
  } cases[] = {
      {"{0,0,10000,10000}", {-1920, 0, 3840, 1080}},
      {"{9000,900,800,600}", {1120, 480, 800, 600}},
      {"{100,100,800,600}", {100, 100, 800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    host.reset();
    write("prismhost.i3d", std::string("FormPosition = ") + c.position + "\r\n");
    startAndInit();
    EXPECT_EQ(ui.geometry.left, c.fitted.left);
    EXPECT_EQ(ui.geometry.top, c.fitted.top);
    EXPECT_EQ(ui.geometry.width, c.fitted.width);
    EXPECT_EQ(ui.geometry.height, c.fitted.height);
  }
}

TEST_F(HostTest, InstanceNumbersAndTheSliceEventName) {
  plat::ManualClock clock2;
  FakeUi ui2;
  Host& first = start();
  // A folder of its own: the first holds this one.
  std::filesystem::create_directory("second");
  // The second host starts in a subfolder because the first holds the scratch folder; the test
  // steps back up for the checks that follow.
  std::filesystem::current_path("second");
  Host second(ui2, clock2, {});
  EXPECT_TRUE(second.startUp());
  std::filesystem::current_path("..");
  EXPECT_EQ(first.core.instanceNumber, 1);
  EXPECT_EQ(second.core.instanceNumber, 2);
  EXPECT_EQ(first.syncsliceEventName, ".p3d file ready");
  // The second instance's slice event name gets "(2)", so the two programs signal different
  // events.
  EXPECT_EQ(second.syncsliceEventName, ".p3d file ready(2)");
}

// A second program in the folder the first holds is refused at once,
// before it opens the first's log file or reads its settings.
TEST_F(HostTest, ASecondProgramInTheSameFolderIsRefusedBeforeItWritesAnything) {
  Host& first = start();
  first.core.memoPrintf("the first's line");
  // The log's text is taken before the second program starts; it must be unchanged after the
  // second tries to start and writes a line.
  const std::string before = test::readAll("prismhost.log");
  plat::ManualClock clock2;
  FakeUi ui2;
  Host second(ui2, clock2, {"-F", "model.stl", "-V"});
  EXPECT_FALSE(second.startUp());
  // rfind at position 0 checks that the refusal begins with the work folder's full path.
  EXPECT_EQ(second.refusal().rfind("the work folder " + std::filesystem::current_path().string(), 0), 0u)
      << second.refusal();
  EXPECT_NE(second.refusal().find(" is in use by another prismhost"), std::string::npos);
  second.core.memoPrintf("a line of the second");
  EXPECT_EQ(test::readAll("prismhost.log"), before);
  EXPECT_TRUE(ui2.messages.empty());
}

TEST_F(HostTest, TheCameraAndMeshToolsCouplesAreOpenAndTheCameraIsSignalled) {
  Host& h = start();
  EXPECT_TRUE(h.meshkitready.Active);
  EXPECT_EQ(h.meshkitready.RecvEventName, "meshkitreadyCS");
  EXPECT_EQ(h.meshkitready.SendEventName, "meshkitreadySC");
  EXPECT_TRUE(h.CamSync.Active);
  EXPECT_EQ(h.CamSync.RecvEventName, "CamSyncCS");
  EXPECT_EQ(h.CamSync.MemHandleName, "CamSyncMH");
  // The camera program waits on the couple's send event; the print's
  // countdown sets it.
  auto camera = plat::NamedEvent::open("CamSyncSC");
  ASSERT_TRUE(camera);
  // Reset first, so that only the signal sent after this can satisfy the wait of up to 1000 ms.
  camera->reset();
  h.wiring.signalCamera();
  EXPECT_EQ(camera->wait(1000), plat::NamedEvent::Wait::Signalled);
  EXPECT_FALSE(logHas("camera sync: not built yet"));
}
