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
// must be gone within a few seconds of the "close" in its log.
TEST(PrismhostEnd, ManyRunsInARowEachEndSoonAfterTheirClose) {
  RunFolder run("phmany");
  constexpr int kRuns = 30;
  constexpr int kAfterCloseMs = 6000;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    fs::remove("prismhost.log");
    auto p = plat::spawnProcess({PRISMHOST_BIN, "-F", "cube.stl", "-V"});
    ASSERT_GT(p.pid, 0);
    const bool closed = waitFor([] { return readAll("prismhost.log").find(" close ") != std::string::npos; }, 60000);
    const auto status = statusWithin(p.pid, closed ? kAfterCloseMs : 1);
    ASSERT_TRUE(closed) << readAll("prismhost.log");
    ASSERT_EQ(status, 0) << "still running " << kAfterCloseMs << " ms after its close\n" << readAll("prismhost.log");
  }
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
