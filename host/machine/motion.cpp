/*
 * Turns the planned head coordinates into G-code moves through the XY transform, runs the plate
 * heating one step per call, and steps the powder amount. Every powder change restarts a timer, so
 * a burst of steps is logged once it ends. The head position, the plate step and the powder
 * counters live here between calls.
 */
#include "host/machine/motion.h"

#include "host/core/config_editor.h"
#include "host/core/numbers.h"
#include "host/machine/unit_codes.h"

namespace ph {

MotionControls::MotionControls(HostCore& core, MarlinLink& marlin, JettingLink& ink)
    : core_(core), marlin_(marlin), ink_(ink), powderReport_(core.timers.make("powderreport")) {
  powderReport_->setHandler([this] { reportPowderChange(); });
}

MotionControls::~MotionControls() = default;

void MotionControls::applyTransformXY(double& x, double& y) const {
  const auto& t = core_.s.transformxy;
  // A setting of 2 stands for -1. For example, t = {10,0,2,0,0,1} maps (5,3) to x' = 10 - 5 = 5
  // and y' = 0 + 3 = 3.
  auto coef = [&](int i) { return t[std::size_t(i)] == 2 ? -1.0 : double(t[std::size_t(i)]); };
  const double nx = t[0] + coef(2) * x + coef(3) * y;
  const double ny = t[1] + coef(4) * x + coef(5) * y;
  x = nx;
  y = ny;
}

void MotionControls::moveXY(double x, double y, int speed) {
  applyTransformXY(x, y);
  // The override applies to one moveXY only; moveXYZ ignores it and leaves it pending.
  if (nextMoveSpeed_ != 0) {
    speed = nextMoveSpeed_;
    nextMoveSpeed_ = 0;
  }
  marlin_.sendGcode(plat::format("G0 X%3.2f Y%3.2f F%d", x, y, speed));
}

void MotionControls::moveXYZ(double x, double y, double z, int speed) {
  applyTransformXY(x, y);
  marlin_.sendGcode(plat::format("G0 X%3.2f Y%3.2f Z%3.2f F%d", x, y, z, speed));
  // Z is released after the move only when the link reports that M18 Z is accepted.
  if (marlin_.m18zAccepted()) marlin_.sendGcode("M18 Z");
}

void MotionControls::placeHeadAtStretchEnd() {
  head_.y = head_.lastY = core_.s.yvHi;
  head_.stage = StretchStage::End;
}

void MotionControls::turnHead(double farY) {
  // The stage, not the Y, says which side comes next: a pass shortened
  // past yvHi - 10 still has its end to run.
  head_.lastY = head_.y;
  if (head_.stage == StretchStage::Start) {
    head_.y = core_.s.yvHi;
    head_.stage = StretchStage::End;
  } else {
    head_.y = farY;
    head_.stage = StretchStage::Start;
  }
}

// Each call sends one step's commands and advances plateStep_. Steps 0 and 7 move X out by
// plateXmove and back again along yvHi, and the E values are the settings divided by 100.
bool MotionControls::plateHeatStep() {
  const Settings& s = core_.s;
  switch (plateStep_) {
    case 0:
      head_.x += s.plateXmove;
      moveXY(head_.x, s.yvHi, s.movespeed);
      break;
    case 1: marlin_.sendGcode(plat::format("G4 P%d", 1)); break;
    case 2:
      marlin_.sendGcode("M302");
      marlin_.sendGcode(plat::format("M203 E%3.2f", s.plateDownSpeed * 0.01));
      break;
    case 3:
      marlin_.sendGcode(plat::format("G0 E%3.2f", s.plateDownMove * 0.01));
      ink_.sendInk(unit::kPlateHeatStart);
      break;
    case 4: marlin_.sendGcode(plat::format("G4 P%d", s.plateTime)); break;
    case 5: marlin_.sendGcode(plat::format("G0 E%3.2f", s.plateParkMove * 0.01)); break;
    case 6: marlin_.sendGcode(plat::format("G4 P%d", 100)); break;
    case 7:
      head_.x -= s.plateXmove;
      moveXY(head_.x, s.yvHi, s.movespeed);
      break;
    // Reached on the ninth call (plateStep_ 8): the sequence resets to 0, so a further call starts
    // it over.
    default:
      ink_.sendInk(unit::kPlateHeatEnd);
      plateStep_ = 0;
      return false;
  }
  ++plateStep_;
  return true;
}

void MotionControls::stepPowderAmount(bool up, bool setBase) {
  Settings& s = core_.s;
  // The starting amount is taken only when no report is pending, so a series of steps is logged
  // against its first value.
  if (!powderReport_->enabled()) powderReportFrom_ = s.powderPercentage;
  if (powderBase_ < 0) powderBase_ = s.powderPercentage;
  // At 0 only a step up is taken. The amount is read back from the label's caption, so it equals
  // what the label shows.
  if (s.powderPercentage != 0 || up) {
    // From the amount itself: the label shows it, and may not have been
    // drawn yet.
    Control& label = core_.controls.at("LabPwdr");
    label.setCaption(stepIntText(!up, std::to_string(s.powderPercentage)));
    s.powderPercentage = textToInt(label.caption);
  }
  if (setBase) powderBase_ = s.powderPercentage;
  powderReport_->stop();
  // The restart pushes the report back, so it fires only after the steps stop.
  powderReport_->start();
  layersAtPowderAmount_ = 0;
}

void MotionControls::stepPowderTo() {
  // Each pass steps down once, stopping when the amount reaches a positive base.
  for (int i = 0; i < 100 && powderBase_ > 0 && powderBase_ < core_.s.powderPercentage; ++i) stepPowderAmount(false, false);
}

int MotionControls::stepPowderLevel(int delta) {
  Settings& s = core_.s;
  // For example, containerEndLimits 9010 holds the amount between 10 and 90.
  s.powderPercentage = clampInt(s.powderPercentage + delta, s.containerEndLimits % 100, s.containerEndLimits / 100);
  core_.controls.at("LabPwdr").setCaption(std::to_string(s.powderPercentage));
  return s.powderPercentage;
}

void MotionControls::reportPowderChange() {
  powderReport_->stop();
  // Steps that end at the starting amount log nothing.
  if (core_.s.powderPercentage != powderReportFrom_)
    core_.memoPrintf("powder set to %d (was %d)", core_.s.powderPercentage, powderReportFrom_);
}

}  // namespace ph
