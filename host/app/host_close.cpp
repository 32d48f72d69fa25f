// Window geometry keeping, the close sequence and the unattended goodbye.
#include "host/app/host.h"
#include "host/core/paths.h"
#include "host/core/texts.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace ph {

void Host::restartSizing() {
  sizing_->stop();
  sizing_->start();
}

void Host::checkWindowMoved() {
  const WindowGeometry g = core.ui.windowGeometry();
  if (lastWindowLeft_ != -9999 && (g.left != lastWindowLeft_ || g.top != lastWindowTop_)) restartSizing();
  lastWindowLeft_ = g.left;
  lastWindowTop_ = g.top;
}

void Host::endSizing() {
  // The window's layout keeps the log fitted; the timer only runs once.
  sizing_->stop();
}

void Host::keepWindowPlace() {
  const WindowGeometry g = core.ui.windowGeometry();
  core.s.FormPosition = {g.left, g.top, g.width, g.height};
  core.markSettingsModified();
}

bool Host::askToClose() {
  if (closed_) return true;  // the window closes after the sequence ran
  if (!confirmWhilePrinting("close the program")) return false;
  if (!core.s.IniAutoSave && core.settingsModified() && (core.s.queryIniSave || core.settingsEditedUnsaved) &&
      !askSaveOnClose())
    return false;
  closeSequence();
  return true;
}

bool Host::confirmWhilePrinting(const std::string& action) {
  if (!sequencer.isBusy() || closeWithoutAsking_ || core.nobodyAnswers()) return true;
  return core.ui.askYesNo("Confirm", "a print is running: " + action + " anyway?");
}

bool Host::askSaveOnClose() {
  if (closeWithoutAsking_ || core.nobodyAnswers()) {
    // Nobody to answer, and a close that waits would never end. The
    // conversion saved its own changes already; an unattended run's
    // command-line settings are not meant to last.
    core.memoPrintf("the changed settings were not saved: closing without asking");
    return true;
  }
  switch (core.ui.askYesNoCancel("Confirm", "Save Ini File")) {
    case OperatorUi::Answer::Yes:
      if (settingsFiles.saveAskedByOperator()) return true;
      if (core.ui.hasDisplay()) {
        core.ui.showMessage("the settings were not saved: the program stays open");
        return false;
      }
      core.memoPrintf("the settings were not saved: the old settings file %s was kept", core.s.settingsFile);
      return true;
    case OperatorUi::Answer::Cancel: return false;
    case OperatorUi::Answer::No: return true;
  }
  return true;
}

void Host::endPrintBeforeExit(const std::string& why) {
  // Once per close: a termination request ends the print and drains, and
  // the close sequence that follows it finds nothing left to do.
  if (exitDrained_) return;
  exitDrained_ = true;
  // A print under way ends on its machines; a batch still before its
  // print closes the unit.
  const bool printEnded = sequencer.endForExit(why);
  const bool batchEnded = !printEnded && batch.endForExit(why);
  if (!links) return;
  // What is outstanding: the print's last lines and their
  // acknowledgements; after a batch before its print only the unit's stop
  // codes (the machine's homing lines belong to no print and may take
  // long).
  const auto owed = [&] { return printEnded ? links->outputPending() : batchEnded && links->bytesPending(); };
  const bool linesOwed = owed();
  if (!links->unitLeftInPass() && !linesOwed) return;
  // The links send while the events run. The program's clock measures the
  // allowance (a test drives it); real time bounds it as well, for a clock
  // that stands still. A unit whose connection was lost in a pass is asked
  // for again once a second; its next connection closes the pass.
  const std::int64_t start = core.clock.tickMs();
  const auto realEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitDrainMs);
  std::int64_t lastTry = start - 1000;
  for (std::int64_t now = start; now - start < kExitDrainMs && std::chrono::steady_clock::now() < realEnd;
       now = core.clock.tickMs()) {
    const bool unitOwed = links->unitLeftInPass();
    if (!unitOwed && !(linesOwed && owed())) break;
    if (unitOwed && now - lastTry >= 1000) {
      lastTry = now;
      links->reconnectUnit();
    }
    core.ui.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (links->unitLeftInPass())
    core.memoPrintf("the jetting unit could not be reached again within %d s: it was left in a pass",
                    kExitDrainMs / 1000);
  if (linesOwed && owed() && printEnded)
    core.memoPrintf("the machines did not take the print's last lines within %d s", kExitDrainMs / 1000);
  else if (linesOwed && owed())
    core.memoPrintf("the jetting unit did not take its stop codes within %d s", kExitDrainMs / 1000);
}

void Host::closeSequence() {
  closed_ = true;
  endPrintBeforeExit(faulted_ ? "unexpected error" : core.run.failed() ? "the unattended run failed" : "the program closes");
  core.logStamped("close");
  core.closingDown = true;
  moveCheck_->stop();
  // The log's last line reaches the disk; what is logged after the close
  // stays in the window.
  logFile_.close();
  // The open job file and the jetting-unit command queue belong to the
  // machine links, which close them when they are torn down.
  if (onClosed) onClosed(exitStatus());
}

