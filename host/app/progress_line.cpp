#include "host/app/progress_line.h"

#include <unistd.h>

namespace ph {

ProgressLine::ProgressLine(int fd)
    : own_(fd == STDOUT_FILENO ? nullptr : std::make_unique<plat::OutputQueue>(fd, kQueueBytes)),
      out_(own_ ? own_.get() : &plat::standardOutput()),
      terminal_(isatty(fd) == 1) {}

ProgressLine::~ProgressLine() {
  if (terminal_ && shownAny_) out_->write("\n");
  out_->drain(kLastDrainMs);
}

void ProgressLine::show(const std::string& text) {
  if (shownAny_ && text == shown_) return;
  shown_ = text;
  shownAny_ = true;
  // On a terminal: back to the line's start, the new text, the rest of the
  // old one cleared.
  if (terminal_) out_->write("\rprogress " + text + "\x1b[K");
  else out_->write("progress " + text + "\n");
}

}  // namespace ph
