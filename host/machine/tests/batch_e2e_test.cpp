// The batch print from the command line, in real time over loopback:
// prismhost -F cube.stl -B against the two simulated machines, whose logs
// show what arrived: the Z reset, the move to the priming place, four pairs
// of bursts between the powder preparation and the print, keep-wet after
// the print's last stretch. A batch whose
// print cannot start ends the program with status 1 and says why.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "host/core/testing/cube_stl.h"
#include "host/core/testing/file_text.h"
#include "host/machine/tests/simulator.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> readLines(const fs::path& file) { return ph::test::readLines(file.string()); }
std::string readAll(const fs::path& file) { return ph::test::readAll(file.string()); }

struct BatchRun {
  fs::path dir;
  std::string log;
  int status = -1;

  BatchRun() {
    dir = fs::temp_directory_path() /
          ("phbatch-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // An 8 mm cube, blue all over (bit 15 set: the colours count).
    ph::test::writeColouredCube((dir / "cube.stl").string(), 100, 8, 0x8000 | 31, 0x8000 | 31);
  }
  ~BatchRun() { if (!getenv("KEEPDIR")) fs::remove_all(dir); }
  void run(const std::string& settings, std::vector<std::string> extra) {
    std::ofstream(dir / "prismhost.i3d") << settings << "layerMicrons = 1000\n";
    setenv("PRISM_NAMESPACE", ("b" + std::to_string(getpid()) + "_").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    std::vector<std::string> args{PRISMHOST_BIN, "-F", "cube.stl", "-B"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto host = plat::spawnProcess(args);
    fs::current_path(old);
    ASSERT_GT(host.pid, 0);
    const auto s = plat::waitProcess(host.pid, 150000);
    if (!s) ::kill(host.pid, SIGKILL);
    status = s.value_or(-1);
    log = readAll(dir / "prismhost.log");
  }
};

// A batch run that watches a machine's log while it runs (the motion
// machine's, unless `watched` names another): from the moment a line equal
// to `mark` appears, `onMark` runs once (a signal, or nothing) and the time
// to the program's end is counted.
struct WatchedRun {
  int status = -1;
  double secondsAfterMark = -1;
  std::string log;
};
WatchedRun runWatching(BatchRun& b, ph::Simulator& marlin, ph::Simulator& unit, const std::string& mark,
                       const std::function<void(pid_t)>& onMark, ph::Simulator* watched = nullptr) {
  if (!watched) watched = &marlin;
  WatchedRun out;
  const pid_t pid = ph::startBatchPrint(PRISMHOST_BIN, b.dir, marlin, unit, "layerMicrons = 1000\npreplayers = 0\n", "w");
  if (pid <= 0) return out;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(180);
  std::optional<Clock::time_point> marked;
  std::optional<int> status;
  while (!status && Clock::now() < until) {
    if (!marked) {
      for (const std::string& l : watched->lines()) {
        if (l != mark) continue;
        marked = Clock::now();
        if (onMark) onMark(pid);
        break;
      }
    }
    status = plat::waitProcess(pid, 20);
  }
  if (!status) {
    ::kill(pid, SIGKILL);
    plat::waitProcess(pid, -1);
  }
  out.status = status.value_or(-1);
  if (marked) out.secondsAfterMark = std::chrono::duration<double>(Clock::now() - *marked).count();
  out.log = readAll(b.dir / "prismhost.log");
  return out;
}

// Index of the first line that starts with `prefix` (from `from` on), or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return long(i);
  return -1;
}

TEST(BatchEndToEnd, TheCommandLineBatchPrimesPrintsKeepsWetAndEndsWell) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, b.dir / "marlin.log", 120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--port", "0"}, b.dir / "unit.log", 120));
  b.run("CommPortMarlin = \"127.0.0.1:" + std::to_string(marlin.port()) + "\"\nCommInkDevice = \"127.0.0.1:" +
            std::to_string(unit.port()) + "\"\nxPrime = 50\n",
        {});
  marlin.finish();
  unit.finish();
  ASSERT_EQ(b.status, 0) << b.log;
  EXPECT_NE(b.log.find("fin (cube in "), std::string::npos) << b.log;

  const auto ml = readLines(b.dir / "marlin.log");
  const long prime = indexOf(ml, "pos X50.000 ");
  ASSERT_GE(prime, 0);
  const auto ul = readLines(b.dir / "unit.log");
  const long firstStretch = indexOf(ul, "stretch ");
  ASSERT_GE(firstStretch, 0);
  long lastStretch = firstStretch;
  for (long i = firstStretch; i >= 0; i = indexOf(ul, "stretch ", std::size_t(i) + 1)) lastStretch = i;
  // Four pairs of bursts, after the powder preparation's layers began and
  // before the print's end.
  int water = 0, colour = 0;
  for (std::size_t i = 0; i < ul.size(); ++i) {
    const bool w = ul[i] == "cmd 1000,22n", c = ul[i] == "cmd 1000,8n";
    if (!w && !c) continue;
    water += w;
    colour += c;
    EXPECT_GT(long(i), firstStretch);
    EXPECT_LT(long(i), lastStretch);
  }
  EXPECT_EQ(water, 4);
  EXPECT_EQ(colour, 4);
  // The Z reset and the powder preparation reached the machines.
  bool zReset = false;
  for (const std::string& l : ml)
    zReset = zReset || (l.rfind("exec N", 0) == 0 && l.find(" G28 Z0") != std::string::npos);
  EXPECT_TRUE(zReset);
  // Keep-wet goes on after the print's last stretch.
  EXPECT_GE(indexOf(ul, "cmd 4999,19n", std::size_t(lastStretch)), 0);
}

TEST(BatchEndToEnd, APrintThatCannotStartEndsTheRunWithStatusOne) {
  BatchRun b;
  ph::Simulator marlin;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, b.dir / "marlin.log", 120));
  // The unit's port does not exist.
  b.run("CommPortMarlin = \"127.0.0.1:" + std::to_string(marlin.port()) + "\"\nCommInkDevice = \"" +
            (b.dir / "no-such-port").string() + "\"\n",
        {"-P"});
  marlin.finish();
  EXPECT_EQ(b.status, 1) << b.log;
  EXPECT_NE(b.log.find("batch print stopped: the print did not start"), std::string::npos) << b.log;
  EXPECT_NE(b.log.find("unattended run failed: the print did not start"), std::string::npos) << b.log;
  EXPECT_EQ(b.log.find("fin ("), std::string::npos);
}

