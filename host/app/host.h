#pragma once
// Host: the prismhost program's state and handlers of its main window:
// start-up (startUp), the command line (runCommandLine), the user functions,
// window geometry and the close sequence. It owns HostCore and, as they are
// built, the subsystem objects.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/app/host_wiring.h"
#include "host/app/gcode_console.h"
#include "host/app/print_guard.h"
#include "host/app/print_status.h"
#include "host/core/paths.h"
#include "host/core/config_editor.h"
#include "host/core/hints.h"
#include "host/components/mem_couple.h"
#include "host/core/host_core.h"
#include "host/jobdata/conversion.h"
#include "host/jobdata/dmc_viewer.h"
#include "host/jobdata/job_tools.h"
#include "host/jobdata/head_tables.h"
#include "host/jobdata/layer_preview.h"
#include "host/jobdata/patterns.h"
#include "host/jobdata/job_state.h"
#include "host/jobdata/slicer_handoff.h"
#include "host/machine/batch_print.h"
#include "host/machine/ink_controls.h"
#include "host/machine/machine_links.h"
#include "host/machine/ports.h"
#include "host/machine/setting_dialogs.h"
#include "host/machine/machine_actions.h"
#include "host/machine/motion.h"
#include "host/machine/print_names.h"
#include "host/machine/print_sequencer.h"
#include "host/mesh/mesh_tools.h"
#include "host/scantools/scan_tools.h"
#include "host/core/lookup_tables.h"
#include "host/core/operator_log_file.h"
#include "host/core/settings_files.h"
#include "platform/instance_lock.h"
#include "platform/stay_awake.h"

namespace ph {

// The exit status of a program that cannot use its command line.
constexpr int kExitUnusableCommandLine = 2;

// The command line's usage, as "-?" shows it.
std::string commandLineUsage();
// Whether the command line asks for an unattended run: -F with a file and
// one of -V, -T, -B. Known from the start, before the Init timer reads it.
bool asksForUnattendedRun(const std::vector<std::string>& args);
// Without a display only an unattended run has anything to do: otherwise
// the status to end with at once (0 for "-?", kExitUnusableCommandLine for
// anything else) and, in `text`, what to say (the usage, and why).
std::optional<int> endWithoutDisplay(const std::vector<std::string>& args, std::string& text);

// The main window's named controls and menus, created before start-up runs.
void createMainControls(Controls& controls);

class Host {
 public:
  static constexpr const char* kInstanceMutexBase = "prismhost489358654";

  // poster: how waiting threads reach the user-interface thread
  // (plat::qtUiPoster() in the program; tests without events may leave it).
  Host(OperatorUi& ui, plat::Clock& clock, std::vector<std::string> args, plat::UiPoster poster = {});
  ~Host();

