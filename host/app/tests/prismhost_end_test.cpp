// How the real program ends: a second termination request that forces the
// end leaves the log on disk with its line, a log that is no file costs the
// run nothing but its record, and many runs in a row all end soon after
// their close. Also the test programs' own want of their test data.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "host/core/testing/file_text.h"
#include "platform/process.h"
#include "host/app/tests/status_within.h"
#include "platform/testing/test_data.h"

namespace fs = std::filesystem;
using ph::test::readAll;

using ph::test::statusWithin;

namespace {

// A scratch folder with the bundled cube, the current folder while it lives.
class RunFolder {
 public:
  explicit RunFolder(const std::string& name)
      : dir_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))), old_(fs::current_path()) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(plat::test::testDataDir() + "/slicer/20mm-xyz-cube.stl", dir_ / "cube.stl");
    setenv("PRISM_NAMESPACE", (name + std::to_string(getpid()) + "_").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    fs::current_path(dir_);
  }
  ~RunFolder() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, old_;
};

bool waitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

}  // namespace

// SIGTERM and 5 ms later SIGINT, while the first one's close waits for a
// slicer that does not stop at once: the second ends the program at once,
// and the log is on disk with everything logged and the termination line.
TEST(PrismhostEnd, ASecondSignalLeavesTheLogOnDiskWithItsLine) {
  RunFolder run("phtwo");
  const fs::path slicer = run.dir() / "stubborn slicer";
  const fs::path pidFile = run.dir() / "slicer.pid";
  std::ofstream(slicer) << "#!/bin/sh\ntrap '' TERM\necho $$ > \"" << pidFile.string() << ".tmp\"\nmv \""
                        << pidFile.string() << ".tmp\" \"" << pidFile.string() << "\"\nwhile :; do sleep 1; done\n";
  fs::permissions(slicer, fs::perms::owner_all);
  auto p = plat::spawnProcess({PRISMHOST_BIN, "-I", "?slicer_exe='" + slicer.string() + "'", "-F", "cube.stl", "-V"});
  ASSERT_GT(p.pid, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(pidFile); }, 20000));
  const pid_t slicerPid = std::stoi(readAll(pidFile.string()));
  kill(p.pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(p.pid, SIGINT);
  const auto status = statusWithin(p.pid, 10000);
  kill(-slicerPid, SIGKILL);
  kill(slicerPid, SIGKILL);
  EXPECT_EQ(status, 128 + SIGINT);
  const std::string log = readAll("prismhost.log");
  ASSERT_EQ(log.rfind("log file:\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("exe: "), std::string::npos) << log;
  EXPECT_NE(lastLine(log).find(" second termination request (signal 2): ended at once"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

// A FIFO named as the log: the run says once that the log cannot be
// written, gives the log on standard error and ends with its work's status.
TEST(PrismhostEnd, AFifoNamedAsTheLogCostsTheRunOnlyItsRecord) {
  RunFolder run("phfifo");
  ASSERT_EQ(mkfifo("prismhost.log", 0600), 0);
  const std::string out = (run.dir() / "output.txt").string();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto p = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-V"}, fd);
  ::close(fd);
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(statusWithin(p.pid, 60000), 0);
  const std::string told = readAll(out);
  const std::string note = "prismhost.log: the log could not be written (it is not a regular file)";
  EXPECT_NE(told.find(note), std::string::npos) << told;
  EXPECT_EQ(told.find(note), told.rfind(note)) << told;
  EXPECT_NE(told.find(".dmc created\n"), std::string::npos) << told;
  EXPECT_NE(told.find(" close \n"), std::string::npos) << told;
  struct stat st {};
  ASSERT_EQ(lstat("prismhost.log", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An unattended run always ends: many quick runs in a row, each of which
// ends by itself after the "close" in its log. One that the watch had to
// end after its close says so, in its log and on standard error.
TEST(PrismhostEnd, ManyRunsInARowEachEndSoonAfterTheirClose) {
  RunFolder run("phmany");
  constexpr int kRuns = 30;
  constexpr int kAfterCloseMs = 6000;
  const std::string out = (run.dir() / "output.txt").string();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    fs::remove("prismhost.log");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto p = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-V"}, fd);
    ::close(fd);
    ASSERT_GT(p.pid, 0);
    const bool closed = waitFor([] { return readAll("prismhost.log").find(" close ") != std::string::npos; }, 60000);
    const auto status = statusWithin(p.pid, closed ? kAfterCloseMs : 1);
    ASSERT_TRUE(closed) << readAll("prismhost.log");
    ASSERT_EQ(status, 0) << "still running " << kAfterCloseMs << " ms after its close\n" << readAll("prismhost.log");
    const std::string forced = "after its close: ended";
    ASSERT_EQ(readAll("prismhost.log").find(forced), std::string::npos) << readAll("prismhost.log");
    ASSERT_EQ(readAll(out).find(forced), std::string::npos) << readAll(out);
  }
}

// coreutils' timeout signals the process and then its group: two SIGTERMs
// microseconds apart are one request, and the program closes as it does
// for one (the run was not done: status 1).
TEST(PrismhostEnd, TwoSignalsAtOnceAreOneRequest) {
  RunFolder run("phtwice");
  const fs::path slicer = run.dir() / "slow slicer";
  const fs::path started = run.dir() / "slicer.started";
  std::ofstream(slicer) << "#!/bin/sh\n: > \"" << started.string() << "\"\nexec sleep 60\n";
  fs::permissions(slicer, fs::perms::owner_all);
  auto p = plat::spawnProcess({PRISMHOST_BIN, "-I", "?slicer_exe='" + slicer.string() + "'", "-F", "cube.stl", "-V"});
  ASSERT_GT(p.pid, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(started); }, 20000));
  // The second after the first one's handler ran (signals that meet
  // before it are merged by the system already).
  kill(p.pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(-p.pid, SIGTERM);
  EXPECT_EQ(statusWithin(p.pid, 15000), 1);
  const std::string log = readAll("prismhost.log");
  const std::string request = "termination request (signal 15): closing without asking";
  EXPECT_NE(log.find(request), std::string::npos) << log;
  EXPECT_EQ(log.find(request), log.rfind(request)) << log;
  EXPECT_EQ(log.find("second termination request"), std::string::npos) << log;
  EXPECT_NE(log.find(" close "), std::string::npos) << log;
}

// Output into a pipe whose reader went away at once (prismhost ... | head
// -n 0): the run goes on to its end and the log file keeps everything.
TEST(PrismhostEnd, AClosedPipeOnItsOutputCostsTheRunNothing) {
  RunFolder run("phpipe");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  auto p = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-V"}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(statusWithin(p.pid, 60000), 0);
  const std::string log = readAll("prismhost.log");
  EXPECT_NE(log.find(".dmc created"), std::string::npos) << log;
  EXPECT_NE(log.find(" close "), std::string::npos) << log;
}

// The log goes to standard error (prismhost.log is a folder), and that is
// a pipe that is full and that nobody reads: the run does not wait for it,
// and ends with its work's status.
TEST(PrismhostEnd, AStandardErrorNobodyReadsDoesNotStopTheRun) {
  RunFolder run("phfull");
  fs::create_directory("prismhost.log");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string block(4096, 'e');
  while (::write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);  // the program gets it as a pipe is given
  auto p = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-V"}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(statusWithin(p.pid, 60000), 0);
  ::close(fds[0]);
}

// A test program run by hand without its test data folder fails with a
// message that names what is missing (it used to crash on a null path).
TEST(PrismhostEnd, ATestRunWithoutItsDataFolderFailsWithAMessage) {
  RunFolder run("phdata");
  const std::string kept = plat::test::testDataDir();
  unsetenv("PRISM_TEST_DATA");
  const std::string out = (run.dir() / "output.txt").string();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto p = plat::spawnProcess({PRINT_GOLDEN_BIN}, fd);
  ::close(fd);
  setenv("PRISM_TEST_DATA", kept.c_str(), 1);
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(statusWithin(p.pid, 200000), 1);
  EXPECT_NE(readAll(out).find("PRISM_TEST_DATA is not set"), std::string::npos) << readAll(out);
}
