#pragma once
// The print sequencer: runs the converted job ("temp.dmc") on the two
// machines, stretch by stretch and layer by layer. Every MarlinTimer tick
// that finds both machines ready (every G-code line acknowledged, the
// jetting unit at most two stretches behind, no data in flight) does
// exactly one step: a plate-heating step, the next code of the running
// G-code sequence, a platform jump, the start of a stretch or its end.
// Starting a stretch announces it to the unit and streams its record
// through the inktransfer timer; ending one runs the return pass and, at
// the end of a layer, the layer advance.
//
// The print has one phase, changed only by the verbs below; everything
// that belongs to one print lives in `run_` (print_run.h), which a start
// replaces whole. Whether a step starts or ends a stretch is the head's
// stage, which turns with every pass (motion.h). The parts live apart: the
// walk through the records (print_records.h), the pass and powder timing
// (print_timing.h), the unit's command texts (unit_codes.h). The steps are
// spread over print_sequencer.cpp (start, tick, pause, abort),
// print_stretches.cpp (a stretch's start and end, the layer advance),
// print_stream.cpp (the data stream, the watchdog, the progress) and
// print_end.cpp (the end of a print).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/jobdata/dmc_records.h"
#include "host/jobdata/job_layout.h"
#include "host/jobdata/job_state.h"
#include "host/machine/answer_watch.h"
#include "host/machine/jetting_link.h"
#include "host/machine/machine_events.h"
#include "host/machine/marlin_link.h"
#include "host/machine/motion.h"
#include "host/machine/print_records.h"
#include "host/machine/print_run.h"
#include "host/machine/print_timing.h"
#include "platform/stay_awake.h"

namespace ph {

class PrintSequencer;

// What the links ask of the sequencer.
class PrintSequencerEvents {
 public:
  PrintSequencerEvents(HostCore&, const PrintSequencer& seq) : seq_(seq) {}
  // A dry run sends nothing to the jetting unit.
  bool gcodeOnlyRun() const;

 private:
  const PrintSequencer& seq_;
};

// True for the characters a powder code is written with: digits and
// capital letters. A data stretch's header is checked with it; a return
// pass's header holds a hexadecimal number and is checked as one
// (backwardPass).
bool isPowderCodeChar(char c);

class PrintSequencer {
 public:
  PrintSequencer(HostCore& core, JobState& job, JobLayout& layout, JettingLink& ink, MarlinLink& marlin,
                 MotionControls& motion, plat::StayAwake& stayAwake, TemperatureTestHold temprTest,
                 SequencerSteps& steps);
  ~PrintSequencer();
  PrintSequencer(const PrintSequencer&) = delete;
  PrintSequencer& operator=(const PrintSequencer&) = delete;

  PrintSequencerEvents events;

  // ---- the verbs: each says what happened ----
  enum class Outcome { Started, Resumed, Refused, Paused, AbortAsked, Aborted, Ignored };
  // The start button: a new print, or the resumption of a paused one.
  Outcome start();
  // The pause box: resumes a print that waits at a pause (or ends one
  // whose abort was asked).
  Outcome resume();
  // The operator's abort (also the abort of other running work).
  Outcome abortPrint(const std::string& reason);
  // A failed priming check: the print, stopped between layers, waits as
  // paused at a stretch end.
  Outcome pauseAtStretchEnd();
  // The priming check between layers ended (the print was resumed or
  // paused by then).
  void primeCheckFinished();
  // Starts the print's tick and restarts its watchdog: every start and
  // every resume (pause, priming check) goes through here.
  void resumeTicking();
  // The print's tick (MarlinTimer) runs: a print is under way and not
  // paused or waiting for a priming check.
  bool ticking() const;
  void stopTicking();
  // The tick waits while the operator does something by hand; release
  // gives back what hold returned (whether it was ticking).
  bool holdTicking();
  void releaseTicking(bool wasTicking);
  // No print step for a whole watchdog period (MarlinBusy off): a tick left
  // over is cleared. True when it was.
  bool clearStalledTick();
  // The busy watchdog counts a whole period again (the Marlin link opened).
  void restartBusyWatchdog();
  // The one way out of a print when the program ends (a termination
  // request, a failed unattended run, a close): the pass the unit reads is
  // closed, the unit gets its stop codes and the machine the print's end
  // lines, and the print is over, aborted with the reason. False when no
  // print was under way (nothing is sent).
  bool endForExit(const std::string& why);
  // The Marlin link lost lines for good: the print pauses with the reason
  // (Finishing, it fails). A restart of the machine fails the print at once
  // (failOnMachineRestart).
  void linesLost(const std::string& why);
  // The powder-only layers the next start lays.
  void armPrepLayers(int layers) { prepLayers_ = layers; }
  // A right-button release on the start button arms a dry run.
  void armDryRun();

