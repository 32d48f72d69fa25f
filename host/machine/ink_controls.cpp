/*
 * Drives the jetting unit's operator actions: cartridge checks, delayed bursts, heater levels and
 * a heater ramp, typed and delayed commands, shaker and roller settings, alarm beeps and the
 * priming-temperature check. The constructor takes named timers from the core and gives each a
 * handler. bindControls hooks buttons and menu items to the methods, and the destructor unhooks
 * them. Multi-step actions run as timer chains: a handler stops its timer, does one step and
 * restarts it, sometimes with a new interval. Fields such as the check phase, countdown, heater
 * step and prime step carry the progress between ticks.
 */
#include "host/machine/ink_controls.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/machine/unit_codes.h"

namespace ph {

namespace {
// The two cells of the drop picture: a colour drop (the colour cartridge,
// checked first) and a water drop.
QImage makeDropsPicture() {
  // Two square cells side by side. Cell k starts at x = k * kDropCell, and dropImages crosses out
  // the same cells.
  QImage img(2 * InkControls::kDropCell, InkControls::kDropCell, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor drop[2] = {QColor(0, 160, 160), QColor(40, 90, 220)};
  for (int cell = 0; cell < 2; ++cell) {
    const int x = cell * InkControls::kDropCell;
    QPainterPath path;
    // Each drop is one closed path. It runs from the tip down the right side, along the lower half
    // of a 24-pixel circle centred under the tip (sweep -180 from its right point), and back up
    // the left side to the tip.
    path.moveTo(x + 22, 6);
    path.cubicTo(x + 30, 18, x + 34, 24, x + 34, 29);
    path.arcTo(x + 10, 17, 24, 24, 0, -180);
    path.cubicTo(x + 10, 24, x + 14, 18, x + 22, 6);
    p.fillPath(path, drop[cell]);
  }
  return img;
}
}  // namespace

// These names are the ones bindControls gives click handlers to and the destructor clears, so the
// three lists must stay in step.
void addInkControlItems(Controls& controls, const std::string& parent) {
  controls.addMenuItems(parent, {
      {"primecheck1", "primecheck", "fire the cartridges and check their temperature rise"},
      {"burstdelay1", "burstdelay", "countdown in ms before a priming burst (0 = at once)"},
      {"heatlevels1", "heatlevels", "heater levels of the colour and the water cartridge"},
      {"blacktempr1", "blacktempr", "heat the water cartridge step by step (click again to stop)"},
      {"inkjlater1", "inkjet later", "send a command to the jetting unit after 5 seconds"},
      {"pasteink1", "paste ink", "type the clipboard's text into the jetting-unit terminal"},
      {"rollerboost1", "rollerboost", "start the roller with a boost"},
  });
}

// Every timer is made here, but none is started. dropsHidden_ keeps the uncrossed picture that
// each dropImages call copies afresh.
InkControls::InkControls(HostCore& core, JettingLink& link, plat::SoundPlayer& sound, InkPrint& print)
    : core_(core),
      link_(link),
      sound_(sound),
      print_(print),
      dropsHidden_(makeDropsPicture()),
      checkSound_(core.timers.make("cartrsound")),
      cartridgeScan_(core.timers.make("CartrScan")),
      burstLabel_(core.timers.make("TimBurst")),
      countdown_(core.timers.make("actdelayer")),
      alarmSound_(core.timers.make("AlertSound")),
      blackHeater_(core.timers.make("blackheater")),
      paster_(core.timers.make("paster")),
      shakeSend_(core.timers.make("NewShake")),
      primeCheck_(core.timers.make("primeStates")) {
  checkSound_->setHandler([this] { soundCartridgeCheck(); });
  cartridgeScan_->setHandler([this] { scanCartridges(); });
  burstLabel_->setHandler([this] { clearBurstLabel(); });
  countdown_->setHandler([this] { stepCountdown(); });
  alarmSound_->setHandler([this] { beepAlarm(); });
  blackHeater_->setHandler([this] { stepBlackHeaterTest(); });
  paster_->setHandler([this] { typePastedText(); });
  shakeSend_->setHandler([this] { sendShakerSpeed(); });
  primeCheck_->setHandler([this] { stepPrimeCheck(); });
  dropPicture = dropsHidden_;
}

// The click handlers capture this. Clearing them on the same names bindControls uses keeps a later
// click from reaching a destroyed object. Names that are not found are skipped.
InkControls::~InkControls() {
  for (const char* name : {"btCartridges", "scancartridges1", "BurstCol", "BurstWtr", "burstdelay1", "cbkeepwet",
                           "heatlevels1", "blacktempr1", "inkjlater1", "pasteink1", "rollerboost1", "connectcheck1",
                           "IgnoreHopper1", "primecheck1"})
    if (Control* c = core_.controls.find(name)) {
      c->onClick = nullptr;
      c->onRightClick = nullptr;
    }
}

void InkControls::bindControls() {
  auto bind = [&](const char* name, std::function<void()> f) { core_.controls.bindClick(name, std::move(f)); };
  bind("btCartridges", [this] { checkCartridges(true); });
  // A right click toggles the repeated scan instead of running one check. Passing true is what
  // lets toggleCartridgeScan act.
  if (Control* c = core_.controls.find("btCartridges")) c->onRightClick = [this] { toggleCartridgeScan(true); };
  bind("scancartridges1", [this] { applyRepeatedCartridgeCheck(); });
  bind("BurstCol", [this] { startColourBurst(); });
  bind("BurstWtr", [this] { startWaterBurst(); });
  bind("burstdelay1", [this] { askBurstDelay(); });
  bind("cbkeepwet", [this] { sendKeepWet(); });
  bind("heatlevels1", [this] { askHeatLevels(); });
  bind("blacktempr1", [this] { toggleBlackHeaterTest(); });
  bind("inkjlater1", [this] { sendInkCommandLater(); });
  bind("pasteink1", [this] { pasteInkCommands(); });
  bind("rollerboost1", [this] { sendRollerBoost(); });
  bind("connectcheck1", [this] { applyConnectCheck(); });
  bind("IgnoreHopper1", [this] { applyIgnoreHopper(); });
  bind("primecheck1", [this] { startManualPrimeCheck(); });
}

// A control that is not found counts as unchecked.
bool InkControls::checked(const char* name) const {
  const Control* c = core_.controls.find(name);
  return c && c->checked;
}

void InkControls::setLabBurst(const std::string& caption) {
  if (Control* c = core_.controls.find("LabBurst")) c->setCaption(caption);
}

// The colour is stored for the window to paint, and notify makes the label redraw. clearBurstLabel
// passes a default, invalid QColor to clear it.
void InkControls::setLabBurstColour(QColor c) {
  labBurstColour = c;
  if (Control* l = core_.controls.find("LabBurst")) core_.controls.notify(*l);
}

bool InkControls::printBusy() const {
  return print_.isBusy();
}

// The ramp's top level is the upper bound of the heatlevelbw parameter when that has a range, and
// 255 otherwise.
int InkControls::blackHeaterLimit() const {
  const int idx = core_.params.find("heatlevelbw");
  if (idx >= 0 && core_.params.entry(idx).hasRange) return static_cast<int>(core_.params.entry(idx).rangeHigh);
  return 255;
}

// The index is clamped, so any k below 0 gives cyan and any k above 2 gives yellow.
QColor InkControls::cmyColour(int k) {
  static const QColor colours[3] = {QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 255, 0)};
  return colours[clampInt(k, 0, 2)];
}

QImage InkControls::cmyPicture(int width, int height) {
  // The image has at least three rows, so each band gets one. y * 3 / height picks the band:
  // height 9 gives rows 0-2 cyan, 3-5 magenta and 6-8 yellow.
  QImage img(std::max(width, 1), std::max(height, 3), QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb c = cmyColour(y * 3 / img.height()).rgb();
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, c);
  }
  return img;
}

