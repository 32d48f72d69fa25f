/*
 * The mesh-tools window: it builds its buttons and menus, interprets the mesh command words, and
 * drives conversions from OBJ, PLY and 3MF to STL, from STL to OBJ, and the lighting bake from
 * lights.obj. Most conversions share one pattern: clear the abort, read through a reader into
 * state.model, and write with writer. A std::bad_alloc is caught and told through
 * state.notEnoughMemory. Afterwards the model is freed and a partial output file is deleted on
 * failure. Outputs go to workFolder(), the expanded core.s.file_folder, while state.workingFolder
 * tells the readers where materials and textures lie.
 */
#include "host/mesh/mesh_tools.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/core/value_dialogs.h"
#include "host/mesh/cocoon.h"
#include "host/mesh/mesh_text.h"
#include "platform/regular_file.h"

namespace ph {

namespace {

// A value given in double quotes loses them; a quote inside a name is part
// of the name.
std::string withoutQuotes(std::string text) {
  // Only a value quoted at both ends loses its quotes: "\"a b\"" gives "a b", while a lone '"' or
  // a one-sided quote is kept as given.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The folder of a path without its trailing separator.
std::string folderOf(const std::string& path) {
  std::string folder = pathFolderOrCurrent(path);
  while (folder.size() > 1 && isPathSep(folder.back())) folder.pop_back();
  return folder;
}

}  // namespace

MeshTools::MeshTools(HostCore& c, MeshHost& h) : core(c), host(h) {
  // The host is asked anew on every write, so a changed colour setting holds from the next
  // conversion on.
  writer.noColour = [this] { return host.processWithoutColor(); };
  picture.fill(Qt::white);
  // Controls are created first, so that the STL, voxel and reduction tools find the menu items
  // they bind handlers to.
  createControls();
  stl.attachMenus(controls);
  voxel.attachMenus(controls);
  objReduce.attachMenus(controls);
}

std::string MeshTools::workFolder() const {
  std::string folder = expandCurrentDir(core.s.file_folder);
  while (folder.size() > 1 && isPathSep(folder.back())) folder.pop_back();
  return folder;
}


// ---- the command interpreter ----

void MeshTools::meshCommand(const std::vector<std::string>& words) {
  // Scale is reset, then two passes run. The first takes -D and -P, so they hold for every action
  // whatever their place among the words. The second runs the actions in order. For example,
  // "-Oa.obj -Dmodels" converts a.obj with file_folder already set to "models". -S only affects a
  // later -O in the same words.
  state.scale = 1.0f;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.compare(0, 2, "-D") == 0) core.s.file_folder = withoutQuotes(w.substr(2));
    else if (w == "-P") cocoonTapered = true;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-X") {
      bakeLights();
    } else if (w.compare(0, 2, "-S") == 0) {
      double v = 0.0;
      // substr(2, 99) bounds the text read; a value parseNumber refuses sets the scale to 0.
      state.scale = parseNumber(trimView(w.substr(2, 99)), v) ? float(v) : 0.0f;
    } else if (w.compare(0, 2, "-F") == 0) {
      stlInputName = withoutQuotes(w.substr(2));
      wrapStlInput();
    } else if (w.compare(0, 2, "-N") == 0) {
      params.noSubdivision = true;
    } else if (w.compare(0, 2, "-O") == 0) {
      skipDialogs = true;
      objName = withoutQuotes(w.substr(2));
      core.memoPrintf("objname %s", objName);
      convertObjFile();
      // -N holds only for the next -O conversion and is cleared after it.
      params.noSubdivision = false;
    }
  }
}

// ---- the conversion road ----

