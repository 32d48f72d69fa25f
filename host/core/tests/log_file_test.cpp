// The operator log's copy on disk: each line written once, as soon as it is
// finished, and the file in the end exactly as the whole log appended at
// close would make it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "host/core/operator_log_file.h"
#include "host/core/testing/core_fixture.h"
#include "host/core/testing/file_text.h"
#include "host/core/testing/stderr_capture.h"

using namespace ph;
using test::readAll;

namespace {

class LogFile : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("logfile-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "prismhost.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string path_;
};

// The whole log as it used to be appended at close: lines joined by CR LF,
// one CR LF after the last, and a CR directly followed by a CR as a blank.
std::string appendedAtClose(const OperatorLog& log) {
  std::string text = log.text() + "\r\n";
  for (auto p = text.find("\r\r"); p != std::string::npos; p = text.find("\r\r", p)) text[p] = ' ';
  return text;
}

}  // namespace

TEST_F(LogFile, EachLineReachesTheFileWhenTheNextBegins) {
  test::writeAll(path_, "log file:\r\n");
  core.memoPrintf("before the file");
  OperatorLogFile file;
  std::string why;
  ASSERT_TRUE(file.follow(core.operatorLog, path_, why)) << why;
  core.memoPrintf("one");
  EXPECT_EQ(readAll(path_), "log file:\r\nbefore the file\r\n");
  core.memoPrintf("%n more");  // the last line grows
  core.memoPrintf("two\r");
  EXPECT_EQ(readAll(path_), "log file:\r\nbefore the file\r\none more\r\n");
  file.close();
  EXPECT_EQ(readAll(path_), "log file:\r\nbefore the file\r\none more\r\ntwo \r\n");
  core.memoPrintf("after the close");  // stays in the window
  EXPECT_EQ(readAll(path_), "log file:\r\nbefore the file\r\none more\r\ntwo \r\n");
}

// Any run of adds, continuations, echoes and provisional lines: the file in
// the end is the log appended at close, and what the file held at each
// moment is the start of it (no line written twice or changed after it was
// written). Empty provisional messages too: they add nothing, and so take
// nothing back.
TEST_F(LogFile, TheFileEndsAsTheLogAppendedAtClose) {
  std::mt19937 random(49);
  const char* pieces[] = {"a", "", "\r", "b\r", "\r\rc", "x\ny", "z\n", "long text of a line"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    core.operatorLog.clear();
    core.provisionalLine = false;
    core.lastEndedWithNewline = false;
    std::filesystem::remove(path_);
    core.memoPrintf("start %d", round);
    OperatorLogFile file;
    std::string why;
    ASSERT_TRUE(file.follow(core.operatorLog, path_, why));
    std::string seen;
    for (int step = 0; step < 30; ++step) {
      const std::string piece = pieces[random() % std::size(pieces)];
      switch (random() % 4) {
        case 0: core.memoPrintf("%s", piece); break;
        case 1: core.memoPrintf("%n%s", piece); break;
        case 2: core.memoPrintf("%o%s", piece); break;
        case 3: core.logEcho(int(random() % 2) + 1, piece); break;
      }
      const std::string now = readAll(path_);
      ASSERT_EQ(now.rfind(seen, 0), 0u) << "written before: " << seen << "\nnow: " << now;
      seen = now;
    }
    file.close();
    EXPECT_EQ(readAll(path_), appendedAtClose(core.operatorLog));
  }
}

TEST_F(LogFile, TheForcedEndWritesTheOpenLineAndItsOwnLast) {
  OperatorLogFile file;
  std::string why;
  ASSERT_TRUE(file.follow(core.operatorLog, path_, why));
  core.memoPrintf("one");
  core.memoPrintf("two");
  file.writeLastLine(" 12:00:00 second termination request (signal 2) ");
  core.memoPrintf("three");
  file.close();
  EXPECT_EQ(readAll(path_), "one\r\ntwo\r\n 12:00:00 second termination request (signal 2) \r\n");
}

// A FIFO, a folder or a device under the log's name: the file is refused at
// once and the log goes to standard error, line by line.
TEST_F(LogFile, ALogThatIsNoRegularFileGoesToStandardError) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/zero"), dir_.string()}) {
    SCOPED_TRACE(name);
    core.operatorLog.clear();
    core.memoPrintf("one");
    test::StandardErrorCapture err;
    OperatorLogFile file;
    std::string why;
    EXPECT_FALSE(file.follow(core.operatorLog, name, why));
    EXPECT_EQ(why, "it is not a regular file");
    EXPECT_TRUE(file.onStandardError());
    core.memoPrintf("two");
    file.close();
    EXPECT_EQ(err.text(), "one\ntwo\n");
  }
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