// ---------------------------------------------------------------- sounds, countdown

void InkControls::playWave(const std::string& file) {
  if (!fileExists(file)) {
    // An alarm repeats its sound; its absence is worth one line.
    if (missingSounds_.insert(file).second) core_.memoPrintf("no file %s (the sound is not played)", file);
    return;
  }
  // A missing sound device is noted on every attempt, unlike a missing file.
  if (!sound_.play(file)) core_.memoPrintf("sound %s (no sound device)", file);
}

// A zero or negative delay runs the action at once and leaves the label alone. Otherwise the
// action waits in pendingAction, replacing any action still pending, and the label shows whole
// seconds (2500 ms shows 2).
void InkControls::startCountdownAction(int ms, std::function<void()> action) {
  if (ms <= 0) {
    if (action) action();
    return;
  }
  countdownMs = ms;
  setLabBurst(plat::format(">>> %d <<<", ms / 1000));
  pendingAction = std::move(action);
  countdown_->start();
}

// Each tick takes 1000 ms off, and the action runs on the first tick that finds the count below 1.
// From 3000, the ticks leave 2000, 1000 and 0, each with a beep. The fourth tick restores the
// label and runs the action.
void InkControls::stepCountdown() {
  if (countdownMs < 1) {
    setLabBurst("burst");
    countdown_->stop();
    // Taken first: the action may start another countdown.
    auto action = std::move(pendingAction);
    pendingAction = nullptr;
    if (action) action();
    return;
  }
  countdownMs -= 1000;
  setLabBurst(plat::format(" %d ", countdownMs / 1000));
  if (countdownMs < 3000) playWave("piepkort.wav");
}

