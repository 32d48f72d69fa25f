#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/regular_file.h"

namespace plat {

namespace {

// The named new files of this process, for a termination signal to remove:
// a slot holds its folder's descriptor (-1 free, -2 being filled) and the
// name in that folder.
struct Slot {
  std::atomic<int> folder{-1};
  char name[256];
};
constexpr int kSlots = 64;
Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Hidden names being made right now, and whether the program is ending
// (removeUnplacedFiles ran): a name made after that goes at once.
std::atomic<int> making{0};
std::atomic<bool> ending{false};

int remember(int folder, const std::string& name) {
  if (name.size() >= sizeof slots[0].name) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int free = -1;
    if (!slots[i].folder.compare_exchange_strong(free, -2)) continue;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].folder.store(folder);
    return i;
  }
  return -1;  // more than kSlots at once: that one is not removed on a signal
}

void forget(int slot) {
  if (slot >= 0) slots[slot].folder.store(-1);
}

// Tests set PRISM_NAMED_NEW_FILES to try the way of file systems that
// cannot make a file without a name.
bool unnamedFilesAllowed() {
  const char* v = std::getenv("PRISM_NAMED_NEW_FILES");
  return !(v && *v && std::strcmp(v, "0") != 0);
}

// An unnamed file is linked through /proc/self/fd; without /proc (a mount
// namespace without it, a container) only a process allowed to link a
// descriptor could, so the file is made under a hidden name instead.
bool unnamedFilesLinkable() { return ::access("/proc/self/fd", X_OK) == 0; }

// ".NAME.XXXXXX" with six random letters or digits (the name cut so that
// the whole stays within a folder entry's 255 bytes).
std::string freshName(const std::string& leaf) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char r[6] = {};
  if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
    static std::atomic<unsigned> counter{0};
    const unsigned long long mix = (unsigned long long)getpid() * 2654435761u + counter++ * 40503u + (unsigned long long)&r;
    for (int i = 0; i < 6; ++i) r[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  std::string name = "." + leaf.substr(0, 240) + ".";
  for (unsigned char c : r) name += kChars[c % (sizeof kChars - 1)];
  return name;
}

