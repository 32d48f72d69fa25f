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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    // A lock file another user made first would let that user hold our
    // number: such a number is skipped.
    struct stat st {};
    const std::string problem = fstat(fd, &st) != 0 ? "instance lock " + path + " cannot be examined"
                                : !S_ISREG(st.st_mode) ? "instance lock " + path + " is not a regular file"
                                                       : untrustedObjectProblem(st, "instance lock " + path);
    if (!problem.empty()) {
      reportRefusedObject(problem);
      ::close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return n;
    }
    ::close(fd);
  }
  return maxNumber;
}

}  // namespace plat
