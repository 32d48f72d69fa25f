#pragma once
// The G-code console as the operator uses it: a line typed into the
// console box (or its raw line) waits while a print runs, and what it
// sends and what the machine answers to it appear in the log ("> " for a
// line sent, "< " for each line of the answer) until the machine has
// acknowledged it. The Marlin link keeps the console's history, sends
// exactly the line typed and empties the box after it.
#include <string>

namespace ph {

class HostCore;
class MarlinLink;
class PrintGuard;

class GcodeConsole {
 public:
  // Takes the Marlin link's reply listener for the echo.
  GcodeConsole(HostCore& core, MarlinLink& marlin, PrintGuard& guard);
  ~GcodeConsole();
  GcodeConsole(const GcodeConsole&) = delete;
  GcodeConsole& operator=(const GcodeConsole&) = delete;

  // A key typed in the console box (typeGcode) or its raw line (Edit1);
  // returns the key left to the box, 0 when it was swallowed.
  char takeConsoleKey(char key);
  char takeRawLineKey(char key);
  // A whole line the machine sent; true when it was echoed as an answer.
  bool replyHeard(const std::string& line);

  // Answer lines echoed at most after one line sent, so a machine that
  // never acknowledges does not fill the log.
  static constexpr int kMostRepliesEchoed = 20;

 private:
  // False when the line must wait for the print.
  bool sendFrom(const char* control);

  HostCore& core_;
  MarlinLink& marlin_;
  PrintGuard& guard_;
  int repliesLeft_ = 0;
};

}  // namespace ph
