// The firmware tools of PortTools: the jetting unit's firmware upload and the
// patch of the Marlin stepper source for the second feeder outputs.
#include "host/machine/ports.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "host/components/comm_device_names.h"
#include "host/core/paths.h"
#include "host/core/settings_files.h"
#include "host/core/texts.h"
#include "host/machine/link_texts.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace ph {

namespace {

// A path counts only when stat finds a regular file and access grants execute permission, so a
// directory with its execute bit set is refused.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// ---------------------------------------------------------------- stepper source

// Lines without their line feeds; a carriage return stays with its line.
std::vector<std::string> sourceLines(const std::string& text) {
  // The loop stops when `from` reaches the end, so a final line feed adds no empty line: "a\nb"
  // and "a\nb\n" both give {"a","b"}, and "" gives none.
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  return lines;
}

std::string withoutCr(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// The axis of a define line the patch adds ("    #define Y7_DIR_PIN 38"),
// or "" for any other line.
std::string patchDefineAxis(const std::string& line) {
  // The prefix must be exactly four blanks and "#define ", and the value must be all digits (a
  // leading minus allowed). Example: "    #define Y7_DIR_PIN 38" gives the name "Y7_DIR_PIN",
  // which ends in "7_DIR_PIN", so "Y" is returned. The name must be longer than the tail, so the
  // axis is never empty.
  const std::string l = withoutCr(line);
  const std::string head = "    #define ";
  if (l.compare(0, head.size(), head) != 0) return "";
  const std::size_t blank = l.find(' ', head.size());
  if (blank == std::string::npos || blank + 1 >= l.size()) return "";
  const std::string name = l.substr(head.size(), blank - head.size());
  for (std::size_t i = blank + 1; i < l.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(l[i])) && !(i == blank + 1 && l[i] == '-')) return "";
  for (const std::string tail : {"7_DIR_PIN", "7_STEP_PIN"})
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      return name.substr(0, name.size() - tail.size());
  return "";
}

// A plain substring test on the axis's first pin names; preprocessor lines and pin reads are
// excluded, so only statements that act on the pins are copied.
bool drivesAxisPin(const std::string& line, const std::string& axis) {
  return (line.find(axis + "_DIR_PIN") != std::string::npos || line.find(axis + "_STEP_PIN") != std::string::npos) &&
         line.find("#if") == std::string::npos && line.find("READ(") == std::string::npos;
}

std::string secondPinsCopy(const std::string& line, const std::string& axis) {
  // Only names right after "(" are renamed, e.g. "WRITE(Y_DIR_PIN, v);" becomes "WRITE(Y7_DIR_PIN,
  // v);".
  return replaceAll(line, "(" + axis + "_", "(" + axis + "7_");
}

// A statement that names the pin without "(" stays the same when copied;
// written twice it would act twice on the first pins, so it is not copied.
bool copiedForSecondPins(const std::string& line, const std::string& axis) {
  return drivesAxisPin(line, axis) && secondPinsCopy(line, axis) != line;
}

// ---------------------------------------------------------------- files

// The old file stays whole until the new one is. "" or why not.
std::string writeFileAtomically(const std::string& path, const std::string& text) {
  // plat::writeFileAtomically reports its failure through `why`; the path is put in front of it so
  // callers can show it as it stands.
  std::string why;
  return plat::writeFileAtomically(path, text, why) ? "" : path + ": " + why;
}

}  // namespace

// ---------------------------------------------------------------- stepper patch

