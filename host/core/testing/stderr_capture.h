#pragma once
// Standard error caught in a pipe while this lives (a pipe, not a file: a
// test of a full disk limits the size of every file). What a test writes
// there must fit the pipe (64 KB).
#include <unistd.h>

#include <string>

#include "platform/standard_streams.h"

namespace ph::test {

class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    int fds[2];
    if (pipe(fds) != 0) return;
    read_ = fds[0];
    saved_ = dup(2);
    dup2(fds[1], 2);
    ::close(fds[1]);
  }
  ~StandardErrorCapture() {
    restore();
    if (read_ >= 0) ::close(read_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  // Standard error as it was, and what was caught.
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    for (ssize_t n; read_ >= 0 && (n = ::read(read_, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    // What the program's queue still holds for standard error goes here.
    plat::standardError().drain(2000);
    dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int read_ = -1;
  int saved_ = -1;
};

}  // namespace ph::test