// The machine falls silent in the batch's homing, before the first
// layer, and goes on reporting its temperatures (which answer no line):
// the batch finds it by the print watchdog's rule, well within a minute,
// names the homing, ends the run with status 1, and the unit, which had
// its start-up codes, gets its stop codes.
TEST(BatchEndToEnd, AMachineSilentInTheHomingEndsTheRunWithinAMinuteAndClosesTheUnit) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--silent-after", "3", "--report-temps", "1", "--port", "0"},
                           b.dir / "marlin.log", 120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--port", "0"}, b.dir / "unit.log", 120));
  const WatchedRun run = runWatching(b, marlin, unit, "silent", nullptr);
  marlin.finish();
  unit.finish();
  EXPECT_EQ(run.status, 1) << run.log;
  ASSERT_GE(run.secondsAfterMark, 0) << run.log;
  EXPECT_LT(run.secondsAfterMark, 60) << run.log;
  EXPECT_NE(run.log.find("batch print stopped: the machine has not answered for "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" s in the homing (3 of the homing's "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("fin ("), std::string::npos) << run.log;
  const auto ul = readLines(b.dir / "unit.log");
  EXPECT_GE(indexOf(ul, "cmd 6000,16n"), 0) << run.log;
  EXPECT_EQ(indexOf(ul, "stretch "), -1);
}

// The jetting unit freezes in the middle of the print while the motion
// machine answers every line and reports its temperatures every second:
// the unit is judged on its own answers, so the run ends with status 1
// within the watchdog's time, with a line that names the unit.
TEST(BatchEndToEnd, AUnitFrozenInThePrintEndsTheRunWhateverTheMotionMachineSays) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--report-temps", "1", "--port", "0"}, b.dir / "marlin.log",
                           120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--freeze-after", "6", "--port", "0"}, b.dir / "unit.log", 120));
  const WatchedRun run = runWatching(b, marlin, unit, "frozen", nullptr, &unit);
  marlin.finish();
  unit.finish();
  EXPECT_EQ(run.status, 1) << run.log;
  ASSERT_GE(run.secondsAfterMark, 0) << run.log;
  EXPECT_LT(run.secondsAfterMark, 30) << run.log;
  EXPECT_NE(run.log.find(" s from the jetting unit: print paused"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("batch print stopped: the print paused and nobody is there to go on"), std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("fin ("), std::string::npos) << run.log;
}