// Links the open file `fd` under `name` in `folder`, never over a file that
// is there (EEXIST).
bool linkDescriptor(int fd, int folder, const std::string& name) {
  if (unnamedFilesLinkable()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
  }
  // Without /proc, a process allowed to may link the descriptor itself.
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool sameFile(int folder, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Makes a fresh hidden name beside `leaf` through `makeAt` (which makes the
// name and returns a descriptor, or fails with -1 and errno; EEXIST: try
// another name). The name is known to removeUnplacedFiles before it exists,
// so a signal between its making and anything after cannot leave it
// behind. Returns makeAt's descriptor, -1 with errno; `opens`: makeAt's
// descriptor is a new one, closed when the name goes at once.
template <class MakeAt>
int makeHiddenName(int folder, const std::string& leaf, std::string& name, int& slot, bool opens, MakeAt makeAt) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = freshName(leaf);
    slot = remember(folder, name);
    making.fetch_add(1);
    if (ending.load()) {
      making.fetch_sub(1);
      forget(slot);
      errno = EINTR;
      return -1;
    }
    const int fd = makeAt(name);
    const int e = errno;
    if (fd >= 0 && testhooks::afterHiddenNameMade) testhooks::afterHiddenNameMade();
    if (fd >= 0 && ending.load()) {
      // The program ends: the clean-up may have looked before the name
      // existed.
      ::unlinkat(folder, name.c_str(), 0);
      if (opens) ::close(fd);
      making.fetch_sub(1);
      forget(slot);
      errno = EINTR;
      return -1;
    }
    making.fetch_sub(1);
    if (fd >= 0) return fd;
    forget(slot);
    slot = -1;
    if (e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void onTerminationSignal(int sig) {
  removeUnplacedFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

namespace testhooks {
void (*afterHiddenNameMade)() = nullptr;
}  // namespace testhooks

void removeUnplacedFiles() {
  ending.store(true);
  // A name being made in another thread right now is either seen below or
  // removed by its maker; wait a little for those (not for ever: this may
  // run on the very thread that was making one).
  for (int i = 0; i < 100 && making.load() > 0; ++i) {
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  for (Slot& s : slots) {
    const int folder = s.folder.load();
    if (folder >= 0) ::unlinkat(folder, s.name, 0);
  }
}

void removeUnplacedFilesOnTermination() {
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// ---- NewFile ----

bool NewFile::make(int folder, const std::string& leaf, mode_t mode) {
  discard();
  folder_ = folder;
  leaf_ = leaf;
  if (unnamedFilesAllowed() && unnamedFilesLinkable())
    fd_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ < 0) {
    fd_ = makeHiddenName(folder, leaf, hidden_, slot_, true, [&](const std::string& name) {
      return ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd_ < 0) {
      hidden_.clear();
      return false;
    }
  }
  struct stat st {};
  ::fstat(fd_, &st);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool NewFile::nameHidden() {
  const int r = makeHiddenName(folder_, leaf_, hidden_, slot_, false, [&](const std::string& name) {
    return linkDescriptor(fd_, folder_, name) ? fd_ : -1;
  });
  if (r < 0) hidden_.clear();
  return r >= 0;
}

bool NewFile::name(bool replace) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (hidden_.empty()) {
    if (!replace) return linkDescriptor(fd_, folder_, leaf_);
    if (!nameHidden()) return false;
  }
  if (replace) {
    if (::renameat(folder_, hidden_.c_str(), folder_, leaf_.c_str()) != 0) return false;
  } else {
    if (::linkat(folder_, hidden_.c_str(), folder_, leaf_.c_str(), 0) != 0) return false;
    if (sameFile(folder_, hidden_, dev_, ino_)) ::unlinkat(folder_, hidden_.c_str(), 0);
  }
  // The name now is the target's.
  forget(slot_);
  slot_ = -1;
  hidden_.clear();
  return true;
}

std::string NewFile::readableName() const {
  if (fd_ < 0) return "";
  return hidden_.empty() ? "/proc/self/fd/" + std::to_string(fd_) : hidden_;
}

int NewFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void NewFile::discard() {
  // Only the file this object made goes, never one that took its name.
  if (!hidden_.empty() && sameFile(folder_, hidden_, dev_, ino_)) ::unlinkat(folder_, hidden_.c_str(), 0);
  forget(slot_);
  slot_ = -1;
  hidden_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- AtomicFile ----

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target, std::string& why) {
  discard();
  target_ = target;
  error_ = 0;
  finished_ = false;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const auto slash = target.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  if ((exists && !S_ISREG(st.st_mode)) || leaf.empty() || leaf == "." || leaf == "..") {
    why = kNotRegularFile;
    return false;
  }
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    why = systemReason(errno);
    return false;
  }
  if (!file_.make(folder_, leaf, 0666)) {
    why = systemReason(errno);
    discard();
    return false;
  }
  // The replacement keeps the permissions the target had.
  if (exists) ::fchmod(file_.fd(), st.st_mode & 07777);
  // The stream has a descriptor of its own: the new file keeps its own to
  // name the file by.
  const int fd = ::fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
  f_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f_) {
    why = systemReason(errno);
    if (fd >= 0) ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool AtomicFile::append(const void* data, std::size_t size) {
  if (!isOpen() || error_) return false;
  if (size && std::fwrite(data, 1, size, f_) != size) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool AtomicFile::commit(std::string& why) { return finish(why) && place(why); }

bool AtomicFile::finish(std::string& why) {
  if (!isOpen()) {
    why = "the file is not open";
    return false;
  }
  int error = error_;
  errno = 0;
  if (!error && (std::fflush(f_) != 0 || std::ferror(f_))) error = errno ? errno : EIO;
  if (!error && ::fsync(::fileno(f_)) != 0) error = errno;
  if (error) {
    discard();
    why = systemReason(error);
    return false;
  }
  // The stream stays open: an unnamed file lives by its descriptor.
  finished_ = true;
  return true;
}

std::string AtomicFile::finishedName() const {
  if (!f_ || !finished_) return "";
  const std::string name = file_.readableName();
  if (!file_.hidden()) return name;
  const auto slash = target_.find_last_of('/');
  return slash == std::string::npos ? name : target_.substr(0, slash + 1) + name;
}

bool AtomicFile::place(std::string& why) {
  if (!f_ || !finished_) {
    why = "the file is not finished";
    return false;
  }
  if (!file_.name(true)) {
    why = systemReason(errno);
    discard();
    return false;
  }
  std::fclose(f_);  // synced already
  f_ = nullptr;
  finished_ = false;
  file_.discard();  // named: only its descriptor closes
  // The rename is only durable once the folder's entry is on the disk too; a
  // folder that cannot be synced (some file systems) does not fail the write.
  ::fsync(folder_);
  ::close(folder_);
  folder_ = -1;
  return true;
}

void AtomicFile::discard() {
  file_.discard();
  if (f_) std::fclose(f_);
  f_ = nullptr;
  finished_ = false;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

bool writeFileAtomically(const std::string& target, std::string_view bytes, std::string& why) {
  AtomicFile f;
  if (!f.open(target, why)) return false;
  f.append(bytes);  // a failed write is told by commit
  return f.commit(why);
}

}  // namespace plat
