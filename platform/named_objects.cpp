#include "named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/atomic_file.h"

namespace plat {

std::string posixObjectName(const std::string& name) {
  const char* ns = std::getenv("PRISM_NAMESPACE");
  std::string body = (ns ? std::string(ns) : std::string()) + "u" + std::to_string(geteuid()) + "." + name;
  for (char& c : body)
    if (c == '/' || c == '\\') c = '_';
  // NAME_MAX for a semaphore is 251 after the "sem." prefix.
  if (body.size() > 240) body.resize(240);
  return "/" + body;
}

std::string runtimeDir() {
  // Beside the named semaphores and shared memory: one namespace for all
  // named objects, whatever the environment of each process says.
  struct stat st {};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

std::string untrustedObjectProblem(const struct stat& st, const std::string& object) {
  if (st.st_uid != geteuid())
    return object + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(geteuid()) + "): it is not used";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return object + " is open to other users (mode " + mode + "): it is not used";
  }
  return "";
}

void reportRefusedObject(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace plat

namespace plat {

namespace {

// A new object file: made without a name (or under a hidden one), filled,
// then linked under `path`, so no opener ever sees it half made. A held one
// is locked before it has a name, so no one can take it for unused. -1 with
// errno (EEXIST: someone was first).
int makeObjectFile(const std::string& path, const ObjectRule& rule) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  NewFile file;
  bool ok = file.make(dir, path.substr(slash + 1), 0600) && ::fchmod(file.fd(), 0600) == 0;
  if (ok && !rule.content.empty())
    ok = ::pwrite(file.fd(), rule.content.data(), rule.content.size(), 0) == ssize_t(rule.content.size());
  if (ok && rule.newSize > rule.content.size()) ok = ::ftruncate(file.fd(), off_t(rule.newSize)) == 0;
  if (ok && rule.hold) ok = ::flock(file.fd(), LOCK_SH) == 0;
  ok = ok && file.name(false);
  const int e = errno;
  const int fd = ok ? file.release() : -1;
  file.discard();
  ::close(dir);
  errno = e;
  return fd;
}

bool sameFile(const std::string& path, const struct stat& st) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

int refused(const std::string& message) {
  reportRefusedObject(message);
  errno = EACCES;
  return -1;
}

}  // namespace

int openObjectFile(const std::string& path, const std::string& what, const ObjectRule& rule, std::size_t& size) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // O_PATH opens nothing: a FIFO, a device or a link is only looked at.
    const int at = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) {
      if (errno != ENOENT || !rule.create) return -1;
      const int fd = makeObjectFile(path, rule);
      if (fd >= 0) {
        size = std::max(rule.newSize, rule.content.size());
        return fd;
      }
      if (errno == EEXIST) continue;  // another process made it meanwhile
      return -1;
    }
    struct stat st {};
    if (::fstat(at, &st) != 0) {
      const int e = errno;
      ::close(at);
      errno = e;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(at);
      return refused(what + (S_ISLNK(st.st_mode) ? " is a link" : " is not a regular file") + ": it is not used");
    }
    if (const std::string problem = untrustedObjectProblem(st, what); !problem.empty()) {
      ::close(at);
      return refused(problem);
    }
    const std::size_t found = std::size_t(st.st_size);
    if (found < rule.minSize || found > rule.maxSize) {
      ::close(at);
      const std::string sizes = rule.minSize == rule.maxSize ? "not " + std::to_string(rule.minSize)
                                : found < rule.minSize    ? "fewer than " + std::to_string(rule.minSize)
                                                          : "more than " + std::to_string(rule.maxSize);
      if (!rule.create) return refused(what + " holds " + std::to_string(found) + " bytes, " + sizes + ": it is not used");
      // One of this user's, left by a crash while it was made, or damaged:
      // it goes, if it still is that file, and a new one is made.
      if (sameFile(path, st)) ::unlink(path.c_str());
      reportRefusedObject(what + " held " + std::to_string(found) + " bytes, " + sizes + ": removed and made again");
      continue;
    }
    // The very file that was checked, opened for use.
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    int fd = ::open(self.c_str(), (rule.write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // Without /proc: by name again, and only if it still is that file.
      fd = ::open(path.c_str(), (rule.write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat now {};
      if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        ::close(fd);
        ::close(at);
        continue;
      }
    }
    const int e = errno;
    ::close(at);
    if (fd < 0) {
      errno = e;
      return -1;
    }
    if (rule.hold) {
      // Taken while its last holder lets it go (and removes it): the name
      // is made again.
      if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || !sameFile(path, st)) {
        ::close(fd);
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
        continue;
      }
    }
    size = found;
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

void releaseObjectFile(int fd, const std::string& path) {
  if (fd < 0) return;
  // Another holder keeps its shared lock: the exclusive one is refused.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(path, st)) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace plat
