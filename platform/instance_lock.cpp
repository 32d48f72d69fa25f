#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "named_objects.h"

namespace plat {

InstanceLock::~InstanceLock() { release(); }

namespace {
bool namesFile(const std::string& path, int fd) {
  struct stat mine {}, now {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == mine.st_dev &&
         now.st_ino == mine.st_ino;
}
}  // namespace

void InstanceLock::release() {
  // Removed while still held, so no one takes the number on a file that is
  // going: one who opened it before meets another file under the name.
  if (fd_ >= 0 && namesFile(path_, fd_)) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int InstanceLock::acquire(const std::string& baseName, int maxNumber) {
  release();
  for (int n = 1; n <= maxNumber; ++n) {
    std::string path = runtimeDir() + posixObjectName(baseName + std::to_string(n)) + ".lock";
    // A lock file another user made first would let that user hold our
    // number, and a FIFO or a link there must not stop the start: such a
    // number is skipped, said in one line.
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::size_t size = 0;
      const int fd = openObjectFile(path, "instance lock " + path, ObjectRule{}, size);
      if (fd < 0) break;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        break;
      }
      // Its holder removed it just before letting it go: the name is
      // another file now, or none.
      if (!namesFile(path, fd)) {
        ::close(fd);
        continue;
      }
      fd_ = fd;
      path_ = path;
      return n;
    }
  }
  return maxNumber;
}

}  // namespace plat