bool MeshTools::convertObjFile() {
  skipDialogs = true;
  showProgress(core, 3);
  state.clearMeshAbort();
  ObjModel& m = state.model;
  m.faces.clear();
  m.materials.clear();
  // When idxv is 1, lights 0 to 2 get these directions and packed colours before the colours are
  // unpacked below.
  if (m.idxv == 1) {
    lights.lights[0].direction = {0.0, 0.0, -1.0};
    lights.lights[1].direction = {0.0, 1.0, 0.0};
    lights.lights[0].packed = 0xFFFFFF;
    lights.lights[1].packed = 0;
    lights.lights[2].packed = 0;
    m.idxv = 1;
    m.nextTexCoord = 1;
  }
  // The loop stops at the first light with brightlevel 0 or below, so later lights keep their old
  // colour. Unpacking puts the low byte first: 0x0000FF gives {255, 0, 0}.
  for (Light& l : lights.lights) {
    if (l.brightlevel <= 0) break;
    l.colour = {double(l.packed & 0xFF), double(l.packed >> 8 & 0xFF), double(l.packed >> 16 & 0xFF)};
  }
  // The readers look up the MTL and the textures beside the model file.
  state.workingFolder = folderOf(objName);
  // The STL of an earlier model is gone whatever happens next; a folder, a
  // FIFO or a device in its place is no STL and stays as it is.
  const std::string target = workFolder() + "/" + host.convertedStlName();
  std::string why;
  if (!plat::removeRegularFile(nativePath(target), why)) {
    core.memoPrintf("cannot replace %s (%s): %s not converted", target, why, objName);
    core.ui.showProgress(0);
    return false;
  }
  FilePtr in = openRegularFile(objName, why);
  if (!in) {
    // Only a missing file, recognised by strerror(ENOENT)'s text, is told as "no file"; any other
    // reason is quoted.
    if (why == std::strerror(ENOENT)) core.memoPrintf("no file %s", objName);
    else core.memoPrintf("cannot read from file: %s (%s)", objName, why);
    core.ui.showProgress(0);
    return false;
  }
  const std::string kind = extensionOf(objName);
  bool ok = false;
  // The readers tell a lack of memory themselves; this catches it anywhere
  // else on the way, the conversion included.
  const char* doing = "read";
  try {
    // The PLY and 3MF readers open the file by name themselves, so the handle opened above is
    // closed first; here it only proved the file opens.
    if (kind == "ply") {
      in.reset();
      ok = plyReader.loadPly(objName);
    } else if (kind == "3mf" || kind == "model") {
      in.reset();
      ok = threeMfReader.read(objName) && threeMfReader.loadBuild();
    } else {
      if (state.options.SizerPass) reader.objPrescan(in.get());
      // The pre-scan requests the abort only when the arrays it sizes find
      // no memory.
      if (state.meshAbortRequested()) state.notEnoughMemory(objName);
      else ok = reader.loadObj(in.get(), objName);
    }
    in.reset();
    // Scale goes back to 1 after every load, on success, on failure and on lack of memory alike.
    state.scale = 1.0f;
    // From here on, a bad_alloc is reported as "not enough memory to convert" rather than "to
    // read".
    doing = "convert";
    if (ok) ok = writer.objToStl(target);
  } catch (const std::bad_alloc&) {
    in.reset();
    state.scale = 1.0f;
    reader.freeObj();
    ok = state.notEnoughMemory(objName, doing);
  }
  // A file that reads and writes fine yet gives zero facets also fails, so its STL is removed
  // below.
  if (ok && state.facetsWritten == 0) {
    // Nothing to slice is no conversion.
    core.memoPrintf("%s holds no faces", objName);
    ok = false;
  }
  if (ok) {
    core.memoPrintf("converted to stl with %d faces", state.facetsWritten);
  } else {
    // Half a model must never reach the slicer.
    plat::removeRegularFile(nativePath(target), why);
    core.memoPrintf("%s not converted: %s not written", objName, target);
  }
  core.memoPrintf("idxv = %d", state.model.idxv);
  reader.freeObj();
  core.ui.showProgress(0);
  return ok;
}

bool MeshTools::runObjFile(const std::string& name) {
  objName = name;
  const bool ok = convertObjFile();
  core.ui.showProgress(0);
  return ok;
}

