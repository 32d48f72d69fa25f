// The end of a print: at a stretch end (paused, aborted or ended), at
// once (the machines did not let it reach one, the program ends), and at
// the job's last layer.
#include "host/core/paths.h"
#include "host/machine/print_names.h"
#include "host/machine/print_sequencer.h"
#include "host/machine/unit_codes.h"

namespace ph {

// ---------------------------------------------------------------- the end

void PrintSequencer::endRun(bool aborted) {
  if (aborted) prepLayers_ = 0;
  if (job_.patternMode) {
    job_.dmcCurrent = false;
    core_.markBatchPrintsModel();
    job_.patternMode = false;
  }
  sendStopCodes();
  releaseStayAwake();
  if (aborted) restoreStartingLayer();
}

void PrintSequencer::stopAtStretchEnd() {
  const bool abort = run_.abort.asked;
  const bool pause = pauseBoxChecked() && !abort;
  if (pause) run_.pauseTick = core_.clock.tickMs();
  setPhase(pause ? PrintPhase::Paused : PrintPhase::Ended);
  endRun(abort);
  core_.logStamped(abort ? "aborted" : pause ? "paused" : "end");
  if (abort) {
    motion_.stepPowderTo();
    // An aborted print leaves nothing armed for the next one.
    dryRun_ = false;
    setPauseBox(false);
  }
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
  // it, and counts the bytes that close it) and gets the stop codes.
  ink_.forgetPass();
  ink_.closeOpenPass();
  setPhase(PrintPhase::Ended);
  endRun(true);
  core_.logStamped("aborted");
  motion_.stepPowderTo();
  dryRun_ = false;
  setPauseBox(false);
  run_.abort.tick = -1;
  preInkStep();
}

bool PrintSequencer::endForExit(const std::string& why) {
  const bool underWay = isBusy() || ink_.streaming() || ink_.passOpen() || ink_.passDataOpen();
  if (!underWay || core_.closingDown) return false;
  stopNow(why + ": the print ends");
  return true;
}

void PrintSequencer::endOfPrint(bool prepPending) {
  const Settings& s = core_.s;
  // A finished print shows every layer laid; the progress of another end
  // is no longer true of anything.
  if (!job_.patternMode && !prepPending && !run_.abort.asked) showFinishedProgress();
  else core_.controls.at(print_names::kProgressLabel).setCaption("");
  releaseStayAwake();
  dryRun_ = false;
  run_.layerIndex = 0;
  steps_.stopPrimeCheck();
  if (phase_ == PrintPhase::PrimingCheck) setPhase(PrintPhase::Ended);
  sendStopCodes();
  restoreStartingLayer();
  if (job_.patternMode) {
    core_.markBatchPrintsModel();
    job_.dmcCurrent = false;
    job_.patternMode = false;
    stopTick();
    steps_.enterBestMatch();
  } else if (prepPending) {
    prepLeadDone_ = !run_.abort.asked;
  } else if (!run_.abort.asked) {
    // (An aborted print has said so; it did not finish.)
    const std::int64_t seconds = (core_.clock.tickMs() - run_.printStartTick) / 1000;
    core_.logStamped(plat::format("fin (%s in %dm%02ds)", fileCore(job_.jobFileName), int(seconds / 60),
                                  int(seconds % 60)));
    if (seconds > 60) ink_.sendInkPending(unit::kLongPrintEnd);
    core_.logVars("inkCheckSum", static_cast<int>(static_cast<std::uint32_t>(ink_.dataCheckSum())), "inkByteCount",
                  int(ink_.dataBytesSent()));
    motion_.stepPowderTo();
    if (s.dualbox != 0 && s.dryingtemperature > 0) sendCode(plat::format("M140 S%d", s.dryingtemperature));
  }
  preInkStep();
  stopTick();
  if (phase_ == PrintPhase::Running) setPhase(PrintPhase::Ended);
}

void PrintSequencer::restoreStartingLayer() {
  if (!tempr_.temprTestActive) return;
  core_.s.startinglayer = tempr_.savedStartingLayer < -9 ? 0 : tempr_.savedStartingLayer;
  tempr_.temprTestActive = false;
}

}  // namespace ph
