// The print's data stream to the jetting unit, the watchdog over both
// machines and the progress display.
#include <algorithm>

#include "host/core/texts.h"
#include "host/machine/print_names.h"
#include "host/machine/print_sequencer.h"
#include "host/machine/unit_codes.h"

namespace ph {

// ---------------------------------------------------------------- the unit's link

void PrintSequencer::sendStretchEnd() {
  // The end byte counts as data when it closes a pass whose data is open;
  // alone it only asks the unit for its acknowledgement.
  ink_.endPass(!dryRun_);
  ink_.sendInk(std::string(1, char(unit::kStretchEnd)));
}

void PrintSequencer::sendStopCodes() {
  ink_.endPass(!dryRun_);
  ink_.sendInkPending(unit::kStopCodes);
}

void PrintSequencer::closeOpenPass() {
  if (ink_.streaming()) return;
  if (ink_.passOpen()) sendStretchEnd();
  else ink_.closeOpenPass();
}

bool PrintSequencer::gateOpen() const {
  return marlin_.linesSent() - 1 <= marlin_.acknowledgements() && run_.inkStretchesSent - 2 <= ink_.stretchesDone() &&
         !ink_.streaming();
}

bool PrintSequencer::unitLinkUp() {
  if (!ink_.linkOpen() || ink_.transportUp()) {
    if (run_.unitWaitSaid) core_.memoPrintf("%s", "jetting unit connected again: the print goes on");
    run_.unitWaitSaid = false;
    return true;
  }
  const std::int64_t now = core_.clock.tickMs();
  if (!run_.unitWaitSaid) {
    run_.unitWaitSaid = true;
    run_.lastReconnect = now;
    core_.memoPrintf("%s", "jetting unit not connected: the print waits for it");
  }
  if (now - run_.lastReconnect >= 1000) {
    run_.lastReconnect = now;
    ink_.reconnect();
  }
  return false;
}

// ---------------------------------------------------------------- record data

void PrintSequencer::dropRecordData(int block, long long keep) {
  std::uint8_t buf[512];
  while (records_.isOpen() && run_.bytesLeft > keep) {
    const int n = int(std::min<long long>({run_.bytesLeft - keep, block, static_cast<long long>(sizeof buf)}));
    const std::size_t got = records_.readData(buf, std::size_t(n));
    if (got == 0) {
      endOnBrokenFile(plat::format("%s ends inside a stretch record (%lld bytes missing)", dmcName(), run_.bytesLeft));
      return;
    }
    run_.bytesLeft -= static_cast<long long>(got);
  }
}

void PrintSequencer::endOnBrokenFile(const std::string& why) {
  core_.memoPrintf("%s: the print ends", why);
  run_.bytesLeft = 0;
  markAborted();
}

// ---------------------------------------------------------------- streaming

void PrintSequencer::streamStretchData() {
  plat::Timer& timer = *transfer_;
  Guard guard(transferNesting_, core_, timer);
  if (run_.bytesLeft < 1) {
    // The stream is out of the file; the end byte follows once the line
    // has sent the rest.
    if (ink_.outputQueueCount() > 0) {
      ink_.beginStream();
      timer.start();
      return;
    }
    timer.stop();
    ink_.endPass(!dryRun_);
    const std::uint8_t end = unit::kStretchEnd;
    if (!core_.closingDown) ink_.inkWrite(&end, 1);
    return;
  }
  if (ink_.deliveryFailed() && !dryRun_ && menuChecked(print_names::kUnitLink)) {
    stopNow(ink_.deliveryFailure() + ": jetting data was lost, the print stops");
    return;
  }
  // While data is left the timer runs, also through ticks that cannot send
  // (held off, queue full), so the stream always resumes. The link knows
  // the stream runs until its end byte; the timer only paces it.
  ink_.beginStream();
  timer.start();
  const bool cts = ink_.activeLink().cts();
  if (!core_.s.XonXoffMode) paintXoffLamp(cts);
  if (!records_.isOpen()) {
    endOnBrokenFile(plat::format("%s is not open while a stretch streams", dmcName()));
    return;
  }
  if (ink_.xoffHeld() || ink_.outputQueueCount() >= 100 || !(cts || core_.s.XonXoffMode)) return;
  std::uint8_t buf[512];
  const int n = int(std::min<long long>(run_.bytesLeft, 512));
  const std::size_t got = records_.readData(buf, std::size_t(n));
  if (got == 0) {
    endOnBrokenFile(plat::format("%s ends inside a stretch record (%lld bytes missing)", dmcName(), run_.bytesLeft));
    return;
  }
  run_.bytesLeft -= static_cast<long long>(got);
  if (core_.closingDown) return;
  ink_.streamData(buf, int(got));
}

void PrintSequencer::paintXoffLamp(bool cts) {
  if (Control* lamp = core_.controls.find(print_names::kXoffLamp)) {
    const std::string colour = cts ? "white" : "black";
    if (lamp->caption != colour) lamp->setCaption(colour);
  }
}

// ---------------------------------------------------------------- watchdog

void PrintSequencer::checkMachineAnswers() {
  plat::Timer& busy = *busyWatchdog_;
  busy.stop();
  if (!ticking()) return;
  marlin_.reconnectIfDown();
  const std::int64_t now = core_.clock.tickMs();
  // A machine busy on one line beyond any homing or heating has hung.
  if (const std::string spell = overlongBusySpell(marlin_, now); !spell.empty()) {
    if (phase_ == PrintPhase::Finishing) endUnconfirmed(spell);
    else stopNow(spell + ": the print failed");
    return;
  }
  // No step for 10 s. Each machine is judged on its own answers: one that
  // answers (a busy keep-alive is an answer), owes nothing or is quiet on
  // purpose is waited for. A line or its "ok" may have been lost on the
  // way: the machine's answer to the oldest line without one says which.
  const auto poke = [this] { return marlin_.repliesSeen() > 0 && marlin_.pokeUnacknowledged(); };
  const auto marlinVerdict = marlinWatch_.look(marlinMarks(marlin_), now, marlinOwes(now), poke);
  const auto unitVerdict = unitWatch_.look(unitMarks(ink_), now, unitOwes(), nullptr);
  const bool marlinSilent = marlinVerdict == AnswerWatch::Verdict::Silent;
  const bool unitSilent = unitVerdict == AnswerWatch::Verdict::Silent;
  if (!marlinSilent && !unitSilent) {
    busy.start();
    return;
  }
  // A print whose every step went out cannot go on: unconfirmed, it failed.
  if (phase_ == PrintPhase::Finishing) {
    failSilentEnd();
    return;
  }
  // A machine that says nothing leaves the print paused, where the
  // operator can see it and go on.
  if (marlinSilent && marlin_.repliesSeen() == 0 && !marlin_.allLinesAcknowledged()) {
    pauseNow(plat::format("the machine never answered since its link opened (%s sent): print paused",
                          counted(marlin_.linesSent(), "G-code line", "G-code lines")));
    return;
  }
  const auto silentS = [now](const AnswerWatch& w) { return int((now - w.lastAnswerMs()) / 1000); };
  std::string who;
  if (marlinSilent) who = plat::format("no answer for %d s from the motion machine", silentS(marlinWatch_));
  if (unitSilent)
    who += plat::format("%s for %d s from the jetting unit", who.empty() ? "no answer" : " and", silentS(unitWatch_));
  pauseNow(plat::format(
      "%s: print paused (G-code lines %d of %d acknowledged, data stretches %d of the %d this program sent confirmed)",
      who, marlin_.acknowledgements(), marlin_.linesSent(), ink_.stretchesDone(), run_.inkStretchesSent));
}

AnswerWatch::Owes PrintSequencer::marlinOwes(std::int64_t nowMs) const {
  if (marlin_.allLinesAcknowledged()) return AnswerWatch::Owes::Nothing;
  return nowMs < marlin_.quietUntilMs() ? AnswerWatch::Owes::QuietOnPurpose : AnswerWatch::Owes::Answer;
}

AnswerWatch::Owes PrintSequencer::unitOwes() const {
  if (!menuChecked(print_names::kUnitLink) || dryRun_) return AnswerWatch::Owes::Nothing;
  const bool linkDown = ink_.linkOpen() && !ink_.transportUp();
  if (passesUnconfirmed() == 0 && !ink_.streaming() && !linkDown) return AnswerWatch::Owes::Nothing;
  // The unit finishes a pass as the head runs it: while the motion
  // machine still has lines to answer, the head may not have got there.
  if (!linkDown && !marlin_.allLinesAcknowledged()) return AnswerWatch::Owes::QuietOnPurpose;
  return AnswerWatch::Owes::Answer;
}

void PrintSequencer::resumeWatchdog() {
  const std::int64_t now = core_.clock.tickMs();
  marlinWatch_.restart(marlinMarks(marlin_), now);
  unitWatch_.restart(unitMarks(ink_), now);
  restartBusyWatchdog();
}

void PrintSequencer::noteStepTaken() {
  const std::int64_t now = core_.clock.tickMs();
  marlinWatch_.note(marlinMarks(marlin_), now, marlinOwes(now));
  unitWatch_.note(unitMarks(ink_), now, unitOwes());
  restartBusyWatchdog();
}

void PrintSequencer::restartBusyWatchdog() {
  busyWatchdog_->stop();
  busyWatchdog_->start();
}

// ---------------------------------------------------------------- progress

void PrintSequencer::showPrintProgress(int step) {
  const Settings& s = core_.s;
  const long long perLayer = layout_.stretchesPerLayer + s.prepstretches + 1;
  // One count from the first layer to the last: the powder-only layers of
  // the preparation lead the job's layers.
  const long long whole = (prepLead_ + layout_.printpages - s.startinglayer) * perLayer;
  const long long layersDone =
      prepLayers_ > 0 ? prepLead_ - prepLayers_ : prepLead_ + run_.printLayer - s.startinglayer;
  // A job of no layers to print (printpages at startinglayer) has made no
  // progress, rather than a division by zero.
  const long long p = whole > 0 ? std::clamp((layersDone * perLayer + step) * 10000 / whole, 0LL, 10000LL) : 0;
  core_.controls.at(print_names::kStretchLabel).setCaption(plat::format("%d/%d", run_.stretchesRead, layout_.dmcStretchCount));
  std::string line = plat::format("%d/%d   (%d%%)", run_.printLayer, layout_.printpages, int(p / 100));
  // The job's own estimate for the layers this print runs.
  const long long estimate =
      layout_.printpages > 0 && !job_.patternMode
          ? layout_.buildSeconds * std::max(0, layout_.printpages - s.startinglayer) / layout_.printpages
          : 0;
  const long long ran = (core_.clock.tickMs() - run_.progressStartTick - run_.pausedMs) / 1000;
  if (const auto eta = printSecondsLeft(estimate, ran, p)) {
    const long long left = std::min(*eta, 999999LL);
    line += plat::format(" eta: %d min %02d s", int(left / 60), int(left % 60));
  }
  Control& label = core_.controls.at(print_names::kProgressLabel);
  // The window's progress bar and title read the percentage here.
  label.tag = int(p / 100);
  label.setCaption(line);
}

void PrintSequencer::showFinishedProgress() {
  // Every stretch sent was confirmed and every layer laid: the counts say
  // so (the job's record count also holds records that are no stretch of
  // this print, such as the final placeholder).
  core_.controls.at(print_names::kStretchLabel)
      .setCaption(plat::format("%d/%d", run_.stretchesRead, run_.stretchesRead));
  Control& label = core_.controls.at(print_names::kProgressLabel);
  label.tag = 100;
  label.setCaption(plat::format("%d/%d   (100%%)", layout_.printpages, layout_.printpages));
}

}  // namespace ph
