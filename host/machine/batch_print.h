#pragma once
// The three timer-driven procedures that chain the machine actions: the
// batch print ("3d print", -B: slice or build the alignment job, home,
// Z reset, powder preparation, priming bursts, the print, keep-wet and
// drying), the cartridge alignment (countdown, pattern print, best-match
// entry) and the feeder pulse calibration (the unit counts the Y axis's
// step pulses over a known stroke; the ratio goes to the unit and into
// InkjetIni). This object holds the state of all three.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_core.h"
#include "host/jobdata/job_state.h"
#include "host/machine/answer_watch.h"
#include "host/machine/ink_controls.h"
#include "host/machine/jetting_link.h"
#include "host/machine/machine_events.h"
#include "host/machine/marlin_link.h"
#include "host/machine/motion.h"
#include "host/machine/print_sequencer.h"

namespace ph {

// The menu items of this object ("set allign", "Calibrate pulses",
// "prep view") in the menus given.
void addBatchPrintItems(Controls& controls, const std::string& alignParent, const std::string& inkParent,
                        const std::string& fileParent);

// Removes from an InkjetIni text every command group that ends in `token`
// (with the blanks in front of it): from the letter that closes the group
// before it, or from the start, through the token.
void removeInkjetIniGroup(std::string& text, std::string_view token);

// The unit's input-pin word: the hexadecimal digits (either case, at most
// eight) that begin two places after the "=" of the last "IOPIN =" in
// `text`. Empty when there is no such reply or no digit stands there.
std::optional<std::uint32_t> readIoPin(std::string_view text);
// The step count of the last "pulses=" in `text`: the digits that begin the
// first blank-separated word after the "=" (not followed by a letter).
// Empty when there is no such reply or no count stands there.
std::optional<long long> readPulseCount(std::string_view text);

// The best fraction k/d (d 3..99) for pulses per dot; every improvement
// goes to `log` as its log line.
struct PulseRatio {
  int numerator = 0;
  int denominator = 0;
};
PulseRatio findPulseRatio(double target, const std::function<void(const std::string&)>& log);

// What the batch print, the alignment and the calibration start in
// subsystems they do not own.
class BatchSteps {
 public:
  virtual ~BatchSteps() = default;
  // The open-model road (slice and convert the current model); false when
  // there is no job to wait for.
  virtual bool openModel() = 0;
  // The next open only prepares and shows the model.
  virtual void skipNextSlicing() = 0;
  // The conversion of the current job (the pattern in pattern mode).
  virtual void convert() = 0;
  // Machine actions.
  virtual void home() = 0;
  virtual void resetZ() = 0;
  virtual void preparePowder() = 0;
  virtual void dry() = 0;
  // The goodbye sequence that ends a command-line run.
  virtual void endProgram() = 0;
  // Saves the settings file (IniAutoSave after a calibration).
  virtual bool saveSettings() = 0;
};

// The batch print's steps, in their order and with their numbers (0: no
// batch; Done after the last step).
enum class BatchStep {
  None = 0,
  OpenJob = 1,        // slice and convert the model, or convert the pattern
  Home = 2,           // wait for the job, then home
  ResetZ = 3,         // the Z reset
  PreparePowder = 4,  // wait for the machine's lines, then the powder preparation
  MoveToPrime = 5,    // wait for the preparation, then the move to the priming place
  WaterBurst = 6,
  ColourBurst = 7,    // back to the water burst until the rounds are done
  StartPrint = 8,     // the print, or the alignment countdown
  AwaitPrint = 9,     // wait while the print is under way
  KeepWet = 10,       // keep-wet and drying
  Done = 11,
};

class BatchPrint {
 public:
  BatchPrint(HostCore& core, JobState& job, JettingLink& ink, MarlinLink& marlin, MotionControls& motion,
             InkControls& inkControls, PrintSequencer& sequencer, BatchSteps& steps);
  ~BatchPrint();
  BatchPrint(const BatchPrint&) = delete;
  BatchPrint& operator=(const BatchPrint&) = delete;

  // ---- state ----
  BatchStep batchStep = BatchStep::None;
  bool alignMode = false;
  int burstRounds = 0;
  int alignCountdown = 0;
  int calibStep = 0;
  std::uint32_t ioPinBefore = 0;

  // Sets the handlers of the timers and controls this object drives.
  void bindControls();