  HostCore core;
  // What the subsystems ask of each other; it only forwards to the objects
  // below, so it comes first and each of them gets it at construction.
  HostWiring wiring{*this};
  // The main window's controls exist before any subsystem binds its names.
  bool mainControlsMade = (createMainControls(core.controls), true);
  SettingsFiles settingsFiles{core};
  ConfigEditor configEditor{core, settingsFiles, wiring};
  Hints hints{core};
  LookupTables tables;
  // The current job's flags and work files.
  JobState job{core};
  // Refuses while a print is under way (the wiring asks the sequencer).
  Conversion conversion{core, tables, job, wiring};
  SlicerHandoff handoff{core, conversion.layout, wiring};
  // "pr dmc", the print simulation and the job-data tools.
  DmcViewer viewer{core, job, conversion};
  JobTools jobTools{core, job, conversion, wiring};
  // The mesh tools; the print sequencer's abort stops a running mesh
  // operation too.
  MeshTools mesh{core, wiring};
  // The scan-texturing and developer tools of the mesh-tools window.
  ScanTools scan{core, mesh};
  // The "dsp p3d" layer preview, the test and alignment patterns, and the
  // print-head tables and other developer aids. The pattern print starts
  // the print sequencer.
  LayerPreview preview{core, job};
  Patterns patterns{core, job, preview, wiring};
  HeadTables headTables{core, job};
  // Listens for the slicer's ready event.
  TMemCouple syncslice;
  // The main window's mesh-tools couple (nothing is sent or received on it)
  // and the camera couple, which the print sequencer signals every
  // camsyncer steps for a time-lapse camera; both open from the start.
  TMemCouple meshkitready;
  TMemCouple CamSync;
  // The machine links; `links` points at them (tests may point it at a
  // recording double).
  DeviceLinks deviceLinks;
  MachineLinks* links = &deviceLinks;
  // Port discovery, the port and baud changes, the firmware tools.
  PortTools ports{core, deviceLinks, wiring};
  // The motion operations and the print sequencer over the two links.
  MotionControls motion{core, deviceLinks.marlin, deviceLinks.ink};
  plat::LogindStayAwake stayAwake{[this](const std::string& line) { core.memoPrintf("%s", line); }};
  PrintSequencer sequencer{core,        job,    conversion.layout, deviceLinks.ink, deviceLinks.marlin,
                           motion,      stayAwake,
                           {handoff.temprTestActive, handoff.savedStartingLayer},
                           wiring};
  // The jetting unit's manual controls, with the sounds they play, and the
  // small setting dialogs, bound to the print sequencer: it clears their
  // actions at print start and starts the priming check between layers; the
  // alignment print and G-code-only runs go to the sequencer's events.
  plat::SystemSoundPlayer sound;
  InkControls inkControls{core, deviceLinks.ink, sound, wiring};
  SettingDialogs settingDialogs{core, conversion.layout, wiring};
  // The operator's manual machine actions; the head's position is the
  // motion controls'.
  MachineActions actions{core, deviceLinks.marlin, deviceLinks.ink, motion, conversion.layout, wiring};
  // The batch print, the alignment and the pulse calibration.
  BatchPrint batch{core, job, deviceLinks.ink, deviceLinks.marlin, motion, inkControls, sequencer, wiring};
  // The operator's machine controls wait while a print runs (another job
  // also while it stands paused); so do the terminal keys that move the
  // machine.
  // Start also waits while a job is being made.
  PrintGuard printGuard{core, [this] { return sequencer.activity(); }, [this] { return handoff.jobBeingMade(); }};
  // The print's state word, the job's name and the progress as the window
  // shows them; a print's name is that of the job in the .dmc it reads.
  PrintStatus printStatus{core,
                          [this] { return PrintFacts{sequencer.phase(), sequencer.lastEnd(), job.printJobName()}; },
                          [this] { return job.jobReady || job.patternMode ? fileCore(job.jobFileName) : ""; },
                          print_names::kProgressLabel,
                          [this] {
                            return MachinesConnected{deviceLinks.marlin.connected(), deviceLinks.ink.connected()};
                          }};
  // The guard and the status follow every change of the print at once
  // (until the Host begins to go: they go before the sequencer).
  bool printFollowed = (sequencer.onChange([this] {
                          if (!printFollowed) return;
                          printGuard.refresh();
                          printStatus.refresh();
                        }),
                        true);
  // The G-code console: the guard, the echo of lines and answers.
  GcodeConsole console{core, deviceLinks.marlin, printGuard};

  char currentOption = ' ';  // the option being handled
  std::string marlinTcpHost;
  int marlinTcpPort = 0;
  // The receive event the slicer sets when a job is ready.
  std::string syncsliceEventName = ".p3d file ready";
  // Initial folder of the file dialogs and the model preselected in the
  // model dialog.
  std::string dialogFolder;
  std::string modelDialogFile;

  // The batch print that -B starts, and the conversion of a sliced job (a
  // test may put its own step in either place).
  std::function<void()> runBatch = [this] { batch.startBatch(); };
  std::function<ConversionOutcome()> convertSlicedJob = [this] { return conversion.convertJob(); };

