#pragma once
// What one print is made of, apart from the sequencer that runs it: its
// phase, everything a start replaces whole (PrintRun), and the steps of
// other subsystems it starts (SequencerSteps).
#include <cstdint>
#include <string>

namespace ph {

// Where a print stands. Aborting is a running print whose abort was asked:
// it stops at the next stretch end. Finishing: the print's last step was
// taken, and it waits for the machine to acknowledge its last lines and
// the unit to confirm its last passes; it is still under way.
enum class PrintPhase { Idle, Running, Paused, PrimingCheck, Aborting, Finishing, Ended };

// How the last print ended, taken when it ended (an abort asked after the
// end changes nothing): None while no print has ended or one is under way.
enum class PrintEnd { None, Finished, Aborted, Failed };

// Whether a print is under way, as far as the operator's hands, the close
// and the batch are concerned: Running while its tick runs, it aborts,
// waits for a priming check or for the machines to confirm its end;
// Paused while it stands paused; None otherwise (idle, or ended, whatever
// the pause box shows). The sequencer's activity() is the one reading.
enum class PrintActivity { None, Running, Paused };
// The activity of a print in that phase; ticking: the print's tick runs.
PrintActivity printActivityOf(PrintPhase phase, bool ticking);

// How far the print runs on: to the end of its layer (the layer's last
// stretch was read) or to the end of the job as well (its records cannot
// be read on), each taken at the next stretch end.
enum class RunEnding { None, Layer, Job };

// An abort asked of the print.
struct AbortRequest {
  bool asked = false;
  // The operator's (not the print's own failure).
  bool byOperator = false;
  // When it was asked, if the print ran then (-1): it must stop within a
  // bound from there.
  std::int64_t tick = -1;
};

// Everything that belongs to one print: a start replaces it whole.
struct PrintRun {
  // ---- where the print is ----
  // The job's layer under way, and the layers laid towards printpages.
  int printLayer = 0;
  int layerIndex = 0;
  // The stretch in its layer (below 1: powder-only preparation stretches),
  // the stretches started in this layer and the print steps taken in it.
  int stretchNo = 0;
  int stretchCount = 0;
  int layerStep = 0;
  // Records read from the job; passes announced to the unit; the current
  // record's data still to stream.
  int stretchesRead = 0;
  int inkStretchesSent = 0;
  long long bytesLeft = 0;
  // The nine characters after the current record's mark, and where the
  // record began.
  std::string headerText;
  long recordPos = 0;

  // ---- what the next steps do ----
  // The plate heating's steps come before the next stretch.
  bool plateHeating = false;
  // The platform's jump follows the step just taken.
  bool jumpPhase = false;
  // The print's first pass starts its powder at once; a layer's first
  // pass adds adpowderfirst.
  bool firstStretch = true;
  bool firstOfLayer = true;
  // A split stretch's second half comes next.
  bool splitPending = false;
  // The next return pass carries data of its own (bidirectional printing).
  bool backwardPending = false;
  RunEnding ending = RunEnding::None;
  // Passes left before a short (bidirectional) powder pass is allowed.
  int normalRun = 0;
  // The return pass's shift in dots.
  int bidiShift = 0;

  // ---- powder, camera, roller ----
  int powderCalls = 0, prevLayerPowderCalls = 0;
  int powderStartNext = 0;
  int camCountdown = -1;
  bool rollSpeedTaken = false;
  // The layer's start X: odd layers of a bridge, the layer shift in dots.
  bool oddLayer = false;
  int layerShiftDots = 0;

  // ---- time ----
  std::int64_t printStartTick = 0, progressStartTick = 0, pausedMs = 0, pauseTick = 0;
  std::int64_t lastLayerTick = 0;
  int primeTravelMs = 0;

  AbortRequest abort;
  // Lines an earlier run left without acknowledgement are asked about
  // first: no step until the machine has answered for them.
  bool catchingUp = false;
  // The print waits for the unit's link; when it last tried to connect.
  bool unitWaitSaid = false;
  std::int64_t lastReconnect = 0;
  // The last step taken ended powder-only preparation layers.
  bool lastStepPrep = false;
  // The unit has had its stop codes since the print last ran (a pause at a
  // stretch end, the last step): an aborted ending sends them only when it
  // has not.
  bool unitStopped = false;
  // The Marlin link's count of machine restarts when the print started: a
  // restart since means the machine lost its position, and the print
  // cannot go on.
  int machineRestarts = 0;
  // A restart while the print stood paused was said.
  bool restartInPauseSaid = false;
};

// The temperature test's hold on startinglayer (the hand-off owns it).
struct TemperatureTestHold {
  bool& temprTestActive;
  int& savedStartingLayer;
};

// Steps of other subsystems the sequencer starts (HostWiring; tests use a
// fake).
class SequencerSteps {
 public:
  // The pattern conversion (a pattern print with no converted job).
  virtual void convertPattern() = 0;
  // The priming check that runs between layers every primeCheckLayer
  // layers, given the head's travel time to the priming place (ms); it
  // ends with primeCheckFinished().
  virtual void startLayerPrimeCheck(int travelMs) = 0;
  // The setting dialogs' switches: powder-only and empty stretches are
  // shortened by stretchcut / run at movespeed.
  virtual bool shortStretches() const = 0;
  virtual bool fastStretches() const = 0;
  // The alignment entry after a pattern print.
  virtual void enterBestMatch() = 0;
  // The mesh tools' abort flag.
  virtual void abortMeshTools() = 0;
  // Signals the camera couple CamSync.
  virtual void signalCamera() = 0;
  // Clears the jetting-unit controls' running actions at print start.
  virtual void clearActionMenu() = 0;
  // A print that starts, resumes or ends stops the ink controls' priming
  // check and the machine actions' head hold and powder-layer repeat.
  virtual void stopPrimeCheck() = 0;
  virtual void stopHoldingHead() = 0;
  virtual void stopPowderLayers() = 0;
  // The Z reset: the platform homes and goes to where a print begins (Z 0).
  virtual void resetZ() = 0;

 protected:
  ~SequencerSteps() = default;
};

}  // namespace ph
