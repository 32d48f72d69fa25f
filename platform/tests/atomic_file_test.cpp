#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/regular_file.h"
#include "platform/tests/file_size_limit.h"

namespace fs = std::filesystem;
using namespace plat;
using plat::test::FileSizeLimit;

namespace {

struct Folder {
  fs::path dir;
  Folder() {
    char t[] = "/tmp/atomic_file_testXXXXXX";
    dir = ::mkdtemp(t);
  }
  ~Folder() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// Both ways of making the new file: without a name (O_TMPFILE), and under
// a fresh name beside the target where a file system cannot do that.
class AtomicFileWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) ::setenv("PRISM_NAMED_NEW_FILES", "1", 1);
    else ::unsetenv("PRISM_NAMED_NEW_FILES");
  }
  void TearDown() override { ::unsetenv("PRISM_NAMED_NEW_FILES"); }
};
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, AtomicFileWays, ::testing::Bool());

TEST_P(AtomicFileWays, SuccessReplacesTheTargetWholeAndKeepsItsPermissions) {
  Folder d;
  const std::string target = d / "out.txt";
  put(target, std::string(100000, 'o'));
  ::chmod(target.c_str(), 0640);
  AtomicFile f;
  std::string why;
  ASSERT_TRUE(f.open(target, why)) << why;
  EXPECT_EQ(contents(target), std::string(100000, 'o'));  // untouched until the commit
  EXPECT_TRUE(f.append("new "));
  std::fputs("text", f.stream());
  ASSERT_TRUE(f.commit(why)) << why;
  EXPECT_EQ(contents(target), "new text");
  EXPECT_EQ(d.names(), std::vector<std::string>{"out.txt"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(writeFileAtomically(d / "new.bin", std::string("a\0b", 3), why)) << why;
  ::umask(mask);
  EXPECT_EQ(contents(d / "new.bin"), std::string("a\0b", 3));
  ASSERT_EQ(::stat((d / "new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // as any new file
}

// The new file's name is one nobody chose: files beside the target, the
// user's own "NAME.part" among them, are never removed, replaced or opened.
TEST_P(AtomicFileWays, NoOtherFileIsTouched) {
  Folder d;
  const std::string target = d / "x.obj";
  put(target + ".part", "the user's own file");
  put(d / ".x.obj.AAAAAA", "another");
  ASSERT_EQ(::mkfifo((target + ".tmp").c_str(), 0600), 0);
  fs::create_directory(d / ".x.obj");
  {
    AtomicFile f;
    std::string why;
    ASSERT_TRUE(f.open(target, why)) << why;
    f.append("half");
  }  // discarded
  std::string why;
  ASSERT_TRUE(writeFileAtomically(target, "whole", why)) << why;
  EXPECT_EQ(contents(target), "whole");
  EXPECT_EQ(contents(target + ".part"), "the user's own file");
  EXPECT_EQ(contents(d / ".x.obj.AAAAAA"), "another");
  EXPECT_TRUE(fs::is_fifo(target + ".tmp"));
  EXPECT_EQ(d.names(), (std::vector<std::string>{".x.obj", ".x.obj.AAAAAA", "x.obj", "x.obj.part", "x.obj.tmp"}));
}

// A run of several files: each finished one can be read before any is
// placed, and none replaces its target before all are placed.
TEST_P(AtomicFileWays, FinishedFilesAreReadableBeforeTheyArePlaced) {
  Folder d;
  put(d / "a.stl", "old a");
  AtomicFile a, b;
  std::string why;
  ASSERT_TRUE(a.open(d / "a.stl", why) && b.open(d / "b.obj", why)) << why;
  a.append("new a");
  ASSERT_TRUE(a.finish(why)) << why;
  EXPECT_EQ(a.stream(), nullptr);
  EXPECT_FALSE(a.append("more"));
  EXPECT_EQ(contents(a.finishedName()), "new a");
  EXPECT_EQ(contents(d / "a.stl"), "old a");
  b.append("new b");
  ASSERT_TRUE(b.finish(why) && b.place(why) && a.place(why)) << why;
  EXPECT_EQ(contents(d / "a.stl"), "new a");
  EXPECT_EQ(contents(d / "b.obj"), "new b");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a.stl", "b.obj"}));
}

// While a file is written under a fresh name, a termination signal removes
// it; the target stays as it was. A process that ends on the signal is the
// second process here.
TEST_P(AtomicFileWays, ATerminationSignalLeavesNothingBehind) {
  Folder d;
  const std::string target = d / "out.obj";
  put(target, "old");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    removeUnplacedFilesOnTermination();
    AtomicFile f;
    std::string why;
    if (!f.open(target, why)) ::_exit(2);
    f.append(std::string(100000, 'n'));
    std::fflush(f.stream());
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(d.names().size(), GetParam() ? 2u : 1u);  // the fresh name only where no unnamed file is made
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(d.names(), std::vector<std::string>{"out.obj"});
  EXPECT_EQ(contents(target), "old");
  ::close(ready[0]);
  ::close(ready[1]);
}

// A termination signal that comes right after a fresh hidden name is made
// on disk, before anything else happens to it, leaves nothing of it: the
// name was known to the clean-up before it existed. The same holds when the
// program's end runs the clean-up in another thread at that moment (the
// maker then removes its own name). The target stays as it was.
TEST(AtomicFile, AnEndRightAfterAHiddenNameIsMadeLeavesNothing) {
  struct Case {
    const char* what;
    bool unnamed;     // the file is made without a name and linked to be placed
    bool signalHere;  // the signal comes in the maker's thread, else the clean-up runs beside it
  } cases[] = {{"made under a hidden name, a signal", false, true},
               {"made under a hidden name, the end beside it", false, false},
               {"linked under a hidden name to be placed, a signal", true, true},
               {"linked under a hidden name to be placed, the end beside it", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder d;
    const std::string target = d / "convertedobj.stl";
    put(target, "old");
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.unnamed) ::unsetenv("PRISM_NAMED_NEW_FILES");
      else ::setenv("PRISM_NAMED_NEW_FILES", "1", 1);
      removeUnplacedFilesOnTermination();
      if (c.signalHere) testhooks::afterHiddenNameMade = [] { ::raise(SIGTERM); };
      else testhooks::afterHiddenNameMade = [] { removeUnplacedFiles(); };
      AtomicFile f;
      std::string why;
      if (f.open(target, why)) {
        f.append("new");
        f.commit(why);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.signalHere) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(d.names(), std::vector<std::string>{"convertedobj.stl"});
    EXPECT_EQ(contents(target), "old");
  }
}

// A disk that is full is named as the reason.
TEST(AtomicFile, AFullDiskIsTheReasonGiven) {
  // /dev/full takes no byte: the stream's writes fail as on a full disk.
  Folder d;
  AtomicFile f;
  std::string why;
  ASSERT_TRUE(f.open(d / "full.bin", why)) << why;
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_TRUE(full);
  ASSERT_NE(::dup2(::fileno(full), ::fileno(f.stream())), -1);
  std::fclose(full);
  f.append(std::string(100000, 'f'));
  EXPECT_FALSE(f.commit(why));
  EXPECT_EQ(why, "no space left on device");
  EXPECT_EQ(d.names(), std::vector<std::string>{});
}

TEST_P(AtomicFileWays, FailureMidWriteLeavesTheOldTargetAndNoTemporary) {
  Folder d;
  const std::string target = d / "job.p3d";
  const std::string old(300000, 'x');
  put(target, old);
  std::string why;
  {
    const FileSizeLimit limit(64 * 1024);
    AtomicFile f;
    ASSERT_TRUE(f.open(target, why)) << why;
    const std::string block(8192, 'y');
    for (int i = 0; i < 20; ++i) f.append(block);
    EXPECT_FALSE(f.commit(why));
    EXPECT_EQ(why, "file too large");
    EXPECT_FALSE(writeFileAtomically(target, std::string(200000, 'z'), why));
  }
  EXPECT_EQ(contents(target), old);
  EXPECT_EQ(d.names(), std::vector<std::string>{"job.p3d"});
}

TEST_P(AtomicFileWays, DiscardedOrAbandonedWriteLeavesTheTargetAndNoTemporary) {
  Folder d;
  const std::string target = d / "settings.ini";
  put(target, "old");
  std::string why;
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(target, why)) << why;
    f.append("half of the ne");
  }  // dropped without a commit
  AtomicFile g;
  ASSERT_TRUE(g.open(target, why)) << why;
  g.append("new");
  g.discard();
  EXPECT_FALSE(g.commit(why));
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(d.names(), std::vector<std::string>{"settings.ini"});
}

TEST(AtomicFile, SpecialTargetsAreRefusedWithoutBlocking) {
  Folder d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory(d / "folder");
  fs::create_symlink(d / "fifo", d / "link");
  const struct {
    std::string target, why;
  } cases[] = {{d / "fifo", kNotRegularFile},
               {d / "folder", kNotRegularFile},
               {d / "link", kNotRegularFile},
               {"/dev/null", kNotRegularFile},
               {d / "no/such/folder/file", ""}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(writeFileAtomically(c.target, "bytes", why)) << c.target;
    if (!c.why.empty()) EXPECT_EQ(why, c.why) << c.target;
    else EXPECT_FALSE(why.empty()) << c.target;
  }
  EXPECT_TRUE(fs::is_fifo(d / "fifo"));
}

TEST(RemoveRegularFile, RemovesFilesAndLinksButNeverWhatIsNoFile) {
  Folder d;
  fs::create_directory(d / "empty folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", d / "to null");
  put(d / "kept", "kept");
  fs::create_symlink(d / "kept", d / "to kept");
  fs::create_symlink(d / "gone", d / "dangling");
  put(d / "old", "old");
  const struct {
    std::string name;
    bool cleared;
  } cases[] = {{"empty folder", false}, {"fifo", false},   {"to null", false}, {"to kept", true},
               {"dangling", true},      {"old", true},     {"absent", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(removeRegularFile(d / c.name, why), c.cleared);
    EXPECT_EQ(why, c.cleared ? "" : kNotRegularFile);
    EXPECT_EQ(fs::exists(fs::symlink_status(fs::path(d / c.name))), !c.cleared);
  }
  EXPECT_EQ(contents(d / "kept"), "kept");
  EXPECT_TRUE(fs::is_fifo(d / "fifo"));
  EXPECT_TRUE(fs::is_directory(d / "empty folder"));
}
