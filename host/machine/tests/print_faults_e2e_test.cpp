// Whole unattended prints (prismhost -F cube.stl -B) against a simulated
// Marlin that plays what real serial lines and firmware do: long dwells and
// keep-alives, input thrown away after a damaged line, lost lines and "ok"s,
// a restart in the middle of the print. The exit status must be 0 exactly
// when every line the job holds ran once and in order: the lines the
// machine executed are compared, code for code, with those of the same job
// on a machine without faults.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/testing/cube_stl.h"
#include "host/core/testing/file_text.h"
#include "host/machine/tests/simulator.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  double seconds = 0;              // the print's wall time
  std::string log;                 // prismhost.log
  std::vector<std::string> execs;  // the machine's "exec N<n> <code>" lines
  std::vector<std::string> marlin;  // its whole log
  std::vector<std::string> unit;    // the unit's log
};

// One print of a 1 mm coloured cube (one layer) on both simulators.
Outcome printCube(const fs::path& dir, const std::vector<std::string>& marlinArgs, const std::string& settings,
                  const std::vector<std::string>& unitArgs = {}) {
  Outcome out;
  fs::remove_all(dir);
  fs::create_directories(dir);
  ph::test::writeColouredCube((dir / "cube.stl").string(), 100, 1, 0x8000 | 31 * 1024, 0x8000 | 31);
  ph::Simulator marlin, unit;
  std::vector<std::string> args = marlinArgs;
  args.insert(args.end(), {"--port", "0"});
  if (!marlin.start(MARLIN_SIM, args, (dir / "marlin.log").string(), 200)) return out;
  std::vector<std::string> uargs = unitArgs;
  uargs.insert(uargs.end(), {"--port", "0"});
  if (!unit.start(INKJET_SIM, uargs, (dir / "unit.log").string(), 200)) return out;
  const auto began = std::chrono::steady_clock::now();
  out.status =
      ph::runBatchPrint(PRISMHOST_BIN, dir, marlin, unit, "layerMicrons = 1000\npreplayers = 0\n" + settings, "f", 240000);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  marlin.finish();
  unit.finish();
  out.log = ph::test::readAll((dir / "prismhost.log").string());
  out.marlin = ph::test::readLines((dir / "marlin.log").string());
  out.unit = ph::test::readLines((dir / "unit.log").string());
  for (const std::string& l : out.marlin)
    if (l.rfind("exec N", 0) == 0) out.execs.push_back(l);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\n";
  return t;
}

// The codes of executed lines, in order. A layer that took more than 30 s
// re-declares the platform height ("G92 Z1.25"), which a slower run does
// and a quick one does not: those are left out.
std::string codes(const std::vector<std::string>& execs) {
  std::string t;
  for (const std::string& l : execs) {
    const std::string code = l.substr(l.find(' ', 5) + 1);
    const auto dot = code.find('.');
    if (code.rfind("G92 Z", 0) == 0 && dot != std::string::npos && dot + 3 == code.size()) continue;
    t += code + "\n";
  }
  return t;
}

// The unit's stretches as it decoded them: columns and digest of each, in
// order, and whether one was left incomplete.
std::string stretchData(const std::vector<std::string>& unitLog) {
  std::string t;
  for (const std::string& l : unitLog) {
    if (l.rfind("stretch ", 0) != 0) continue;
    const auto from = l.find(" cols=");
    t += l.substr(from, l.find(" partial=") - from) + l.substr(l.find(" digest=")) + "\n";
  }
  return t;
}

