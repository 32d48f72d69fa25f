// framecap's named objects, as a second process: what it finds under their
// names (a 0-byte semaphore file left by a crash, a file open to others, a
// FIFO, a link, another user's file) and what it leaves when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/named_objects.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

class Framecap : public ::testing::Test {
 protected:
  void SetUp() override { useNamespace("a"); }
  void TearDown() override {
    stop();
    for (const std::string& n : objects()) ::unlink((plat::runtimeDir() + "/" + n).c_str());
  }
  // A namespace of this test's own, so its objects meet no one else's.
  void useNamespace(const std::string& tag) {
    const char* ns = std::getenv("PRISM_NAMESPACE");
    if (base_.empty()) base_ = ns ? ns : "";
    ns_ = base_ + "fc" + std::to_string(getpid()) + tag + "_";
    ::setenv("PRISM_NAMESPACE", ns_.c_str(), 1);
  }
  // The files of this namespace's objects in the shared folder.
  std::vector<std::string> objects() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(plat::runtimeDir())) {
      const std::string n = e.path().filename().string();
      if (n.find(ns_) != std::string::npos) found.push_back(n);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string eventFile(const std::string& name) {
    return plat::runtimeDir() + "/sem." + plat::posixObjectName(name).substr(1);
  }

  // Starts framecap; true once it said "ready", false when it ended first.
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const plat::SpawnResult r = plat::spawnProcess({FRAMECAP, "--idle-exit", "60"}, fds[1]);
    ::close(fds[1]);
    pid_ = r.pid;
    said_.clear();
    pollfd p{fds[0], POLLIN, 0};
    while (said_.find("ready\n") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[512];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      said_.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    return said_.find("ready\n") != std::string::npos;
  }
  // Ends it with SIGTERM (when it still runs); its status.
  std::optional<int> stop() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGTERM);
    const auto status = plat::waitProcess(pid_, 10000);
    pid_ = -1;
    return status;
  }
  std::optional<int> ended() {
    const auto status = plat::waitProcess(pid_, 10000);
    pid_ = -1;
    return status;
  }

  std::string base_, ns_, said_;
  pid_t pid_ = -1;
};

// What lies under the name of camera A's request event: this user's own
// 0-byte file (a crash while it was made) is made again and served; a file
// open to others, a FIFO, a link or another user's file is refused with one
// line naming it, left as it is, and framecap ends with status 3 at once.
TEST_F(Framecap, ItOpensItsObjectsAsTheHostDoes) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* said;  // "" when it runs
    bool rootOnly;
  };
  const Case cases[] = {
      {"a 0-byte file of its own",
       [](const std::string& f) { ::close(::open(f.c_str(), O_RDWR | O_CREAT, 0600)); },
       "", false},
      {"a file open to others",
       [](const std::string& f) {
         const int fd = ::open(f.c_str(), O_RDWR | O_CREAT, 0600);
         (void)!::ftruncate(fd, sizeof(sem_t));
         ::fchmod(fd, 0644);
         ::close(fd);
       },
       "is open to other users (mode 0644): it is not used", false},
      {"a FIFO", [](const std::string& f) { ::mkfifo(f.c_str(), 0600); }, "is not a regular file: it is not used",
       false},
      {"a link", [](const std::string& f) { (void)!::symlink("/dev/zero", f.c_str()); }, "is a link: it is not used",
       false},
      {"another user's file",
       [](const std::string& f) {
         ::close(::open(f.c_str(), O_RDWR | O_CREAT, 0600));
         (void)!::chown(f.c_str(), 65534, 65534);
       },
       "belongs to user 65534", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;
    useNamespace(std::to_string(index++));
    const std::string file = eventFile("fg_grab_event");
    c.plant(file);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const bool ready = start();
    if (std::string(c.said).empty()) {
      ASSERT_TRUE(ready) << said_;
      EXPECT_NE(said_.find("(" + file + ") held 0 bytes, not " + std::to_string(sizeof(sem_t)) +
                           ": removed and made again"),
                std::string::npos)
          << said_;
      // It serves: a request of camera A is answered.
      auto ask = plat::NamedEvent::open("fg_grab_event");
      auto answer = plat::NamedEvent::open("fg_bmp_ready_event");
      ASSERT_TRUE(ask && answer);
      ASSERT_TRUE(ask->set());
      EXPECT_EQ(answer->wait(10000), plat::NamedEvent::Wait::Signalled);
      EXPECT_EQ(stop(), 0);
    } else {
      EXPECT_FALSE(ready);
      EXPECT_EQ(ended(), 3) << said_;
      EXPECT_NE(said_.find("event fg_grab_event (" + file + ") " + c.said), std::string::npos) << said_;
      struct stat after {};
      ASSERT_EQ(::lstat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      ::unlink(file.c_str());
      // Nothing else of its own is left either.
      EXPECT_EQ(objects(), std::vector<std::string>{});
    }
  }
}

// framecap leaves the shared folder as it found it, unless a grabber still
// holds some of its objects: those stay, for a restarted server to meet,
// until the grabber lets them go.
TEST_F(Framecap, ItsObjectsGoWithItUnlessAGrabberHoldsThem) {
  ASSERT_EQ(objects(), std::vector<std::string>{});
  ASSERT_TRUE(start()) << said_;
  EXPECT_EQ(objects().size(), 7u);  // four events, two blocks, the lock
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(objects(), std::vector<std::string>{});

  auto ask = plat::NamedEvent::open("fg_grab_event");
  auto answer = plat::NamedEvent::open("fg_bmp_ready_event");
  ASSERT_TRUE(ask && answer);
  ASSERT_TRUE(start()) << said_;
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(objects(), (std::vector<std::string>{"sem." + plat::posixObjectName("fg_bmp_ready_event").substr(1),
                                                 "sem." + plat::posixObjectName("fg_grab_event").substr(1)}));
  ask.reset();
  answer.reset();
  EXPECT_EQ(objects(), std::vector<std::string>{});
}

}  // namespace
