// The simplifier program's files: no file of another name is touched, a
// termination signal leaves nothing behind, a write that fails says why, and
// so does a lack of memory.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// A closed sphere of 4 x rings² triangles.
std::string sphereObj(int rings) {
  std::ostringstream o;
  const int segs = 2 * rings;
  o << "v 0 0 1\n";
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const double th = M_PI * i / rings, ph = 2 * M_PI * j / segs;
      o << "v " << std::sin(th) * std::cos(ph) << " " << std::sin(th) * std::sin(ph) << " " << std::cos(th) << "\n";
    }
  o << "v 0 0 -1\n";
  const int south = 2 + (rings - 1) * segs;
  auto at = [&](int i, int j) { return 2 + (i - 1) * segs + (j % segs); };
  for (int j = 0; j < segs; ++j) o << "f 1 " << at(1, j) << " " << at(1, j + 1) << "\n";
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segs; ++j)
      o << "f " << at(i, j) << " " << at(i + 1, j) << " " << at(i + 1, j + 1) << "\nf " << at(i, j) << " "
        << at(i + 1, j + 1) << " " << at(i, j + 1) << "\n";
  for (int j = 0; j < segs; ++j) o << "f " << south << " " << at(rings - 1, j + 1) << " " << at(rings - 1, j) << "\n";
  return o.str();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Folder {
  std::string dir;
  Folder() {
    char t[] = "/tmp/simpcmd_filesXXXXXX";
    dir = ::mkdtemp(t);
  }
  ~Folder() { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

struct Outcome {
  int status = -1;
  std::string said;
};

Outcome simpcmd(const std::vector<std::string>& args) {
  plat::ProgramOutput out;
  std::vector<std::string> argv{SIMPCMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome r;
  r.status = plat::waitProcess(plat::spawnProcess(argv, out.fd()).pid, 120000).value_or(-1);
  for (const std::string& l : out.newLines(true)) r.said += l + "\n";
  return r;
}

// Whether the process holds a new file of `folder` open: one without a
// name ("#inode (deleted)") or one under a fresh name (".NAME.").
bool writingInto(pid_t pid, const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (to.rfind(folder + "/#", 0) == 0 || to.rfind(folder + "/." + name + ".", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// An input named as the output's ".part" (a browser's download in progress,
// or any user's file) is read and kept, as is such a file beside the output.
TEST(SimpcmdFiles, FilesOfOtherNamesAreNeverTouched) {
  Folder d;
  const std::string model = sphereObj(10);
  writeText(d.at("x.obj.part"), model);
  writeText(d.at("y.obj.part"), "the user's own file");
  for (const auto& [in, out] : {std::pair{"x.obj.part", "x.obj"}, std::pair{"x.obj.part", "y.obj"}}) {
    const Outcome r = simpcmd({d.at(in), d.at(out), "0.5"});
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_NE(readAll(d.at(out)).find("\nf "), std::string::npos);
  }
  EXPECT_TRUE(readAll(d.at("x.obj.part")) == model) << "the input changed";
  EXPECT_EQ(readAll(d.at("y.obj.part")), "the user's own file");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"x.obj", "x.obj.part", "y.obj", "y.obj.part"}));
}

// prismhost stops an "objreduce" with SIGTERM: whether the new file has no
// name or (where the file system cannot do that) a fresh one, nothing of it
// is left, and an older output stays as it was.
TEST(SimpcmdFiles, ATerminationSignalWhileWritingLeavesNothingBehind) {
  Folder d;
  writeText(d.at("big.obj"), sphereObj(400));
  writeText(d.at("out.obj"), "the run before");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "under a fresh name" : "without a name");
    if (named) ::setenv("PRISM_NAMED_NEW_FILES", "1", 1);
    const pid_t pid = plat::spawnProcess({SIMPCMD_PATH, d.at("big.obj"), d.at("out.obj"), "1"}).pid;
    ::unsetenv("PRISM_NAMED_NEW_FILES");
    ASSERT_GT(pid, 0);
    bool caught = false;
    while (!caught && plat::processRunning(pid)) {
      caught = writingInto(pid, d.dir, "out.obj");
      if (!caught) ::usleep(200);
    }
    ASSERT_TRUE(caught) << "the simplifier ended before it was seen writing";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(plat::waitProcess(pid, 60000), 128 + SIGTERM);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"big.obj", "out.obj"}));
    EXPECT_EQ(readAll(d.at("out.obj")), "the run before");
  }
}

// A write that fails says why, and leaves no output: here a file size
// limit, set for the child only (kept across exec).
TEST(SimpcmdFiles, AFailedWriteSaysWhy) {
  Folder d;
  writeText(d.at("ball.obj"), sphereObj(60));
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 10000;
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  plat::ProgramOutput out;
  const pid_t pid = plat::spawnProcess({SIMPCMD_PATH, d.at("ball.obj"), d.at("out.obj"), "1"}, out.fd()).pid;
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(plat::waitProcess(pid, 60000), 1);
  std::string said;
  for (const std::string& l : out.newLines(true)) said += l + "\n";
  EXPECT_EQ(said, "simpcmd: cannot write " + d.at("out.obj") + ": file too large\n");
  EXPECT_EQ(d.names(), std::vector<std::string>{"ball.obj"});
}

// A full disk is named as the reason: a small tmpfs, mounted in a mount
// namespace of the child's own, takes the output.
TEST(SimpcmdFiles, AFullDiskIsNamedAsTheReason) {
  Folder d;
  writeText(d.at("ball.obj"), sphereObj(60));
  fs::create_directory(d.at("small"));
  const std::string out = d.at("small/out.obj"), said = d.at("said.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", d.at("small").c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::dup2(fd, 1);
    ::execl(SIMPCMD_PATH, SIMPCMD_PATH, d.at("ball.obj").c_str(), out.c_str(), "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here (needs root or a mount namespace)";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readAll(said), "simpcmd: cannot write " + out + ": no space left on device\n");
}

// Memory that runs out, wherever it runs out (reading, simplifying, in the
// calling thread or a worker, or no room for a worker's stack), ends the
// run with its own message and status 1, never with an abort: a ladder of
// address-space limits, set in a child of the test's own before simpcmd
// starts in it with four workers.
TEST(SimpcmdFiles, RunningOutOfMemoryIsSaidWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limits leave";
#endif
  Folder d;
  writeText(d.at("ball.obj"), sphereObj(200));
  const std::string out = d.at("out.obj"), said = d.at("said.txt");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PRISM_WORKERS=", 0) != 0) env.push_back(*e);
  env.push_back("PRISM_WORKERS=4");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int outOfMemory = 0;
  for (rlim_t megabytes = 20; megabytes <= 120; megabytes += 10) {
    SCOPED_TRACE(megabytes);
    fs::remove(out);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit limit{megabytes << 20, megabytes << 20};
      const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      ::execle(SIMPCMD_PATH, SIMPCMD_PATH, d.at("ball.obj").c_str(), out.c_str(), "0.1", static_cast<char*>(nullptr),
               envp.data());
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << readAll(said);
    const std::string text = readAll(said);
    if (WEXITSTATUS(status) == 0) {
      EXPECT_NE(text.find("triangles kept in " + out), std::string::npos) << text;
      EXPECT_NE(readAll(out).find("\nf "), std::string::npos);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(text, "simpcmd: not enough memory to reduce " + d.at("ball.obj") + "\n");
    EXPECT_FALSE(fs::exists(out));
    ++outOfMemory;
  }
  EXPECT_GT(outOfMemory, 0) << "no limit was low enough";
}