  // ---- what the controls and timers start ----
  // "3d print" and -B: the whole batch.
  void startBatch();
  void stepBatch();
  // "allign" and the terminal's "~": the countdown, then the pattern print.
  void startAlignment();
  void stepAlignment();
  // "set allign": the best-match entry.
  void enterBestMatch();
  // "Calibrate pulses".
  void startPulseCalibration();
  void stepPulseCalibration();
  // "prep view": the next open only prepares and shows the model.
  void prepareView();

  // The Marlin link lost lines for good (a restart, a line it cannot send
  // again): the batch's own steps before the print end at once with the
  // reason. The print, once it runs, answers for itself.
  void machineLostLines(const std::string& why);
  // The program ends while the batch works on the machines before its
  // print (the homing to the bursts): the batch stops and the jetting
  // unit, which had its start-up codes, gets its stop codes. False when
  // the batch was not there (nothing is sent).
  bool endForExit(const std::string& why);

  // ---- steps ----
  // One step of the batch; returns the next interval and sets the step
  // that follows (the same one when it waits).
  int batchStepAction(int interval);
  // One step of the calibration; returns the next interval.
  int calibStepAction();
  // Step 4 of the calibration: reads the replies, stores the ratio.
  void evaluatePulses();
  // Applies the best-match numbers to dropgrens and kcmyoff.
  void applyBestMatch(int beside, int above);

 private:
  // The batch cannot go on: it stops with the reason in the log, and an
  // unattended run ends with a failure.
  void stopBatch(const std::string& reason);
  // A step waiting on a print finds it paused with nobody to go on.
  bool pausedUnattended();
  bool unattended() const;
  // The part of the unit's replies that arrived since `mark` (a value of
  // inkRxTotal).
  std::string_view repliesSince(int mark) const;
  void patternFileMissing();
  std::string patternFile() const;
  // The alignment countdown; false (told to the operator) when there is no
  // pattern to print.
  bool startCountdown();

  HostCore& core_;
  JobState& job_;
  JettingLink& ink_;
  MarlinLink& marlin_;
  MotionControls& motion_;
  InkControls& inkControls_;
  PrintSequencer& sequencer_;
  BatchSteps& steps_;
  // Between the homing and the print's start the batch works on the
  // machines itself: it watches the Marlin machine by the print
  // watchdog's rule, and a stop there closes the unit.
  bool ownSteps() const;
  // False (the batch stopped, with the reason) when the machine fell
  // silent, stayed busy too long, its link was lost or its port is not
  // open.
  bool machineStillThere();
  // The unit's stop codes, once for the batch's own steps.
  void stopUnit();
  // A step sends the machine its lines from here on: each step's lines are
  // watched from its own first line.
  void watchLinesOf(BatchStep step);
  // The step whose lines the machine works on: the step of `line`, or of
  // the oldest line it has not acknowledged when `line` is 0, or the last
  // step that sent lines when every line is acknowledged.
  BatchStep machineStep(int line = 0) const;
  // The first line and the number of lines the step sent.
  int firstLineOf(BatchStep step) const;
  int linesOf(BatchStep step) const;

  // The batch stopped on a failure (no goodbye follows).
  bool batchFailed_ = false;
  // The step that follows the one that runs.
  BatchStep nextStep_ = BatchStep::None;
  // The steps that sent the machine lines, each with its first line.
  struct StepLines {
    BatchStep step;
    int firstLine;
  };
  std::vector<StepLines> stepLines_;
  AnswerWatch watch_;
  // The link's transport was found down on the last tick (a reconnection
  // was asked for).
  bool linkDownSeen_ = false;
  // The unit had the batch's attention (homing to bursts) and has not had
  // its stop codes since (from the batch, or from a print's end).
  bool unitOwed_ = false;
  bool sequencerBusy_ = false;
  // Step 2 of the calibration asked for the pin word and the count; the
  // stroke back follows on the next tick.
  bool strokeBackDue_ = false;
  // inkRxTotal when the first stroke's and the second stroke's readings
  // were asked for: replies of an earlier calibration, or of the other
  // stroke, are never taken for these.
  int firstStrokeMark_ = 0;
  int secondStrokeMark_ = 0;
  bool ioPinBeforeRead_ = false;
  OwnedTimer batch_;        // Batch
  OwnedTimer alignment_;    // alligntimer
  OwnedTimer calibration_;  // PulsCalib
};

}  // namespace ph
