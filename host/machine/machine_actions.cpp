/*
 * The operator's manual machine actions: each button or menu item bound in bindControls either
 * sends G-codes to the Marlin link at once or starts one of the owned timers, whose handler then
 * sends one code, line or move per tick. The home sequence, drill file, feed file and brush path
 * are paced this way. Most of these ticks wait on linesSettled, which compares the link's
 * acknowledgement count with its sent count. After resyncAcknowledgements, linesSettled gives up
 * missing acknowledgements once the count has not moved for kAckQuietMs. The park and front states
 * are held by the HoldMarlin timer. platformUp only drives the platform button and its caption.
 */
#include "host/machine/machine_actions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/main_texts.h"
#include "host/core/numbers.h"
#include "host/core/texts.h"
#include "host/jobdata/job_state.h"
#include "host/machine/unit_codes.h"
#include "platform/regular_file.h"

namespace ph {

namespace {
// Toward zero, kept inside the int range (the machine controls truncate).
int truncInt(double v) {
  // NaN gives 0 and anything at or below -2147483648 gives INT_MIN; the negated test catches NaN,
  // for which every comparison is false. In range the cast truncates, so 3.9 gives 3 and -3.9
  // gives -3.
  if (!(v > -2147483648.0)) return v != v ? 0 : -2147483647 - 1;
  if (v > 2147483647.0) return 2147483647;
  return static_cast<int>(v);
}

// One to six characters of digits with at most one dot: "60" and "60.5" pass, while "-5", "1.2.3",
// "." and "" fail.
bool isTemperatureText(const std::string& t) {
  if (t.empty() || t.size() > 6) return false;
  int dots = 0;
  for (char c : t) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots <= 1 && t != ".";
}
}  // namespace

// With no ';' find returns npos and the whole line is kept. CR and LF are removed anywhere in the
// line, so "G1 X5 ; move\r" gives "G1 X5".
std::string gcodeFileLine(const std::string& raw) {
  std::string line = raw.substr(0, raw.find(';'));
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
  return trimmed(line);
}

// Each control is added only when none of that name exists, so calling this twice makes no
// duplicates.
void addMachineActionItems(Controls& c) {
  using K = Control::Kind;
  if (!c.find("marlin1")) c.add(K::Menu, "marlin1", "Marlin").hint = "the motion machine's manual actions";
  auto item = [&](const char* name, const char* caption, const char* hint) {
    if (!c.find(name)) c.add(K::MenuItem, name, caption, "marlin1").hint = hint;
  };
  item("onePowderLayer1", "one powder layer", "spread one layer of powder");
  item("Powdskip1", "powder skip", "leave out the powder of the next layer");
  item("drillpatern1", "drill pattern", "send boormal.gcode of the work folder line by line");
  item("gcodefile1", "gcode file", "send feed.gcode of the current folder line by line");
  item("drying1", "drying", "heat the plate to dryingtemperature and lower the platform");
  item("plateheating1", "plate heating", "set the plate temperature (? asks for it)");
  item("platereset1", "plate reset", "take the plate's position as its zero");
  item("UnpowerSteppers1", "unpower steppers", "switch the stepper motors off");
  if (!c.find("btBrush")) c.add(K::Button, "btBrush", "brush");
}

// Each timer is made by name from the core's timer list; none has a handler until bindControls
// runs.
MachineActions::MachineActions(HostCore& core, MarlinLink& marlin, JettingLink& ink, MotionControls& motion,
                               JobLayout& layout, ActionSteps& steps)
    : core_(core),
      marlin_(marlin),
      ink_(ink),
      motion_(motion),
      layout_(layout),
      steps_(steps),
      homeSequence_(core.timers.make("HomeSeq")),
      headHold_(core.timers.make("HoldMarlin")),
      drill_(core.timers.make("Drill")),
      gcodeFeed_(core.timers.make("FromFile")),
      brushing_(core.timers.make("brushTimer")),
      powderLayers_(core.timers.make("multpowd")),
      powderRepeat_(core.timers.make("UpdwnRoller")) {}

MachineActions::~MachineActions() = default;

void MachineActions::setHomePace(int ms) { homeSequence_->setInterval(ms); }

// The handlers must be set before any button can start its timer; fillglyph gives the platform
// button its first caption.
void MachineActions::bindControls() {
  homeSequence_->setHandler([this] { stepHomeSequence(); });
  headHold_->setHandler([this] { renewHeldPosition(); });
  drill_->setHandler([this] { stepDrillPattern(); });
  gcodeFeed_->setHandler([this] { stepGcodeFile(); });
  brushing_->setHandler([this] { stepBrushPath(); });
  powderLayers_->setHandler([this] { repeatPowderLayer(); });
  powderRepeat_->setHandler([this] { repeatPowderStep(); });
  auto bind = [&](const char* name, std::function<void()> f) { core_.controls.bindClick(name, std::move(f)); };
  bind("BtHome", [this] { home(); });
  bind("PrepLifts1", [this] { startLiftPrep(); });
  bind("btzreset", [this] { resetZ(); });
  bind("btpark", [this] { togglePark(); });
  bind("btFront", [this] { toggleFront(); });
  bind("btPlatform", [this] { togglePlatform(); });
  bind("btPrep", [this] { preparePowder(); });
  bind("btBrush", [this] { startBrush(); });
  bind("onePowderLayer1", [this] { layOnePowderLayer(); });
  bind("multiPowderlayer1", [this] { applyRepeatedPowderLayers(); });
  bind("Powdskip1", [this] { steps_.armPowderSkip(); });
  bind("drillpatern1", [this] { startDrillPattern(); });
  bind("gcodefile1", [this] { startFeedFile(); });
  bind("drying1", [this] { dry(); });
  bind("plateheating1", [this] { askPlateTemperature(); });
  bind("platereset1", [this] { resetExtruder(); });
  bind("UnpowerSteppers1", [this] { unpowerSteppers(); });
  bind("cocooned1", [this] { applyCocoonWalls(); });
  fillglyph();
}

bool MachineActions::checked(const char* name) const {
  const Control* c = core_.controls.find(name);
  return c && c->checked;
}


// Blank tokens, as between ",,", send nothing; the loop ends only when popToken has consumed rest.
void MachineActions::sendCodes(const std::string& codes, char sep) {
  for (std::string rest = codes; !rest.empty();) {
    const std::string code = trimmed(popToken(rest, sep));
    if (!code.empty()) marlin_.sendGcode(code);
  }
}

// ---------------------------------------------------------------- acknowledgements

bool MachineActions::linesSettled() {
  // Caught up: any pending resync watch ends here.
  if (marlin_.acknowledgements() >= marlin_.linesSent()) {
    resyncPending = false;
    return true;
  }
  // Without a resync only a full count settles the lines.
  if (!resyncPending) return false;
  // The machine still answers: its answers are waited for, so a late
  // acknowledgement cannot let a later line run ahead of it.
  const std::int64_t now = core_.clock.tickMs();
  // Any new acknowledgement restarts the 10 s quiet clock, so a slowly answering machine is never
  // given up on.
  if (marlin_.acknowledgements() != ackMark_) {
    ackMark_ = marlin_.acknowledgements();
    ackMarkTick_ = now;
    return false;
  }
  if (now - ackMarkTick_ < kAckQuietMs) return false;
  // For example, 12 lines sent and 9 acknowledgements unchanged for 10 s logs "3 acknowledgements
  // lost".
  core_.memoPrintf("%d acknowledgements lost: going on", marlin_.linesSent() - marlin_.acknowledgements());
  marlin_.markAllAcknowledged();
  resyncPending = false;
  return true;
}

// When nothing is outstanding the counts are aligned at once; otherwise the watch that
// linesSettled runs starts from the present count and tick.
void MachineActions::resyncAcknowledgements() {
  if (marlin_.acknowledgements() >= marlin_.linesSent()) {
    marlin_.markAllAcknowledged();
    resyncPending = false;
    return;
  }
  resyncPending = true;
  ackMark_ = marlin_.acknowledgements();
  ackMarkTick_ = core_.clock.tickMs();
}

// ---------------------------------------------------------------- homing

void MachineActions::home() {
  // Homing drops the park and front holds first; holdPosition then stops HoldMarlin and syncs the
  // keep-wet box, so no held move can cut into the sequence.
  const Settings& s = core_.s;
  headHold_->stop();
  parkState = false;
  frontState = false;
  holdPosition();
  marlin_.openMarlin();
  // No print step for 10 s: the stalled sequence is cleared.
  if (steps_.clearStalledTick()) resyncAcknowledgements();
  steps_.setStartX();
  motion_.placeHeadAtStretchEnd();
  marlin_.startCodeSequence(s.startgcodes);
  // The first code goes out now; the rest follow one per HomeSeq tick.
  if (marlin_.codesQueued()) marlin_.sendGcode(marlin_.takeNextCode());
  if (s.plateTime > 0) {
    // The plate (the E axis) goes to its lifted park position.
    marlin_.sendGcode("M302");
    // The settings hold the plate speed and move in hundredths: 250 is sent as "2.50".
    marlin_.sendGcode(plat::format("M203 E%3.2f", s.plateDownSpeed * 0.01));
    marlin_.sendGcode(plat::format("G0 E%3.2f", s.plateParkMove * 0.01));
  }
  stepHomeSequence(HomeStarter::BtHome);
}

// Each call sends one queued code and restarts the timer. When the queue is empty the timer stays
// stopped, the head is sent to its own position at movespeed (except after the lift preparation),
// and the starter is cleared.
void MachineActions::stepHomeSequence(HomeStarter from) {
  if (from != HomeStarter::None) homeStarter = from;
  plat::Timer& t = *homeSequence_;
  t.stop();
  if (marlin_.codesQueued()) {
    // Without waiting for acknowledgements; "@@" codes may change the pace.
    marlin_.sendGcode(marlin_.takeNextCode());
    t.start();
    return;
  }
  if (homeStarter != HomeStarter::PrepLifts1) motion_.moveXY(motion_.position().x, motion_.position().y, core_.s.movespeed);
  homeStarter = HomeStarter::None;
}

void MachineActions::startLiftPrep() {
  // A sequence still queued is not replaced.
  if (marlin_.codesQueued()) return;
  marlin_.startCodeSequence(core_.s.liftPrepGcodes);
  stepHomeSequence(HomeStarter::PrepLifts1);
}

// An unopened link is opened and its line numbers reset with M110 before anything else is sent.
void MachineActions::resetZ() {
  const Settings& s = core_.s;
  if (!marlin_.linkOpen()) {
    marlin_.openMarlin();
    marlin_.sendGcode("M110");
  }
  marlin_.sendGcode("M140 S0");
  marlin_.sendGcode("G28 Z0");
  // With piston1 ticked the home height grows by 90, e.g. zlevelhome 5 gives 95. A positive height
  // is moved to and then declared the new zero with G92 Z0.
  motion_.setPlatformZ(s.zlevelhome + (checked("piston1") ? 90.0 : 0.0));
  if (motion_.platformZ() > 0) {
    marlin_.sendGcode(plat::format("G0 Z%1.3f F%d ", motion_.platformZ(), s.movespeed));
    marlin_.sendGcode("G92 Z0");
  }
  motion_.setPlatformZ(0.0);
  fillglyph();
  if (marlin_.m18zAccepted()) marlin_.sendGcode("M18 Z");
}

// ---------------------------------------------------------------- positions

void MachineActions::moveToHeld() {
  const Settings& s = core_.s;
  // X is kParkX when parked, else the present X; Y is yInspect in the front state, else yvHi.
  motion_.moveXY(parkState ? kParkX : motion_.position().x, frontState ? s.yInspect : s.yvHi, s.movespeed);
}

// HoldMarlin runs only while park or front is set. With wetWhileMoved the keep-wet box follows the
// timer, and sendKeepWet goes out only when the box actually changes.
void MachineActions::holdPosition() {
  plat::Timer& hold = *headHold_;
  hold.stop();
  if (parkState || frontState) hold.start();
  if (!core_.s.wetWhileMoved) return;
  Control* wet = core_.controls.find("cbkeepwet");
  if (!wet || wet->checked == hold.enabled()) return;
  wet->setChecked(hold.enabled());
  steps_.sendKeepWet();
}

void MachineActions::togglePark() {
  parkState = !parkState;
  moveToHeld();
  holdPosition();
}

void MachineActions::toggleFront() {
  frontState = !frontState;
  moveToHeld();
  holdPosition();
}

void MachineActions::stopHoldingHead() { headHold_->stop(); }

// When both states are off the hold timer is stopped instead of moving.
void MachineActions::renewHeldPosition() {
  if (!parkState && !frontState) {
    holdPosition();
    return;
  }
  moveToHeld();
}

// Lowering goes to z + zService, clamped to 0..zmarlinMax and never above the present z: z 10,
// zService 50, zmarlinMax 40 gives 40; with zmarlinMax 5 it stays at 10. platformZ itself is not
// changed, so the next click's move to z brings the platform back.
void MachineActions::togglePlatform() {
  const Settings& s = core_.s;
  const double z = motion_.platformZ();
  const double target =
      platformUp ? z : std::max(z, std::clamp(z + s.zService, 0.0, std::max(0.0, s.zmarlinMax)));
  marlin_.sendGcode(plat::format("G0 Z%1.3f F%d ", target, s.movespeed));
  if (marlin_.m18zAccepted()) marlin_.sendGcode("M18 Z");
  platformUp = !platformUp;
  fillglyph();
}

void MachineActions::fillglyph() {
  // The arrow shows where the next click takes the platform.
  if (Control* c = core_.controls.find("btPlatform")) c->setCaption(platformUp ? "platform ^" : "platform v");
}

void MachineActions::stepPlatform(bool alternative, bool upperHalf, int position) {
  const Settings& s = core_.s;
  if (alternative) {
    marlin_.flushLeadingMcodes();
    if (core_.dualBoxMode()) {
      sendCodes(replaceAll(std::string(feederGcode), "?%?", upperHalf ? "0.5" : "-0.5"), ',');
    } else {
      const double z = upperHalf ? motion_.platformZ() : std::max(double(truncInt(motion_.platformZ())), 30.0);
      marlin_.sendGcode(plat::format("G0 Z%1.3f F%d ", z, s.movespeed));
    }
    return;
  }
  // The arrows move the platform the way they point: down lowers it (Z
  // grows, as a layer does), up raises it.
  if (position < updownLastPos) motion_.shiftPlatformZ(0.5);
  else motion_.shiftPlatformZ(-0.5);
  marlin_.flushLeadingMcodes();
  // A negative model height is declared to the machine with G92, and the model's Z is set back to
  // 0 before the move is sent.
  if (motion_.platformZ() < 0) {
    // Above the zero: that height becomes the new zero.
    marlin_.sendGcode(plat::format("G92 Z%1.3f", -motion_.platformZ()));
    motion_.setPlatformZ(0.0);
  }
  marlin_.sendGcode(plat::format("G0 Z%1.3f F%d ", motion_.platformZ(), s.movespeed));
  updownLastPos = position;
  if (marlin_.m18zAccepted()) marlin_.sendGcode("M18 Z");
}

// ---------------------------------------------------------------- powder

void MachineActions::preparePowder() {
  // A single box hands the preparation to the print sequencer, presetting its layer-count question
  // with preplayers.
  const Settings& s = core_.s;
  if (!core_.dualBoxMode()) {
    layout_.job.patternMode = false;
    core_.presetNextAnswer(s.preplayers);
    steps_.preparePowderLayers();
    return;
  }
  // In dual-box mode without powder the button toggles the repeated powder layers instead.
  if (s.powderPercentage == 0) {
    if (Control* c = core_.controls.find("multiPowderlayer1")) c->setChecked(!c->checked);
    applyRepeatedPowderLayers();
    return;
  }
  const auto answer = core_.ui.inputBox(
      "input", plat::format("feeder down  (model height=%dmm)", layout_.printpages * s.layerMicrons / 1000), "0");
  if (!answer) return;
  const int n = core_.evalIntExpr(*answer);
  const auto reset = core_.ui.askYesNoCancel("input", "reset build platform");
  if (reset == OperatorUi::Answer::Cancel) return;
  std::string codes;
  // The feeder moves by -n on E at F80 from a freshly zeroed E; a reset homes Z, sets the fan to
  // full and unpowers all steppers.
  if (n > 0) codes = plat::format("G92 E0,G0 E%d F80,M18 E0", -n);
  if (reset == OperatorUi::Answer::Yes) codes += std::string(codes.empty() ? "" : ",") + "G28 Z,M106 S255,M18";
  if (codes.empty()) return;
  marlin_.flushLeadingMcodes();
  sendCodes(codes, ',');
}

// Ticks that find lines unacknowledged lay nothing. The whole sequence is sent at once rather than
// one code per tick.
void MachineActions::layOnePowderLayer(bool fromRepeat) {
  const Settings& s = core_.s;
  if (!linesSettled()) return;
  std::string seq = steps_.expandGcodeTemplate(s.LayerGcodes, 0);
  // %p% becomes the percentage as a fraction, e.g. 150 gives "1.5".
  replaceAllIn(seq, "%p%", plat::format("%g", s.powderPercentage * 0.01));
  if (s.powderPercentage == 0) {
    ink_.sendInkCounted(unit::kPowderOnly);
  } else if (fromRepeat) {
    // The roller's powder settles before the next layer.
    if (const auto p = seq.rfind("G0 Y"); p != std::string::npos) seq.insert(p, "G4 P3000/");
  }
  seq += "/M106 S0";
  marlin_.startCodeSequence(seq);
  while (marlin_.codesQueued()) {
    const std::string code = marlin_.takeNextCode();
    if (!code.empty()) marlin_.sendGcode(code);
  }
}

void MachineActions::stopPowderLayers() { powderLayers_->stop(); }

// Unticking the item stops the timer at its next tick.
void MachineActions::repeatPowderLayer() {
  if (!checked("multiPowderlayer1")) {
    powderLayers_->stop();
    return;
  }
  layOnePowderLayer(true);
}

void MachineActions::applyRepeatedPowderLayers() {
  if (checked("multiPowderlayer1")) powderLayers_->start();
  else powderLayers_->stop();
}

// The first repeat comes after 900 ms; repeatPowderStep shortens the interval to 100 ms.
void MachineActions::startPowderRepeat(bool leftButton, bool shift) {
  autoUp = leftButton && !shift;
  plat::Timer& t = *powderRepeat_;
  t.stop();
  t.setInterval(900);
  t.start();
}

void MachineActions::repeatPowderStep() {
  powderRepeat_->setInterval(100);
  motion_.stepPowderAmount(autoUp, true);
}

void MachineActions::stopPowderRepeat(bool downward) {
  plat::Timer& t = *powderRepeat_;
  // A short click: the repeat had not started.
  if (t.interval() == 900) motion_.stepPowderAmount(!downward, true);
  t.stop();
  t.setInterval(900);
}

// ---------------------------------------------------------------- files and brush

std::string MachineActions::nextFileLine(plat::LineReader& file, bool& ended) {
  ended = false;
  std::string raw;
  for (;;) {
    const plat::LineReader::Result got = file.next(raw);
    if (got != plat::LineReader::Result::Line) {
      if (got != plat::LineReader::Result::End) core_.memoPrintf("%s", file.message());
      break;
    }
    if (raw.size() > std::size_t(kFileLineMax)) {
      // Sending a piece of it would send a wrong code.
      core_.memoPrintf("G-code line longer than %d characters skipped", kFileLineMax);
      continue;
    }
    const std::string line = gcodeFileLine(raw);
    if (!line.empty()) return line;
  }
  ended = true;
  return "";
}

void MachineActions::startDrillPattern() {
  // When the file cannot be opened no timer starts, but the counts are still logged, a resync
  // starts and the abort is cleared.
  if (FilePtr file = core_.openFile(core_.workDir + "boormal.gcode", "r").file) {
    drillFile = std::make_unique<GcodeFile>(std::move(file), "boormal.gcode");
    drill_->start();
  }
  core_.logVars("nrMarlinok", marlin_.acknowledgements(), "Marlinlin", marlin_.linesSent());
  resyncAcknowledgements();
  core_.clearAbort();
}

// An abort or a missing file stops the timer and drops the file.
void MachineActions::stepDrillPattern() {
  if (core_.abortRequested() || !drillFile) {
    drill_->stop();
    drillFile.reset();
    return;
  }
  // One line per tick, and only once the earlier ones are acknowledged or given up for lost.
  if (!linesSettled()) return;
  bool ended = false;
  const std::string line = nextFileLine(drillFile->lines, ended);
  if (ended) {
    drill_->stop();
    drillFile.reset();
    return;
  }
  core_.memoPrintf("%d %d %s", marlin_.acknowledgements(), marlin_.linesSent(), line);
  marlin_.sendGcode(line);
}

void MachineActions::startFeedFile() {
  // Without a file nothing is sent; a print that runs is not touched.
  // A FIFO of that name would hold the window until something wrote to it.
  std::string why;
  // The name is relative, so the process's current folder decides which file is read.
  FilePtr file(plat::openRegularFile("feed.gcode", "r", why));
  if (!file) {
    if (why == plat::kNotRegularFile) core_.memoPrintf("cannot read from file: feed.gcode (%s)", why);
    else core_.memoPrintf("no file feed.gcode");
    return;
  }
  feedFile = std::make_unique<GcodeFile>(std::move(file), "feed.gcode");
  // New work: an abort left from an earlier print would stop it at its
  // first tick without a word.
  core_.clearAbort();
  gcodeFeed_->start();
}

void MachineActions::stepGcodeFile() {
  if (core_.abortRequested() || !feedFile) {
    gcodeFeed_->stop();
    feedFile.reset();
    return;
  }
  // One line may be in flight.
  if (marlin_.linesSent() - 1 > marlin_.acknowledgements()) return;
  bool ended = false;
  const std::string line = nextFileLine(feedFile->lines, ended);
  if (ended) {
    gcodeFeed_->stop();
    feedFile.reset();
    return;
  }
  marlin_.sendGcode(line);
}

void MachineActions::startBrush() {
  // A second click restarts the path from its first move.
  brushQueue = kBrushPath;
  brushing_->start();
}

void MachineActions::stepBrushPath() {
  if (brushQueue.empty()) {
    brushing_->stop();
    return;
  }
  if (!linesSettled()) return;
  // Each item, e.g. "X2 Y220", becomes a "G0" move; the timer stops as soon as the queue empties,
  // without an extra tick.
  const std::string item = trimmed(popToken(brushQueue, ','));
  if (!item.empty()) marlin_.sendGcode("G0 " + item);
  if (brushQueue.empty()) brushing_->stop();
}

// ---------------------------------------------------------------- plate and steppers

void MachineActions::dry() {
  const Settings& s = core_.s;
  // A zero or negative drying temperature does nothing.
  if (s.dryingtemperature <= 0) return;
  marlin_.sendGcode(plat::format("M140 S%d", s.dryingtemperature));
  if (s.dualbox != 0) return;
  // In single-box mode the platform drops 100 mm, capped at 190 (z 120 gives 190), and all
  // steppers are unpowered.
  motion_.setPlatformZ(std::min(motion_.platformZ() + 100, 190.0));
  marlin_.sendGcode(plat::format("G0 Z%1.3f F%d ", motion_.platformZ(), s.movespeed));
  marlin_.sendGcode("M18");
}

void MachineActions::askPlateTemperature() {
  // The last answer is offered again.
  const auto answer = core_.ui.inputBox("input", "plate_temperature", plateTempAnswer);
  if (!answer) return;
  plateTempAnswer = *answer;
  // "?" asks for a temperature report with M105; "60?" sends M105 and then M140 S60, while "?"
  // alone sends only M105.
  if (plateTempAnswer.find('?') != std::string::npos) marlin_.sendGcode("M105");
  const std::string t = trimmed(replaceAll(plateTempAnswer, "?", ""));
  if (t.empty()) return;
  // Only a temperature goes into the code: other text would be sent to the
  // machine as G-code.
  if (!isTemperatureText(t)) {
    core_.memoPrintf("plate_temperature: not a temperature: %s", t);
    return;
  }
  marlin_.sendGcode(plat::format("M140 S%s", t));
}

void MachineActions::resetExtruder() { marlin_.sendGcode("G92 E0"); }

void MachineActions::unpowerSteppers() { marlin_.sendGcode("M18"); }

void MachineActions::applyCocoonWalls() {
  steps_.setCocoonWalls(checked("cocooned1"));
}

}  // namespace ph
