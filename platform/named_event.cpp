/*
 * Each event is one sem_t in its own file, mapped shared. openFile sets a fresh semaphore's bytes
 * as a new file's content and allows exactly one sem_t's size. The descriptor keeps a shared lock
 * for the object's life. The destructor unmaps the semaphore, and releaseObjectFile removes the
 * name once no other holder remains.
 */
#include "named_event.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "named_objects.h"

namespace plat {

std::string NamedEvent::fileOf(const std::string& name) {
  return runtimeDir() + "/sem." + posixObjectName(name).substr(1);
}

// An event another user made first could wake us or swallow our wakes.
std::unique_ptr<NamedEvent> NamedEvent::openFile(const std::string& name, bool create) {
  const std::string file = fileOf(name);
  ObjectRule rule;
  rule.create = create;
  // A new one holds a semaphore shared between processes, of value 0,
  // laid out as sem_open makes it.
  sem_t fresh;
  // A pshared value of 1 makes the bytes usable across processes. The local copy only supplies the
  // initial bytes and is destroyed once they are copied.
  if (sem_init(&fresh, 1, 0) != 0) return nullptr;
  rule.content.assign(reinterpret_cast<const char*>(&fresh), sizeof fresh);
  sem_destroy(&fresh);
  rule.newSize = rule.minSize = rule.maxSize = sizeof(sem_t);
  rule.hold = true;
  std::size_t size = 0;
  const int fd = openObjectFile(file, "event " + name + " (" + file + ")", rule, size);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    // releaseObjectFile may change errno, so the mmap failure is restored for the caller.
    releaseObjectFile(fd, file);
    errno = e;
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(static_cast<sem_t*>(p), name, fd, file));
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name) { return openFile(name, true); }

std::unique_ptr<NamedEvent> NamedEvent::openExisting(const std::string& name) { return openFile(name, false); }

NamedEvent::~NamedEvent() {
  munmap(sem_, sizeof(sem_t));
  releaseObjectFile(fd_, file_);
}

bool NamedEvent::set() {
  // An event that is already set stays set once: do not pile up counts.
  int v = 0;
  if (sem_getvalue(sem_, &v) == 0 && v > 0) return true;
  return sem_post(sem_) == 0;
}

void NamedEvent::reset() {
  while (sem_trywait(sem_) == 0) {
  }
}

NamedEvent::Wait NamedEvent::wait(int timeoutMs) {
  int r;
  if (timeoutMs < 0) {
    do r = sem_wait(sem_);
    while (r != 0 && errno == EINTR);
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Example: at tv_nsec 900000000 with 1500 ms, the seconds gain 1 and the nanoseconds reach
    // 1400000000, which carries to 2 seconds and 400000000.
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a retry after EINTR does not lengthen the total wait.
    do r = sem_timedwait(sem_, &ts);
    while (r != 0 && errno == EINTR);
  }
  if (r != 0) return errno == ETIMEDOUT ? Wait::Timeout : Wait::Failed;
  reset();
  return Wait::Signalled;
}

bool NamedEvent::setNamed(const std::string& name) {
  auto e = open(name);
  return e && e->set();
}

void NamedEvent::remove(const std::string& name) { ::unlink(fileOf(name).c_str()); }

}  // namespace plat
