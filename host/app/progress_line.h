#pragma once
// The print's progress line on standard output of a run without a display,
// so an unattended print shows how far it is. It is written when its text
// changes: on a terminal as one line rewritten in place, into a file or a
// pipe as one line per change.
#include <string>

namespace ph {

class ProgressLine {
 public:
  // fd: where the line goes (standard output); a terminal or not, as isatty
  // says.
  explicit ProgressLine(int fd);
  // Ends a line left open on a terminal.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "progress " and the text, when the text differs from the one shown.
  void show(const std::string& text);

 private:
  void put(const std::string& bytes);
  int fd_;
  bool terminal_;
  bool shownAny_ = false;
  bool gone_ = false;  // the output cannot be written (a closed pipe)
  std::string shown_;
};

}  // namespace ph
