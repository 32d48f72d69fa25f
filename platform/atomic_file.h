#pragma once
// Replacing a file whole or not at all. The new content goes to a file
// that has no name yet (O_TMPFILE in the target's folder), is flushed to
// the disk and only then linked under a fresh name beside the target and
// renamed over it. Where the file system cannot make a file without a name,
// the file is made under a fresh name beside the target (".NAME.XXXXXX",
// created exclusively, so never a file someone else made). On any failure
// the file goes and the target stays as it was; no file of any other name
// is ever removed or replaced. Only a regular file (or a new one) is
// replaced: a folder, FIFO or device named as the target is refused at
// once, never waited on.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// A new file that appears under its name only whole: the one way both the
// file writers (AtomicFile) and the named objects (openObjectFile) make a
// file. It is made without a name (O_TMPFILE in the target's folder) where
// such a file can be linked later (through /proc/self/fd, or by its
// descriptor where the system allows that), otherwise under a fresh hidden
// name beside its target (".NAME.XXXXXX", made exclusively, so never a file
// someone else made). A hidden name is known to removeUnplacedFiles before
// it exists on disk, so a termination signal at any moment leaves none.
class NewFile {
 public:
  NewFile() = default;
  // A file that was made and not named is removed.
  ~NewFile() { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes the file for the name `leaf` in the folder `folder` (a
  // descriptor this object does not own), open for reading and writing,
  // close-on-exec. False with errno.
  bool make(int folder, const std::string& leaf, mode_t mode);
  int fd() const { return fd_; }
  // Gives the file its name `leaf`: over what is there (`replace`), or
  // only where nothing is (false with EEXIST otherwise). False with errno;
  // the file then stays as it was, unnamed or hidden.
  bool name(bool replace);
  // A name under which the file can be read while it has no name of its
  // own: its hidden name (a path relative to the folder), else
  // /proc/self/fd/N.
  std::string readableName() const;
  // Whether it lies under a hidden name.
  bool hidden() const { return !hidden_.empty(); }
  // The descriptor, for the caller to keep (after name); the object then
  // holds nothing.
  int release();
  // Removes the hidden name (only if it still is this file) and closes.
  void discard();

 private:
  bool nameHidden();  // an unnamed file gets a hidden name
  int fd_ = -1;
  int folder_ = -1;
  std::string leaf_;
  std::string hidden_;
  int slot_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

namespace testhooks {
// Called right after a hidden name is made on disk, before anything else
// happens to it: tests send a termination signal there.
extern void (*afterHiddenNameMade)();
}  // namespace testhooks

class AtomicFile {
 public:
  AtomicFile() = default;
  // A file that was opened and not placed is discarded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the new file for `target` (a path on disk). False with `why`
  // (kNotRegularFile, or the system's reason) when the target is no
  // regular file or the file cannot be made.
  bool open(const std::string& target, std::string& why);
  // Open for writing (opened, not finished).
  bool isOpen() const { return f_ != nullptr && !finished_; }
  // Open and no write has failed so far.
  bool good() const { return isOpen() && !error_ && !std::ferror(f_); }
  // The new file's stream, for writers that print, seek or hand it to an
  // encoder; a write error on it is found by finish(). Null when not open.
  std::FILE* stream() const { return isOpen() ? f_ : nullptr; }
  // False once a write has failed (also every write after it).
  bool append(const void* data, std::size_t size);
  bool append(std::string_view bytes) { return append(bytes.data(), bytes.size()); }
  // Flushes, syncs to the disk and puts the file in place of the target.
  // False with `why` when any step (or an earlier write) failed; the new
  // file is then removed and the target untouched.
  bool commit(std::string& why);
  // The two halves of commit, for a run of several files that must all be
  // replaced or none: finish flushes and syncs the new file (false with
  // `why`, the file removed, when that failed); place puts a finished file
  // in place of its target.
  bool finish(std::string& why);
  bool place(std::string& why);
  // A name under which a finished file that is not placed yet can be read
  // (a run that reads one of its outputs before it places them all).
  std::string finishedName() const;
  // Removes the new file; the target is untouched.
  void discard();
  const std::string& target() const { return target_; }

 private:
  std::FILE* f_ = nullptr;  // over file_'s descriptor
  std::string target_;
  int folder_ = -1;     // the target's folder
  NewFile file_;        // the new file
  int error_ = 0;       // the first failed write's errno
  bool finished_ = false;
};

// A whole file from bytes in memory, through AtomicFile. False with `why`.
bool writeFileAtomically(const std::string& target, std::string_view bytes, std::string& why);

// Removes every named new file of this process that is not placed yet;
// from then on no new file of this process gets a hidden name (the program
// is ending). Async-signal-safe: for the end of a program on a signal.
void removeUnplacedFiles();
// SIGTERM, SIGINT and SIGHUP remove the unplaced files, then end the
// program as the signal would (for programs without a close sequence of
// their own).
void removeUnplacedFilesOnTermination();

}  // namespace plat
