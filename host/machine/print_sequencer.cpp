#include "host/machine/print_sequencer.h"

#include <algorithm>
#include <cmath>

#include "host/core/files.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/machine/link_texts.h"
#include "host/machine/print_names.h"
#include "host/machine/print_timing.h"
#include "host/machine/unit_codes.h"

namespace ph {

namespace {

constexpr double kDot = 25.4 / 300.0;  // mm per dot

}  // namespace

bool isPowderCodeChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool PrintSequencerEvents::gcodeOnlyRun() const { return seq_.dryRun(); }

PrintSequencer::PrintSequencer(HostCore& core, JobState& job, JobLayout& layout, JettingLink& ink,
                               MarlinLink& marlin, MotionControls& motion, plat::StayAwake& stayAwake,
                               TemperatureTestHold temprTest, SequencerSteps& steps)
    : events(core, *this),
      core_(core),
      job_(job),
      layout_(layout),
      ink_(ink),
      marlin_(marlin),
      motion_(motion),
      stayAwake_(stayAwake),
      tempr_(temprTest),
      steps_(steps),
      records_(core),
      tick_(core.timers.make("MarlinTimer")),
      transfer_(core.timers.make("inktransfer")),
      busyWatchdog_(core.timers.make("MarlinBusy")),
      rollStop_(core.timers.make("RollStop")) {
  tick_->setHandler([this] { step(); });
  transfer_->setHandler([this] { streamStretchData(); });
  busyWatchdog_->setHandler([this] { checkMachineAnswers(); });
  rollStop_->setHandler([this] { stopRoller(); });
  bindControls();
}

PrintSequencer::~PrintSequencer() {
  for (const char* name : {print_names::kStart, print_names::kAbort, print_names::kPause})
    if (Control* c = core_.controls.find(name)) c->onClick = nullptr;
  if (Control* c = core_.controls.find(print_names::kStart)) c->onRightClick = nullptr;
  releaseStayAwake();
}

void PrintSequencer::bindControls() {
  if (Control* c = core_.controls.find(print_names::kStart)) {
    c->onClick = [this] { start(); };
    c->onRightClick = [this] { armDryRun(); };
  }
  if (Control* c = core_.controls.find(print_names::kAbort)) c->onClick = [this] { abortPrint("operator"); };
  if (Control* c = core_.controls.find(print_names::kPause)) c->onClick = [this] { resume(); };
}

// ---------------------------------------------------------------- helpers

bool PrintSequencer::menuChecked(const char* name) const {
  const Control* c = core_.controls.find(name);
  return c && c->checked;
}

bool PrintSequencer::pauseBoxChecked() const { return menuChecked(print_names::kPause); }

void PrintSequencer::setPauseBox(bool on) {
  if (Control* c = core_.controls.find(print_names::kPause)) c->setChecked(on);
}

bool PrintSequencer::ticking() const { return tick_->enabled(); }

void PrintSequencer::stopTicking() { stopTick(); }

bool PrintSequencer::holdTicking() {
  const bool wasTicking = tick_->enabled();
  stopTick();
  return wasTicking;
}

void PrintSequencer::releaseTicking(bool wasTicking) {
  if (wasTicking) startTick();
  else stopTick();
}

void PrintSequencer::startTick() {
  tick_->start();
  tellChange();
}

void PrintSequencer::stopTick() {
  tick_->stop();
  tellChange();
}

void PrintSequencer::setPhase(PrintPhase phase) {
  if (phase == PrintPhase::Ended && phase_ != PrintPhase::Ended)
    lastEnd_ = !run_.abort.asked ? PrintEnd::Finished : run_.abort.byOperator ? PrintEnd::Aborted : PrintEnd::Failed;
  else if (phase != PrintPhase::Ended && phase != PrintPhase::Idle)
    lastEnd_ = PrintEnd::None;
  phase_ = phase;
  // An ended print reads nothing more: its job file is let go, so the job
  // tools may read it (a new print opens it again).
  if (phase == PrintPhase::Ended) records_.close();
  tellChange();
}

void PrintSequencer::tellChange() {
  const PrintPhase now = phase();
  const bool tickNow = ticking();
  if (now == toldPhase_ && tickNow == toldTicking_ && lastEnd_ == toldEnd_) return;
  toldPhase_ = now;
  toldTicking_ = tickNow;
  toldEnd_ = lastEnd_;
  for (const auto& listener : changeListeners_) listener();
}

bool PrintSequencer::clearStalledTick() {
  if (busyWatchdog_->enabled()) return false;
  stopTick();
  return true;
}

std::string PrintSequencer::dmcName() const { return job_.workFileName("dmc"); }

void PrintSequencer::sendCode(const std::string& code) { marlin_.sendGcode(code); }

void PrintSequencer::requestStayAwake() {
  stayAwake_.request();
  awake_ = true;
}

void PrintSequencer::releaseStayAwake() {
  if (!awake_) return;
  awake_ = false;
  stayAwake_.release();
}

PrintPhase PrintSequencer::phase() const {
  if (run_.abort.asked && (phase_ == PrintPhase::Running || phase_ == PrintPhase::PrimingCheck))
    return PrintPhase::Aborting;
  return phase_;
}

PrintActivity printActivityOf(PrintPhase phase, bool ticking) {
  if (ticking) return PrintActivity::Running;
  switch (phase) {
    case PrintPhase::Running:
    case PrintPhase::Aborting:
    case PrintPhase::Finishing:
    case PrintPhase::PrimingCheck: return PrintActivity::Running;
    case PrintPhase::Paused: return PrintActivity::Paused;
    default: return PrintActivity::None;
  }
}

PrintActivity PrintSequencer::activity() const { return printActivityOf(phase(), ticking()); }

bool PrintSequencer::isBusy() const { return activity() != PrintActivity::None; }

void PrintSequencer::markAborted() {
  run_.abort.asked = true;
  // Other work the operator's abort stops reads the host's flag.
  core_.requestAbort();
  tellChange();
}

void PrintSequencer::setStartX() {
  const Settings& s = core_.s;
  double x = s.xMarlinBase - layout_.buildRoomSkip;
  if (s.shiftLayer != 0) x += run_.layerShiftDots * kDot;
  else if (s.bridgelayers && run_.oddLayer) x += s.br32 * kDot;
  motion_.setHeadX(x);
}

// ---------------------------------------------------------------- start

bool PrintSequencer::startAsked() {
  const Settings& s = core_.s;
  // Nobody is there to answer in an unattended run: the settings say what
  // to print.
  const bool unattended = core_.nobodyAnswers();
  auto ask = [&](const std::string& q) {
    if (unattended) {
      core_.memoPrintf("%s yes (unattended)", q);
      return true;
    }
    return core_.ui.askYesNo("Confirm", q);
  };
  if (s.startinglayer > 0 && !ask(plat::format("Start printing from layer %d ?", s.startinglayer))) return false;
  if (s.haltingLayer < 900 && !ask(plat::format("Print until layer %d ?", s.haltingLayer))) return false;
  return true;
}

bool PrintSequencer::startHeightSettled(bool linkWasOpen) {
  // A closed link opens with its start codes, which set Z 0 where the
  // platform is; patterns, powder-only layers and cake prints do not build
  // up from the platform.
  if (!linkWasOpen || job_.patternMode || prepLayers_ > 0 || core_.s.onCakeMode || dryRun_) return true;
  const double z = motion_.platformZ();
  if (std::fabs(z) < 0.0005) return true;
  const std::string question =
      plat::format("the platform is at Z %1.3f, not at Z 0 where a print begins: reset Z first?", z);
  if (core_.nobodyAnswers()) {
    // Nobody can say where the platform should be: no print from a height
    // nobody chose.
    core_.memoPrintf("%s cancelled (unattended): the print does not start", question);
    return false;
  }
  switch (core_.ui.askYesNoCancel("Confirm", question)) {
    case OperatorUi::Answer::Yes:
      steps_.resetZ();
      return true;
    case OperatorUi::Answer::No:
      core_.memoPrintf("the print begins at Z %1.3f", z);
      return true;
    case OperatorUi::Answer::Cancel: break;
  }
  return false;
}

PrintSequencer::Outcome PrintSequencer::start() {
  Settings& s = core_.s;
  if (phase_ == PrintPhase::Paused && pauseBoxChecked()) {
    steps_.stopHoldingHead();
    if (refuseContinueAfterRestart()) return Outcome::Refused;
    core_.memoPrintf("resuming");
    setPauseBox(false);
    return resume();
  }
  if (ticking() || phase_ == PrintPhase::Paused || phase_ == PrintPhase::PrimingCheck) {
    // Starting again would restart the job from its first layer and home
    // the machine in the middle of the print.
    core_.ui.showMessage("a print is running: start refused (pause or abort it first)");
    return Outcome::Refused;
  }
  steps_.stopHoldingHead();
  if (!job_.patternMode && prepLayers_ <= 0 && !startAsked()) return Outcome::Refused;
  if (!job_.jobReady && !job_.patternMode) {
    core_.ui.showMessage("no file chosen, use open->stl/obj");
    return Outcome::Refused;
  }
  // On a link that is already open, lines of what ran before may still
  // lack their acknowledgement (asked about below).
  const bool linkWasOpen = marlin_.linkOpen();
  if (!menuChecked(print_names::kDebugRoute)) {
    // A motion machine that cannot be reached is said at once: nothing of
    // the print starts.
    const std::string unreachable = marlin_.openForPrint();
    if (!unreachable.empty()) {
      const std::string text = unreachable + ": the print does not start";
      core_.memoPrintf("%s", text);
      core_.statusMessage(text);
      if (!core_.nobodyAnswers()) core_.ui.showMessage(text);
      return Outcome::Refused;
    }
  }
  if (!ink_.linkOpen()) {
    core_.ui.showMessage("commport to inkjet not working");
    return Outcome::Refused;
  }
  // Lines an earlier run left without acknowledgement are asked about
  // first, before the Z reset's own lines go out behind them.
  const bool linesRecovered = !linkWasOpen || marlin_.recoverUnacknowledged();
  if (!startHeightSettled(linkWasOpen)) return Outcome::Refused;
  if (job_.patternMode && !core_.dualBoxMode()) job_.jobReady = false;
  requestStayAwake();
  // Pass data an earlier run left open would swallow the commands below.
  if (!ink_.streaming()) ink_.closeOpenPass();
  ink_.sendInkPending(std::string(" ") + unit::kReadTemperatures + " ");
  marlin_.openMarlin();
  // The print's first step waits for those lines and the Z reset's.
  const bool catchingUp = linkWasOpen && !marlin_.allLinesAcknowledged();
  steps_.clearActionMenu();
  const bool takeHeader = !job_.dmcCurrent && !job_.patternMode;
  if (job_.patternMode && !job_.dmcCurrent) steps_.convertPattern();
  if (const auto powder = startPowderTime(s, layout_.yvLim)) {
    s.powdertime = *powder;
    core_.logVars("powdertime", s.powdertime, "maxpowdertime", s.maxpowdertime, "powdertime+rundif",
                  s.powdertime + headRunMs(s, layout_.yvLim));
  }
  // The progress counts the powder-only layers of a preparation and the
  // print that follows it as one.
  if (prepLayers_ > 0) prepLead_ = prepLayers_;
  else if (!prepLeadDone_ || job_.patternMode) prepLead_ = 0;
  prepLeadDone_ = false;
  // A new print: every counter and flag of the last one goes, and so does
  // the progress line it left (a print after its preparation goes on from
  // the preparation's line).
  run_ = PrintRun{};
  Control* line = core_.controls.find(print_names::kProgressLabel);
  if (line && (prepLayers_ > 0 || prepLead_ == 0)) {
    line->tag = 0;
    line->setCaption("");
  }
  ink_.forgetPass();
  run_.catchingUp = catchingUp;
  run_.machineRestarts = marlin_.restarts();
  run_.powderStartNext = s.powderdelay;
  run_.camCountdown = s.camsyncer;
  run_.lastLayerTick = core_.clock.tickMs();
  motion_.restartPlateHeating();
  resumeTicking();
  if (!job_.patternMode && prepLayers_ <= 0) {
    run_.printStartTick = core_.clock.tickMs();
    core_.logStamped("start (" + job_.printJobName() + ")");
  }
  ink_.sendInk(unit::kPrintStart);
  ink_.notePrintResumed();
  marlin_.openMarlin();
  if ((ink_.linkOpen() || menuChecked(print_names::kDebugRoute)) && !dryRun_ && !openDmcForPrint(takeHeader)) {
    // Nothing to print from: the print does not start.
    stopTick();
    setPhase(PrintPhase::Ended);
    releaseStayAwake();
    return Outcome::Refused;
  }
  run_.oddLayer = s.startinglayer % 2 != 0;
  run_.layerShiftDots = s.band64 > 0 ? (s.startinglayer * s.shiftLayer) % s.band64 : 0;
  setStartX();
  motion_.placeHeadAtStretchStart(layout_.yvLim);
  ink_.startCounting();
  run_.stretchNo = -s.prepstretches;
  if (job_.patternMode) {
    run_.stretchNo = 0;
    motion_.shiftHeadX(-(s.alignJump * kDot));
  }
  run_.layerIndex = s.startinglayer;
  core_.clearAbort();
  setPauseBox(false);
  if (layout_.layerThicknessDiffers) {
    // The operator looks at the layer thickness before the print goes on.
    setPauseBox(true);
    setPhase(PrintPhase::Paused);
    run_.pauseTick = core_.clock.tickMs();
  }
  run_.printLayer = s.startinglayer;
  run_.progressStartTick = core_.clock.tickMs();
  if (!linesRecovered)
    pauseNow(plat::format("G-code line %d of the last run cannot be sent again: print paused", marlin_.lostLine()));
  return Outcome::Started;
}

bool PrintSequencer::openDmcForPrint(bool takeHeader) {
  records_.close();
  const std::string name = dmcName();
  FilePtr file = core_.openFile(name, "rb").file;
  if (!file) {  // told by openFile
    markAborted();
    return false;
  }
  DmcHeader record;
  if (readDmcHeader(file.get(), record) != kDmcDataOffset) {
    core_.memoPrintf("%s has no whole jetting-data header: nothing printed", name);
    markAborted();
    return false;
  }
  if (takeHeader) {
    takeDmcHeader(core_, layout_, record);
    // A job this run did not convert has no estimate of its own.
    layout_.buildSeconds = 0;
  }
  records_.take(std::move(file));
  if (core_.s.startinglayer != 0 && prepLayers_ == 0) {
    const std::string problem = records_.seekLayer(core_.s.startinglayer);
    if (problem == "past EOF") core_.memoPrintf("startinglayer past EOF (%d)", core_.s.startinglayer);
    else if (!problem.empty()) core_.memoPrintf("%s", problem);
  }
  return true;
}

void PrintSequencer::armDryRun() {
  dryRun_ = true;
  marlin_.startCodeSequence(core_.s.startgcodes);
  marlin_.resetNumbering();
}

// ---------------------------------------------------------------- the tick

void PrintSequencer::step() {
  Guard guard(marlinNesting_, core_, *tick_);
  // A restart the link had no lost lines to report for (none were sent).
  if (failOnMachineRestart()) return;
  const Settings& s = core_.s;
  const bool prepPending = prepLayers_ > 0;
  if (!menuChecked(print_names::kUnitLink) || dryRun_) ink_.assumeStretchesDone(run_.inkStretchesSent);
  if (menuChecked(print_names::kDebugRoute)) {
    dropRecordData(512, 0);
    marlin_.markAcknowledgedButLast();
  }
  const bool unitWanted = menuChecked(print_names::kUnitLink) && !dryRun_;
  if (unitWanted && ink_.deliveryFailed()) {
    stopNow(ink_.deliveryFailure() + ": jetting data was lost, the print stops");
    return;
  }
  if (phase_ == PrintPhase::Finishing) {
    finishWhenConfirmed();
    return;
  }
  if (run_.abort.asked && run_.abort.tick >= 0 && core_.clock.tickMs() - run_.abort.tick >= kAbortBoundMs) {
    stopNow(plat::format("no stretch end within %d s of the abort", kAbortBoundMs / 1000));
    return;
  }
  if (unitWanted && !unitLinkUp()) return;
  if (run_.catchingUp) {
    // The watchdog asks again, and pauses the print when nothing comes.
    if (!marlin_.allLinesAcknowledged()) return;
    run_.catchingUp = false;
  }
  if (!gateOpen()) return;
  // A step is taken: the watchdog starts counting again, from what the
  // machines have said so far.
  noteStepTaken();
  const bool atStart = head().stage == StretchStage::Start;
  if (run_.plateHeating && atStart) {
    run_.plateHeating = motion_.plateHeatStep();
    return;
  }
  if (marlin_.codesQueued()) {
    sendCode(marlin_.takeNextCode());
    return;
  }
  if (dryRun_) {
    run_.layerIndex = layout_.printpages;
    ink_.assumeStretchesDone(ink_.stretchesDone() + 5);
    run_.stretchNo = std::max(run_.stretchNo, layout_.stretchesPerLayer - 2);
  }
  if (run_.bytesLeft != 0) return;
  if (!run_.jumpPhase) {
    const auto island = [&](int layer) {
      return layout_.newIslands[std::size_t(clampInt(layer, 0, JobLayout::kIslandEntries - 1))];
    };
    const bool jump = s.jumpmicrons >= 1 && !prepPending &&
                      (s.allwaysjump || island(run_.printLayer) >= 1 || island(run_.printLayer + 1) >= 1);
    run_.jumpPhase = jump && !dryRun_ && !job_.patternMode;
    if (atStart) startStretch(prepPending);
    else endStretch(prepPending);
  } else {
    // The platform jumps up for the return pass and back down for the next
    // stretch's forward pass.
    run_.jumpPhase = false;
    motion_.shiftPlatformZ((atStart ? -s.jumpmicrons : s.jumpmicrons) / 1000.0);
    sendCode(plat::format("G0 Z%1.3f F%d ", motion_.platformZ(), s.movespeed));
  }
}

// ---------------------------------------------------------------- pause and abort

PrintSequencer::Outcome PrintSequencer::resume() {
  steps_.stopHoldingHead();
  if (pauseBoxChecked() || phase_ != PrintPhase::Paused) return Outcome::Ignored;
  if (run_.abort.asked) {
    // The aborted print is over: nothing waits at a pause any more.
    endAborted();
    return Outcome::Aborted;
  }
  if (refuseContinueAfterRestart()) {
    setPauseBox(true);
    return Outcome::Refused;
  }
  if (!ticking()) {
    closeOpenPass();
    ink_.sendInkPending(unit::kResume);
  }
  ink_.notePrintResumed();
  // The operator goes on after lost lines: the machine takes the next
  // line only once its line number is set again.
  if (marlin_.lostLine() != 0) marlin_.resynchronise();
  resumeTicking();
  requestStayAwake();
  core_.logStamped("continue");
  run_.pausedMs += core_.clock.tickMs() - run_.pauseTick;
  return Outcome::Resumed;
}

PrintSequencer::Outcome PrintSequencer::abortPrint(const std::string& reason) {
  (void)reason;
  if (ticking() && !run_.abort.asked) run_.abort.tick = core_.clock.tickMs();
  run_.abort.byOperator = true;
  markAborted();
  Outcome outcome = Outcome::AbortAsked;
  if (phase_ == PrintPhase::Paused) {
    setPauseBox(false);
    outcome = resume();
  }
  steps_.stopPowderLayers();
  if (Control* c = core_.controls.find(print_names::kMultiPowderLayer)) c->setChecked(false);
  steps_.abortMeshTools();
  return outcome;
}

PrintSequencer::Outcome PrintSequencer::pauseAtStretchEnd() {
  if (phase_ != PrintPhase::Paused) run_.pauseTick = core_.clock.tickMs();
  setPhase(PrintPhase::Paused);
  releaseStayAwake();
  return Outcome::Paused;
}

void PrintSequencer::primeCheckFinished() {
  if (phase_ == PrintPhase::PrimingCheck) setPhase(ticking() ? PrintPhase::Running : PrintPhase::Idle);
}

void PrintSequencer::resumeTicking() {
  // Every start and resume: the print's tick and its watchdog together.
  run_.unitStopped = false;
  setPhase(PrintPhase::Running);
  startTick();
  resumeWatchdog();
}

void PrintSequencer::pauseNow(const std::string& why) {
  core_.memoPrintf("%s", why);
  stopTick();
  if (phase_ != PrintPhase::Paused) run_.pauseTick = core_.clock.tickMs();
  setPhase(PrintPhase::Paused);
  setPauseBox(true);
  releaseStayAwake();
  core_.logStamped("paused");
}

void PrintSequencer::linesLost(const std::string& why) {
  if (failOnMachineRestart()) return;
  // Lines that did not run: the print cannot go on as if they had. Once
  // its last step is taken, it cannot be complete either.
  if (phase_ == PrintPhase::Finishing) {
    if (marlin_.lostLine() != 0) endUnconfirmed(why);
    return;
  }
  if (!ticking() && phase_ != PrintPhase::PrimingCheck) return;
  pauseNow(why + ": print paused");
}

namespace {

constexpr const char* kMachineRestarted = "the machine restarted during the print";

}  // namespace

bool PrintSequencer::failOnMachineRestart() {
  if (marlin_.restarts() == run_.machineRestarts || !isBusy()) return false;
  if (phase_ == PrintPhase::Paused) {
    // Said once, when it happens; continue is refused from now on.
    if (!run_.restartInPauseSaid) {
      run_.restartInPauseSaid = true;
      core_.memoPrintf("%s", "the machine restarted while the print stood paused: it lost its position, the print "
                             "must be aborted");
    }
    return true;
  }
  // The machine no longer knows where its axes are: whatever it was told
  // before, nothing of the print may follow.
  if (phase_ == PrintPhase::Finishing) endUnconfirmed(kMachineRestarted);
  else stopNow(std::string(kMachineRestarted) + ": the print failed");
  return true;
}

bool PrintSequencer::refuseContinueAfterRestart() {
  if (marlin_.restarts() == run_.machineRestarts) return false;
  const std::string text =
      "continue refused: the machine restarted while the print stood paused and lost its position: abort the print";
  core_.memoPrintf("%s", text);
  core_.statusMessage(text);
  if (!core_.nobodyAnswers()) core_.ui.showMessage(text);
  return true;
}

}  // namespace ph
