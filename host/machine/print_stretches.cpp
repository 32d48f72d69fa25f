// A stretch's start and end, the return pass and the layer advance.
#include <algorithm>
#include <cmath>

#include "host/core/numbers.h"
#include "host/core/texts.h"
#include "host/jobdata/dmc_decoder.h"
#include "host/machine/link_texts.h"
#include "host/machine/print_names.h"
#include "host/machine/print_sequencer.h"
#include "host/machine/print_timing.h"
#include "host/machine/unit_codes.h"

namespace ph {

namespace {

// Converts counts of dots into millimetres at 300 dots per inch. The sequencer multiplies it by
// band64 to get the head's X shift for one band.
constexpr double kDot = 25.4 / 300.0;  // mm per dot

// A count as 6-bit digits, least significant first, each or-ed with tag.
std::string countDigits(long long v, int tag) {
  // Seven bits at most per digit (tag | 0..63). Zero or a negative count gives an empty string.
  // For example, 130 becomes two digits, 130 & 63 = 2 and then 130 >> 6 = 2, each or-ed with the
  // tag.
  std::string s;
  for (; v > 0; v >>= 6) s += char(tag | int(v & 63));
  return s;
}

// The pass data of a powder-only stretch after its purge codes: a zero run
// over the pass, then an empty block and the stretch end.
std::string powderOnlyData() { return countDigits(12982, 0) + "\x80" + unit::kBlankPassData; }

}  // namespace

// The purge announcement is a fixed prefix followed by repeatpurge * 54 as tag-0x40 digits. For
// example, repeatpurge 2 gives 108, which is sent as 0x40|44 then 0x40|1. With repeatpurge 0 only
// the prefix goes out.
std::string PrintSequencer::purgeCodes() const {
  std::string s;
  s += char(0x20);
  s += char(0x96);
  s.append(22, char(0xFF));
  s += char(0xA0);
  s.append(32, char(0xFF));
  s += countDigits(static_cast<long long>(core_.s.repeatpurge) * 54, 0x40);
  return s;
}

// Called with stretchesPerLayer to find the layer's end, and with a smaller count to find its last
// nopowderstretches stretches. A run ending that is already set counts as the end, whatever the
// stretch number.
bool PrintSequencer::layerEnding(int stretches) const { return run_.ending != RunEnding::None || run_.stretchNo >= stretches; }

// ---------------------------------------------------------------- stretch start

PowderTime PrintSequencer::passPowder() {
  const Settings& s = core_.s;
  // Each powder pass of the layer is counted. The pass whose number equals the previous layer's
  // total is taken as the layer's last and gets addpowderlast.
  ++run_.powderCalls;
  // When normalRun is 0, the pass is taken as short. It stays 0 until a '{' or '(' header sets it
  // to 2 or a return pass raises it, and each data stretch lowers it by 1.
  const bool shortPass = s.bidirectional && !job_.patternMode && run_.normalRun == 0;
  return powderTime(s, layout_.yvLim, shortPass, run_.powderCalls == run_.prevLayerPowderCalls);
}

void PrintSequencer::startStretch(bool prepPending) {
  const Settings& s = core_.s;
  ++run_.stretchCount;
  showPrintProgress(run_.layerStep);
  ++run_.layerStep;
  int extra = 0;
  // The previous layer's pass count must be saved before the reset, because passPowder compares
  // against it to find the last pass.
  if (run_.firstOfLayer) {
    run_.prevLayerPowderCalls = run_.powderCalls;
    run_.powderCalls = 0;
    extra = s.adpowderfirst;
  }
  run_.firstOfLayer = false;
  int speed = s.printspeed;
  // Prep stretches run powder only. advanceLayer sets stretchNo to -prepstretches, so with
  // prepstretches 2 the stretches numbered -2, -1 and 0 lay powder before the first data stretch.
  if (dryRun_ || run_.stretchNo < 1) {
    speed = powderOnlyStretch(extra);
  } else if (const auto dataSpeed = dataStretch(prepPending, extra)) {
    speed = *dataSpeed;
  } else {
    // With no record file the print is already aborted, so no head move or camera count follows.
    return;
  }
  stretchTail(prepPending, speed);
}

int PrintSequencer::powderOnlyStretch(int extra) {
  Settings& s = core_.s;
  const int speed = steps_.fastStretches() ? s.movespeed : s.printspeed;
  int start = s.powderdelay;
  const PowderTime powder = passPowder();
  if (powder.start) start = *powder.start;
  int time = powder.timeMs + extra;
  // Pattern mode lays no powder, so the run time is 0 ms.
  if (job_.patternMode) time = 0;
  if (steps_.shortStretches()) motion_.shiftHeadY(s.stretchcut);
  // A value below 10000 is a time the previous stretch derived from its head position. It
  // overrides the dot-based start from powderTime.
  if (run_.powderStartNext < 10000) start = run_.powderStartNext;
  // Computed after the optional Y shift, so the next stretch's start reflects where the head
  // stands now.
  run_.powderStartNext = nextPowderStart(s, head().y, speed);
  // In dual-box mode with 0 % powder, every pass uses start 0 and 5999 ms, whatever was derived
  // above.
  if (core_.dualBoxMode() && s.powderPercentage == 0 && !job_.patternMode) {
    start = 0;
    time = 5999;
  }
  if (menuChecked(print_names::kPowderLog)) core_.logVars("pd0", start, "pd1", time, "ms+0", run_.stretchNo);
  // An empty return pass before this one is still open: its end byte
  // closes it, as a data stretch's first byte does, so the unit does not
  // take this announcement for pass data.
  if (ink_.passOpen()) sendStretchEnd();
  std::string cmd = ink_.takeQueuedCodes() + s.repeatcode + unit::kForwardPass +
                    unit::powderTimes(run_.firstStretch ? 0 : start, time) +
                    unit::passDataOffset(unit::kPassStartOffset) + unit::kPassData + purgeCodes() + powderOnlyData();
  ink_.sendInkCounted(cmd);
  ++run_.inkStretchesSent;
  return speed;
}

std::optional<int> PrintSequencer::dataStretch(bool prepPending, int extra) {
  Settings& s = core_.s;
  if (!records_.isOpen()) {
    core_.memoPrintf("no dmc file open (check comms)");
    stopTick();
    markAborted();
    releaseStayAwake();
    return std::nullopt;
  }
  // The record offset is kept only for the sync error message below.
  run_.recordPos = records_.tell();
  StretchHeaderFields header;
  const std::size_t got = records_.readHeader(header);
  run_.headerText = header.text;
  // Closes the previous pass before anything else is sent. A failed header read still needs that
  // pass closed.
  sendStretchEnd();
  if (got < std::size_t(kStretchHeaderBytes)) {
    endOnBrokenFile(plat::format("%s ends inside a stretch header (%d of 10 bytes)", dmcName(), int(got)));
    // Returning a speed lets stretchTail still move and turn the head, while endOnBrokenFile ends
    // the run.
    return s.printspeed;
  }
  if (!isPowderCodeChar(header.text[0]))
    core_.memoPrintf("invalid buf (%s) ib %d", run_.headerText, int(run_.bytesLeft));
  const long long length = header.length;
  run_.bytesLeft = length - kStretchHeaderBytes;
  // Each data stretch lowers normalRun by 1 down to 0. backwardPass raises it by 1 up to 2.
  run_.normalRun = std::max(run_.normalRun - 1, 0);
  ++run_.stretchesRead;
  int speed = s.printspeed;
  // Heavy stretches run at half speed. The same rule as passSpeed is applied here inline.
  if (run_.bytesLeft > s.halfSpeedBytes) speed = s.printspeed / 2;
  int powderCode = prepPending ? 0 : header.code;
  run_.layerIndex = 0;
  const char type = header.type;
  // The final placeholder has length 0; any other length below a header's
  // is as unreadable as a bad type.
  if (!isStretchType(type) || length < 0 || (length > 0 && length < kStretchHeaderBytes)) {
    core_.memoPrintf(" sync error ");
    core_.memoPrintf("%s: the stretch header at offset %ld cannot be read (%s): the print stops", dmcName(),
                     run_.recordPos, caretText(run_.headerText, false, false));
    run_.ending = RunEnding::Job;
    run_.bytesLeft = 0;
    markAborted();
    return speed;
  }
  // The head waits when the data takes longer to send than its pass.
  const int waitMs = passDataWaitMs(s, layout_.yvLim, length, ink_.baudRate());
  // G4 P is a dwell in milliseconds. Prep stretches skip it because their data is dropped, not
  // streamed.
  if (waitMs > 0 && !prepPending) sendCode(plat::format("G4 P%d", waitMs));

  if (type == '{' || type == '(') {
    run_.normalRun = 2;
    run_.stretchNo = 1;
  } else if (type == ']') {
    // A short ']' record, or repeatstretch 1, jumps to stretchesPerLayer - 2, which brings the
    // layer's end near. Otherwise the numbering restarts at 1.
    run_.stretchNo = run_.bytesLeft < 5 || s.repeatstretch == 1 ? layout_.stretchesPerLayer - 2 : 1;
  } else if (type == '!') {
    run_.splitPending = true;
    // Taking one off here cancels endStretch's increment, so the split stretch keeps its number.
    run_.stretchNo -= 1;
  } else {
    layerLastStretch(prepPending);
  }

  // Pass length.
  if ((run_.bytesLeft >= 5 && !prepPending) || !steps_.shortStretches() ||
      (s.bidirectional && !job_.patternMode && powderCode > 4)) {
    // A code of 999 moves ystart far lower, so the max below tends to keep the head's current Y.
    if (s.shortcutstretch && !prepPending && powderCode > 250) powderCode = 999;
    // behindmargin * 254 / 3000 converts dots at 300 dpi into millimetres.
    const int ystart = truncToInt(s.yvHi - powderCode - (s.behindmargin * 254 / 3000) - 20 - 10);
    const double y = head().y;
    // Y is bounded by the head's current Y and by Y + stretchcut - 0.2. For example, with Y 100
    // and stretchcut 50, a ystart of 120 gives 120, 200 gives 149.8, and 50 keeps 100.
    motion_.setHeadY(std::min(std::max(double(ystart), y), y + s.stretchcut - 0.2));
    if (s.onCakeMode && !s.bidirectional) motion_.setHeadY(std::clamp(head().y - 30, s.yvLow, 3000.0));
    // The distance past ystart, in dots, is carried to backwardPass, which moves the return pass
    // by it.
    run_.bidiShift = powderCode >= 1 ? truncToInt((head().y - ystart) * 3000 / 254) : 0;
  } else {
    if (steps_.fastStretches()) speed = s.movespeed;
    motion_.shiftHeadY(s.stretchcut);
  }

  // Powder.
  int start = run_.powderStartNext;
  run_.powderStartNext = nextPowderStart(s, head().y, speed);
  if (layerEnding(layout_.stretchesPerLayer))
    run_.powderStartNext =
        truncToInt(run_.powderStartNext + (s.xMarlinBase - layout_.buildRoomSkip - head().x) * 60000 / notnul(speed));
  if (run_.firstStretch) start = 0;
  const PowderTime powder = passPowder();
  if (powder.start) start = *powder.start;
  int time = powder.timeMs + extra;
  // Split stretches and pattern mode lay only a 10 ms token of powder.
  if (run_.splitPending || job_.patternMode) time = 10;
  if (s.nopowderstretches > 0 && layerEnding(layout_.stretchesPerLayer - s.nopowderstretches)) time = 10;
  if (s.rollSplit != 0) {
    // rollSplit moves the powder start by powderDY in dots. During the added stretches the head
    // steps back by powderDY; after them each pass lays only the token.
    start = truncToInt(start + s.powderDY * 300 / 25.4);
    if (run_.stretchCount < s.addedStretch) motion_.shiftHeadY(-s.powderDY);
    else time = 10;
  }
  // This permanently raises the setting, which keeps the zero count below from dropping under 240
  // * 54 + 22.
  s.behindmargin = std::max(s.behindmargin, s.repeatpurge);
  if (core_.dualBoxMode() && s.powderPercentage == 0 && !job_.patternMode) {
    start = 0;
    time = 5999;
  }
  if (menuChecked(print_names::kPowderLog)) core_.logVars("pd0", start, "pd1", time, "ms", run_.stretchNo);

  // The purge count (repeatpurge * 54) plus this run always sums to (behindmargin + 240) * 54 +
  // 22. With behindmargin equal to repeatpurge, the run is 12982, the same as a powder-only
  // stretch.
  const long long zeros = static_cast<long long>(s.behindmargin + 240 - s.repeatpurge) * 54 + 22;
  std::string cmd = ink_.takeQueuedCodes() + s.repeatcode + unit::kForwardPass + unit::powderTimes(start, time) +
                    unit::kPassData + purgeCodes() + countDigits(zeros, 0) + "\x80";
  ink_.sendInkCounted(cmd);
  ink_.beginPass();
  ++run_.inkStretchesSent;
  run_.firstStretch = false;
  // A header-only record has no data, so its pass is closed at once instead of streamed.
  if (run_.bytesLeft <= 0) {
    run_.bytesLeft = 0;
    sendStretchEnd();
  } else {
    if (prepPending) dropRecordData(100, 1);
    streamStretchData();
  }
  return speed;
}

void PrintSequencer::layerLastStretch(bool prepPending) {
  Settings& s = core_.s;
  // Plate heating is set only for printed layers, never for prep stretches.
  if (s.plateTime > 0 && !prepPending) run_.plateHeating = true;
  if (s.pauseEachLayer) setPauseBox(true);
  if (s.powderSkipLayers > 0) {
    // Starting from 0, the counter arms a skip on the call that finds it above powderSkipLayers.
    // With powderSkipLayers 3 that is the fifth call, after which it restarts.
    if (powderSkipCounter_++ > s.powderSkipLayers) {
      powderSkipCounter_ = 0;
      armPowderSkip();
    }
  }
  // State 1 saves the current percentage and runs this layer at 1 %. A saved value above 1 is
  // restored on the next layer's last stretch and clears the state.
  if (powderSkipState_ == 1) {
    powderSkipState_ = s.powderPercentage;
    core_.applySettings("?powderPercentage=1", true);
  } else if (powderSkipState_ > 1) {
    core_.applySettings(plat::format("?powderPercentage=%d", powderSkipState_), true);
    powderSkipState_ = 0;
  }
  if (menuChecked(print_names::kConnectCheck))
    ink_.sendInk(menuChecked(print_names::kNoColour) ? unit::kCheckColourCartridge : unit::kCheckWaterCartridge);
  ink_.sendInk(s.EachLayCode);
  if (!job_.patternMode) {
    std::string seq = expandGcodeTemplate(s.LayerGcodes, layout_.buildRoomSkip);
    if (s.spoonPowder) {
      const auto p = seq.rfind("G0 Y");
      // The 99 ms dwell goes in as its own '/'-separated step just before the sequence's last Y
      // move.
      if (p != std::string::npos) seq.insert(p, "G4 P99/");
    }
    marlin_.startCodeSequence(seq);
  }
  if (core_.dualBoxMode()) ink_.echoReceived(1, plat::format("L%d ", run_.printLayer + 1));
  // The percentage is given as a fraction, so 50 becomes "0.5".
  marlin_.fillQueuedPlaceholder("%p%", plat::format("%g", s.powderPercentage * 0.01));
  layerMorePowderStep();
  // A Job ending is never downgraded here. Only a run with no ending yet gets Layer.
  if ((run_.bytesLeft < 5 || s.repeatstretch == 1) && run_.ending == RunEnding::None) run_.ending = RunEnding::Layer;
}

void PrintSequencer::stretchTail(bool prepPending, int speed) {
  const Settings& s = core_.s;
  run_.firstStretch = false;
  // Prep stretches travel at movespeed because nothing is printed.
  motion_.moveXY(rollSplitX(head().x), head().y, prepPending ? s.movespeed : speed);
  motion_.turnHead(layout_.yvLim);
  countCamera();
}

void PrintSequencer::countCamera() {
  // Both stretchTail and endStretch count. advanceLayer sets camsyncer, so with camsyncer 3 the
  // signal comes at the end of the layer's first stretch. Once the count passes 0 it never signals
  // again until reset.
  if (--run_.camCountdown != 0) return;
  steps_.signalCamera();
}

// ---------------------------------------------------------------- stretch end

void PrintSequencer::endStretch(bool prepPending) {
  const Settings& s = core_.s;
  // A stop or pause request is taken at this boundary, before the stretch number moves on.
  if (run_.abort.asked || pauseBoxChecked()) stopAtStretchEnd();
  run_.stretchNo += 1;
  if (layerEnding(layout_.stretchesPerLayer)) {
    advanceLayer(prepPending);
  } else {
    // A split stretch repeats in place, so the head gets no band shift. repeatstretch 1 clears the
    // split after a single repeat.
    if (!run_.splitPending) {
      motion_.shiftHeadX(-(s.band64 * kDot));
      skipEmptyStretches();
    } else if (s.repeatstretch == 1) {
      run_.splitPending = false;
    }
    sendStretchEnd();
    if (menuChecked(print_names::kTemperatureControl)) ink_.sendInk(unit::kTemperatureControl);
    if (phase_ == PrintPhase::Paused || run_.abort.asked) ink_.sendInk(unit::kStopAfterStretch);
    if (run_.backwardPending) backwardPass(prepPending);
    else emptyReturn();
    ++run_.inkStretchesSent;
    // A print that stopped here leaves no pass open: the next command
    // would be read as its data.
    if (!ticking()) closeOpenPass();
  }
  motion_.turnHead(layout_.yvLim);
  countCamera();
}

void PrintSequencer::backwardPass(bool prepPending) {
  const Settings& s = core_.s;
  StretchHeaderFields header;
  const std::size_t got = records_.readHeader(header);
  run_.backwardPending = false;
  // A short read is mapped to -1 so that one test covers it.
  const long long length = got == std::size_t(kStretchHeaderBytes) ? header.length : -1;
  if (length < 0) {
    endOnBrokenFile(plat::format("%s ends inside a stretch header", dmcName()));
    // An empty return still opens a pass, so the next stretch end has something to close.
    emptyReturn();
    return;
  }
  // The return pass's powder code is a hexadecimal number.
  if (!isHexDigit(header.text[0]))
    core_.memoPrintf("invalid buf (%s) ib %d", header.text, int(run_.bytesLeft));
  run_.bytesLeft = std::max(0LL, length - kStretchHeaderBytes);
  const int speed = passSpeed(s, run_.bytesLeft);
  ++run_.stretchesRead;
  run_.bidiShift += s.bidiadjust;
  if (run_.bidiShift == kBackFillMark) logBackFill();
  // A positive shift is spent on the Y move and zeroed. Only a negative shift reaches the data
  // offset below, at 54 per dot; for example, -3 adds 162.
  if (run_.bidiShift > 0) {
    motion_.moveXY(rollSplitX(head().x), head().lastY + (run_.bidiShift * 254 / 3000), s.movespeed);
    run_.bidiShift = 0;
  } else {
    motion_.moveXY(rollSplitX(head().x), head().lastY, s.movespeed);
  }
  run_.normalRun = std::min(run_.normalRun + 1, 2);
  ink_.sendInk(unit::kReturnPass +
               unit::passDataOffset(unit::kPassStartOffset + 54 * std::max(0, -run_.bidiShift)));
  ink_.sendInk(unit::kPassData);
  ink_.beginPass();
  run_.bidiShift = 0;
  if (prepPending) dropRecordData(100, 1);
  streamStretchData();
  motion_.moveXY(rollSplitX(head().x), head().y, prepPending ? s.movespeed : speed);
  // The band shift comes after the return pass's own move, and the head then moves again at print
  // speed.
  motion_.shiftHeadX(-(s.band64 * kDot));
  motion_.moveXY(rollSplitX(head().x), head().y, speed);
}

void PrintSequencer::logBackFill() {
  // The decode steps and the longest zero run of the return pass's data,
  // read ahead without moving the print's place in the file.
  int longest = 0;
  const int steps = records_.scanStretch(longest);
  core_.logVars("backpixelfill", run_.bidiShift, "ulen", steps, "fnuls", longest);
}

void PrintSequencer::emptyReturn() {
  ink_.sendInk(unit::kReturnPass + unit::passDataOffset(unit::kPassStartOffset));
  ink_.sendInkCounted(unit::kPassData);
  // The pass stays open, and the next stretch end closes it.
  ink_.beginPass();
  motion_.moveXY(rollSplitX(head().x), head().y, core_.s.movespeed);
}

void PrintSequencer::skipEmptyStretches() {
  const Settings& s = core_.s;
  const bool pairs = s.bidirectional && !job_.patternMode;
  // Empty records are skipped only when powder reduction or bidirectional pairs are on.
  if (!(s.powderReduce || pairs)) return;
  const PrintRecords::Skipped skipped = records_.skipEmptyStretches(s.powderReduce, pairs);
  if (skipped.backwardNext) run_.backwardPending = *skipped.backwardNext;
  // Every skipped record moves the head by one band in X, just as a printed stretch would.
  motion_.shiftHeadX(-(skipped.bands * s.band64 * kDot));
}

// ---------------------------------------------------------------- layer advance

void PrintSequencer::advanceLayer(bool prepPending) {
  Settings& s = core_.s;
  const double rollShift = s.rollSplit != 0 ? s.powderDY : 0;
  run_.stretchCount = 0;
  run_.rollSpeedTaken = false;
  const double rememberedX = head().x;
  run_.stretchNo = -s.prepstretches;
  // A job that cannot be read on ends at this advance.
  const bool jobEnds = run_.ending == RunEnding::Job;
  run_.ending = RunEnding::None;
  run_.firstOfLayer = true;
  if (prepLayers_ > 0) {
    // When the last prep layer passes, layerIndex becomes printpages, so the check at the end
    // calls endOfPrint.
    if (--prepLayers_ == 0) run_.layerIndex = layout_.printpages;
  } else {
    if (!job_.patternMode && !s.onCakeMode) {
      // The sticking check runs before the Z shift, so any reset uses the layer's current height.
      stickingCheck(motion_.platformZ());
      // layerMicrons / 1000 gives millimetres, so 1000 µm lowers the platform by 1 mm.
      motion_.shiftPlatformZ(s.layerMicrons / 1000.0);
    }
    ++run_.printLayer;
    if (run_.printLayer == s.haltingLayer) core_.applySettings("?pauseEachLayer=true", true);
    if (!core_.dualBoxMode()) ink_.echoReceived(1, plat::format(" L%d ", run_.printLayer));
    if (tempr_.temprTestActive) {
      // The test temperature follows the layer: layer 1 gives 29 °C.
      core_.memoPrintf("%n(%dC)", run_.printLayer + 28);
      ink_.queueUnitCode(unit::setTemperature(run_.printLayer + 28));
    }
  }
  run_.layerStep = 0;
  run_.camCountdown = s.camsyncer;
  const double base = s.xMarlinBase - layout_.buildRoomSkip;
  if (core_.dualBoxMode()) motion_.setHeadX(base);
  const double y = layout_.yvLim + s.stretchcut - rollShift;
  motion_.moveXYZ(rollSplitX(head().x), y, motion_.platformZ(), s.movespeed);
  motion_.setHeadX(base);
  if (!s.preInkGcodes.empty()) {
    // An '@' prefix means a roller stop delay in ms, taken from up to nine characters that follow.
    if (s.preInkGcodes[0] == '@') stopRollerAfter(leadingInt(s.preInkGcodes.substr(1, 9)));
    else marlin_.startCodeSequence(s.preInkGcodes);
  }
  if (menuChecked(print_names::kDetour)) {
    motion_.moveXYZ(20, y, motion_.platformZ(), s.movespeed);
    if (!s.powderReduce) motion_.moveXYZ(rollSplitX(head().x), y, motion_.platformZ(), s.movespeed);
  }
  run_.oddLayer = !run_.oddLayer;
  // The shift cycles within one band. With band64 64 and shiftLayer 24 it runs 0, 24, 48, 8.
  run_.layerShiftDots = s.band64 > 0 ? (run_.layerShiftDots + s.shiftLayer) % s.band64 : 0;
  setStartX();
  if (s.powderReduce || (s.bidirectional && !job_.patternMode)) {
    skipEmptyStretches();
    if (s.powderReduce) motion_.moveXYZ(rollSplitX(head().x), y, motion_.platformZ(), s.movespeed);
  }
  sendStretchEnd();
  if (menuChecked(print_names::kTemperatureControl)) ink_.sendInk(unit::kTemperatureControl);
  // The counter only advances on layers that pass the earlier conditions, because of short-circuit
  // evaluation. With primeCheckLayer 5, the check runs on every fifth eligible layer.
  if (phase_ != PrintPhase::Paused && !pauseBoxChecked() && !s.pauseEachLayer && s.primeCheckLayer != 0 &&
      ++primeLayerCount_ >= s.primeCheckLayer) {
    primeLayerCount_ = 0;
    startPrimeCheck(rememberedX);
  }
  // The layer's blank return pass is sent last, after any prime check is set up.
  ink_.sendInkCounted(unit::kReturnPass + unit::passDataOffset(unit::kPassStartOffset) + unit::kPassData +
                      unit::kBlankPassData);
  motion_.moveXY(rollSplitX(head().x), head().y, s.movespeed);
  ++run_.inkStretchesSent;
  ++run_.layerIndex;
  // A file that is nearly ended also stops the print, even with pages left.
  if (run_.layerIndex >= layout_.printpages || jobEnds || records_.nearlyEnded()) endOfPrint(prepPending);
}

void PrintSequencer::startPrimeCheck(double rememberedX) {
  const Settings& s = core_.s;
  setPhase(PrintPhase::PrimingCheck);
  run_.primeTravelMs = primeTravelMs(s, s.xMarlinBase - layout_.buildRoomSkip, rememberedX, head().lastY);
  preInkStep();
  // The print's tick is stopped before the prime check's steps are started.
  stopTick();
  ink_.sendInk(unit::kTemperatureHold);
  steps_.startLayerPrimeCheck(run_.primeTravelMs);
}

void PrintSequencer::stickingCheck(double z) {
  const std::int64_t now = core_.clock.tickMs();
  // After more than 30 s between layer advances, G92 declares the current Z as the platform's
  // position.
  if (now - run_.lastLayerTick > 30000) {
    core_.memoPrintf("sticking....");
    sendCode(plat::format("G92 Z%3.2f", z));
  }
  run_.lastLayerTick = now;
}

// ---------------------------------------------------------------- roller and G-code steps

double PrintSequencer::rollSplitX(double x) {
  const Settings& s = core_.s;
  if (s.rollSplit == 0) return x;
  // rollSplit packs three fields. For example, 2345678 gives a = 2345, an X offset of 345 during
  // the added stretches, and a next-move speed of 2 * 10 = 20 afterwards.
  const int a = s.rollSplit / 1000;
  if (run_.stretchCount < s.addedStretch) {
    if (!rollerOn_) {
      sendCode("M106 S255");
      rollerOn_ = true;
    }
    // Every call rearms the timer, so the roller runs until 8 s after the last added-stretch move.
    stopRollerAfter(8000);
    return x - (a % 1000);
  }
  // The speed change and the 3 s stop are made once per layer. advanceLayer clears the flag.
  if (!run_.rollSpeedTaken) {
    run_.rollSpeedTaken = true;
    motion_.setNextMoveSpeed(a / 1000 * 10);
    if (rollerOn_) stopRollerAfter(3000);
  }
  return x;
}

void PrintSequencer::stopRollerAfter(int ms) {
  // One timer serves all callers, so the latest interval replaces any pending one.
  plat::Timer& t = *rollStop_;
  t.stop();
  t.setInterval(ms);
  t.start();
}

void PrintSequencer::stopRoller() {
  rollStop_->stop();
  sendCode("M106 S0");
  rollerOn_ = false;
}

void PrintSequencer::preInkStep() {
  const std::string& text = core_.s.preInkGcodes;
  if (text.empty()) return;
  if (text[0] == '@') {
    stopRollerAfter(leadingInt(text.substr(1, 9)));
  } else {
    std::string rest = text;
    // The token is popped from a copy, so preInkGcodes itself never changes.
    sendCode(popToken(rest, '/'));
  }
}

void PrintSequencer::layerMorePowderStep() {
  // The reply count is reset on every layer, even when layerMorePowder is 0.
  ink_.resetPlusReplies();
  if (core_.s.layerMorePowder == 0) return;
  if (motion_.countLayerAtPowderAmount() >= core_.s.layerMorePowder) motion_.stepPowderAmount(true, false);
}

std::string PrintSequencer::expandGcodeTemplate(const std::string& text, int skip) const {
  std::string t = text;
  if (const auto p = t.find("%yLim%"); p != std::string::npos) {
    // The value is 130 mm less djmaxline * 8 dots, clamped to 0..120, and only the first %yLim% is
    // replaced. For example, djmaxline 100 gives 130 - 67.7, which truncates to 62.
    const int yLim = clampInt(truncToInt(130 - layout_.djmaxline * 8 * 25.4 / 300), 0, 120);
    t.replace(p, 6, std::to_string(yLim));
  }
  if (skip == 0) return t;
  const auto isNum = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  // The search starts at 1 so that p - 1 is a valid index. The sign before %skip% picks add or
  // subtract and is itself dropped: "G0 Y40+%skip%" with skip 5 becomes "G0 Y45".
  if (const auto p = t.find("%skip%", 1); p != std::string::npos) {
    const bool add = t[p - 1] == '+';
    std::size_t from = p - 1;
    while (from > 0 && isNum(t[from - 1])) --from;
    const double v = std::atof(t.substr(from, p - 1 - from).c_str());
    return t.substr(0, from) + plat::format("%g", add ? v + skip : v - skip) + t.substr(p + 6);
  }
  // Without %skip%, the first Y is truncated to an integer and the second Y is lowered by skip.
  // For example, "G0 Y50.7 G1 X3 G0 Y80" with skip 10 becomes "G0 Y50 G1 X3 G0 Y70".
  const auto p1 = t.find("G0 Y");
  if (p1 == std::string::npos) return t;
  const std::string after = t.substr(p1 + 4);
  const std::string head = t.substr(0, p1 + 4) + std::to_string(int(std::atof(after.c_str())));
  const auto blank = after.find(' ');
  std::string rest = blank == std::string::npos ? "" : after.substr(blank + 1);
  if (const auto p2 = rest.find("G0 Y"); p2 != std::string::npos) {
    std::size_t end = p2 + 4;
    if (end < rest.size() && rest[end] == '-') ++end;
    while (end < rest.size() && isNum(rest[end])) ++end;
    const double v = std::atof(rest.substr(p2 + 4, end - p2 - 4).c_str());
    rest = rest.substr(0, p2 + 4) + plat::format("%g", v - skip) + rest.substr(end);
  }
  return rest.empty() ? head : head + " " + rest;
}

}  // namespace ph