// ---------------------------------------------------------------- cartridge check

void InkControls::checkCartridges(bool fromButton) {
  link_.startCartridgeCheck();
  link_.sendInk(unit::kCartridgeCheckStart);
  checkSound_->setInterval(200);
  checkSound_->start();
  checkPhase = 0;
  if (fromButton) cartridgeScan_->stop();
}

// Only the right button acts. Starting the scan also runs a check at once, rather than waiting for
// the first tick.
void InkControls::toggleCartridgeScan(bool rightButton) {
  if (!rightButton) return;
  plat::Timer& scan = *cartridgeScan_;
  if (scan.enabled()) {
    scan.stop();
    return;
  }
  scan.start();
  checkCartridges(false);
}

bool InkControls::cartridgeCheckSounding() const { return checkSound_->enabled(); }

// Runs twice per check. Phase 0 judges cell 0 and sends the code for the second cartridge; phase 1
// judges cell 1 and ends the chain. A cartridge counts as bad when the unit reported a failure or
// bytesReceived() is 0. The failure flag is cleared after each phase, so the first result does not
// mark the second.
void InkControls::soundCartridgeCheck() {
  checkSound_->stop();
  const int cell = std::min(checkPhase, 1);
  const bool bad = link_.cartridgeFailed() || link_.bytesReceived() == 0;
  cartridgeBad[static_cast<std::size_t>(cell)] = bad;
  dropImages(false);
  // A bad cartridge gives the short sound. A good first one gives blok, and a good second one
  // gives piepkort.
  playWave(bad ? "short.wav" : checkPhase == 0 ? "blok.wav" : "piepkort.wav");
  link_.clearCartridgeFail();
  // The second cartridge.
  if (checkPhase == 0) link_.sendInk(unit::kCartridgeCheckSecond);
  ++checkPhase;
  if (checkPhase < 2) checkSound_->start();
}

// Starts from a fresh copy of the clean picture, so a cartridge found good again loses its cross.
// allBad marks both cells bad first.
void InkControls::dropImages(bool allBad) {
  if (allBad) cartridgeBad = {true, true};
  dropPicture = dropsHidden_.copy();
  QPainter p(&dropPicture);
  p.setPen(QPen(QColor(255, 0, 0), 5));
  for (int cell = 0; cell < 2; ++cell) {
    if (!cartridgeBad[static_cast<std::size_t>(cell)]) continue;
    const int x = cell * kDropCell;
    p.drawLine(x + 4, 4, x + kDropCell - 5, kDropCell - 5);
    p.drawLine(x + kDropCell - 5, 4, x + 4, kDropCell - 5);
  }
  // The painter is ended before the picture is shown and dropPictureChanged is told.
  p.end();
  if (Control* c = core_.controls.find("Imdrops")) c->setVisible(true);
  if (dropPictureChanged) dropPictureChanged();
}

