#include "host/app/progress_line.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace ph {

ProgressLine::ProgressLine(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

ProgressLine::~ProgressLine() {
  if (terminal_ && shownAny_) put("\n");
}

void ProgressLine::show(const std::string& text) {
  if (shownAny_ && text == shown_) return;
  shown_ = text;
  shownAny_ = true;
  // On a terminal: back to the line's start, the new text, the rest of the
  // old one cleared.
  if (terminal_) put("\rprogress " + text + "\x1b[K");
  else put("progress " + text + "\n");
}

void ProgressLine::put(const std::string& bytes) {
  if (gone_) return;
  // A pipe whose reader went away must not end the program (SIGPIPE): the
  // signal is held back for this write and taken if it came.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nobody reads it any more: the print goes on all the same.
      if (errno == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
      }
      gone_ = true;
      break;
    }
    p += n;
    left -= std::size_t(n);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace ph
