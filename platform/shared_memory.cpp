/*
 * Maps named shared memory blocks kept as files of the runtime folder. map opens the file through
 * openObjectFile under a rule (create only when a size is given, held while open), sizes and maps
 * it, and the object keeps the descriptor until its destructor unmaps it and hands it back to
 * releaseObjectFile. read opens the same file read-only and copies bytes with pread instead.
 */
#include "shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "named_objects.h"

namespace plat {

namespace {
std::string described(const std::string& name, const std::string& file) {
  return "shared memory " + name + " (" + file + ")";
}
}  // namespace

std::string SharedMemory::fileOf(const std::string& name) { return runtimeDir() + posixObjectName(name); }

std::unique_ptr<SharedMemory> SharedMemory::map(const std::string& name, std::size_t size, bool whole) {
  const std::string file = fileOf(name);
  ObjectRule rule;
  // openWhole with sizeWhenMade 0 asks for no creation, so only an existing block is opened.
  rule.create = size > 0;
  rule.newSize = size;
  rule.maxSize = kMaxSize;
  rule.hold = true;
  std::size_t have = 0;
  const int fd = openObjectFile(file, described(name, file), rule, have);
  if (fd < 0) return nullptr;
  // An empty block (its maker has not sized it yet) or a smaller one than
  // asked for is grown; a whole block is mapped at its own size.
  std::size_t mapped = whole && have > 0 ? have : size;
  if ((have < mapped && ::ftruncate(fd, off_t(mapped)) != 0) || mapped == 0) {
    // Nothing to map (a whole block that is empty with sizeWhenMade 0) fails as EINVAL; errno is
    // saved before the release can change it.
    const int e = mapped == 0 ? EINVAL : errno;
    releaseObjectFile(fd, file);
    errno = e;
    return nullptr;
  }
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    releaseObjectFile(fd, file);
    errno = e;
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(static_cast<unsigned char*>(p), mapped, fd, file));
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, std::size_t size) {
  if (size == 0 || size > kMaxSize) return nullptr;
  return map(name, size, false);
}

std::unique_ptr<SharedMemory> SharedMemory::openWhole(const std::string& name, std::size_t sizeWhenMade) {
  if (sizeWhenMade > kMaxSize) return nullptr;
  return map(name, sizeWhenMade, true);
}

SharedMemory::Read SharedMemory::read(const std::string& name, std::size_t offset, void* into, std::size_t count) {
  const std::string file = fileOf(name);
  ObjectRule rule;
  rule.create = false;
  rule.write = false;
  Read r;
  std::size_t size = 0;
  const int fd = openObjectFile(file, described(name, file), rule, size);
  if (fd < 0) return r;
  // The size now, not when the block was mapped: the maker may have cut it.
  struct stat st {};
  // size stays 0 when fstat fails or the file is empty.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) r.size = std::size_t(st.st_size);
  auto* to = static_cast<unsigned char*>(into);
  // Short reads continue at offset plus what was got; a zero read is the file's end, so a block
  // cut short returns got below count.
  while (r.got < count) {
    const ssize_t n = ::pread(fd, to + r.got, count - r.got, off_t(offset + r.got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.got += std::size_t(n);
  }
  ::close(fd);
  return r;
}

void SharedMemory::remove(const std::string& name) { ::unlink(fileOf(name).c_str()); }

SharedMemory::~SharedMemory() {
  // The mapping goes first, then the held descriptor and the file name go to releaseObjectFile.
  munmap(data_, size_);
  releaseObjectFile(fd_, file_);
}

}  // namespace plat
