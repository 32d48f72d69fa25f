/*
 * Echoes the G-code console into the operator log. A line ended with Enter in either box is logged
 * with "> " unless the print guard refuses it. The answer lines that follow are logged with "< "
 * through the Marlin link's reply listener, which the console holds from construction to
 * destruction.
 */
#include "host/app/gcode_console.h"

#include "host/app/print_guard.h"
#include "host/core/controls.h"
#include "host/core/host_core.h"
#include "host/core/texts.h"
#include "host/machine/marlin_link.h"

namespace ph {

namespace {
constexpr const char* kConsoleBox = "typeGcode";
constexpr const char* kRawLine = "Edit1";
}  // namespace

GcodeConsole::GcodeConsole(HostCore& core, MarlinLink& marlin, PrintGuard& guard)
    : core_(core), marlin_(marlin), guard_(guard) {
  marlin_.replyListener = [this](const std::string& line) { return replyHeard(line); };
}

// Cleared so the link never calls the lambda, which captures this, once the console is gone.
GcodeConsole::~GcodeConsole() { marlin_.replyListener = nullptr; }

bool GcodeConsole::sendFrom(const char* control) {
  if (guard_.refuse(control)) return false;
  const std::string text = trimmed(core_.controls.at(control).caption);
  if (text.empty()) return true;
  core_.memoPrintf("> %s", text);
  repliesLeft_ = kMostRepliesEchoed;
  return true;
}

char GcodeConsole::takeConsoleKey(char key) {
  // A refused line swallows Enter by returning 0, so the link never sees it; an accepted or empty
  // line passes the key on.
  if (key == '\r' && !sendFrom(kConsoleBox)) return 0;
  return marlin_.takeGcodeComboKey(key);
}

char GcodeConsole::takeRawLineKey(char key) {
  if (key == '\r' && !sendFrom(kRawLine)) return 0;
  return marlin_.takeRawLineKey(key);
}

bool GcodeConsole::replyHeard(const std::string& line) {
  // With none left, the line is not claimed as an answer and the link gets false.
  if (repliesLeft_ <= 0) return false;
  --repliesLeft_;
  core_.memoPrintf("< %s", line);
  // Every line sent is acknowledged: the answer is complete.
  if (marlin_.acknowledgements() >= marlin_.linesSent()) repliesLeft_ = 0;
  return true;
}

}  // namespace ph
