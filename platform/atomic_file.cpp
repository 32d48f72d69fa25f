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

// A fresh name in `folder` for the open file `fd`: made exclusively, so it
// never is a file someone else made. -1 with errno when none can be made.
int makeNamed(int folder, const std::string& leaf, std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = freshName(leaf);
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Links the unnamed file `fd` under a fresh name in `folder`.
bool linkNamed(int fd, int folder, const std::string& leaf, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = freshName(leaf);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) continue;
    // Without /proc, a process allowed to may link the descriptor itself.
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

void onTerminationSignal(int sig) {
  removeUnplacedFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void removeUnplacedFiles() {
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

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target, std::string& why) {
  discard();
  target_ = target;
  error_ = 0;
  finished_ = false;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const auto slash = target.find_last_of('/');
  leaf_ = slash == std::string::npos ? target : target.substr(slash + 1);
  if ((exists && !S_ISREG(st.st_mode)) || leaf_.empty() || leaf_ == "." || leaf_ == "..") {
    why = kNotRegularFile;
    return false;
  }
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    why = systemReason(errno);
    return false;
  }
  int fd = -1;
  if (unnamedFilesAllowed() && ::access("/proc/self/fd", X_OK) == 0)
    fd = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    fd = makeNamed(folder_, leaf_, named_, 0666);
    if (fd < 0) {
      why = systemReason(errno);
      named_.clear();
      discard();
      return false;
    }
    slot_ = remember(folder_, named_);
  }
  struct stat mine {};
  ::fstat(fd, &mine);
  dev_ = mine.st_dev;
  ino_ = mine.st_ino;
  // The replacement keeps the permissions the target had.
  if (exists) ::fchmod(fd, st.st_mode & 07777);
  f_ = ::fdopen(fd, "wb");
  if (!f_) {
    why = systemReason(errno);
    ::close(fd);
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
  if (!named_.empty()) {
    const auto slash = target_.find_last_of('/');
    return slash == std::string::npos ? named_ : target_.substr(0, slash + 1) + named_;
  }
  return "/proc/self/fd/" + std::to_string(::fileno(f_));
}

bool AtomicFile::place(std::string& why) {
  if (!f_ || !finished_) {
    why = "the file is not finished";
    return false;
  }
  if (named_.empty()) {
    if (!linkNamed(::fileno(f_), folder_, leaf_, named_)) {
      why = systemReason(errno);
      named_.clear();
      discard();
      return false;
    }
    slot_ = remember(folder_, named_);
  }
  if (::renameat(folder_, named_.c_str(), folder_, leaf_.c_str()) != 0) {
    why = systemReason(errno);
    discard();
    return false;
  }
  // The name now is the target's.
  forget(slot_);
  slot_ = -1;
  named_.clear();
  std::fclose(f_);  // synced already
  f_ = nullptr;
  finished_ = false;
  // The rename is only durable once the folder's entry is on the disk too; a
  // folder that cannot be synced (some file systems) does not fail the write.
  ::fsync(folder_);
  ::close(folder_);
  folder_ = -1;
  return true;
}

void AtomicFile::forgetName() {
  if (named_.empty()) return;
  // Only the file this object made goes, never one that took its name.
  struct stat st {};
  if (::fstatat(folder_, named_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlinkat(folder_, named_.c_str(), 0);
  forget(slot_);
  slot_ = -1;
  named_.clear();
}

void AtomicFile::discard() {
  forgetName();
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