void InkControls::applyRepeatedCartridgeCheck() {
  // The window has set the item's new check mark.
  cartridgeScan_->setEnabled(checked("scancartridges1"));
  link_.markCartridgeFail();
}

void InkControls::scanCartridges() { checkCartridges(false); }

void InkControls::stopCartridgeScan() { cartridgeScan_->stop(); }

// Unchecking the scan item and stopping its timer together keeps the menu and the timer in
// agreement. Keep-wet is unchecked before sendKeepWet reads the box, so the off code is the one
// sent. stopBlackHeaterTest does nothing when no ramp runs.
void InkControls::clearActions() {
  if (Control* c = core_.controls.find("scancartridges1")) c->setChecked(false);
  cartridgeScan_->stop();
  // The unit is told that keep-wet ends, as a click on the box would.
  if (Control* c = core_.controls.find("cbkeepwet"); c && c->checked) {
    c->setChecked(false);
    sendKeepWet();
  }
  stopBlackHeaterTest("actions cleared");
}

// ---------------------------------------------------------------- bursts

void InkControls::waterburst() {
  // The label turns black for a water burst and yellow for a colour burst, until burstLabel_ fires
  // and clearBurstLabel resets it.
  link_.sendInk(unit::kWaterBurst);
  setLabBurstColour(QColor(0, 0, 0));
  burstLabel_->start();
}

void InkControls::colorburst() {
  link_.sendInk(unit::kColourBurst);
  setLabBurstColour(QColor(255, 255, 0));
  burstLabel_->start();
}

void InkControls::clearBurstLabel() {
  burstLabel_->stop();
  setLabBurstColour(QColor());
}

void InkControls::startBurst(bool rightButton) {
  // The right button gives a water burst and the left a colour burst. Both wait burstDelay ms
  // through the countdown.
  if (rightButton) startCountdownAction(burstDelay, [this] { waterburst(); });
  else startCountdownAction(burstDelay, [this] { colorburst(); });
}

void InkControls::startColourBurst() {
  // While keep-wet is on, a burst click does not burst. It clears the actions instead, which also
  // ends keep-wet.
  if (checked("cbkeepwet")) return clearActions();
  startCountdownAction(burstDelay, [this] { colorburst(); });
}

void InkControls::startWaterBurst() {
  if (checked("cbkeepwet")) return clearActions();
  startCountdownAction(burstDelay, [this] { waterburst(); });
}

void InkControls::askBurstDelay() {
  // The current delay is offered as the default, and the answer is read as an integer expression.
  // A delay of 0 or less makes later bursts fire at once.
  burstDelay = core_.evalIntExpr(core_.askText("input", "burstdelay", std::to_string(burstDelay)));
}

void InkControls::burstColourAt(int y, int height) {
  // Uses the same banding as cmyPicture: in a picture 90 high, y 45 gives 45 * 3 / 90 = 1, which
  // is magenta. A height of 0 or less picks band 0.
  const int k = clampInt(height > 0 ? y * 3 / height : 0, 0, 2);
  link_.sendInk(unit::colourBurst(k));
  setLabBurstColour(cmyColour(k));
  burstLabel_->start();
}

// ---------------------------------------------------------------- unit settings and tests

void InkControls::sendKeepWet() {
  // The code is sent with sendInkPending, so any queued unit codes go out ahead of it in one
  // command.
  const bool on = checked("cbkeepwet");
  core_.memoPrintf("keepwet %s", on ? "set" : "clr");
  link_.sendInkPending(on ? unit::kKeepWetOn : unit::kKeepWetOff);
}

// Each level is asked for in turn, with its current value as the default. A parameter that is not
// found is not range-checked. Both levels are then sent in one string even when neither changed:
// water 200 and colour 180 give "200,1t180,2t".
void InkControls::askHeatLevels() {
  Settings& s = core_.s;
  for (auto [name, value] : {std::pair<const char*, int*>{"heatlevelc", &s.heatlevelc}, {"heatlevelbw", &s.heatlevelbw}}) {
    const int v = core_.evalIntExpr(core_.askText("input", name, std::to_string(*value)));
    const int idx = core_.params.find(name);
    const std::string refusal = idx >= 0 ? core_.params.rangeRefusal(idx, v) : std::string();
    if (!refusal.empty()) {
      // A heat level outside the range never reaches the heads.
      core_.ui.showMessage(refusal);
      continue;
    }
    // Settings count as modified only when the value really changes.
    if (v != *value) core_.markSettingsModified();
    *value = v;
  }
  const std::string codes = plat::format("%d,1t%d,2t", s.heatlevelbw, s.heatlevelc);
  link_.queueUnitCode(codes);
  core_.memoPrintf("singlecode: %s", codes);
}

