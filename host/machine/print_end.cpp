// The end of a print: at a stretch end (paused, aborted or ended), at
// once (the machines did not let it reach one, the program ends), and at
// the job's last layer, which is done once both machines confirmed it.
#include <algorithm>

#include "host/core/paths.h"
#include "host/machine/print_names.h"
#include "host/machine/print_sequencer.h"
#include "host/machine/unit_codes.h"

namespace ph {

// ---------------------------------------------------------------- the end

void PrintSequencer::handBackPattern() {
  if (!job_.patternMode) return;
  job_.dmcCurrent = false;
  core_.markBatchPrintsModel();
  job_.patternMode = false;
}

void PrintSequencer::stopAtStretchEnd() {
  if (run_.abort.asked) {
    endAborted();
    return;
  }
  const bool pause = pauseBoxChecked();
  if (pause) run_.pauseTick = core_.clock.tickMs();
  setPhase(pause ? PrintPhase::Paused : PrintPhase::Ended);
  handBackPattern();
  sendStopCodes();
  run_.unitStopped = true;
  releaseStayAwake();
  core_.logStamped(pause ? "paused" : "end");
  preInkStep();
  stopTick();
}

void PrintSequencer::stopNow(const std::string& why) {
  core_.memoPrintf("%s", why);
  markAborted();
  transfer_->stop();
  stopTick();
  steps_.stopPrimeCheck();
  run_.bytesLeft = 0;
  // The unit leaves the pass it was reading (the link knows where it is in
  // it, and counts the bytes that close it); the stop codes follow the
  // closed pass, whatever the unit had before.
  ink_.forgetPass();
  ink_.closeOpenPass();
  run_.unitStopped = false;
  endAborted();
}

void PrintSequencer::endAborted() {
  // A print that stood paused took its stop's pre-ink step when it stopped.
  const bool stopsNow = phase_ != PrintPhase::Paused;
  stopTick();
  setPhase(PrintPhase::Ended);
  handBackPattern();
  prepLayers_ = 0;
  if (!run_.unitStopped) {
    sendStopCodes();
    run_.unitStopped = true;
  }
  releaseStayAwake();
  restoreStartingLayer();
  core_.logStamped("aborted");
  motion_.stepPowderTo();
  // An aborted print leaves nothing armed for the next one.
  dryRun_ = false;
  setPauseBox(false);
  run_.abort.tick = -1;
  if (stopsNow) preInkStep();
}

bool PrintSequencer::endForExit(const std::string& why) {
  const bool underWay = isBusy() || ink_.streaming() || ink_.passOpen() || ink_.passDataOpen();
  if (!underWay || core_.closingDown) return false;
  stopNow(why + ": the print ends");
  return true;
}

void PrintSequencer::endOfPrint(bool prepPending) {
  // The progress of a print that ends without finishing is no longer true
  // of anything; a print that goes on to its confirmations keeps it until
  // it finishes.
  if (job_.patternMode || prepPending || run_.abort.asked) core_.controls.at(print_names::kProgressLabel).setCaption("");
  releaseStayAwake();
  // A dry run asked the unit nothing: no pass of it is waited for.
  if (dryRun_) ink_.assumeStretchesDone(run_.inkStretchesSent);
  dryRun_ = false;
  run_.layerIndex = 0;
  steps_.stopPrimeCheck();
  sendStopCodes();
  run_.unitStopped = true;
  restoreStartingLayer();
  run_.lastStepPrep = prepPending;
  // A print aborted at this stretch end has said so: nothing is waited for.
  if (run_.abort.asked) {
    finishPrint();
    return;
  }
  // A pause asked for at the last stretch end has nothing left to hold.
  if (phase_ == PrintPhase::Paused) setPauseBox(false);
  // Done only once the machine has acknowledged the last lines and the unit
  // confirmed the last passes (it may be up to two behind): the tick waits
  // for them, the watchdog for silence.
  setPhase(PrintPhase::Finishing);
  startTick();
  finishWhenConfirmed();
}

bool PrintSequencer::lastLinesAcknowledged() const {
  // After a restart that came once every line was acknowledged, the
  // numbering starts again with nothing of the print outstanding.
  return marlin_.allLinesAcknowledged() || marlin_.linesSent() == 0 || menuChecked(print_names::kDebugRoute);
}

int PrintSequencer::passesUnconfirmed() const { return std::max(0, run_.inkStretchesSent - ink_.stretchesDone()); }

void PrintSequencer::finishWhenConfirmed() {
  if (run_.abort.asked) {
    // The operator's abort: every step went out, the confirmations are
    // not waited for.
    endUnconfirmed("");
    return;
  }
  if (!lastLinesAcknowledged() || passesUnconfirmed() > 0) return;
  finishPrint();
}

void PrintSequencer::finishPrint() {
  const Settings& s = core_.s;
  dryRun_ = false;
  const bool pattern = job_.patternMode;
  if (pattern) {
    handBackPattern();
  } else if (run_.lastStepPrep) {
    prepLeadDone_ = !run_.abort.asked;
  } else if (!run_.abort.asked) {
    // (An aborted print has said so; it did not finish.)
    // A finished print shows every layer laid.
    showFinishedProgress();
    const std::int64_t seconds = (core_.clock.tickMs() - run_.printStartTick) / 1000;
    core_.logStamped(plat::format("fin (%s in %dm%02ds)", job_.printJobName(), int(seconds / 60),
                                  int(seconds % 60)));
    if (seconds > 60) ink_.sendInkPending(unit::kLongPrintEnd);
    core_.logVars("inkCheckSum", static_cast<int>(static_cast<std::uint32_t>(ink_.dataCheckSum())), "inkByteCount",
                  int(ink_.dataBytesSent()));
    motion_.stepPowderTo();
    if (s.dualbox != 0 && s.dryingtemperature > 0) sendCode(plat::format("M140 S%d", s.dryingtemperature));
  }
  preInkStep();
  stopTick();
  if (phase_ != PrintPhase::Ended) setPhase(PrintPhase::Ended);
  if (pattern) steps_.enterBestMatch();
}

void PrintSequencer::endUnconfirmed(const std::string& why) {
  if (!why.empty()) {
    core_.memoPrintf("%s: the print failed", why);
    markAborted();
  }
  endAborted();
}

void PrintSequencer::failSilentEnd() {
  std::string why;
  if (!lastLinesAcknowledged()) {
    const int lines = marlin_.linesSent() - marlin_.acknowledgements();
    why = lines == 1 ? std::string("the machine did not acknowledge the print's last G-code line")
                     : plat::format("the machine did not acknowledge the print's last %d G-code lines", lines);
  }
  if (const int passes = passesUnconfirmed(); passes > 0) {
    // The unit answers in order: the stop codes that followed the passes
    // are unconfirmed too, and a unit that reads nothing more has read
    // neither.
    if (!why.empty()) why += "; ";
    why += passes == 1 ? std::string("the jetting unit did not confirm the last pass (nor the stop codes after it): "
                                     "it may not have read them")
                       : plat::format("the jetting unit did not confirm the last %d passes (nor the stop codes after "
                                      "them): it may not have read them",
                                      passes);
  }
  endUnconfirmed(why.empty() ? std::string("the print's end was not confirmed") : why);
}

void PrintSequencer::restoreStartingLayer() {
  if (!tempr_.temprTestActive) return;
  core_.s.startinglayer = tempr_.savedStartingLayer < -9 ? 0 : tempr_.savedStartingLayer;
  tempr_.temprTestActive = false;
}

}  // namespace ph
