#pragma once
// The print's progress line on standard output of a run without a display,
// so an unattended print shows how far it is. It is written when its text
// changes: on a terminal as one line rewritten in place, into a file or a
// pipe as one line per change. It never makes the program wait for its
// reader (platform/standard_streams.h), and a reader that went away costs
// nothing but the line.
#include <memory>
#include <string>

#include "platform/standard_streams.h"

namespace ph {

class ProgressLine {
 public:
  // fd: where the line goes (standard output); a terminal or not, as isatty
  // says.
  explicit ProgressLine(int fd);
  // Ends a line left open on a terminal, and gives what waits a moment to
  // get out.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "progress " and the text, when the text differs from the one shown.
  void show(const std::string& text);

 private:
  static constexpr std::size_t kQueueBytes = 64 * 1024;
  static constexpr int kLastDrainMs = 500;
  // The queue of standard output, or one of this line's own for another
  // descriptor.
  std::unique_ptr<plat::OutputQueue> own_;
  plat::OutputQueue* out_;
  bool terminal_;
  bool shownAny_ = false;
  std::string shown_;
};

}  // namespace ph