bool InkControls::blackHeaterRunning() const { return blackHeater_->enabled(); }

// The step is reset on both paths, so the next start ramps from level 1. An abort already pending
// at the start is remembered, so only a new abort stops the ramp.
void InkControls::toggleBlackHeaterTest() {
  blackStep = 1;
  if (blackHeaterRunning()) {
    stopBlackHeaterTest("switched off");
    return;
  }
  abortAtBlackStart_ = core_.abortRequested();
  blackHeater_->start();
}

void InkControls::stepBlackHeaterTest() {
  // The ramp heats the water head step by step: it never runs past the
  // highest level, into a print, past an abort or without a link.
  if (!link_.linkOpen()) return stopBlackHeaterTest("link closed");
  if (print_.ticking()) return stopBlackHeaterTest("print start");
  if (core_.abortRequested() && !abortAtBlackStart_) return stopBlackHeaterTest("abort");
  // Levels 1 up to the limit are sent. The tick after the limit stops the ramp, and the memo
  // reports the limit as the last level.
  if (blackStep > blackHeaterLimit()) return stopBlackHeaterTest("highest level reached");
  link_.sendInk(unit::blackHeaterStep(blackStep));
  ++blackStep;
}

// Does nothing when the ramp is not running, so clearActions may call it at any time. blackStep -
// 1 is the last level sent.
void InkControls::stopBlackHeaterTest(const char* why) {
  if (!blackHeaterRunning()) return;
  blackHeater_->stop();
  core_.memoPrintf("black heater test ended (%s) at level %d", why, blackStep - 1);
  // The water head gets its own level back.
  if (link_.linkOpen()) link_.sendInkPending(unit::heatLevel(core_.s.heatlevelbw));
}

// A cancelled box changes nothing. The text is read from laterCommand when the countdown ends, not
// now, and is cleared once sent, so the next box opens empty. Starting a new countdown replaces
// any other pending countdown action.
void InkControls::sendInkCommandLater() {
  const auto answer = core_.ui.inputBox("input", "to inkjet", laterCommand);
  if (!answer) return;
  laterCommand = *answer;
  if (laterCommand.empty()) return;
  startCountdownAction(5000, [this] {
    link_.sendInk(laterCommand);
    laterCommand.clear();
  });
}

void InkControls::pasteInkCommands() {
  // clipboardText is an optional callback. Without it, or with an empty clipboard, the paster
  // timer is not started.
  pasteText = clipboardText ? clipboardText() : std::string();
  if (!pasteText.empty()) paster_->start();
}

// Types one character per tick. The timer stays enabled exactly while text is left, so the last
// character switches it off.
void InkControls::typePastedText() {
  if (!pasteText.empty()) {
    const char c = pasteText.front();
    pasteText.erase(0, 1);
    // A pasted Ctrl-V would paste again. A key that must wait for a print
    // drops the rest of the paste: the operator was told once.
    if (c != 22 && !link_.takeTerminalKey(c)) pasteText.clear();
  }
  paster_->setEnabled(!pasteText.empty());
}

void InkControls::sendRollerBoost() {
  link_.sendInkPending(unit::rollerBoost(core_.s.rollerspeed));
}

void InkControls::toggleMenuSetting(const char* item, const char* name) {
  // The window has already set the item's new check mark; the interpreter
  // stores it through the setting, as a settings file would.
  const bool on = checked(item);
  core_.applySettings(plat::format("?%s=%s", name, on ? "true" : "false"), true);
}

void InkControls::applyConnectCheck() { toggleMenuSetting("connectcheck1", "MIconnectcheck"); }

