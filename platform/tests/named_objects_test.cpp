#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/instance_lock.h"
#include "platform/named_event.h"
#include "platform/named_objects.h"
#include "platform/shared_memory.h"

using namespace plat;

namespace {
std::string unique(const std::string& base) { return base + std::to_string(getpid()); }
}  // namespace

TEST(NamedObjects, NameRule) {
  setenv("PRISM_NAMESPACE", "", 1);
  const std::string user = "/u" + std::to_string(geteuid()) + ".";
  EXPECT_EQ(posixObjectName(".p3d file ready(2)"), user + ".p3d file ready(2)");
  EXPECT_EQ(posixObjectName("a/b\\c"), user + "a_b_c");
}

// Objects of this user's names that another user made first, or that are
// open to others, are refused: opening them would let that user feed, wake
// or hold what this program uses.
TEST(NamedObjects, ObjectsOfOtherUsersOrOpenToOthersAreRefused) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    bool otherOwner;  // only root can give a file away
    mode_t mode;
  } cases[] = {{"open to others", false, 0644}, {"open to all", false, 0666}, {"another user's", true, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && !root) continue;
    const std::string mem = unique(std::string("shmforeign") + c.what[0] + c.what[5]);
    const std::string shmFile = runtimeDir() + posixObjectName(mem);
    auto made = SharedMemory::open(mem, 64);
    ASSERT_TRUE(made);
    ASSERT_EQ(::chmod(shmFile.c_str(), c.mode), 0);
    if (c.otherOwner) ASSERT_EQ(::chown(shmFile.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(SharedMemory::open(mem, 64));
    SharedMemory::remove(mem);

    const std::string ev = unique(std::string("evforeign") + c.what[0] + c.what[5]);
    auto madeEv = NamedEvent::open(ev);
    ASSERT_TRUE(madeEv);
    const std::string semFile = "/dev/shm/sem." + posixObjectName(ev).substr(1);
    ASSERT_EQ(::chmod(semFile.c_str(), c.mode), 0);
    if (c.otherOwner) ASSERT_EQ(::chown(semFile.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(NamedEvent::open(ev));
    EXPECT_FALSE(NamedEvent::openExisting(ev));
    EXPECT_FALSE(NamedEvent::setNamed(ev));
    NamedEvent::remove(ev);

    // A lock file made by someone else: its number is skipped.
    const std::string base = unique(std::string("lockforeign") + c.what[0] + c.what[5]);
    const std::string lock1 = runtimeDir() + posixObjectName(base + "1") + ".lock";
    {
      const int fd = ::open(lock1.c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    ASSERT_EQ(::chmod(lock1.c_str(), c.mode), 0);
    if (c.otherOwner) ASSERT_EQ(::chown(lock1.c_str(), 65534, 65534), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(base, 3), 2);
    EXPECT_TRUE(lock.held());
    lock.release();
    ::unlink(lock1.c_str());
    ::unlink((runtimeDir() + posixObjectName(base + "2") + ".lock").c_str());
  }
}

TEST(NamedObjects, TheRefusalNamesTheObjectAndWhy) {
  struct stat st {};
  st.st_uid = geteuid();
  st.st_mode = S_IFREG | 0600;
  EXPECT_EQ(untrustedObjectProblem(st, "shared memory fg_shared_mem"), "");
  st.st_mode = S_IFREG | 0660;
  EXPECT_EQ(untrustedObjectProblem(st, "shared memory fg_shared_mem"),
            "shared memory fg_shared_mem is open to other users (mode 0660): it is not used");
  st.st_uid = geteuid() + 1;
  st.st_mode = S_IFREG | 0600;
  EXPECT_EQ(untrustedObjectProblem(st, "event x"), "event x belongs to user " + std::to_string(geteuid() + 1) +
                                                       ", not to this user (" + std::to_string(geteuid()) +
                                                       "): it is not used");
}

TEST(NamedEvent, SetInOneProcessWakesAWaiterInAnother) {
  const std::string name = unique("evtest");
  auto ev = NamedEvent::open(name);
  ASSERT_TRUE(ev);
  ev->reset();
  pid_t child = fork();
  if (child == 0) {
    usleep(20000);
    _exit(NamedEvent::setNamed(name) ? 0 : 1);
  }
  EXPECT_EQ(ev->wait(5000), NamedEvent::Wait::Signalled);
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  NamedEvent::remove(name);
}

TEST(NamedEvent, SeveralSetsGiveOneWake) {
  const std::string name = unique("evcount");
  auto ev = NamedEvent::open(name);
  ASSERT_TRUE(ev);
  ev->set();
  ev->set();
  NamedEvent::setNamed(name);
  EXPECT_EQ(ev->wait(0), NamedEvent::Wait::Signalled);
  EXPECT_EQ(ev->wait(10), NamedEvent::Wait::Timeout);
  NamedEvent::remove(name);
}

TEST(InstanceLock, ProcessesTakeSuccessiveNumbersAndFreeThemOnExit) {
  const std::string base = unique("locktest");
  InstanceLock mine;
  EXPECT_EQ(mine.acquire(base, 100), 1);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  if (child == 0) {
    InstanceLock l;
    int n = l.acquire(base, 100);
    if (write(pipefd[1], &n, sizeof n) != sizeof n) _exit(2);
    _exit(0);
  }
  int n = 0;
  ASSERT_EQ(read(pipefd[0], &n, sizeof n), ssize_t(sizeof n));
  waitpid(child, nullptr, 0);
  EXPECT_EQ(n, 2);
  // The child has ended: its number is free again.
  InstanceLock again;
  EXPECT_EQ(again.acquire(base, 100), 2);
  InstanceLock full;
  EXPECT_EQ(full.acquire(base, 2), 2);  // all taken: the last number, unheld
  EXPECT_FALSE(full.held());
}

TEST(SharedMemory, TwoOpeningsSeeTheSameBytes) {
  const std::string name = unique("shmtest");
  auto a = SharedMemory::open(name, 4096);
  auto b = SharedMemory::open(name, 100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->size(), 100u);
  std::memcpy(a->data(), "hello", 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(b->data()), "hello");
  SharedMemory::remove(name);
}

// A named object goes with its last holder: a process that made an event,
// a shared memory and an instance lock leaves none of them when it ends,
// unless a peer still holds one; the peer's release then removes it. One
// who opens it again later meets a new one.
TEST(NamedObjects, TheLastHolderRemovesTheObject) {
  const std::string ev = unique("lastev"), mem = unique("lastmem"), lock = unique("lastlock");
  const std::string evFile = NamedEvent::fileOf(ev), memFile = SharedMemory::fileOf(mem);
  const std::string lockFile = runtimeDir() + posixObjectName(lock + "1") + ".lock";
  auto runChild = [&] {
    const pid_t child = fork();
    if (child == 0) {
      int status = 0;
      {
        auto e = NamedEvent::open(ev);
        auto m = SharedMemory::open(mem, 64);
        InstanceLock l;
        status = e && m && l.acquire(lock, 1) == 1 && l.held() && access(evFile.c_str(), F_OK) == 0 &&
                         access(memFile.c_str(), F_OK) == 0 && access(lockFile.c_str(), F_OK) == 0
                     ? 0
                     : 1;
        if (e) e->set();
      }
      _exit(status);
    }
    int st = -1;
    waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // Alone: nothing is left.
  EXPECT_EQ(runChild(), 0);
  EXPECT_NE(access(evFile.c_str(), F_OK), 0);
  EXPECT_NE(access(memFile.c_str(), F_OK), 0);
  EXPECT_NE(access(lockFile.c_str(), F_OK), 0);
  // Beside a peer that holds the event and the block: they stay, with what
  // the child did to them, until the peer lets them go.
  {
    auto e = NamedEvent::open(ev);
    auto m = SharedMemory::open(mem, 64);
    ASSERT_TRUE(e && m);
    e->reset();
    EXPECT_EQ(runChild(), 0);
    EXPECT_EQ(access(evFile.c_str(), F_OK), 0);
    EXPECT_EQ(access(memFile.c_str(), F_OK), 0);
    EXPECT_EQ(e->wait(0), NamedEvent::Wait::Signalled);
  }
  EXPECT_NE(access(evFile.c_str(), F_OK), 0);
  EXPECT_NE(access(memFile.c_str(), F_OK), 0);
  // Two holders in one process count as two.
  {
    auto a = NamedEvent::open(ev);
    {
      auto b = NamedEvent::open(ev);
      ASSERT_TRUE(a && b);
    }
    EXPECT_EQ(access(evFile.c_str(), F_OK), 0);
    ASSERT_TRUE(a->set());
  }
  EXPECT_NE(access(evFile.c_str(), F_OK), 0);
}