  PrintPhase phase() const;
  // How the last print ended (None while one is under way).
  PrintEnd lastEnd() const { return lastEnd_; }
  // Called after every change of phase(), ticking() or lastEnd(): the
  // guard and the status follow the print through it, at once.
  void onChange(std::function<void()> listener) { changeListeners_.push_back(std::move(listener)); }
  bool paused() const { return phase_ == PrintPhase::Paused; }
  bool primingCheck() const { return phase_ == PrintPhase::PrimingCheck; }
  bool aborting() const { return run_.abort.asked; }
  bool dryRun() const { return dryRun_; }
  // Whether a print is under way (print_run.h): the one reading the guard,
  // the close, the batch and the other subsystems take.
  PrintActivity activity() const;
  // A print is under way: it runs, stands paused, a priming check runs, or
  // it waits for the machines to confirm its end (Finishing). A checked
  // pause box alone is no print.
  bool isBusy() const;
  // The open job file (the job tools leave it alone while held).
  bool holdsJobFile() const { return records_.isOpen(); }

  // The current print.
  const PrintRun& run() const { return run_; }
  // Tests set a print's counters directly through this (defined by the
  // tests).
  struct TestSeam;
  friend struct TestSeam;
  // The powder skip (Powdskip1): the next layer's end sets the powder to
  // 1 % for one layer, unless a skip is already under way.
  void armPowderSkip() {
    if (powderSkipState_ == 0) powderSkipState_ = 1;
  }
  // 0: no skip; 1: armed; above 1: the powder percentage the layer after
  // the skip restores.
  int powderSkipState() const { return powderSkipState_; }

  // ---- timer handlers ----
  // MarlinTimer: the print's next step.
  void step();
  // inktransfer: the next block of the stretch's jetting data.
  void streamStretchData();
  // MarlinBusy: the watchdog of a print that no longer moves.
  void checkMachineAnswers();
  // RollStop: the roller stops.
  void stopRoller();
  void bindControls();

  // ---- steps other objects and tests use ----
  std::string expandGcodeTemplate(const std::string& text, int skip) const;
  void showPrintProgress(int step);
  // A finished print's line: every layer laid, 100 %.
  void showFinishedProgress();
  void layerMorePowderStep();
  // The head's X := the start X of a layer (build room skip, layer shift).
  void setStartX();
  // The inline purge codes of every announcement.
  std::string purgeCodes() const;

  // An abort stops the print at the next stretch end, or at the latest
  // this long after it was asked.
  static constexpr int kAbortBoundMs = 5000;

 private:
  // A timer handler that is entered again while it runs (a modal step lets
  // messages through) stops its timer and says so.
  struct Guard {
    int& depth;
    Guard(int& d, HostCore& core, plat::Timer& timer) : depth(d) {
      if (depth++ > 0) {
        timer.stop();
        core.ui.showMessage("error in timer function (" + timer.name() + ")");
        depth = 1;
      }
    }
    ~Guard() {
      if (depth > 0) --depth;
    }
  };
  // Across prints: the powder-skip cycle and the layers since the last
  // priming check.
  int powderSkipState_ = 0;
  int powderSkipCounter_ = 0;
  int primeLayerCount_ = 0;
  // The head's position, which the motion controls keep.
  const HeadPosition& head() const { return motion_.position(); }
  bool startAsked();
  // A print on a link that was already open begins where the platform is:
  // when that is not Z 0, the operator says whether to reset Z first.
  bool startHeightSettled(bool linkWasOpen);
  bool openDmcForPrint(bool takeHeader);
  bool pauseBoxChecked() const;
  void setPauseBox(bool on);
  // Marks the print aborted: the print's own reasons (broken file, lost data).
  void markAborted();
  // The one writer of phase_ and the tick's on/off: each tells the
  // listeners when what they see changed.
  void setPhase(PrintPhase phase);
  void startTick();
  void stopTick();
  void tellChange();

  // stretches (print_stretches.cpp)
  void startStretch(bool prepPending);
  void endStretch(bool prepPending);
  void advanceLayer(bool prepPending);
  // Returns the pass speed.
  int powderOnlyStretch(int extra);
  // The pass speed; nullopt when there is no file to read the stretch from.
  std::optional<int> dataStretch(bool prepPending, int extra);
  void layerLastStretch(bool prepPending);
  void stretchTail(bool prepPending, int speed);
  // The powder of the pass being announced (counted for the layer).
  PowderTime passPowder();
  void backwardPass(bool prepPending);
  // A return pass shortened by exactly this many dots logs its data's
  // decode steps and longest zero run (a developer's mark).
  static constexpr int kBackFillMark = 12345;
  void logBackFill();
  void emptyReturn();
  void skipEmptyStretches();
  bool layerEnding(int stretches) const;
  void startPrimeCheck(double rememberedX);
  void countCamera();
  double rollSplitX(double x);
  void stopRollerAfter(int ms);
  void preInkStep();
  void stickingCheck(double z);

