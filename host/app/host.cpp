/*
 * Builds and starts the program's main object. The constructor binds each subsystem's controls,
 * the three memory couples, the timer handlers and the menu clicks. startUp then takes an instance
 * number, opens the couples, claims the work folder and reads the settings in two passes before
 * choosing the Marlin transport and building the user functions. User functions are menu items
 * under "funct1" whose tag, 100 plus an index, selects a stored command. A command starting with
 * '>' is sent as G-code lines, any other is queued for the jetting unit. The debug dump, the
 * Marlin counters and the hiding of menus outside expert mode complete the main window's handlers.
 */
#include "host/app/host.h"

#include <algorithm>

#include "host/core/main_texts.h"
#include "host/core/numbers.h"
#include "host/core/param_table.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/jobdata/build_time.h"
#include "host/machine/unit_codes.h"

namespace ph {

namespace {
// Without a poster, waiting threads block until their couple closes.
plat::UiPoster orDiscard(plat::UiPoster p) {
  if (p) return p;
  // The discarding poster drops every function handed to it without running it.
  return [](std::function<void()>) {};
}
}  // namespace

Host::Host(OperatorUi& ui, plat::Clock& clock, std::vector<std::string> args, plat::UiPoster poster)
    : core(ui, clock),
      syncslice(orDiscard(poster)),
      meshkitready(orDiscard(poster)),
      CamSync(orDiscard(poster)),
      deviceLinks(core, settingsFiles, orDiscard(poster), wiring, wiring),
      args_(std::move(args)) {
  // The unit's link owns the codes that settings and controls queue.
  core.sendUnitCodesTo(deviceLinks.ink);
  // Marked before anything else reads the run's state, as the arguments are known from the start.
  if (asksForUnattendedRun(args_)) core.run.expect();
  deviceLinks.bindControls();
  ports.bindControls();
  // Each group of named items is added before the object that binds those names.
  addInkControlItems(core.controls, "inkjet1");
  addSettingDialogItems(core.controls, "setup1");
  inkControls.bindControls();
  settingDialogs.bindControls();
  addMachineActionItems(core.controls);
  actions.bindControls();
  sequencer.bindControls();
  addBatchPrintItems(core.controls, "pattern1", "inkjet1", "setfile1");
  batch.bindControls();
  // The arguments reach the handoff before it binds its controls.
  handoff.programArgs = args_;
  handoff.bindControls();
  syncslice.SetName("syncslice");
  syncslice.Tag = TMemCouple::kInfiniteWaitTag;
  // The slicer's ready event hands the sliced job to the handoff.
  syncslice.OnReceive = [this](TMemCouple&) { handoff.takeSlicedJob(); };
  meshkitready.SetName("meshkitready");
  meshkitready.Tag = TMemCouple::kInfiniteWaitTag;
  // Nothing is ever sent to the main window on the mesh-tools couple: its
  // event needs no action.
  meshkitready.OnReceive = [](TMemCouple&) {};
  // meshkitready and CamSync are activated here; syncslice only opens in startUp, once its event
  // name is set for the instance.
  meshkitready.Active = true;
  CamSync.SetName("CamSync");
  CamSync.Tag = TMemCouple::kInfiniteWaitTag;
  CamSync.Active = true;
  commandLineStart_->setHandler([this] { runCommandLine(); });
  moveCheck_->setHandler([this] { checkWindowMoved(); });
  sizing_->setHandler([this] { endSizing(); });
  goodbyeWait_->setHandler([this] { stepGoodbye(); });
  core.controls.bindClick("goodbye1", [this] { goodbye(); });
  core.controls.bindClick("KeepForm1", [this] { keepWindowPlace(); });
  // The shorthand binds a click handler to a named control.
  auto bind = [&](const char* name, std::function<void()> f) { core.controls.bindClick(name, std::move(f)); };
  bind("inifile1", [this] { settingsFiles.openSettingsFile(); });
  bind("mergeini1", [this] { settingsFiles.mergeSettingsFile(); });
  bind("saveini1", [this] { settingsFiles.saveAskedByOperator(); });
  bind("setinifile1", [this] { settingsFiles.saveSettingsAs(); });
  bind("fullini1", [this] { settingsFiles.writeAllSettings(); });
  bind("setexes1", [this] { settingsFiles.setProgramFolders(); });
  bind("config1", [this] { configEditor.openConfigEditor(); });
  bind("SearchParam1", [this] { configEditor.askSearch(); });
  core.controls.at("pause").onRightClick = [this] { configEditor.togglePauseEachLayer(true, false); };
  bind("blockbased1", [this] { conversion.convertJob(); });
  bind("scanconv1", [this] { conversion.scanAndConvert(); });
  bind("scanp3d1", [this] { conversion.scanJob(); });
  bind("movetim1", [this] { logMoveTimes(core); });
  bind("bitreport1", [this] { conversion.armBitReport(); });
  bind("btDmc", [this] { viewer.showStretch(); });
  bind("simloop1", [this] { viewer.applySimulationSwitch(); });
  bind("shortp3d1", [this] { jobTools.shortenJobP3d(); });
  bind("dmccount1", [this] { jobTools.logStretchCount(); });
  bind("dmc2rhino1", [this] { jobTools.writeHeadPathScript(); });
  bind("dmcimage1", [this] { jobTools.showLayerStretches(); });
  bind("byBlocksTst1", [this] { jobTools.logRecordHeaders(); });
  bind("pakuit1", [this] { jobTools.uncompressJob(); });
  bind("unblockdmc1", [this] { jobTools.writeTestStretch(); });
  bind("equalgfk1", [this] { jobTools.writeRepeatHistogram(); });
  bind("meshkit1", [this] { mesh.showMeshWindow(); });
  bind("ply2stl1", [this] { mesh.confirmAndConvertTempPly(); });
  bind("Form21", [this] { mesh.showMeshWindowWithItsLog(); });
  bind("adjuststlnormals1", [this] { mesh.askRecalculateNormals(); });
  bind("bobbelhead1", [this] { mesh.stl.makeBobbleHead(); });
  bind("headTexture1", [this] { scan.textures.head.startHostHeadTexture(); });
  bind("getheights1",
       [this] { mesh.stl.writeHeightComparison(job.workFileName("stl"), conversion.layout.powderedHeights); });
  bind("hollowstl1", [this] { mesh.voxel.hollowCurrentModel(); });
  bind("shellstl1", [this] { mesh.voxel.askVoidSplit(); });
  bind("addBthints1", [this] { hints.applyButtonHints(); });
  bind("btnames", [this] { hints.listButtonNames(); });
  bind("listmenus1", [this] { hints.listMenuItems(); });
  // The main unit's source, when a developer put it in the current folder.
  bind("scansethint1", [this] { hints.listSetHintCalls("sprayline1.cpp"); });
  // The remaining job-tool handlers are bound before the print guard attaches to the controls.
  bindJobTools();
  printGuard.attach(core.controls);
}

void Host::bindJobTools() {
  auto bind = [&](const char* name, std::function<void()> f) { core.controls.bindClick(name, std::move(f)); };
  bind("btDspP3d", [this] { preview.showLayer(); });
  bind("Button81", [this] { preview.showLayer(); });
  core.controls.at("btDspP3d").onRightClick = [this] { preview.armAccumulate(); };
  bind("allignpattern1", [this] { patterns.makeAlignmentPattern(); });
  bind("whiteshifts1", [this] { patterns.makeWhiteShiftJob(); });
  bind("allignCol1", [this] { patterns.makeColourAlignment(false); });
  bind("allignWater1", [this] { patterns.makeColourAlignment(true); });
  bind("slantlines1", [this] { patterns.makeSlantLines(); });
  // The three rib items share one handler; each reads its own control's tag when clicked, not when
  // bound, so the tag set on that item chooses the ribs.
  for (const char* name : {"fine1", "coarse1", "allcolors1"})
    bind(name, [this, name] { patterns.makeRibs(core.controls.at(name).tag); });
  bind("colors32k1", [this] { patterns.makeColourTable(); });
  bind("waterLineWidth1", [this] { patterns.askWaterLineWidth(); });
  bind("contactlayout1", [this] { headTables.logContactLayout(); });
  bind("paoverz1", [this] { headTables.logPinLayout(); });
  bind("findmarge1", [this] { headTables.logLeadingEmptyRows(); });
  bind("lmtest1", [this] { headTables.linkPresentationPages(); });
  bind("waterbytes1", [this] { headTables.logNozzleBitTables(); });
  bind("tstbt", [this] { headTables.logWindowFrame(); });
  bind("LabStretch", [this] { logMarlinCounters(); });
  bind("vlabel", [this] { core.ui.waitKeyPopup(); });
  bind("fdebug1", [this] { toggleDebugDump(); });
  bind("Button11", [this] { headTables.logNozzlePins(); });
  bind("Button31", [this] { headTables.logPinWords(); });
  bind("Button41", [this] { headTables.logConnectorLayout(); });
  bind("Button51", [this] { headTables.logMuxPortCode(); });
  bind("Button61", [this] { headTables.logFiringScript(); });
  bind("Button91", [this] { headTables.rebuildMuxCodes(); });
  // "Button10" has never done anything.
  bind("Button101", [] {});
}

void Host::toggleDebugDump() {
  // The name is built on both paths so the close message can show it.
  const std::string name = checkedFolder(core.workDir + "pbaydebug.dmp");
  if (deviceLinks.ink.dumping()) {
    FilePtr dump = deviceLinks.ink.takeDebugDump();
    // The file leaves the FilePtr before fclose so it is closed only once; a nonzero fclose, which
    // includes a failed final flush, is reported as a short write.
    const bool closed = std::fclose(dump.release()) == 0;
    if (!closed) core.reportShortWrite(name);
    core.memoPrintf("%s closed", name);
    return;
  }
  // "wb+" empties an existing dump file, so each opening starts a new copy.
  auto [f, opened] = core.openFile(name, "wb+");
  // A failed open is told by openFile; nothing is dumped then.
  if (!opened) return;
  deviceLinks.ink.setDebugDump(std::move(f));
  core.memoPrintf("%s open: what is sent to the jetting unit is copied into it", name);
}

void Host::logMarlinCounters() {
  // Logs the acknowledgement count as nrMarlinok and the lines sent as Marlinlin.
  core.logVars("nrMarlinok", deviceLinks.marlin.acknowledgements(), "Marlinlin", deviceLinks.marlin.linesSent());
}

Host::~Host() {
  // The guard and the status go before the sequencer that tells them.
  printFollowed = false;
}

bool Host::startUp() {
  Settings& s = core.s;
  // Instance number: the first free one of 1..100 (100 when all are taken).
  core.instanceNumber = instanceLock_.acquire(kInstanceMutexBase, 100);
  // Active at load: open before the slicer's couple.
  meshkitready.Loaded();
  CamSync.Loaded();
  // Instance 1 keeps the plain ".p3d file ready" event; instance 3 listens on ".p3d file
  // ready(3)".
  if (core.instanceNumber >= 2) syncsliceEventName = plat::format(".p3d file ready(%d)", core.instanceNumber);
  syncslice.RecvEventName = syncsliceEventName;
  // Opened only after the event name is set, so the couple listens for this instance's slicer.
  syncslice.Open();

  core.takeWorkFolderFromSettings();
  // The program folder is the current folder with a trailing '/', and prismhost.log is kept there.
  core.progDir = currentDir() + "/";
  // Another prismhost in this folder would slice into, convert and log
  // over this one's files: the program is refused before it writes any.
  // (Its settings are not read yet: the folder is the one it started in.)
  if (const std::string inUse = job.holdWorkFolder(); !inUse.empty()) {
    refusal_ = inUse + ": start this one in a folder of its own";
    return false;
  }
  // From here on the operator log also reaches prismhost.log, before any settings are read.
  keepOperatorLogOnDisk();
  tables.fillBitTables();

  registerEarlyParams(core.params, s);
  // A single argument ending in i3d, such as "prismhost my.i3d", becomes the settings file before
  // the early read.
  if (args_.size() == 1 && fileExt(args_[0]) == "i3d") s.settingsFile = args_[0];
  // The first read can only set the Marlin port and baud rate, or redirect
  // to another settings file.
  settingsFiles.readEarlySettings();
  // The full parameter table is registered only after the early read, so that read sees only the
  // early parameters.
  registerParamTable(core.params, s, core.controls);
  settingsFiles.loadActiveSettings();

  // The override runs before chooseMarlinLink, which reads the CommPortMarlin it may replace, and
  // before the settings fix-up.
  applyCommsOverride();
  chooseMarlinLink();
  settingsFiles.fixupSettings();
  tables.fillNozzleWordMap(s.primgrens);
  buildUserFunctions();
  core.controls.at("vlabel").setCaption(buildDate());
  // User-function items have empty names, so the expert-mode hiding always leaves them visible.
  applyExpertMode();
  Control& combo = core.controls.at("typeGcode");
  // The console's history holds as many entries as a new one leaves it.
  combo.items = splitText(s.dropItems, '~', std::size_t(MarlinLink::kConsoleEntries));
  core.controls.notify(combo);
  // In dual-box mode the prep button reads "load pwdr" and the M18 Z setting reaches the Marlin
  // link.
  if (core.dualBoxMode()) {
    core.controls.at("btPrep").setCaption("load pwdr");
    deviceLinks.marlin.acceptM18Z(s.acceptM18Z);
  }
  // The mesh-tools window is made after the main window.
  mesh.prepareWindow();
  return true;
}

void Host::applyCommsOverride() {
  const std::string file = "commsoverride.i3d";
  // Only a commsoverride.i3d in the current folder is read; each key falls back to the value
  // already set.
  if (!fileExists(file)) return;
  core.memoPrintf("comms from %s", file);
  core.s.CommPortMarlin = readFileKey(file, "CommPortMarlin", core.s.CommPortMarlin, true);
  core.s.CommInkDevice = readFileKey(file, "CommInkDevice", core.s.CommInkDevice, true);
  const std::string pos = readFileKey(file, "FormPosition", "", false);
  if (pos.size() > 1) {
    // The text between '{' and '}' is kept: "{10,20,800,600}" gives "10,20,800,600".
    std::string inner = splitAt(splitAt(pos, '{', true), '}', false);
    core.memoPrintf("FormPosition from %s", inner);
    const int param = core.params.find("FormPosition");
    // Four comma-separated values fill FormPosition[0..3] in order, each popped from the front.
    for (int i = 0; i < 4; ++i) {
      const int v = leadingInt(trimmed(popToken(inner, ',')));
      // The same range as in a settings file.
      if (const std::string why = core.params.rangeRefusal(param, v); !why.empty())
        core.memoPrintf("FormPosition[%d] = %d not set: %s", i, v, why);
      else
        core.s.FormPosition[std::size_t(i)] = v;
    }
  }
}

void Host::chooseMarlinLink() {
  const std::string& port = core.s.CommPortMarlin;
  // A port value starting with a digit is a TCP address: "X:23" gives host X and port 23, and a
  // value without ':' gives port 0. Any other value leaves host and port as they were (empty and 0
  // at start).
  if (!port.empty() && port[0] >= '0' && port[0] <= '9') {
    marlinTcpHost = splitAt(port, ':', false);
    marlinTcpPort = port.find(':') == std::string::npos ? 0 : leadingInt(splitAt(port, ':', true));
  }
  deviceLinks.chooseMarlinTransport(marlinTcpHost, marlinTcpPort);
}

void Host::buildUserFunctions() {
  const bool rollerOnMarlin = core.dualBoxAny();
  // When a dual box is in use, the roller runs from the Marlin fan code; the '>' makes it go out
  // as G-code.
  addUserFunction("Roller on", rollerOnMarlin ? ">M106 S255" : unit::kRollerOn);
  addUserFunction("Roller off", rollerOnMarlin ? ">M106 S0" : unit::kRollerOff);
  if (core.dualBoxMode()) {
    patterns.setWaterLineWidth(6);
    addUserFunction("Feeder up (mm)", ">" + std::string(feederGcode));
    // The down command is the up command with "E?" turned into "E-?", so the amount asked for
    // moves the feeder the other way.
    addUserFunction("Feeder down (mm)", ">" + replaceAll(std::string(feederGcode), "E?", "E-?"));
  } else {
    addUserFunction("shaker on", unit::kShakerOn);
    addUserFunction("shaker off", unit::kShakerOff);
  }
  addUserFunction("color cartridge", unit::kColourCartridge);
  addUserFunction("water cartridge", unit::kWaterCartridge);
  addUserFunction("report", unit::kReport);
  // Only the entries that find room are made.
  const std::size_t room = userFunctionCommands_.size() - std::size_t(userFunctionCount_);
  // userfuncts holds '/'-separated "caption;command" pairs: "Home;>G28" gives the item "Home"
  // sending G28.
  for (const std::string& pair : splitText(core.s.userfuncts, '/', room))
    addUserFunction(splitAt(pair, ';', false), splitAt(pair, ';', true));
}

void Host::addUserFunction(const std::string& caption, const std::string& command) {
  // Past the 20 slots an entry is dropped without a message.
  if (userFunctionCount_ >= int(userFunctionCommands_.size())) return;
  const int index = userFunctionCount_++;
  Control& item = core.controls.add(Control::Kind::MenuItem, "", caption, "funct1");
  // Items are added with empty names under "funct1", and the tag 100 plus the slot ties each one
  // to its command.
  item.tag = 100 + index;
  item.onClick = [this, tag = item.tag] { runUserFunction(tag); };
  userFunctionCommands_[std::size_t(index)] = command;
}

void Host::runUserFunction(int tag) {
  // Tag 103 selects the fourth command; a tag outside the filled slots does nothing.
  const int index = tag - 100;
  if (index < 0 || index >= userFunctionCount_) return;
  std::string caption;
  // The caption is found by scanning funct1's items for the tag (the last match wins) and is used
  // as the prompt.
  for (const Control& c : core.controls.all())
    if (c.parent == "funct1" && c.tag == tag) caption = c.caption;
  std::string cmd = userFunctionCommands_[std::size_t(index)];
  // Each "?%?" is asked for separately, with "0" offered: ">G1 E?%?" answered with 5 becomes ">G1
  // E5".
  for (auto p = cmd.find("?%?"); p != std::string::npos; p = cmd.find("?%?"))
    cmd.replace(p, 3, core.askText("", caption, "0"));
  if (!links) {
    core.memoPrintf("no machine link for %s", cmd);
    return;
  }
  // Pending M codes go first, then each comma-separated token goes as its own G-code line: ">M106
  // S255,G4 P500" sends two lines.
  if (!cmd.empty() && cmd[0] == '>') {
    links->flushPendingMcodes();
    for (std::string rest = cmd.substr(1); !rest.empty();) links->sendGcode(popToken(rest, ','));
  } else {
    // Any command without '>' goes whole to the jetting unit's pending codes.
    links->sendInkPending(cmd);
  }
}

void Host::applyExpertMode() {
  // With 3dpowderprintingexpert.txt in the current folder, every menu stays visible.
  if (fileExists("3dpowderprintingexpert.txt")) return;
  for (Control& c : core.controls.all()) {
    if (c.kind != Control::Kind::Menu && c.kind != Control::Kind::MenuItem) continue;
    // Only named menus and menu items without a hint are hidden; the four listed menus stay.
    if (c.name.empty() || !c.hint.empty()) continue;
    // The padding spaces match whole names only, so "up1" does not match "setup1".
    if (std::string(" setfile1 setup1 funct1 util1 ").find(" " + c.name + " ") != std::string::npos) continue;
    c.setVisible(false);
  }
}

}  // namespace ph