// A termination request while the machine homes (busy, with keep-alives)
// before the first layer: the run ends with a non-zero status and the unit
// gets its stop codes, at once.
TEST(BatchEndToEnd, ATerminationRequestInTheHomingClosesTheUnit) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--busy-code", "G28 X0 Y0:30000", "--port", "0"},
                           b.dir / "marlin.log", 120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--port", "0"}, b.dir / "unit.log", 120));
  const WatchedRun run = runWatching(b, marlin, unit, "busy 30000", [](pid_t pid) { ::kill(pid, SIGTERM); });
  marlin.finish();
  unit.finish();
  EXPECT_NE(run.status, 0) << run.log;
  ASSERT_GE(run.secondsAfterMark, 0) << run.log;
  EXPECT_NE(run.log.find("termination request: the batch ends before its print"), std::string::npos) << run.log;
  const auto ul = readLines(b.dir / "unit.log");
  EXPECT_GE(indexOf(ul, "cmd 6000,16n"), 0) << run.log;
  // The homing's own line is no print's: the exit waits only for the stop
  // codes, and claims no print's lines.
  EXPECT_EQ(run.log.find("did not take"), std::string::npos) << run.log;
  EXPECT_LT(run.secondsAfterMark, 3) << run.log;
}

// A termination request while the slicer makes the job, before the batch
// touches the machines: the unit, which has its start-up codes, gets its
// stop codes on this exit too.
TEST(BatchEndToEnd, ATerminationRequestWhileTheJobIsMadeClosesTheUnit) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, b.dir / "marlin.log", 120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--port", "0"}, b.dir / "unit.log", 120));
  const fs::path started = b.dir / "slicer.started";
  std::ofstream(b.dir / "slow slicer") << "#!/bin/sh\n: > \"" << started.string() << "\"\nexec sleep 60\n";
  fs::permissions(b.dir / "slow slicer", fs::perms::owner_all);
  const pid_t pid = ph::startBatchPrint(PRISMHOST_BIN, b.dir, marlin, unit,
                                        "slicer_exe = \"" + (b.dir / "slow slicer").string() + "\"\n", "t");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool slicing = fs::exists(started);
  ::kill(pid, SIGTERM);
  auto status = plat::waitProcess(pid, 30000);
  if (!status) ::kill(pid, SIGKILL), plat::waitProcess(pid, -1);
  marlin.finish();
  unit.finish();
  const std::string log = readAll(b.dir / "prismhost.log");
  ASSERT_TRUE(slicing) << log;
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("termination request: the batch ends before its print, the jetting unit gets its stop codes"),
            std::string::npos)
      << log;
  const auto ul = readLines(b.dir / "unit.log");
  EXPECT_GE(indexOf(ul, "cmd 6000,16n"), 0) << log;
}

// The unit answers every pass of the print but not its final stop codes
// (it falls silent after the print's last stretch, the 168th): the run
// did its work, the unit was left in no pass, and the log says what did
// not come.
TEST(BatchEndToEnd, AMissingReplyToTheLastStopCodesLeavesTheUnitInNoPass) {
  BatchRun b;
  ph::Simulator marlin, unit;
  ASSERT_TRUE(marlin.start(MARLIN_SIM, {"--instant-dwell", "--port", "0"}, b.dir / "marlin.log", 120));
  ASSERT_TRUE(unit.start(INKJET_SIM, {"--silent-after", "168", "--port", "0"}, b.dir / "unit.log", 120));
  b.run("CommPortMarlin = \"127.0.0.1:" + std::to_string(marlin.port()) + "\"\nCommInkDevice = \"127.0.0.1:" +
            std::to_string(unit.port()) + "\"\n",
        {});
  marlin.finish();
  unit.finish();
  const auto ul = readLines(b.dir / "unit.log");
  ASSERT_GE(indexOf(ul, "stretch 168 "), 0) << b.log;
  ASSERT_GE(indexOf(ul, "unsaid "), 0) << b.log;
  EXPECT_EQ(b.status, 0) << b.log;
  EXPECT_NE(b.log.find("fin (cube in "), std::string::npos) << b.log;
  EXPECT_EQ(b.log.find("left in a pass"), std::string::npos) << b.log;
  EXPECT_NE(b.log.find("the jetting unit's last reply did not come"), std::string::npos) << b.log;
}

}  // namespace
