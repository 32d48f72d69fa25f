/*
 * Runs the menu steps for voxel hollowing, voxel-edge repair and the void split on top of the
 * shared mesh tools. Each step asks for its numbers and keeps the answers in its own fields as
 * defaults for the next call. Before a long run it clears the shared mesh-abort flag, so an
 * earlier stop does not end the new one. It then calls the mesh routine with files in the work
 * folder, and that routine reports its outcome in the memo.
 */
#include "host/mesh/voxel_tools.h"

#include <cmath>
#include <cstdio>

#include "host/core/controls.h"
#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/core/stopwatch.h"
#include "host/core/texts.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/mesh_tools.h"
#include "platform/regular_file.h"

namespace ph {

HostCore& VoxelTools::core() const { return tools_.core; }

MeshHost& VoxelTools::host() const { return tools_.host; }

void VoxelTools::attachMenus(Controls& meshControls) {
  meshControls.bindClick("manifold1", [this] { repairUnrepairedStl(); });
}

std::optional<double> VoxelTools::askNumber(const char* prompt, double current) {
  const std::string shown = plat::format("%g", current);
  // Cancelling the box returns the shown value, so the current number is kept; an answer that does
  // not parse is reported and returns nothing, which ends the hollowing.
  const std::string answer = core().ui.inputBox("input", prompt, shown).value_or(shown);
  double v = 0.0;
  if (parseNumber(trimView(answer), v)) return v;
  core().memoPrintf("%s: '%s' is not a number; nothing hollowed", prompt, answer);
  return std::nullopt;
}

// ---- hollowing ----

std::optional<HollowResult> VoxelTools::hollowModel(const std::string& source, const std::string& destination,
                                                    const HollowParams& params) {
  HollowParams p = params;
  // The caller's glass-wall and abort settings are replaced: the walls follow the current
  // settings, and the abort is the shared flag, cleared just before the run.
  p.glassWalls = core().s.allowglasscode;
  p.abort = tools_.state.meshAbortFlag();
  tools_.state.clearMeshAbort();
  return hollowStl(core(), source, destination, p);
}

void VoxelTools::hollowCurrentModel() {
  HostCore& c = core();
  // When the shown model is the hollowed result, the viewer first goes back to its source, so
  // hollowing again starts from that source and not from the hollow; otherwise the shown model
  // becomes the new source.
  if (hollowSource.empty()) hollowSource = c.workDir + "!cocooned.stl";
  if (c.s.file_name == "hollowed") {
    host().setViewerStl(hollowSource);
  } else {
    hollowSource = host().viewerStl();
  }
  const std::string model = host().viewerStl();
  c.memoPrintf("file_name=%s", c.s.file_name);
  c.memoPrintf("viewerstl=%s", model);
  if (model.empty()) return;
  if (c.notConfirmed("make stl file hollow ?")) return;
  const auto voxel = askNumber("voxel size [mm]", voxelSize);
  if (!voxel) return;
  const std::string beamText = c.askText("input", "beams", std::to_string(beams));
  const int beamAnswer = c.evalIntExpr(beamText);
  const auto shell = askNumber("shell thickness", shellThickness);
  if (!shell) return;
  // The answers are stored only after both numbers have been read, so a refused shell thickness
  // leaves the voxel size and beams as they were.
  voxelSize = *voxel;
  beams = beamAnswer;
  shellThickness = *shell;
  tools_.askToggle(innerFile, "inner_file");
  bool makeTiles = false;
  if (innerFile) tools_.askToggle(makeTiles, "make_inner_tiles");

  HollowParams p;
  p.voxel = voxelSize;
  p.beams = beams;
  p.shell = shellThickness;
  p.innerFile = innerFile;
  p.makeTiles = makeTiles;
  const std::string destination = c.workDir + kHollowedName;
  // A failed hollowing leaves the current model, its name and the slicer
  // as they were.
  if (!hollowModel(model, destination, p)) return;
  c.s.file_name = fileCore(destination);
  host().setViewerStl(destination);
  host().runSlicer(destination);
}

// ---- voxel-edge repair ----

void VoxelTools::repairUnrepairedStl() {
  const std::string folder = tools_.workFolder() + "/";
  // The result is dropped because repairVoxelEdges reports both success and failure in the memo.
  repairVoxelEdges(core(), folder + kUnrepairedName, folder + kRepairedName);
}

// ---- void split ----

std::optional<VoidSplitResult> VoxelTools::voidSplit(const std::string& obj, const std::string& output, int microns,
                                                     bool plain) {
  HostCore& c = core();
  host().setConvertedStlName(kCopiedObjStl);
  const std::string folder = tools_.workFolder();
  const std::string stl = folder + "/" + kCopiedObjStl;
  // Made anew: a copy left by an earlier model must never be split.
  if (std::string why; !plat::removeRegularFile(nativePath(stl), why) || fileExists(stl)) {
    c.memoPrintf("cannot replace %s: %s is not split", stl, obj);
    return std::nullopt;
  }
  tools_.meshCommand({"meshkit", "-N", "-D" + folder, "-O" + obj});
  if (!fileExists(stl)) {
    c.memoPrintf("%s could not be converted to %s: it is not split", obj, stl);
    return std::nullopt;
  }
  tools_.state.clearMeshAbort();
  return splitVisibleFaces(c, stl, obj, output, microns, plain, tools_.state.meshAbortFlag());
}

void VoxelTools::askVoidSplit() {
  HostCore& c = core();
  const std::string shown = voidSplitObj.empty() ? c.workDir + "model.obj" : voidSplitObj;
  const auto answer = c.ui.inputBox("input", "finame", shown);
  if (!answer) return;
  const std::string obj = trimmed(*answer);
  if (obj.empty()) return;
  voidSplitObj = obj;
  const std::string text = trimmed(c.askText("input", "rasterMicrons", std::to_string(rasterMicrons)));
  // A plain number is taken whole (no wrap of a huge one); anything else
  // with a digit is an expression.
  double microns = 0.0;
  const bool plain = parseNumber(text, microns);
  // Example: "50" is read whole, "2*25" contains a digit and is evaluated as an expression, and
  // "abc" is refused below.
  if (!plain && text.find_first_of("0123456789") != std::string::npos) microns = c.evalIntExpr(text);
  if (!plain && text.find_first_of("0123456789") == std::string::npos) {
    c.memoPrintf("rasterMicrons %s: not a number; nothing split", text);
    return;
  }
  // The check is made on the double before int(), so "1e12" and "2.5" are refused and never wrap
  // or truncate; the negated test also refuses NaN.
  if (!(microns >= 1.0 && microns <= kMaxRasterMicrons) || microns != std::floor(microns)) {
    c.memoPrintf("rasterMicrons %s: a whole number of micrometres from 1 to %d; nothing split", text,
                 kMaxRasterMicrons);
    return;
  }
  rasterMicrons = int(microns);
  // The stopwatch covers both the conversion and the split, and the time is printed even when the
  // split fails.
  mainStopwatchStart();
  voidSplit(obj, voidSplitOutputName(obj), rasterMicrons);
  c.memoPrintf("microsecs %g", mainStopwatchMicros());
}

}  // namespace ph