struct FaultCase {
  const char* name;
  std::vector<std::string> marlinArgs;
  std::string settings;
  bool wholePrint;          // the print must end well (status 0)
  bool compareWithClean;    // the executed lines are those of a clean run
  const char* mustLog;      // a text the host's log must hold ("" for none)
  std::vector<std::string> unitArgs = {};
  // The print takes at most this many seconds longer than a clean one (0:
  // no limit).
  int extraSeconds = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct PrintFaults : ::testing::TestWithParam<FaultCase> {
  fs::path base = fs::temp_directory_path() / ("phfault-" + std::to_string(getpid()));
  ~PrintFaults() override {
    if (!getenv("KEEPDIR")) fs::remove_all(base);
  }
};

TEST_P(PrintFaults, StatusZeroExactlyWhenEveryLineRanOnceInOrder) {
  const FaultCase& c = GetParam();
  const Outcome run = printCube(base / "fault", c.marlinArgs, c.settings, c.unitArgs);
  ASSERT_FALSE(run.log.empty()) << "no log: the simulators or prismhost did not start";
  if (c.mustLog[0]) {
    EXPECT_NE(run.log.find(c.mustLog), std::string::npos) << run.log;
  }
  if (!c.wholePrint) {
    // Lines were lost on the machine's side: the run must not claim success.
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_EQ(run.log.find("fin (cube"), std::string::npos) << run.log;
  } else {
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("fin (cube in "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("paused"), std::string::npos) << run.log;
  }
  // Every numbered line executed once, in order, without a gap.
  for (std::size_t i = 0; i < run.execs.size(); ++i)
    ASSERT_EQ(run.execs[i].rfind("exec N" + std::to_string(i + 1) + " ", 0), 0u) << joined(run.execs);
  if (!c.compareWithClean) return;
  const Outcome clean = printCube(base / "clean", {"--instant-dwell"}, c.settings);
  ASSERT_EQ(clean.status, 0) << clean.log;
  if (c.extraSeconds > 0) {
    EXPECT_LT(run.seconds, clean.seconds + c.extraSeconds) << run.log;
  }
  if (c.wholePrint) {
    EXPECT_EQ(codes(run.execs), codes(clean.execs));
    // Every stretch reached the unit whole, the same as in the clean run.
    EXPECT_EQ(stretchData(run.unit), stretchData(clean.unit));
  } else {
    // What ran before the machine restarted is what the job holds up to there.
    std::vector<std::string> before;
    for (const std::string& l : run.marlin) {
      if (l == "restart") break;
      if (l.rfind("exec N", 0) == 0) before.push_back(l);
    }
    ASSERT_LE(before.size(), clean.execs.size());
    const std::string ran = codes(before), job = codes(clean.execs);
    EXPECT_EQ(job.substr(0, ran.size()), ran);
  }
}

const FaultCase kCases[] = {
    // The plate stays down for 30 s on each layer; the machine is silent.
    {"PlateDwell", {}, "plateTime = 30000\n", true, false, ""},
    // One line of the print keeps the machine busy for 25 s, with keep-alives.
    {"BusyKeepAlives", {"--instant-dwell", "--busy-line", "14:25000"}, "", true, false, ""},
    // Input thrown away after every damaged line.
    {"FlushCorruptEvery2", {"--instant-dwell", "--flush-on-error", "--corrupt-every", "2"}, "", true, true, ""},
    {"FlushCorruptEvery5", {"--instant-dwell", "--flush-on-error", "--corrupt-every", "5"}, "", true, true, ""},
    {"FlushCorruptEvery17Drops",
     {"--instant-dwell", "--flush-on-error", "--corrupt-every", "17", "--drop", "30", "--drop-ok", "25"},
     "",
     true,
     true,
     ""},
    // A restart in the middle of the print: position and line number gone.
    // The last line of the powder preparation (N50) is lost on the way:
    // the model's print asks the machine about it, and it runs once.
    {"LineLostBeforeTheModel", {"--instant-dwell", "--drop", "50"}, "preplayers = 3\n", true, true, ""},
    // The "ok"s of the print's first lines are lost right after the
    // homings: the watchdog asks within its own time, not the homings'.
    {"OksLostAfterHoming", {"--instant-dwell", "--drop-ok", "12", "--drop-ok", "14"}, "", true, true,
     "not acknowledged: sent again", {}, 45},
    // A stray "~" before every 7th stretch reply of the unit.
    {"UnitStrayTilde", {"--instant-dwell"}, "preplayers = 3\n", true, true, "", {"--stray-tilde", "7"}},
    // The homing's third line is lost on the way while the lines after it
    // are already out (the machine answers a little late): each of them
    // brings its own "Resend: 3". The line runs once, and so does every
    // line after it.
    {"LineLostInTheHoming", {"--instant-dwell", "--delay", "40", "--drop", "3"}, "", true, true, ""},
    {"RestartMidPrint", {"--instant-dwell", "--restart-after", "20"}, "", false, true, "the machine restarted"},
    // The goodbye's homing (the second "G28 Z0": the first is the Z reset)
    // keeps the machine busy for 25 s with keep-alives: the goodbye waits,
    // and all of its lines run once.
    {"BusyGoodbyeHoming", {"--instant-dwell", "--busy-code", "G28 Z0:25000:2"}, "", true, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Marlin, PrintFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// The end of the print: the machine restarts after the print's
// second-to-last line (its last line never runs), or the unit falls silent
// or freezes (reads nothing more, its link open) after its second-to-last
// stretch. The run must fail (status 1), say why and never say "fin".
struct EndCase {
  const char* name;
  enum { Restart, UnitSilent, UnitFrozen } fault;
  const char* mustLog;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

struct PrintEnd : ::testing::TestWithParam<EndCase> {
  fs::path base = fs::temp_directory_path() / ("phend-" + std::to_string(getpid()));
  ~PrintEnd() override {
    if (!getenv("KEEPDIR")) fs::remove_all(base);
  }
};

TEST_P(PrintEnd, AFaultBeforeTheLastLineOrPassIsConfirmedFailsTheRun) {
  const EndCase& c = GetParam();
  const Outcome clean = printCube(base / "clean", {"--instant-dwell"}, "");
  ASSERT_EQ(clean.status, 0) << clean.log;
  // The print's lines are the moves with a feed rate; the goodbye's follow.
  int lastLine = 0;
  for (std::size_t i = 0; i < clean.execs.size(); ++i)
    if (clean.execs[i].find(" F") != std::string::npos) lastLine = int(i + 1);
  int stretches = 0;
  for (const std::string& l : clean.unit) stretches += l.rfind("stretch ", 0) == 0;
  ASSERT_GT(lastLine, 10);
  ASSERT_GT(stretches, 2);

  std::vector<std::string> marlinArgs = {"--instant-dwell"}, unitArgs;
  if (c.fault == EndCase::Restart) marlinArgs.insert(marlinArgs.end(), {"--restart-after", std::to_string(lastLine - 1)});
  if (c.fault == EndCase::UnitSilent) unitArgs = {"--silent-after", std::to_string(stretches - 1)};
  if (c.fault == EndCase::UnitFrozen) unitArgs = {"--freeze-after", std::to_string(stretches - 1)};
  const Outcome run = printCube(base / "fault", marlinArgs, "", unitArgs);
  ASSERT_FALSE(run.log.empty()) << "no log: the simulators or prismhost did not start";
  EXPECT_EQ(run.status, 1) << run.log;
  EXPECT_NE(run.log.find(c.mustLog), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(": the print failed"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("fin (cube"), std::string::npos) << run.log;
  // Found within the watchdog's time (twice 10 s), not by a limit of the run.
  EXPECT_LT(run.seconds, clean.seconds + 40) << run.log;

  // Before the fault, the machines got what the clean print sent.
  std::vector<std::string> before;
  for (const std::string& l : run.marlin) {
    if (l == "restart") break;
    if (l.rfind("exec N", 0) == 0) before.push_back(l);
  }
  const std::string ran = codes(before), job = codes(clean.execs);
  ASSERT_LE(ran.size(), job.size());
  EXPECT_EQ(job.substr(0, ran.size()), ran);
  if (c.fault == EndCase::Restart) {
    // The print's last line never ran, and nothing was said after it.
    EXPECT_EQ(before.size(), std::size_t(lastLine - 1)) << joined(run.marlin);
    EXPECT_EQ(run.execs.size(), before.size()) << joined(run.marlin);
  } else {
    EXPECT_EQ(stretchData(run.unit), stretchData(clean.unit).substr(0, stretchData(run.unit).size()));
    // The silent unit read every pass and the stop codes; the frozen one
    // neither its last pass nor the stop codes.
    std::size_t fault = 0, stop = 0;
    for (std::size_t i = 0; i < run.unit.size(); ++i) {
      if (run.unit[i] == "silent" || run.unit[i] == "frozen") fault = i;
      if (run.unit[i] == "cmd 6000,16n") stop = i;
    }
    ASSERT_GT(fault, 0u) << joined(run.unit);
    if (c.fault == EndCase::UnitSilent) {
      EXPECT_GT(stop, fault) << joined(run.unit);
    } else {
      EXPECT_LT(stop, fault) << joined(run.unit);
      EXPECT_EQ(run.unit.back().rfind("end ", 0), 0u);
    }
  }
}

const EndCase kEndCases[] = {
    {"RestartAfterTheSecondToLastLine", EndCase::Restart, "the machine restarted during the print: the print failed"},
    {"UnitSilentAfterTheSecondToLastStretch", EndCase::UnitSilent, "the jetting unit did not confirm the last "},
    {"UnitFrozenAfterTheSecondToLastStretch", EndCase::UnitFrozen, "the jetting unit did not confirm the last "},
};

INSTANTIATE_TEST_SUITE_P(Ends, PrintEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// The print's last line keeps the machine busy for 40 s, with keep-alives:
// the end waits for it, "fin" follows its "ok", and the goodbye's lines all
// run once after it, as in a clean run.
TEST(PrintEndBusy, ABusySpellOnThePrintsLastLineIsWaitedForAndTheGoodbyeFollows) {
  const fs::path base = fs::temp_directory_path() / ("phendbusy-" + std::to_string(getpid()));
  const Outcome clean = printCube(base / "clean", {"--instant-dwell"}, "");
  ASSERT_EQ(clean.status, 0) << clean.log;
  int lastLine = 0;
  for (std::size_t i = 0; i < clean.execs.size(); ++i)
    if (clean.execs[i].find(" F") != std::string::npos) lastLine = int(i + 1);
  ASSERT_GT(lastLine, 10);
  const Outcome run =
      printCube(base / "busy", {"--instant-dwell", "--busy-line", std::to_string(lastLine) + ":40000"}, "");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("fin (cube in "), std::string::npos) << run.log;
  EXPECT_EQ(codes(run.execs), codes(clean.execs));
  EXPECT_EQ(stretchData(run.unit), stretchData(clean.unit));
  EXPECT_GT(run.seconds, clean.seconds + 30) << "the busy spell did not happen";
  if (!getenv("KEEPDIR")) fs::remove_all(base);
}

}  // namespace

namespace {

// A termination request while a stretch's data is on its way to the unit:
// the print ends on its machines before the program does. The unit is left
// reading no pass and has its stop codes; the run ends with status 1.
TEST(PrintExit, ATerminationRequestWhileAStretchIsSentEndsThePrintOnTheMachines) {
  const fs::path dir = fs::temp_directory_path() / ("phexit-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ph::test::writeColouredCube((dir / "cube.stl").string(), 100, 1, 0x8000 | 31 * 1024, 0x8000 | 31);
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, (dir / "marlin.log").string(), 200));
  // A slow unit: a stretch takes a while to arrive.
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--rate", "400", "--port", "0"}, (dir / "unit.log").string(), 200));
  std::ofstream(dir / "prismhost.i3d") << "CommPortMarlin = \"127.0.0.1:" << marlin.port() << "\"\n"
                                       << "CommInkDevice = \"127.0.0.1:" << unit.port() << "\"\n"
                                       << "layerMicrons = 1000\npreplayers = 0\n";
  ::setenv("PRISM_NAMESPACE", ("x" + std::to_string(::getpid()) + "_").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  auto host = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-B"});
  fs::current_path(old);
  ASSERT_GT(host.pid, 0);

  // A data stretch is being read: its announcement ("...p", "973j") came
  // and its stretch has not ended.
  const auto dataStretchUnderWay = [&] {
    std::string before, last;
    std::size_t cmds = 0, lastAt = 0, stretchAt = 0;
    const auto lines = unit.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("cmd ", 0) == 0) {
        before = last;
        last = lines[i];
        lastAt = i;
        ++cmds;
      }
      if (lines[i].rfind("stretch ", 0) == 0) stretchAt = i;
    }
    return cmds > 1 && last == "cmd 973j" && !before.empty() && before.back() == 'p' && stretchAt < lastAt;
  };
  bool caught = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!caught && std::chrono::steady_clock::now() < until) {
    if (dataStretchUnderWay()) caught = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (caught) ::kill(host.pid, SIGTERM);
  const auto status = plat::waitProcess(host.pid, 30000);
  if (!status) {
    ::kill(host.pid, SIGKILL);
    plat::waitProcess(host.pid, -1);
  }
  ASSERT_TRUE(caught) << "no data stretch was seen on its way";
  marlin.finish();
  unit.finish();
  const std::string log = ph::test::readAll((dir / "prismhost.log").string());
  EXPECT_EQ(status.value_or(-1), 1) << log;
  EXPECT_NE(log.find("termination request: the print ends"), std::string::npos) << log;
  // The unit: no pass left open, and its stop codes after the last stretch.
  const auto lines = ph::test::readLines((dir / "unit.log").string());
  std::size_t lastStretch = 0, stop = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find(" incomplete"), std::string::npos) << lines[i];
    if (lines[i].rfind("stretch ", 0) == 0) lastStretch = i;
    if (lines[i] == "cmd 6000,16n") stop = i;
  }
  EXPECT_GT(stop, lastStretch);
  if (!getenv("KEEPDIR")) fs::remove_all(dir);
}

}  // namespace