void InkControls::applyIgnoreHopper() { toggleMenuSetting("IgnoreHopper1", "MIIgnoreHopper"); }

// Clicks accumulate. The first click after a send starts from the stored speed, and later clicks
// add to newShake. A left click without Shift adds 1 and anything else subtracts 1. The result is
// clamped to the parameter's range when it has one: 9 + 1 with range 0 to 9 stays 9.
void InkControls::stepShakerSpeed(bool leftButton, bool shift) {
  if (!shakeSend_->enabled()) newShake = core_.s.shakerspeed;
  newShake += leftButton && !shift ? 1 : -1;
  const int idx = core_.params.find("shakerspeed");
  if (idx >= 0 && core_.params.entry(idx).hasRange) {
    const ParamEntry& e = core_.params.entry(idx);
    newShake = clampInt(newShake, static_cast<int>(e.rangeLow), static_cast<int>(e.rangeHigh));
  }
  if (Control* c = core_.controls.find("shakeLabel")) c->setCaption(plat::format("shake %d +/-", newShake));
  // A whole second after the last click.
  shakeSend_->stop();
  shakeSend_->start();
}

// An unchanged speed only puts the stored value back on the label. A changed one is applied
// through the settings interpreter and marked as modified.
void InkControls::sendShakerSpeed() {
  shakeSend_->stop();
  if (newShake == core_.s.shakerspeed) {
    if (Control* c = core_.controls.find("shakeLabel"))
      c->setCaption(plat::format("shake %d +/-", core_.s.shakerspeed));
    return;
  }
  core_.markSettingsModified();
  core_.applySettings(plat::format("?shakerspeed=%d", newShake), false);
  // The shaker's code goes out now, unless a print sends it with its next
  // command.
  if (!printBusy()) link_.sendInkPending("");
}

// ---------------------------------------------------------------- alarm

void InkControls::startAlarmSound() {
  alarmSound_->setInterval(2000);
  alarmSound_->start();
}

// Beeps, counts alarmCount down, and restarts only while the count is still 1 or more. A count of
// 3 gives three beeps: 3 to 2, 2 to 1, 1 to 0.
void InkControls::beepAlarm() {
  plat::Timer& t = *alarmSound_;
  t.stop();
  playWave("short.wav");
  t.setInterval(300);
  --alarmCount;
  if (alarmCount >= 1) t.start();
}

// ---------------------------------------------------------------- priming check

void InkControls::startManualPrimeCheck() {
  // A check from the menu must not take over one a layer started: that
  // print would never be resumed.
  if (primeCheck_->enabled()) {
    core_.memoPrintf("%s", "priming check already running");
    return;
  }
  // The timer keeps its last interval here. After a finished check that interval is 1000 and
  // primeStep is 0, so the check begins at step 0.
  primeManual = true;
  primeCheck_->start();
}

void InkControls::startLayerPrimeCheck(int travelMs) {
  // The layer's check takes over one from the menu: its print goes on.
  primeManual = false;
  primeTravelMs = travelMs;
  // The interval 990 marks a layer start. The first tick sees it and resets primeStep to 0, so a
  // check already in progress restarts from the beginning.
  primeCheck_->setInterval(990);
  primeCheck_->start();
}

void InkControls::stopPrimeCheck() { primeCheck_->stop(); }

// Runs one step per tick, and the step's return value is the delay before the next one. Waiting
// steps lower primeStep first, so the increment leaves them in place. The last step sets -1, the
// increment makes it 0, and the timer is not restarted.
void InkControls::stepPrimeCheck() {
  plat::Timer& t = *primeCheck_;
  t.stop();
  if (t.interval() == 990) primeStep = 0;
  const int next = primeStepAction();
  ++primeStep;
  t.setInterval(next);
  if (primeStep != 0) t.start();
}