  // the end of a print (print_end.cpp)
  // A pattern print's end: the next batch prints the model, the pattern's
  // job is no longer current.
  void handBackPattern();
  void stopAtStretchEnd();
  // The print's last step was taken: the stop codes go out and the print
  // waits (Finishing) for the machines to confirm all of it.
  void endOfPrint(bool prepPending);
  // A tick while Finishing: the print is done once the machine has
  // acknowledged every line and the unit confirmed every pass.
  void finishWhenConfirmed();
  // Every line of the print acknowledged; passes announced to the unit
  // that it has not confirmed.
  bool lastLinesAcknowledged() const;
  int passesUnconfirmed() const;
  // The print is done: "fin", or the end of a pattern or a preparation.
  void finishPrint();
  // A Finishing print whose last lines or passes were not confirmed (or
  // that the operator aborted): it ends failed (aborted) with the reason.
  void endUnconfirmed(const std::string& why);
  // The watchdog found both machines silent while the print was Finishing.
  void failSilentEnd();
  // The print stops where it is and waits as paused, with the reason.
  void pauseNow(const std::string& why);
  // Stops the print at once, aborted, with the reason in the log: the
  // machines did not let it reach a stretch end in time, or jetting data
  // did not reach the unit.
  void stopNow(const std::string& why);
  void restoreStartingLayer();
  // The one aborted ending, whatever stopped the print (the operator's
  // abort at a stretch end or in a pause, a failure at once, an end that
  // was not confirmed): the tick stops and the print is over; the unit gets
  // its stop codes unless it had them when the print stopped; "aborted" in
  // the log; the powder amount, the starting layer and a pattern's batch
  // hand-back as at every end; nothing left armed for the next print; and
  // the stop's pre-ink step unless the print stood paused (its pause took
  // it).
  void endAborted();
  // A restart of the machine since the print started: it lost its
  // position. A print that stands paused waits for the operator's abort
  // (continue is refused); any other fails at once. True when the machine
  // restarted (the print cannot go on).
  bool failOnMachineRestart();
  // Continue after a restart in a pause is refused, with the reason; true
  // when it was.
  bool refuseContinueAfterRestart();

  // stream and watchdog (print_stream.cpp)
  // A new watch over both machines (a start, a resume).
  void resumeWatchdog();
  // A step was taken: the watchdog counts a whole period again, and each
  // machine's last answer is brought up to date.
  void noteStepTaken();
  // What each machine owes the print at this moment.
  AnswerWatch::Owes marlinOwes(std::int64_t nowMs) const;
  AnswerWatch::Owes unitOwes() const;
  // The pass data the unit still reads is closed, unless a stream is
  // running (it ends with its own end byte).
  void closeOpenPass();
  // False while the jetting unit's link is down: the print waits for it.
  bool unitLinkUp();
  // Reads and drops the current record's data down to `keep` bytes.
  void dropRecordData(int block, long long keep);
  // A .dmc that ends where a record should go on: the print is aborted at
  // the next stretch end, with the reason in the log.
  void endOnBrokenFile(const std::string& why);
  void paintXoffLamp(bool cts);
  void sendCode(const std::string& code);
  void sendStretchEnd();
  void sendStopCodes();
  void requestStayAwake();
  void releaseStayAwake();
  bool menuChecked(const char* name) const;
  bool gateOpen() const;
  std::string dmcName() const;

  HostCore& core_;
  JobState& job_;
  JobLayout& layout_;
  JettingLink& ink_;
  MarlinLink& marlin_;
  MotionControls& motion_;
  plat::StayAwake& stayAwake_;
  TemperatureTestHold tempr_;
  SequencerSteps& steps_;
  PrintRecords records_;
  PrintPhase phase_ = PrintPhase::Idle;
  PrintEnd lastEnd_ = PrintEnd::None;
  std::vector<std::function<void()>> changeListeners_;
  // What the listeners were last told.
  PrintPhase toldPhase_ = PrintPhase::Idle;
  bool toldTicking_ = false;
  PrintEnd toldEnd_ = PrintEnd::None;
  PrintRun run_;
  // Armed before a start.
  int prepLayers_ = 0;
  // The powder-only layers that lead the layers counted by the progress:
  // those of the running preparation, or of the one that ended just before
  // this print. prepLeadDone_: the preparation ended whole.
  int prepLead_ = 0;
  bool prepLeadDone_ = false;
  bool dryRun_ = false;
  // The roller runs (the machine's state, across prints).
  bool rollerOn_ = false;
  int marlinNesting_ = 0;
  int transferNesting_ = 0;
  // The watchdog's watch over each machine, on its own marks: a machine
  // whose counters move is busy, not gone, and says nothing of the other.
  AnswerWatch marlinWatch_;
  AnswerWatch unitWatch_{1};
  bool awake_ = false;
  OwnedTimer tick_;          // MarlinTimer
  OwnedTimer transfer_;      // inktransfer
  OwnedTimer busyWatchdog_;  // MarlinBusy
  OwnedTimer rollStop_;      // RollStop
};

}  // namespace ph