void MeshTools::bakeLights() {
  // Loads lights.obj from the work folder and makes one light per material, then converts hfd7.obj
  // from the same folder with those lights. A missing or unreadable lights.obj leaves the lights
  // as they were.
  const std::string lightsFile = workFolder() + "/lights.obj";
  std::string why;
  FilePtr in = openRegularFile(lightsFile, why);
  if (!in) {
    if (why == std::strerror(ENOENT)) core.memoPrintf("no file %s", lightsFile);
    else core.memoPrintf("cannot read from file: %s (%s)", lightsFile, why);
    return;
  }
  state.workingFolder = workFolder();
  const bool loaded = reader.loadObj(in.get(), lightsFile);
  in.reset();
  if (!loaded) {
    reader.freeObj();
    return;
  }
  lights.alwaysFacing = 0;
  // Only lights 0 and 1 are switched off; each material then fills the next slot from 0.
  lights.lights[0].brightlevel = 0;
  lights.lights[1].brightlevel = 0;
  std::set<std::string> seen;
  int next = 0;
  const ObjModel& m = state.model;
  // Faces are walked from the back, and a material seen before is skipped, so each light comes
  // from the last face of its material. The light points along that face's first corner,
  // normalized. Faces A red, B blue, C red give light 0 from C and light 1 from B.
  for (auto it = m.faces.rbegin(); it != m.faces.rend(); ++it) {
    const objMaterial& mat = m.materialOf(*it);
    if (!seen.insert(mat.name).second) continue;
    if (next >= LightTable::kLights) {
      core.memoPrintf("%s: more than %d materials; the rest make no light", lightsFile, LightTable::kLights);
      break;
    }
    core.memoPrintf("%s %s", mat.name, vect3Text(it->positions[0]));
    Light& l = lights.lights[std::size_t(next)];
    l.direction = vect3Normalize(it->positions[0]);
    l.brightlevel = 100;
    // A material with dissolve below 0.5 sets bit `next` of alwaysFacing; for the third light that
    // bit is worth 4.
    if (mat.dissolve < 0.5f) lights.alwaysFacing |= 1 << next;
    // Kd becomes the packed colour, which convertObjFile unpacks into colour.
    l.packed = mat.Kd;
    ++next;
  }
  reader.freeObj();
  objName = workFolder() + "/hfd7.obj";
  // These settings are made before the conversion of hfd7.obj, which runs without prompts.
  params.mintexturearea = 10000;
  state.saveTextures = true;
  skipDialogs = true;
  convertObjFile();
}

// ---- PLY and 3MF ----

bool MeshTools::plyToStl(const std::string& ply, const std::string& stl) {
  state.clearMeshAbort();
  reader.freeObj();
  bool ok = false;
  try {
    // && stops at a failed read, so nothing is written from a model that did not load.
    ok = plyReader.loadPly(ply) && writer.objToStl(stl);
  } catch (const std::bad_alloc&) {
    reader.freeObj();
    ok = state.notEnoughMemory(ply, "convert");
  }
  if (ok) {
    core.memoPrintf("created %s", stl);
  } else {
    std::string why;
    plat::removeRegularFile(nativePath(stl), why);
    core.memoPrintf("%s not converted: %s not written", ply, stl);
  }
  reader.freeObj();
  return ok;
}

// Both names are fixed and lie in the work folder.
void MeshTools::convertTempPly() { plyToStl(workFolder() + "/temp.ply", workFolder() + "/fromply.stl"); }

void MeshTools::confirmAndConvertTempPly() {
  const std::string folder = workFolder();
  if (core.notConfirmed(plat::format("convert %s/temp.ply to %s/fromply.stl", folder, folder))) return;
  convertTempPly();
}

void MeshTools::askAndRead3mf() {
  // Cancel reads nothing and keeps modelFile3mf; an answer is remembered as the next default.
  const auto answer = core.ui.inputBox("input", "input_model_file", modelFile3mf);
  if (!answer) return;
  modelFile3mf = *answer;
  read3mfModel(modelFile3mf);
}

bool MeshTools::read3mfModel(const std::string& file) {
  state.clearMeshAbort();
  reader.freeObj();
  if (!threeMfReader.read(file)) return false;
  int number = 1;
  // Each mesh object becomes its own STL, from3mf1.stl, from3mf2.stl and so on, in the order
  // meshObjects() lists them. The first failure deletes that file and stops, and the files already
  // written stay.
  for (std::size_t index : threeMfReader.meshObjects()) {
    const std::string stl = workFolder() + "/" + plat::format("from3mf%d.stl", number++);
    core.memoPrintf("saving %s", stl);
    bool ok = false;
    try {
      ok = threeMfReader.loadMeshObject(index) && writer.objToStl(stl);
    } catch (const std::bad_alloc&) {
      reader.freeObj();
      ok = state.notEnoughMemory(file, "convert");
    }
    reader.freeObj();
    if (!ok) {
      std::string why;
      plat::removeRegularFile(nativePath(stl), why);
      core.memoPrintf("%s not written", stl);
      return false;
    }
  }
  core.memoPrintf("done");
  return true;
}

// ---- STL to OBJ ----