std::string unpatchStepperSource(const std::string& source) {
  // The axis comes from the first added define found in the source, not from any patch settings.
  // With no such line the source is returned unchanged, line endings included.
  const std::vector<std::string> lines = sourceLines(source);
  std::string axis;
  for (const std::string& l : lines)
    if (axis.empty()) axis = patchDefineAxis(l);
  if (axis.empty()) return source;

  // The added lines first, so each copy then follows its original directly.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!patchDefineAxis(lines[i]).empty()) continue;
    // The invert pair is dropped only where patchStepperSource puts it, directly after a kept line
    // naming "Marlin.h"; the pair elsewhere in the file stays.
    if (withoutCr(lines[i]) == "#undef INVERT_E0_DIR" && i + 1 < lines.size() &&
        withoutCr(lines[i + 1]) == "#define INVERT_E0_DIR true" && !kept.empty() &&
        kept.back().find("\"Marlin.h\"") != std::string::npos) {
      ++i;
      continue;
    }
    kept.push_back(lines[i]);
  }
  std::string out;
  const std::string second = "(" + axis + "7_";
  // A line is dropped only when it is exactly the second-pins copy of the kept line before it.
  // Lines that merely name the second pins, written by hand, survive.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 && kept[i].find(second) != std::string::npos && copiedForSecondPins(kept[i - 1], axis) &&
        secondPinsCopy(kept[i - 1], axis) == kept[i])
      continue;
    out += kept[i] + "\n";
  }
  // A source that did not end with a line feed keeps it so.
  if (!source.empty() && source.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

std::string patchStepperSource(const std::string& source, const StepperPatch& patch) {
  const std::string& axis = patch.axis;
  // Earlier additions are removed first, so a file patched before with other pins or another axis
  // is rewritten rather than patched twice. patchStepperFile relies on this when it compares the
  // result with the source to detect "already updated".
  const std::vector<std::string> lines = sourceLines(unpatchStepperSource(source));
  std::string out;
  bool definesAdded = false, invertAdded = false;
  for (const std::string& line : lines) {
    // Added lines end the way the file's lines end.
    const std::string eol = !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
    // The line keeps its own carriage return; the source always comes out ending in a line feed,
    // even when it had none.
    out += line + "\n";
    // The defines go in once, after the first line that mentions current_block.
    if (!definesAdded && line.find("current_block") != std::string::npos) {
      definesAdded = true;
      out += plat::format("    #define %s7_DIR_PIN %d", axis, patch.dirPin) + eol;
      out += plat::format("    #define %s7_STEP_PIN %d", axis, patch.stepPin) + eol;
    }
    // The invert pair is added only when asked for, once, after the first line that includes
    // "Marlin.h".
    if (patch.invertFeeder && !invertAdded && line.find("\"Marlin.h\"") != std::string::npos) {
      invertAdded = true;
      out += "#undef INVERT_E0_DIR" + eol + "#define INVERT_E0_DIR true" + eol;
    }
    // The copy keeps any carriage return of its original line, so it ends the same way and follows
    // the original directly.
    if (copiedForSecondPins(line, axis)) out += secondPinsCopy(line, axis) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- firmware upload

std::vector<std::string> PortTools::uploaderArgv(const std::string& program, const std::string& image,
                                                 const std::string& device) {
  return {program, "-hex", "-control", image, device, "115200", "14746"};
}

std::string PortTools::uploaderProgram() const {
  // A copy next to the program wins over the PATH; PATH folders are then tried in order, and empty
  // entries are skipped instead of being taken as the current folder.
  const std::string local = core_.progDir + kUploaderName;
  if (executable(local)) return local;
  const char* path = ::getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    std::string folder = popToken(rest, ':');
    if (folder.empty()) continue;
    const std::string p = folder + "/" + kUploaderName;
    if (executable(p)) return p;
  }
  return "";
}

void PortTools::confirmFirmwareUpload() {
  // The busy check comes before the confirmation, so the operator is not asked about an upload
  // that would be refused.
  if (refusedWhileBusy("firmware-update")) return;
  if (core_.notConfirmed("upload firmware")) return;
  startFirmwareUpload();
}

bool PortTools::startFirmwareUpload() {
  if (refusedWhileBusy("firmware-update")) return false;
  // Only one upload at a time: either the step timer runs or an uploader process is still alive.
  if (firmwareUpload_->enabled() || uploaderPid_ > 0) return false;  // one runs
  const JettingLink& ink = links_.ink;
  std::string why;
  // The checks run in order and only the first failing one is reported. A socket link is refused
  // because the uploader is given a device path.
  if (uploaderProgram().empty()) why = plat::format("no %s in %s or on the PATH", kUploaderName, core_.progDir);
  else if (!fileExists(core_.progDir + kFirmwareImage)) why = plat::format("no %s in %s", kFirmwareImage, core_.progDir);
  else if (!ink.linkOpen() || ink.viaSocket()) why = "the jetting unit's serial link is not open";
  if (!why.empty()) {
    core_.memoPrintf("cannot update firmware: %s", why);
    core_.ui.showMessage("cannot update firmware");
    return false;
  }
  // This is sent while the link is still open; step 0 then releases the port.
  links_.ink.sendInkPending(" 1,12o115200,0o ");
  uploadStep = 0;
  closeAfterUpload_ = false;
  uploadSucceeded_ = false;
  firmwareUpload_->start();
  return true;
}

void PortTools::stepFirmwareUpload() {
  plat::Timer& timer = *firmwareUpload_;
  // Each tick runs one step and then advances uploadStep: 0 releases the port, 1 starts the
  // uploader, 2 shows the restart message, later ticks finish. Paths that return skip the
  // increment.
  switch (uploadStep) {
    case 0: {
      // The host's link lets go of the port for the uploader.
      Control& box = core_.controls.at("cb_comm");
      // Only a checked box is switched off and clicked, so a link that is already closed is left
      // alone.
      if (box.checked) {
        box.setChecked(false);
        box.click();
      }
      break;
    }
    case 1:
      if (!startUploader()) {
        timer.stop();
        return;
      }
      break;
    case 2:
      // The timer is stopped while the message is shown, so no step runs in the meantime.
      timer.stop();
      core_.ui.showMessage("restart this programm after upload");
      // The upload may have failed while the message was shown.
      if (uploadStep != 2) return;
      timer.start();
      break;
    default:
      timer.stop();
      // If the uploader still runs, closeAfterUpload_ makes uploaderEnded close the window after a
      // success; if it already ended well, the window closes now.
      if (uploaderPid_ > 0) {
        core_.memoPrintf("waiting for %s to end", kUploaderName);
        closeAfterUpload_ = true;
      } else if (uploadSucceeded_) {
        core_.ui.closeMainWindow();
      }
      return;
  }
  ++uploadStep;
}

bool PortTools::startUploader() {
  int baud = 0;
  // Only the device name is used here; the uploader's arguments carry their own baud rate.
  const std::string device = commDeviceNames().resolve(parseCommDevice(core_.s.CommInkDevice, baud));
  const std::vector<std::string> argv =
      uploaderArgv(uploaderProgram(), core_.progDir + kFirmwareImage, device);
  std::string line;
  // The arguments are joined with blanks only for the log line.
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  core_.memoPrintf("%s", line);
  // The output goes to an unnamed file: the uploader never blocks on a
  // full pipe nor dies on a closed one, whatever the host does meanwhile.
  auto output = std::make_unique<plat::ProgramOutput>();
  const plat::SpawnResult r = plat::spawnProcess(argv, output->fd());
  // A start failure goes through uploaderEnded, so it resets the state like every other failure;
  // returning false lets step 1 stop the timer.
  if (r.pid <= 0) {
    uploaderEnded(plat::format("%s could not be started (%s)", argv[0], std::strerror(r.error)));
    return false;
  }
  uploaderPid_ = r.pid;
  uploaderOutput_ = std::move(output);
  // The deadline is measured from the start; watchUploader stops the process group once it has
  // passed.
  uploadDeadline_ = core_.clock.tickMs() + kUploadLimitMs;
  uploadWatch_->start();
  return true;
}

void PortTools::readUploaderOutput(bool all) {
  if (!uploaderOutput_) return;
  for (const std::string& line : uploaderOutput_->newLines(all)) core_.memoPrintf("%s", line);
}

void PortTools::watchUploader() {
  readUploaderOutput(false);
  if (uploaderPid_ <= 0) {
    uploadWatch_->stop();
    return;
  }
  // waitProcess gives a status only when the process has ended; while it runs, only the deadline
  // is checked.
  if (const auto status = plat::waitProcess(uploaderPid_, 0)) {
    uploaderPid_ = -1;
    // After the process has ended, the remaining output is read with `all` set before the result
    // is reported.
    readUploaderOutput(true);
    if (*status != 0) {
      uploaderEnded(plat::format("%s ended with status %d", kUploaderName, *status));
      return;
    }
    uploaderEnded("");
    return;
  }
  if (core_.clock.tickMs() < uploadDeadline_) return;
  plat::stopProcessGroup(uploaderPid_, 2000);
  // The pid is cleared before uploaderEnded, so neither watchUploader nor the default upload step
  // sees a live uploader any more.
  uploaderPid_ = -1;
  readUploaderOutput(true);
  uploaderEnded(plat::format("%s timed out after %d s and was stopped", kUploaderName, kUploadLimitMs / 1000));
}

void PortTools::uploaderEnded(const std::string& failure) {
  uploadWatch_->stop();
  uploaderOutput_.reset();
  // On success the window closes here only if the last upload step has already been reached;
  // otherwise that step closes it through uploadSucceeded_.
  if (failure.empty()) {
    uploadSucceeded_ = true;
    core_.memoPrintf("%s", "firmware upload finished");
    if (closeAfterUpload_) core_.ui.closeMainWindow();
    return;
  }
  // The program stays open, so the operator sees why in the log.
  firmwareUpload_->stop();
  uploadStep = 0;
  closeAfterUpload_ = false;
  core_.memoPrintf("firmware upload failed: %s", failure);
  core_.ui.showMessage("firmware upload failed: " + failure);
}

// ---------------------------------------------------------------- stepper patch

void PortTools::askStepperPatch() {
  if (core_.notConfirmed("update marlin stepper.cpp for dual outputs")) return;
  // The file is looked for in the program folder, the same place patchStepperFile reads from and
  // writes to.
  if (!fileExists(core_.progDir + "stepper.cpp")) {
    core_.ui.showMessage("no inputfile stepper.cpp \n(copy from marlin to prismbay folder)");
    return;
  }
  StepperPatch p;
  // Each answer goes through evalIntExpr. A cancelled axis dialog gives "Y", and the axis is
  // uppercased so that patchStepperFile's check accepts lowercase input.
  p.stepPin = core_.evalIntExpr(core_.askText("input", "second_step_pin", "30"));
  p.dirPin = core_.evalIntExpr(core_.askText("input", "second_dir_pin", "38"));
  p.invertFeeder = core_.evalIntExpr(core_.askText("input", "invert_feeder_dir", "0")) != 0;
  const auto axis = core_.ui.inputBox("input", "duplicate_direction", "Y");
  p.axis = axis ? *axis : "Y";
  for (char& c : p.axis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  patchStepperFile(p);
}

bool PortTools::patchStepperFile(const StepperPatch& patch) {
  const std::string input = core_.progDir + "stepper.cpp";
  const std::string backup = core_.progDir + "steppercpp.old";
  // The axis goes into define names and pin replacements, so it must be one to three uppercase
  // letters or digits, beginning with a letter; negative pins are refused.
  bool axisOk = !patch.axis.empty() && patch.axis.size() <= 3 && std::isalpha(static_cast<unsigned char>(patch.axis[0]));
  for (char c : patch.axis) axisOk = axisOk && (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)));
  if (!axisOk || patch.stepPin < 0 || patch.dirPin < 0) {
    core_.ui.showMessage(plat::format("stepper.cpp not updated: axis \"%s\", pins %d and %d are no axis and pins",
                                      patch.axis, patch.stepPin, patch.dirPin));
    return false;
  }
  std::string source;
  if (const std::string why = readSettingsText(input, source); !why.empty()) {
    core_.ui.showMessage(plat::format("stepper.cpp not updated: cannot read %s (%s)", input, why));
    return false;
  }
  const std::string patched = patchStepperSource(source, patch);
  // An unchanged result means the file already carries this exact patch, so nothing is written and
  // true is returned.
  if (patched == source) {
    core_.ui.showMessage("stepper.cpp is already updated so; nothing changed\n(copy back to Marlin folder)");
    return true;
  }
  const std::string unpatched = unpatchStepperSource(source);
  const bool patchedBefore = unpatched != source;
  if (patchedBefore) core_.memoPrintf("%s", "stepper.cpp was updated before: that update is replaced");
  // The backup is the unpatched source: written when the file had no patch
  // yet, kept when it had one (it was saved then), made by unpatching when
  // it is missing. The new file takes its place only once it is whole.
  std::string why;
  // Either backup write, or the input write, can fail; the first failure is kept, the later writes
  // are skipped, and the failure is logged and shown.
  if (!patchedBefore) why = writeFileAtomically(backup, source);
  else if (!fileExists(backup)) why = writeFileAtomically(backup, unpatched);
  if (why.empty()) why = writeFileAtomically(input, patched);
  if (!why.empty()) {
    core_.memoPrintf("stepper.cpp not updated: cannot write %s", why);
    core_.ui.showMessage("stepper.cpp not updated: cannot write " + why);
    return false;
  }
  core_.ui.showMessage("stepper.cpp updated\n(copy back to Marlin folder)");
  return true;
}

}  // namespace ph