  // False when this program may not run here (another prismhost holds the
  // work folder): refusal() says why; nothing was written to any file.
  bool startUp();
  const std::string& refusal() const { return refusal_; }
  // The exit status of a program refused at start-up.
  static constexpr int kExitRefused = 1;
  // Timer Init, once the window shows: the command line.
  void runCommandLine();
  void addUserFunction(const std::string& caption, const std::string& command);
  void runUserFunction(int tag);
  void restartSizing();
  void checkWindowMoved();
  void endSizing();
  void keepWindowPlace();
  // The close sequence: false when the program stays open (the operator
  // cancelled, or the settings could not be saved).
  bool askToClose();
  // SIGTERM or SIGINT: closes without asking, stopping what runs (a slicer
  // it waits for); an unattended run that was not done has failed.
  void terminate(int signal);
  // How long the close (a termination request and the close sequence that
  // follows it, draining once) lets a print's last bytes and lines drain to
  // the machines at most.
  static constexpr int kExitDrainMs = 5000;
  // How long the whole close may take once it has begun: the drain, plus a
  // margin for the rest of it (main bounds the close by this).
  static constexpr int kCloseAllowanceMs = kExitDrainMs + 1000;
  // An exception escaped a handler: logs it and runs the close sequence as
  // far as it can, so the log is appended.
  void closeAfterFault(const std::string& what);
  // The program's exit status: 1 after a fault or when an unattended run
  // failed or was not done, else 0.
  int exitStatus() const;
  // Told at the end of the close sequence, with the exit status: the
  // program is to end now (main bounds what follows).
  std::function<void(int status)> onClosed;
  // The program is ended at once (a second termination request): `what`
  // goes into the log file as its last line. Any thread; it touches
  // nothing but the log file.
  void noteForcedEnd(const std::string& what) noexcept;
  void goodbye();
  // Timer LeaveProgram: waits for the goodbye's acknowledgements as long
  // as the machine answers (the print watchdog's rule, answer_watch.h).
  void stepGoodbye();
  // The goodbye cannot end well: an unattended run fails with the reason,
  // an operator's program stays open.
  void failGoodbye(const std::string& why);
  // "fdebug": opens the jetting unit's dump file "pbaydebug.dmp" in the
  // work folder when it is closed, else closes it.
  void toggleDebugDump();
  // Label LabStretch: the Marlin counters.
  void logMarlinCounters();

  int userFunctionCount() const { return userFunctionCount_; }
  const std::array<std::string, 20>& userFunctionCommands() const { return userFunctionCommands_; }

 private:
  // Created before the handlers that name them are bound.
  OwnedTimer commandLineStart_ = core.timers.make("Init");
  OwnedTimer moveCheck_ = core.timers.make("Movecheck");
  OwnedTimer sizing_ = core.timers.make("Sizing");
  OwnedTimer goodbyeWait_ = core.timers.make("LeaveProgram");

  // The handlers of the patterns, the layer preview and the print-head
  // tables.
  void bindJobTools();
  void applyCommsOverride();
  void chooseMarlinLink();
  void buildUserFunctions();
  void applyExpertMode();
  // The close question "Save Ini File": false when the program stays open.
  bool askSaveOnClose();
  // While a print runs the operator confirms first; unattended, never asked.
  bool confirmWhilePrinting(const std::string& action);
  // Steps after the question: a print under way ended on its machines,
  // "close", links quiet, the log appended.
  void closeSequence();
  // A print under way ends through the sequencer's ending step; its last
  // bytes and lines then get at most kExitDrainMs to reach the machines.
  void endPrintBeforeExit(const std::string& why);
  // Keeps the operator log in "prismhost.log" in the program folder as it
  // grows (a new file begins with "log file:"); on standard error when the
  // file cannot be written.
  void keepOperatorLogOnDisk();
  // The run the command line asks for (-F with V, T or B).
  void startCommandLineRun();
  void logUsage();

  std::vector<std::string> args_;
  std::string refusal_;
  plat::InstanceLock instanceLock_;
  OperatorLogFile logFile_;
  std::array<std::string, 20> userFunctionCommands_;
  int userFunctionCount_ = 0;
  // The goodbye's lines were all acknowledged: the window closes on the
  // next tick.
  bool goodbyeAcknowledged_ = false;
  // The goodbye's watch over the machine's answers, and the machine's
  // restarts when it began.
  AnswerWatch goodbyeWatch_;
  int goodbyeRestarts_ = 0;
  bool closed_ = false;
  // The print was ended and its last lines drained for this close.
  bool exitDrained_ = false;
  bool closeWithoutAsking_ = false;
  bool faulted_ = false;
  int lastWindowLeft_ = -9999;
  int lastWindowTop_ = -1;
};

}  // namespace ph