bool MeshTools::convertStlToObj() {
  StlToObjSettings& set = stl2objSettings;
  // These three are reset on every call before the prompts, so the dialogs offer 1, 0 and 0; the
  // other settings keep their last values.
  set.singlegroup = 1;
  set.brightness = 0;
  set.quadrantgroups = 0;
  stlInputName = workFolder() + "/" + host.convertedStlName();
  if (!skipDialogs) {
    // Cancel keeps a value; a number that is not one ends the tool.
    auto askText = [&](const char* prompt, std::string& value) {
      if (auto a = core.ui.inputBox("input", prompt, value)) value = *a;
    };
    askText("fname", stlInputName);
    askText("destname", set.destname);
    askText("MaterialStr", set.MaterialStr);
    if (!editWholeNumber(core, "singlegroup", set.singlegroup) || !editWholeNumber(core, "brightness", set.brightness) ||
        !editWholeNumber(core, "spectrumcolors", set.spectrumcolors) ||
        !editWholeNumber(core, "quadrantgroups", set.quadrantgroups) || !editWholeNumber(core, "withVertCol", set.withVertCol))
      return false;
  }
  // quadrantgroups overrides singlegroup, and withVertCol overrides spectrumcolors, whatever was
  // typed.
  if (set.quadrantgroups != 0) set.singlegroup = 0;
  if (set.withVertCol != 0) set.spectrumcolors = 0;
  try {
    return stl2obj.convert(stlInputName, workFolder(), set);
  } catch (const std::bad_alloc&) {
    // A bad_alloc anywhere in the conversion is told as lack of memory for converting the input;
    // notEnoughMemory returns false.
    return state.notEnoughMemory(stlInputName, "convert");
  }
}

bool MeshTools::depthImageToObj(const std::string& picture, int textureshift, const std::string& readFrom,
                                std::vector<std::unique_ptr<TextOutFile>>* finished) {
  // The picture's folder becomes file_folder, so workFolder() and the input frombmp.stl both point
  // there; the OBJ is named after the picture's core name.
  const std::string folder = parentDir(picture);
  stlInputName = folder + "/frombmp.stl";
  stl2objSettings.destname = fileCore(picture);
  core.s.file_folder = folder;
  const DepthImageRun run{picture, textureshift, readFrom};
  return stl2obj.convert(stlInputName, workFolder(), stl2objSettings, &run, finished);
}

// ---- parameter dialogs ----

void MeshTools::askObjToStlParameters() {
  if (!editWholeNumber(core, "mintexturearea", params.mintexturearea)) return;
  // colmaxdist is kept squared: the prompt offers its square root and squares the answer, capped
  // at INT32_MAX. A stored 400 is shown as 20; an answer of 50000 squares to 2.5e9 and is stored
  // as 2147483647.
  const std::optional<int> v = askWholeNumber(core, "colmaxdist", int(std::sqrt(double(params.colmaxdist))));
  if (!v) return;
  const std::int64_t square = std::int64_t(*v) * *v;
  params.colmaxdist = int(square > INT32_MAX ? INT32_MAX : square);
  const std::string shown = plat::format("%g", double(params.minfacearea));
  const std::string answer = core.ui.inputBox("input", "minfacearea", shown).value_or(shown);
  double area = 0.0;
  // A bad number stops the chain, so the later questions are not asked. Cancel keeps the shown
  // text, which parses back to the current area.
  if (!parseNumber(trimView(answer), area)) {
    core.memoPrintf("%s: '%s' is not a number", "minfacearea", answer);
    return;
  }
  params.minfacearea = float(area);
  if (!editWholeNumber(core, "brightenVtxColors", state.options.brightenVtxColors)) return;
  askToggle(state.options.SizerPass, "SizerPass");
  askToggle(state.options.ignoreTexture, "ignoreTexture");
  askToggle(state.options.ignoreVtxColors, "ignoreVtxColors");
  askToggle(state.options.obj_file_is_Inside_Out, "obj_file_is_Inside_Out");
}

void MeshTools::askCocoonScale() {
  const std::string shown = std::to_string(int(100.0f * cocoonScale));
  // The scale is asked as a whole percentage: 1.25 shows as 125 and an answer of 80 gives 0.8; the
  // shown value is truncated, so 0.333 shows as 33.
  const std::string answer = trimmed(core.ui.inputBox("input", "scale_percentage", shown).value_or(shown));
  if (!isNumberText(answer)) {
    core.memoPrintf("%s: '%s' is not a whole number", "scale_percentage", answer);
    return;
  }
  cocoonScale = float(textToInt(answer)) / 100.0f;
}

