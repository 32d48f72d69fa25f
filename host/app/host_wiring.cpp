/*
 * Turns each subsystem's request interface into calls on the Host's member objects, so one call
 * here becomes one call, or a short pair, on the sequencer, ink controls, batch, motion, actions,
 * mesh, hand-off or conversion object. Apart from the Host reference, no state is kept: every
 * answer is read live from the Host at call time, so the wiring may only be called once those
 * members exist. Three paths ask the print guard first: the cartridge check and the alignment
 * print run only when printGuard.refuse returns false, and terminalKeyWaits hands back that
 * refusal itself.
 */
#include "host/app/host_wiring.h"

#include "host/app/host.h"
#include "host/machine/port_list.h"
#include "host/mesh/stl_tools.h"

namespace ph {

// ---- what the jetting unit's link asks for ----

void HostWiring::dropImages() { host_.inkControls.dropImages(false); }

void HostWiring::setAlarmCount(int beeps) { host_.inkControls.setAlarmCount(beeps); }

void HostWiring::cartridgeCheck() {
  // refuse returns true and writes the refusal when a print or a job being made holds this action,
  // so only a false lets the check reach the ink controls.
  if (!host_.printGuard.refuse("cartridge check")) host_.inkControls.cartridgeCheck();
}

bool HostWiring::printTicking() const { return host_.sequencer.ticking(); }

int HostWiring::stepPowderLevel(int delta) { return host_.motion.stepPowderLevel(delta); }

// Both the sequencer and the batch print hear the loss, the sequencer first.
void HostWiring::linesLost(const std::string& why) {
  host_.sequencer.linesLost(why);
  host_.batch.machineLostLines(why);
}

void HostWiring::linkOpened() { host_.sequencer.restartBusyWatchdog(); }

// The returned flag records whether the tick was running, and releasePrintTick expects that same
// value back, so the two calls must be paired.
bool HostWiring::holdPrintTick() { return host_.sequencer.holdTicking(); }

void HostWiring::releasePrintTick(bool wasTicking) { host_.sequencer.releaseTicking(wasTicking); }

void HostWiring::setHomePace(int ms) { host_.actions.setHomePace(ms); }
bool HostWiring::cartridgeCheckSounding() const { return host_.inkControls.cartridgeCheckSounding(); }
void HostWiring::startAlarmSound() { host_.inkControls.startAlarmSound(); }
void HostWiring::stopCartridgeScan() { host_.inkControls.stopCartridgeScan(); }

bool HostWiring::clearStalledTick() { return host_.sequencer.clearStalledTick(); }
// Answers from the same sequencer state as printTicking, through a different interface.
bool HostWiring::ticking() const { return host_.sequencer.ticking(); }

void HostWiring::alignmentPrint() {
  if (!host_.printGuard.refuse("alignment print")) host_.batch.startAlignment();
}

void HostWiring::pasteInkCommands() { host_.inkControls.pasteInkCommands(); }

// A true result means the key must wait, and refuse has already logged why.
bool HostWiring::terminalKeyWaits() { return host_.printGuard.refuse("terminal"); }

bool HostWiring::gcodeOnlyRun() const { return host_.sequencer.events.gcodeOnlyRun(); }

// ---- the batch print's steps ----

bool HostWiring::openModel() { return host_.handoff.openModel(); }

// Only raises the hand-off's flag; the next slicing step is the one that reads it.
void HostWiring::skipNextSlicing() { host_.handoff.skipSlicing = true; }

// convert and convertPattern both end in the conversion object's convertJob, while convertJob
// below goes through the Host's convertSlicedJob and returns its outcome.
void HostWiring::convert() { host_.conversion.convertJob(); }

void HostWiring::home() { host_.actions.home(); }

void HostWiring::resetZ() { host_.actions.resetZ(); }

void HostWiring::preparePowder() { host_.actions.preparePowder(); }

void HostWiring::dry() { host_.actions.dry(); }

void HostWiring::endProgram() { host_.goodbye(); }

bool HostWiring::saveSettings() { return host_.settingsFiles.saveSettings(); }

// ---- the manual actions' steps ----

void HostWiring::setStartX() { host_.sequencer.setStartX(); }

std::string HostWiring::expandGcodeTemplate(const std::string& text, int skip) {
  return host_.sequencer.expandGcodeTemplate(text, skip);
}

void HostWiring::armPowderSkip() { host_.sequencer.armPowderSkip(); }

void HostWiring::preparePowderLayers() { host_.settingDialogs.preparePowderLayers(); }

void HostWiring::sendKeepWet() { host_.inkControls.sendKeepWet(); }

void HostWiring::setCocoonWalls(bool on) { host_.mesh.setCocoonWalls(on); }

// ---- what the jetting unit's controls ask of the print ----

void HostWiring::pauseAtStretchEnd() { host_.sequencer.pauseAtStretchEnd(); }

// Answered by the sequencer's paused() state.
bool HostWiring::pausedByEnd() const { return host_.sequencer.paused(); }

void HostWiring::primeCheckEnded() { host_.sequencer.primeCheckFinished(); }

bool HostWiring::isBusy() const { return host_.sequencer.isBusy(); }

void HostWiring::resumePrint() { host_.sequencer.resumeTicking(); }

// ---- the powder-only layers ----

void HostWiring::armPrepLayers(int layers) { host_.sequencer.armPrepLayers(layers); }

void HostWiring::startPrint() { host_.sequencer.start(); }

// ---- the print sequencer's steps ----

void HostWiring::convertPattern() { host_.conversion.convertJob(); }

void HostWiring::startLayerPrimeCheck(int travelMs) { host_.inkControls.startLayerPrimeCheck(travelMs); }

// Read from the setting dialogs' field at each call, so a change in the dialog applies to the next
// stretch without further wiring.
bool HostWiring::shortStretches() const { return host_.settingDialogs.shortstretches; }

bool HostWiring::fastStretches() const { return host_.settingDialogs.faststretches; }

void HostWiring::enterBestMatch() { host_.batch.enterBestMatch(); }

void HostWiring::abortMeshTools() { host_.mesh.abortMeshTools(); }

void HostWiring::signalCamera() { host_.CamSync.Send(); }

void HostWiring::clearActionMenu() { host_.inkControls.clearActions(); }

void HostWiring::stopPrimeCheck() { host_.inkControls.stopPrimeCheck(); }

void HostWiring::stopHoldingHead() { host_.actions.stopHoldingHead(); }

void HostWiring::stopPowderLayers() { host_.actions.stopPowderLayers(); }

// ---- the configuration editor ----

std::vector<std::string> HostWiring::detectedPorts() {
  std::vector<std::string> names;
  // Keeps only the names, in the order listSerialPorts returns them, searched under the ports
  // object's sysRoot and devRoot; an empty list when none are found.
  for (const SerialPortEntry& p : listSerialPorts(host_.ports.sysRoot, host_.ports.devRoot)) names.push_back(p.name);
  return names;
}

// ---- the job tools ----

bool HostWiring::startPatternPrint() {
  host_.sequencer.start();
  // The caller learns whether the start took by reading isBusy right after it.
  return host_.sequencer.isBusy();
}

// The tools that read the .dmc leave it to a running print.
bool HostWiring::printHoldsDmc() const { return host_.sequencer.holdsJobFile(); }

// ---- the slicer hand-off's steps ----

bool HostWiring::printUnderWay() const { return host_.sequencer.isBusy(); }

ConversionOutcome HostWiring::convertJob() { return host_.convertSlicedJob(); }

void HostWiring::meshCommand(const std::vector<std::string>& words) { host_.mesh.meshCommand(words); }

void HostWiring::setCocoonTransform(float scale, float rx, float ry, float rz, bool walls) {
  host_.mesh.setCocoonTransform(scale, rx, ry, rz, walls);
}

bool HostWiring::makeHeightProfile(const std::string& stl) {
  // The profile is written into the conversion layout's heightProfile; the three trailing numbers
  // are fixed here rather than taken from settings.
  return ph::makeHeightProfile(host_.core, stl, host_.conversion.layout.heightProfile, 1.0f, 50, 30);
}

// ---- what the mesh tools read of the hand-off and the job ----

std::string HostWiring::convertedStlName() const { return host_.handoff.convertedStlName; }

// Sets the hand-off's field directly, so the next read through convertedStlName sees the new name.
void HostWiring::setConvertedStlName(const std::string& name) { host_.handoff.convertedStlName = name; }

bool HostWiring::processWithoutColor() const { return host_.handoff.processWithoutColor; }

std::string HostWiring::jobFileName() const { return host_.job.jobFileName; }

std::string HostWiring::viewerStl() const { return host_.handoff.viewerstl; }

void HostWiring::setViewerStl(const std::string& name) { host_.handoff.viewerstl = name; }

bool HostWiring::runSlicer(const std::string& stl) { return host_.handoff.runSlicer(stl); }

}  // namespace ph