namespace {

// The unit's connection goes in the middle of the print's first pass (a
// slow unit has not read it yet) and the unit is back 3 s later: the run fails (status 1), and within the
// exit's allowance the unit is reached again and its pass closed with the
// stop codes.
TEST(PrintExit, AUnitWhoseLinkDroppedMidPassIsReachedAgainAndItsPassClosed) {
  const fs::path dir = fs::temp_directory_path() / ("phunitdrop-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ph::test::writeColouredCube((dir / "cube.stl").string(), 100, 1, 0x8000 | 31 * 1024, 0x8000 | 31);
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, (dir / "marlin.log").string(), 200));
  ASSERT_TRUE(
      unit.start(INKJET_SIM, {"--rate", "400", "--link-down", "3000@cmd:973j", "--port", "0"},
                 (dir / "unit.log").string(), 200));
  const int status =
      ph::runBatchPrint(PRISMHOST_BIN, dir, marlin, unit, "layerMicrons = 1000\npreplayers = 0\n", "d", 120000);
  marlin.finish();
  unit.finish();
  const std::string log = ph::test::readAll((dir / "prismhost.log").string());
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("jetting unit reached again: the pass it was left in is closed (stop codes sent)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("it was left in a pass"), std::string::npos) << log;
  // On the unit: the connection back, then the stop codes.
  const auto lines = ph::test::readLines((dir / "unit.log").string());
  std::size_t up = 0, stop = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("link-up ", 0) == 0 && up == 0) up = i;
    if (lines[i] == "cmd 6000,16n") stop = i;
  }
  EXPECT_GT(up, 0u) << "the unit's link never went down";
  EXPECT_GT(stop, up);
  if (!getenv("KEEPDIR")) fs::remove_all(dir);
}

}  // namespace
