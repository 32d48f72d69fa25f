// What a named object's name may lead to in the shared folder: a FIFO, a
// link, a file of the wrong size, another user's file. Each is refused at
// once with one line naming it (or, when it is this user's and only of the
// wrong size, made again), never waited on, never mapped past its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/instance_lock.h"
#include "platform/named_event.h"
#include "platform/named_objects.h"
#include "platform/shared_memory.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

std::string unique(const std::string& base) { return base + std::to_string(getpid()); }

// Runs `body` in a child process that a hang cannot keep: a child still
// running after 10 s is killed and the run counts as hung. The child's
// standard error is returned.
struct ChildRun {
  bool hung = false;
  int status = -1;
  std::string said;
};
ChildRun inChild(const std::function<int()>& body) {
  char path[] = "/tmp/named_object_saidXXXXXX";
  const int out = ::mkstemp(path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 2);
    ::alarm(10);
    ::_exit(body());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ChildRun r;
  r.hung = WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  char buf[4096];
  for (ssize_t n; (n = ::pread(out, buf, sizeof buf, off_t(r.said.size()))) > 0;) r.said.append(buf, std::size_t(n));
  ::close(out);
  ::unlink(path);
  return r;
}

void plantFifo(const std::string& file) {
  ::unlink(file.c_str());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}

// Where an event of that name keeps its semaphore.
std::string semFile(const std::string& name) { return "/dev/shm/sem." + posixObjectName(name).substr(1); }

std::string lockFile(const std::string& base, int n) {
  return runtimeDir() + posixObjectName(base + std::to_string(n)) + ".lock";
}

}  // namespace

// A FIFO or a link planted under an event's, a shared memory's or an
// instance lock's name is refused at once with one line naming it.
TEST(NamedObjectFiles, AFifoOrALinkUnderTheNameIsRefusedAtOnce) {
  const std::string ev = unique("fifoev"), mem = unique("fifomem"), lock = unique("fifolock");
  const std::string target = runtimeDir() + posixObjectName(unique("linktarget"));
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a FIFO");
    const char* kind = link ? " is a link: it is not used" : " is not a regular file: it is not used";
    auto plant = [&](const std::string& file) {
      if (!link) return plantFifo(file);
      ::unlink(file.c_str());
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    };
    { const int fd = ::open(target.c_str(), O_RDWR | O_CREAT, 0600); ::ftruncate(fd, sizeof(sem_t)); ::close(fd); }
    plant(NamedEvent::fileOf(ev));
    plant(SharedMemory::fileOf(mem));
    plant(lockFile(lock, 1));
    const ChildRun r = inChild([&] {
      const bool refused = !NamedEvent::open(ev) && !NamedEvent::openExisting(ev) && !SharedMemory::open(mem, 64) &&
                           !SharedMemory::openWhole(mem, 64);
      InstanceLock l;
      return refused && l.acquire(lock, 2) == 2 && l.held() ? 0 : 1;
    });
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0) << r.said;
    const std::string evLine = "event " + ev + " (" + NamedEvent::fileOf(ev) + ")" + kind + "\n";
    const std::string memLine = "shared memory " + mem + " (" + SharedMemory::fileOf(mem) + ")" + kind + "\n";
    EXPECT_EQ(r.said, evLine + evLine + memLine + memLine + "instance lock " + lockFile(lock, 1) + kind + "\n");
    // Nothing was opened through the name: the link's target is as it was.
    EXPECT_EQ(fs::file_size(target), sizeof(sem_t));
  }
  for (const std::string& f : {NamedEvent::fileOf(ev), SharedMemory::fileOf(mem), lockFile(lock, 1), lockFile(lock, 2), target})
    ::unlink(f.c_str());
}

