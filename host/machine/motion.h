#pragma once
// The motion operations of the machine actions that the print sequencer
// calls: moves through the coordinate transform, the plate heating between
// layers, and the powder amount's steps. The manual controls (home, park,
// Z reset, brush, ...) join them on this object. It owns the head's
// position both plan with.
#include <functional>
#include <memory>

#include "host/core/host_core.h"
#include "host/machine/jetting_link.h"
#include "host/machine/marlin_link.h"

namespace ph {

// Where the head stands in a stretch: before the stretch's forward pass
// (the next print step starts the stretch) or at the pass's far end, yvHi
// (the next step ends it with the return pass).
enum class StretchStage { Start, End };

// The head's position as the print and the manual actions plan it, before
// the coordinate transform: the X and Y of the next moves, the Y the last
// pass went to (the priming check's travel starts from there) and the
// stretch's stage.
struct HeadPosition {
  double x = 0.0;
  double y = 0.0;
  double lastY = 0.0;
  StretchStage stage = StretchStage::Start;
};

class MotionControls {
 public:
  MotionControls(HostCore& core, MarlinLink& marlin, JettingLink& ink);
  ~MotionControls();
  MotionControls(const MotionControls&) = delete;
  MotionControls& operator=(const MotionControls&) = delete;

  // Next step of the plate heating (0..8); a print's start begins it
  // again.
  int plateStep() const { return plateStep_; }
  void restartPlateHeating() { plateStep_ = 0; }
  // The powder amount the automatic raises started from (-1: none yet).
  int powderBase() const { return powderBase_; }
  // The next move goes at this speed instead of the one asked (the roller
  // split); 0: none.
  void setNextMoveSpeed(int speed) { nextMoveSpeed_ = speed; }
  // One more layer laid at this powder amount; returns how many since the
  // amount last stepped (every step starts the count again; layerMorePowder
  // steps it up after that many).
  int countLayerAtPowderAmount() { return ++layersAtPowderAmount_; }

  // ---- the head's position (the print sequencer and the manual actions
  // move it through these; nothing else writes it) ----
  const HeadPosition& position() const { return head_; }
  // The X the next moves start from (a print's or a layer's start X).
  void setHeadX(double x) { head_.x = x; }
  // The X moves on by dx: bands printed or skipped, the alignment jump.
  void shiftHeadX(double dx) { head_.x += dx; }
  // The Y the next pass goes to (the stage stays: a shortened or shifted
  // pass is still the same pass).
  void setHeadY(double y) { head_.y = y; }
  void shiftHeadY(double dy) { head_.y += dy; }
  // The head stands at y with no pass behind it, before a stretch (a
  // print's start).
  void placeHeadAtStretchStart(double y) {
    head_.y = head_.lastY = y;
    head_.stage = StretchStage::Start;
  }
  // The head stands at yvHi with no pass behind it (homing): the next print
  // step ends a stretch.
  void placeHeadAtStretchEnd();
  // The pass to the head's Y went out: that Y becomes the last pass's, the
  // stage turns, and the next pass goes to the other side (to yvHi for a
  // stretch's end, to farY for the next stretch's start).
  void turnHead(double farY);

  // ---- the platform's Z (mm) as the print and the manual actions plan
  // it; every opening of the Marlin link makes it 0 ----
  double platformZ() const { return zOpenings_ == marlin_.openings() ? platformZ_ : 0.0; }
  void setPlatformZ(double z) {
    platformZ_ = z;
    zOpenings_ = marlin_.openings();
  }
  void shiftPlatformZ(double dz) { setPlatformZ(platformZ() + dz); }

  // x' = t0 + t2 x + t3 y, y' = t1 + t4 x + t5 y; a coefficient of 2 is -1.
  void applyTransformXY(double& x, double& y) const;
  void moveXY(double x, double y, int speed);
  void moveXYZ(double x, double y, double z, int speed);
  // One step of the plate heating; the head's X moves away and back with
  // it. False once its last step ran.
  bool plateHeatStep();
  // One step of the powder amount (the label LabPwdr follows); setBase
  // takes the new amount as the base of later raises.
  void stepPowderAmount(bool up, bool setBase);
  // Steps the powder amount back down to its base (at most 100 steps).
  void stepPowderTo();
  // The jetting unit's powder level moved by delta: the amount follows,
  // held within containerEndLimits (hundreds: the most, the rest: the
  // least), and the label shows it. Returns the new amount.
  int stepPowderLevel(int delta);
  // powderreport: logs the powder amount once it stopped changing.
  void reportPowderChange();

 private:
  HostCore& core_;
  MarlinLink& marlin_;
  JettingLink& ink_;
  OwnedTimer powderReport_;  // powderreport
  int layersAtPowderAmount_ = 0;
  int plateStep_ = 0;
  int powderBase_ = -1;
  // The powder amount before a series of steps (logged 5 s after the last).
  int powderReportFrom_ = 0;
  int nextMoveSpeed_ = 0;
  HeadPosition head_;
  double platformZ_ = 0.0;
  // The link's openings when platformZ_ was set.
  int zOpenings_ = 0;
};

}  // namespace ph
