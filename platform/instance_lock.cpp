#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "named_objects.h"

namespace plat {

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int InstanceLock::acquire(const std::string& baseName, int maxNumber) {
  release();
  for (int n = 1; n <= maxNumber; ++n) {
    std::string path = runtimeDir() + posixObjectName(baseName + std::to_string(n)) + ".lock";
    // A lock file another user made first would let that user hold our
    // number, and a FIFO or a link there must not stop the start: such a
    // number is skipped, said in one line.
    std::size_t size = 0;
    const int fd = openObjectFile(path, "instance lock " + path, ObjectRule{}, size);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return n;
    }
    ::close(fd);
  }
  return maxNumber;
}

}  // namespace plat