// The water head is checked first, then the colours. maxColorPrimeJump holds two things. Below
// 1000 it means one burst of all colours; 1000 or more means one burst per colour. Its value
// modulo 1000 is the colour limit: 1025 gives three bursts with limit 25, and 25 gives one burst
// with limit 25.
int InkControls::primeStepAction() {
  Settings& s = core_.s;
  const bool allColours = s.maxColorPrimeJump < 1000;
  switch (primeStep) {
    case 0: {
      // Temperatures are forgotten so that step 1 can tell a fresh reading from none. The next
      // step comes after the travel time plus 1500 ms. The travel is zeroed so a later manual
      // check does not wait for it.
      primeDelta = {};
      primeTop = {};
      link_.forgetTemperatures();
      primeWait = 0;
      if (!primeManual) link_.skipMonitorLines(2);
      // The head travels to the priming place, then the water burst.
      link_.sendInk(unit::primeWaterBurst(primeTravelMs, s.wPrimePulse));
      const int next = primeTravelMs + 1500;
      primeTravelMs = 0;
      return next;
    }
    case 1:
      // Waits in 100 ms ticks, up to 40 of them, for waterTemp(1) to become nonzero. After that
      // the values are taken as they are.
      if (link_.waterTemp(1) == 0 && primeWait < 40) {
        ++primeWait;
        --primeStep;  // stays at this step
        return 100;
      }
      primeDelta[0] = link_.waterTemp(0) - link_.waterTemp(1);
      primeTop[0] = link_.waterTemp(0);
      primeWait = 0;
      // One burst of all colours: straight to the last colour step.
      if (allColours) primeStep = 5;
      return 100;
    case 2:
    // In per-colour mode, steps 2, 4 and 6 burst colours 0, 1 and 2 (primeStep / 2 - 1). In
    // all-colours mode only step 6 is reached. Only the colour readings are forgotten, so the
    // water result stays.
    case 4:
    case 6:
      if (!primeManual) link_.skipMonitorLines(2);
      link_.forgetColourTemperatures();
      if (allColours) link_.sendInk(unit::kPrimeColourBurst);
      else link_.sendInk(unit::primeColourBurst(primeStep / 2 - 1));
      return 1500;
    case 3:
    // Readings go to index primeStep / 2, so steps 3, 5 and 7 fill indices 1, 2 and 3. The
    // all-colours burst lands in index 3, which the memo prints as C. The unit gets 5000 ms
    // between colours and 1000 ms after the last.
    case 5:
    case 7:
      if (link_.colourTemp(1) == 0 && primeWait < 20) {
        ++primeWait;
        --primeStep;
        return 100;
      }
      primeDelta[static_cast<std::size_t>(primeStep / 2)] = link_.colourTemp(0) - link_.colourTemp(1);
      primeTop[static_cast<std::size_t>(primeStep / 2)] = link_.colourTemp(0);
      primeWait = 0;
      return primeStep == 7 ? 1000 : 5000;
    // Runs at step 8. In all-colours mode, indices 1 and 2 are still 0 from step 0, so the colour
    // rise is index 3's. Exceeding a limit pauses a layer's print with the alarm; a manual check
    // only logs it.
    default: {
      const int colourLimit = s.maxColorPrimeJump % 1000;
      if (allColours)
        core_.memoPrintf("delta tempr W:%d C:%d (top %d %d)", primeDelta[0], primeDelta[3], primeTop[0], primeTop[3]);
      else
        core_.memoPrintf("delta tempr W:%d C:%d M:%d Y:%d (top %d %d %d %d)", primeDelta[0], primeDelta[1],
                         primeDelta[2], primeDelta[3], primeTop[0], primeTop[1], primeTop[2], primeTop[3]);
      const int colourRise = std::max({primeDelta[1], primeDelta[2], primeDelta[3]});
      if (primeDelta[0] > s.maxWaterPrimejump || colourRise > colourLimit) {
        if (!primeManual) {
          link_.pauseWithAlarm();
          print_.pauseAtStretchEnd();
        }
        core_.memoPrintf("priming tempr. ERROR Lims W:%d C:%d", s.maxWaterPrimejump, colourLimit);
      }
      const bool paused = print_.pausedByEnd();
      // The print goes on.
      if (!paused && !primeManual) {
        print_.resumePrint();
      }
      primeManual = false;
      print_.primeCheckEnded();
      link_.sendInk(unit::kTemperatureControl);
      primeStep = -1;  // back to 0 after the step
      return 1000;
    }
  }
}

}  // namespace ph