void MeshTools::askCocoonRotation() {
  struct {
    const char* prompt;
    float* angle;
  } boxes[] = {{"xrotate", &cocoonRotX}, {"yrotate", &cocoonRotY}, {"zrotate", &cocoonRotZ}};
  // The angles are asked in x, y, z order; a bad answer stops there, and the angles already set
  // keep their new values.
  for (auto& b : boxes) {
    const std::string shown = plat::format("%g", double(*b.angle));
    const std::string answer = core.ui.inputBox("input", b.prompt, shown).value_or(shown);
    double v = 0.0;
    if (!parseNumber(trimView(answer), v)) {
      core.memoPrintf("%s: '%s' is not a number", b.prompt, answer);
      return;
    }
    *b.angle = float(v);
  }
}

void MeshTools::openAndWrapStl() {
  FileDialogRequest dialog;
  dialog.title = "Open";
  dialog.filter = "stl file|*.stl";
  dialog.defaultExt = "stl";
  const auto chosen = core.ui.openFileDialog(dialog);
  // Cancel or an empty choice leaves stlInputName unchanged and wraps nothing.
  if (!chosen || chosen->empty()) return;
  stlInputName = *chosen;
  wrapStlInput();
}

// ---- prompts ----

void MeshTools::askToggle(bool& flag, const std::string& name) {
  while (core.ui.askChoice("Confirm", name + " = " + (flag ? "Yes" : "No"), {"OK", "Change"}) == 1) flag = !flag;
}

std::string MeshTools::askInputFile(const std::string& prompt, const std::string& defaultName) {
  FileDialogRequest dialog;
  const std::string ext = extensionOf(defaultName);
  dialog.fileName = defaultName;
  dialog.folder = parentDir(defaultName);
  // Only files with the default name's extension are offered. The prompt "texture" with default
  // "a/b.png" gives the filter "texture = png - file|*.png" and the title "texture (was a/b.png)".
  dialog.filter = prompt + " = " + ext + " - file|*." + ext;
  dialog.title = prompt + " (was " + defaultName + ")";
  const auto chosen = core.ui.openFileDialog(dialog);
  if (!chosen) {
    // Cancel requests the mesh abort and returns the default, so a caller that goes on with the
    // name must check the abort.
    state.requestMeshAbort();
    return defaultName;
  }
  return *chosen;
}

std::string MeshTools::askOutputFile(const std::string& prompt, const std::string& defaultName) {
  FileDialogRequest dialog;
  const std::string ext = extensionOf(defaultName);
  dialog.fileName = defaultName;
  dialog.filter = prompt + "(" + ext + ")|*." + ext;
  const auto chosen = core.ui.saveFileDialog(dialog);
  if (!chosen) {
    state.requestMeshAbort();
    return defaultName;
  }
  return *chosen;
}

// ---- the window's life ----

void MeshTools::prepareWindow() {
  // Button2 has no handler of its own (see createControls) and is hidden.
  controls.at("Button2").setVisible(false);
  stlInputName = workFolder() + "/" + host.convertedStlName();
  takeProgramFolder();
}

void MeshTools::takeProgramFolder() { programFolder = core.progDir; }

bool MeshTools::appendLogAtClose() {
  core.logStamped("close meshkit");
  const std::string logName = programFolder + "meshkit.log";
  // The log is only appended to when meshkit.log already exists; nothing here creates it.
  if (!fileExists(logName)) return true;
  FilePtr f = core.openFile(logName, "ab").file;
  if (!f) return true;
  const std::string text = windowLog.text();
  const bool written = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  // A short write and a failed close are both reported; the window closes anyway, since the result
  // is always true.
  if (std::fclose(f.release()) != 0 || !written) core.memoPrintf("unable to write to file: %s", logName);
  return true;
}

// ---- the host's menu entries ----

void MeshTools::showMeshWindow() {
  // showWindow may be empty; then only a memo line is written and no window opens.
  if (!showWindow) {
    core.memoPrintf("the mesh-tools window is not shown in this program");
    return;
  }
  // The window is modal: while it is open its memo shows what is logged,
  // its tools' lines and the print's alike; the operator log keeps every
  // line too.
  core.logAlsoInto(windowLog, [this] { showWindow(); });
}

void MeshTools::showMeshWindowWithItsLog() { showMeshWindow(); }

void MeshTools::askRecalculateNormals() { core.notConfirmed("recalculate normals in " + host.jobFileName()); }

