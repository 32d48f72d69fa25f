#pragma once
// A text file that replaces its target only when every byte is written, so
// a failed or stopped tool leaves an older file, or an input of the same
// name, as it was. A file that is not committed is discarded.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "platform/atomic_file.h"

namespace ph {

class TextOutFile {
 public:
  TextOutFile(HostCore& core, std::string target) : core_(core), target_(std::move(target)) {}
  TextOutFile(const TextOutFile&) = delete;
  TextOutFile& operator=(const TextOutFile&) = delete;

  // Creates the temporary file; false (told) when it cannot be created.
  bool open() {
    std::string why;
    if (!file_.open(nativePath(expandCurrentDir(target_)), why)) {
      core_.memoPrintf("unable to write to file: %s", target_);
      return false;
    }
    // Large OBJ files go out in few large writes.
    std::setvbuf(file_.stream(), nullptr, _IOFBF, 1 << 20);
    return true;
  }
  template <class... A>
  void print(plat::Format<A...> fmt, const A&... a) {
    put(plat::format(fmt, a...));
  }
  void put(std::string_view s) { file_.append(s); }
  void putLine(std::string_view s) {
    put(s);
    put("\n");
  }
  // Moves the file to the target; false (told with the reason, the new
  // file removed) when anything failed.
  bool commit() { return finish() && place(); }
  // The two halves of commit, for a run of several files that are put in
  // place only when all are whole: finish flushes and syncs, place puts the
  // file in place of its target; each false (told) when it failed.
  bool finish() { return told(file_.finish(why_)); }
  bool place() { return told(file_.place(why_)); }
  // A name under which a finished file can be read before it is placed.
  std::string finishedName() const { return file_.finishedName(); }
  // Removes the new file of a file that is not committed.
  void discard() { file_.discard(); }
  const std::string& target() const { return target_; }

 private:
  bool told(bool done) {
    if (!done) core_.memoPrintf("unable to write to file: %s (%s)", target_, why_);
    return done;
  }

  HostCore& core_;
  std::string target_;
  std::string why_;
  plat::AtomicFile file_;
};

}  // namespace ph