void Host::keepOperatorLogOnDisk() {
  const std::string logName = core.progDir + "prismhost.log";
  // A log that cannot be written costs the run its record, not its result:
  // the log then goes to standard error.
  if (!fileExists(logName) && !core.writeTextFile("prismhost.log", "log file:\r\n")) {
    logFile_.followOnStandardError(core.operatorLog);
    core.memoPrintf("%s: the log could not be written: it goes to standard error", logName);
    return;
  }
  if (!fileExists(logName)) return;  // the log lives in the program folder only
  std::string why;
  if (!logFile_.follow(core.operatorLog, logName, why))
    core.memoPrintf("%s: the log could not be written (%s): it goes to standard error", logName, why);
}

void Host::noteForcedEnd(const std::string& what) noexcept {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &lt);
  logFile_.writeLastLine(std::string(" ") + stamp + " " + what + " ");
}

void Host::terminate(int signal) {
  core.memoPrintf("termination request (signal %d): closing without asking", signal);
  closeWithoutAsking_ = true;
  endPrintBeforeExit("termination request");
  handoff.stopSlice("the program ends");
  if (core.run.active() && !core.run.succeeded()) core.run.fail("ended by a termination request before it was done");
  else core.ui.closeMainWindow();
}

void Host::closeAfterFault(const std::string& what) {
  faulted_ = true;
  core.memoPrintf("unexpected error: %s", what);
  closeWithoutAsking_ = true;
  if (!closed_) closeSequence();
}

int Host::exitStatus() const { return faulted_ ? 1 : core.run.exitStatus(); }

void Host::goodbye() {
  // Its homing would run between the print's lines: it waits as the other
  // items that move the machine do.
  if (printGuard.refuse("goodbye1")) return;
  if (links) links->openMarlin();
  const std::string running = links ? links->gcodeSequence() : "";
  std::string seq = running.empty() ? core.s.goodbyecode : running + "/" + core.s.goodbyecode;
  for (std::string rest = seq; !rest.empty();) {
    std::string code = popToken(rest, '/');
    if (code.compare(0, 3, "G4 ") == 0 && core.conveyerTime > 0) code = plat::format("G4 P%d", core.conveyerTime);
    if (links) links->sendGcode(code);
  }
  goodbyeAcknowledged_ = false;
  goodbyeWatch_.restart(links ? links->marlinAnswerMarks() : AnswerMarks{}, core.clock.tickMs());
  goodbyeRestarts_ = links ? links->marlinRestarts() : 0;
  goodbyeWait_->start();
}

void Host::stepGoodbye() {
  if (goodbyeAcknowledged_) {
    // Every line acknowledged: an unattended run's goodbye ends it well.
    if (core.run.active()) core.run.succeed();
    else core.ui.closeMainWindow();
    goodbyeAcknowledged_ = false;
    goodbyeWait_->stop();
    return;
  }
  const std::int64_t now = core.clock.tickMs();
  // A restart threw the goodbye's lines away: they did not run, and no
  // answer is waited for.
  if (links && links->marlinRestarts() != goodbyeRestarts_) {
    failGoodbye("the machine restarted during the goodbye: its lines may not have run");
    return;
  }
  if (!links || links->allLinesAcknowledged()) {
    goodbyeAcknowledged_ = true;  // the window closes on the next tick
    if (links) {
      links->closeSerialLinks();
      sequencer.stopTicking();
    }
    return;
  }
  // A machine busy on one line beyond any homing or heating has hung.
  if (const std::string spell = links->marlinOverlongBusySpell(now); !spell.empty()) {
    failGoodbye(spell);
    return;
  }
  // The print's rule: a machine that answers (a keep-alive of a long
  // homing is an answer) or is quiet on purpose is waited for; the oldest
  // line without an "ok" goes again once; only a machine that then still
  // says nothing has failed the goodbye.
  if (!goodbyeWatch_.due(now, answerWatchPeriodMs())) return;
  const auto owes = now < links->marlinQuietUntilMs() ? AnswerWatch::Owes::QuietOnPurpose : AnswerWatch::Owes::Answer;
  const auto verdict =
      goodbyeWatch_.look(links->marlinAnswerMarks(), now, owes, [this] { return links->pokeUnacknowledged(); });
  if (verdict != AnswerWatch::Verdict::Silent) return;
  const int silentS = int((now - goodbyeWatch_.lastAnswerMs()) / 1000);
  if (core.run.active()) {
    core.memoPrintf("goodbye: no answer from the machine for %d s", silentS);
    failGoodbye("the machine did not acknowledge every line of the goodbye");
  } else {
    failGoodbye(plat::format("the machine did not acknowledge every line and said nothing for %d s", silentS));
  }
}

void Host::failGoodbye(const std::string& why) {
  // An operator's program stays open; an unattended run cannot wait for
  // ever.
  if (core.run.active()) core.run.fail(why);
  else core.memoPrintf("goodbye: %s; the program stays open", why);
  goodbyeAcknowledged_ = false;
  goodbyeWait_->stop();
}

}  // namespace ph