// ---- the window's buttons and menu ----

void MeshTools::createControls() {
  using K = Control::Kind;
  auto button = [&](const char* name, const char* caption, std::function<void()> f) {
    controls.add(K::Button, name, caption).onClick = std::move(f);
  };
  button("Button1", "Cocoon", [this] { wrapStlInput(); });
  // The ring capture is the frame grabber's (the scan tools bind it).
  button("Button2", "ringcapture", nullptr);
  button("Button3", "obj file", [this] { convertObjFile(); });
  button("Button4", "abort", [this] { abortMeshTools(); });

  auto menu = [&](const char* name, const char* caption) { controls.add(K::Menu, name, caption); };
  // An item without a handler here is bound by the tool it belongs to (the
  // STL, voxel and reduction tools here, the scan tools from outside).
  auto item = [&](const char* parent, const char* name, const char* caption, std::function<void()> f = nullptr) {
    controls.add(K::MenuItem, name, caption, parent).onClick = std::move(f);
  };
  // Items of the menu bar itself stand in a menu of their own name.
  menu("File1", "File");
  item("File1", "File1Item", "File", [this] { openAndWrapStl(); });
  menu("stl2obj1", "stl2obj");
  item("stl2obj1", "stl2obj1Item", "stl2obj", [this] { convertStlToObj(); });
  // Each of these menus holds one item named after the menu plus "Item", with no handler bound
  // here.
  for (auto [name, caption] : {std::pair{"mirelsingle1", "obj_single"}, {"onematerial1", "onematerial"}}) {
    menu(name, caption);
    item(name, (std::string(name) + "Item").c_str(), caption);
  }
  menu("ply2stl1", "ply2stl");
  item("ply2stl1", "ply2stl1Item", "ply2stl", [this] { convertTempPly(); });
  menu("functs1", "functs");
  item("functs1", "setscale1", "set scale", [this] { askCocoonScale(); });
  for (auto [name, caption] :
       {std::pair{"scan1", "scan"}, {"loadini1", "loadini"}, {"test1", "test"}, {"dll1", "dll"}, {"sort1", "sort"},
        {"filmsplit1", "filmsplit"}, {"exectest1", "exectest"}, {"triasplit1", "triasplit"},
        {"bobbelhead1", "bobbelhead"}, {"heightprofile1", "heightprofile"}, {"angvsbright1", "angvsbright"},
        {"zsplit1", "zsplit"}, {"headtture1", "head_tture"}})
    item("functs1", name, caption);
  // A check mark that toggles when clicked (the window does that) and that
  // nothing reads.
  controls.add(K::MenuItem, "InsideOut1", "InsideOut", "functs1").checkable = true;
  for (auto [name, caption] :
       {std::pair{"stlVolume1", "stlVolume"}, {"manifold1", "manifold"}})
    item("functs1", name, caption);
  item("functs1", "N3mfconvert1", "3mfconvert", [this] { askAndRead3mf(); });
  menu("more1", "more");
  item("more1", "objreduce1", "objreduce");
  item("more1", "rotate1", "rotate", [this] { askCocoonRotation(); });
  item("more1", "lightmod1", "lightmod", [this] { bakeLights(); });
  item("more1", "texturePoints1", "texturePoints");
  item("more1", "txtuWRaster1", "txtuWRaster");
  item("more1", "obj2stlpars1", "obj2stl_pars", [this] { askObjToStlParameters(); });
  for (auto [name, caption] :
       {std::pair{"colordialog3", "colordialog"}, {"colormpy1", "colormpy"}, {"bmptodepth1", "bmptodepth"},
        {"stl2texture1", "stl2texture"}, {"faceTexture1", "faceTexture"}, {"VertexpToQ1", "VertexPToQ"},
        {"Vertice2Plane1", "Vertice2Plane"}, {"Weldobj1", "Weld_obj"}, {"matchclouds1", "matchclouds"},
        {"nearpoints1", "nearpoints"}, {"blendwheel1", "blendwheel"}, {"objUnWhite1", "objUnWhite"}})
    item("more1", name, caption);
  for (auto [name, caption] : {std::pair{"bolfilter1", "radiusfilter"}, {"mergestl1", "merge_stl"}, {"ev1", "ev"}}) {
    menu(name, caption);
    item(name, (std::string(name) + "Item").c_str(), caption);
  }
}

}  // namespace ph