// A semaphore file of the wrong size (0 bytes, left by a crash while it was
// made, or a sparse 64 GB one) is never mapped: this user's is made again,
// said in one line, and works; another user's is refused.
TEST(NamedObjectFiles, AnEventFileOfTheWrongSizeIsMadeAgainOrRefused) {
  for (const off_t size : {off_t(0), off_t(7), off_t(64) << 30}) {
    SCOPED_TRACE(size);
    const std::string ev = unique("sizedev");
    const std::string file = semFile(ev);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    const ChildRun r = inChild([&] {
      auto e = NamedEvent::open(ev);
      if (!e) return 2;
      e->reset();
      if (!NamedEvent::setNamed(ev)) return 3;
      if (fs::file_size(file) != sizeof(sem_t)) return 5;
      return e->wait(1000) == NamedEvent::Wait::Signalled && e->wait(0) == NamedEvent::Wait::Timeout ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(r.said, "event " + ev + " (" + file + ") held " + std::to_string(size) + " bytes, not " +
                          std::to_string(sizeof(sem_t)) + ": removed and made again\n");
    EXPECT_FALSE(fs::exists(file));  // its only holder has let it go
    NamedEvent::remove(ev);
  }
  if (geteuid() != 0) return;  // only root can give a file away
  const std::string ev = unique("foreignsized");
  const std::string file = semFile(ev);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const ChildRun r = inChild([&] { return NamedEvent::open(ev) ? 1 : 0; });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.said.find("belongs to user 65534"), std::string::npos) << r.said;
  EXPECT_EQ(fs::file_size(file), 0u);  // another user's file stays as it is
  ::unlink(file.c_str());
}

// A shared memory of this user's that its maker has not sized yet is grown;
// one larger than any block is made again at the size asked for.
TEST(NamedObjectFiles, ASharedMemoryOfTheWrongSizeIsGrownOrMadeAgain) {
  const std::string mem = unique("sizedmem");
  const std::string file = SharedMemory::fileOf(mem);
  for (const off_t size : {off_t(0), off_t(64) << 30}) {
    SCOPED_TRACE(size);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    const ChildRun r = inChild([&] {
      auto m = SharedMemory::openWhole(mem, 4096);
      return m && m->size() == 4096 && fs::file_size(file) == 4096u ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_FALSE(fs::exists(file));  // its only holder has let it go
    EXPECT_EQ(r.said, size == 0 ? std::string()
                                : "shared memory " + mem + " (" + file + ") held " + std::to_string(size) +
                                      " bytes, more than " + std::to_string(SharedMemory::kMaxSize) +
                                      ": removed and made again\n");
  }
  SharedMemory::remove(mem);
}

// A block is read by name as it is at that moment: its size then, the bytes
// it holds from the offset on, nothing past its end; a block that is not
// this user's own regular file is not read.
TEST(NamedObjectFiles, ABlockIsReadByNameAsItIsNow) {
  const std::string mem = unique("readmem");
  auto m = SharedMemory::open(mem, 100);
  ASSERT_TRUE(m);
  for (int i = 0; i < 100; ++i) m->data()[i] = static_cast<unsigned char>(i);
  unsigned char got[64] = {};
  auto r = SharedMemory::read(mem, 10, got, sizeof got);
  EXPECT_EQ(r.size, 100u);
  EXPECT_EQ(r.got, 64u);
  EXPECT_EQ(got[0], 10);
  EXPECT_EQ(got[63], 73);
  // Cut short by its maker after it was mapped.
  ASSERT_EQ(::truncate(SharedMemory::fileOf(mem).c_str(), 50), 0);
  r = SharedMemory::read(mem, 10, got, sizeof got);
  EXPECT_EQ(r.size, 50u);
  EXPECT_EQ(r.got, 40u);
  // Open to others, a FIFO, a link: not read.
  const std::string file = SharedMemory::fileOf(mem);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  r = SharedMemory::read(mem, 0, got, sizeof got);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.got, 0u);
  plantFifo(file);
  const ChildRun fifo = inChild([&] { return SharedMemory::read(mem, 0, got, sizeof got).size == 0 ? 0 : 1; });
  EXPECT_FALSE(fifo.hung);
  EXPECT_EQ(fifo.status, 0);
  ::unlink(file.c_str());
  const std::string other = runtimeDir() + posixObjectName(unique("readother"));
  { const int fd = ::open(other.c_str(), O_RDWR | O_CREAT, 0600); ::ftruncate(fd, 100); ::close(fd); }
  ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
  r = SharedMemory::read(mem, 0, got, sizeof got);
  EXPECT_EQ(r.size, 0u);
  ::unlink(other.c_str());
  SharedMemory::remove(mem);
}

namespace {

// Runs `body` in a child whose mount namespace has no /proc (a tmpfs over
// it), as a container or a sandbox may give a program. 77 when this machine
// cannot make such a namespace.
int withoutProc(const std::function<int()>& body) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  if (uid != 0) {
    // The same user inside as outside, so the objects are this user's.
    auto write = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return 77;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 77;
  if (::access("/proc/self/fd", F_OK) == 0) return 78;
  return body();
}

// The user's named objects of this test, and hidden names any left.
std::vector<std::string> objectsNamed(const std::string& part) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(runtimeDir())) {
    const std::string n = e.path().filename().string();
    if (n.find(part) != std::string::npos) found.push_back(n);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// Without /proc (where a file without a name cannot be linked through
// /proc/self/fd) and where no file without a name can be made at all, an
// event, a shared memory, an instance lock and a replaced file are still
// made whole, opened again and used, and no hidden name is left.
TEST(NamedObjectFiles, ObjectsAndFilesAreMadeWithoutProcOrUnnamedFiles) {
  for (const bool noProc : {true, false}) {
    SCOPED_TRACE(noProc ? "without /proc" : "without unnamed files");
    const std::string tag = unique(noProc ? "noproc" : "hidden");
    char folder[] = "/tmp/named_noprocXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/out.txt";
    auto body = [&] {
      auto e = NamedEvent::open(tag + "ev");
      if (!e) return 10 + errno % 10;
      auto again = NamedEvent::openExisting(tag + "ev");
      if (!again || !again->set() || e->wait(0) != NamedEvent::Wait::Signalled) return 2;
      auto m = SharedMemory::open(tag + "mem", 4096);
      auto m2 = SharedMemory::open(tag + "mem", 4096);
      if (!m || !m2) return 3;
      std::memcpy(m->data(), "seen", 5);
      if (std::memcmp(m2->data(), "seen", 5) != 0) return 4;
      InstanceLock lock;
      if (lock.acquire(tag + "lock", 3) != 1 || !lock.held()) return 5;
      std::string why;
      if (!writeFileAtomically(target, "whole", why)) return 6;
      return 0;
    };
    ChildRun r;
    if (noProc) {
      r = inChild([&] { return withoutProc(body); });
      if (r.status == 77) {
        ::rmdir(folder);
        GTEST_SKIP() << "no mount namespace without /proc can be made here";
      }
    } else {
      r = inChild([&] {
        ::setenv("PRISM_NAMED_NEW_FILES", "1", 1);
        return body();
      });
    }
    EXPECT_EQ(r.status, 0) << r.said;
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "whole");
    EXPECT_EQ(fs::remove_all(folder), 2u);  // the folder and out.txt: no hidden name
    EXPECT_EQ(objectsNamed(tag), std::vector<std::string>{});  // each let go by its last holder
  }
}
