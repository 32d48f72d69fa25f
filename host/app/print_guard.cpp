#include "host/app/print_guard.h"

#include "host/core/controls.h"
#include "host/core/host_core.h"
#include "host/machine/print_sequencer.h"

namespace ph {

// How long an action waits for a print.
enum class Hold {
  Running,  // machine actions: while a print runs (allowed in a pause)
  Busy,     // another job: while a print runs or stands paused
};

struct PrintGuard::Rule {
  const char* name;  // a control's name, or the name its caller asks with
  const char* what;  // the words of the refusal; nullptr: the control's caption
  Hold hold;
  bool waitsForJob = false;  // also while a job is being made
};

namespace {

// How often the guard looks whether a job is being made (the print's own
// changes reach it at once).
constexpr int kJobWatchMs = 250;

// The menu whose items made at run time are the user functions.
constexpr const char* kUserFunctionMenu = "funct1";

// Everything the operator does that moves the machine, jets or starts
// another job.
const PrintGuard::Rule kRules[] = {
    // buttons and check boxes
    {"BtHome", nullptr, Hold::Running},
    {"btzreset", nullptr, Hold::Running},
    {"btpark", nullptr, Hold::Running},
    {"btFront", nullptr, Hold::Running},
    {"btPlatform", nullptr, Hold::Running},
    {"btCartridges", nullptr, Hold::Running},
    {"btBrush", nullptr, Hold::Running},
    {"BurstCol", nullptr, Hold::Running},
    {"BurstWtr", nullptr, Hold::Running},
    {"cbkeepwet", nullptr, Hold::Running},
    // the mouse actions of the window
    {"UpDown1", "platform up/down", Hold::Running},
    {"Label2", "powder +/-", Hold::Running},
    {"LabPwdr", "powder +/-", Hold::Running},
    {"LabBurst", "burst", Hold::Running},
    {"cmyburst", "colour burst", Hold::Running},
    // the G-code console and its raw line
    {"typeGcode", "G-code console", Hold::Running},
    {"Edit1", "G-code console", Hold::Running},
    // the motion machine's menu
    {"onePowderLayer1", nullptr, Hold::Running},
    {"drillpatern1", nullptr, Hold::Running},
    {"gcodefile1", nullptr, Hold::Running},
    {"drying1", nullptr, Hold::Running},
    {"plateheating1", nullptr, Hold::Running},
    {"platereset1", nullptr, Hold::Running},
    {"UnpowerSteppers1", nullptr, Hold::Running},
    // switches of the options menu that move the machine or jet
    {"PrepLifts1", nullptr, Hold::Running},
    {"multiPowderlayer1", nullptr, Hold::Running},
    {"scancartridges1", nullptr, Hold::Running},
    // the jetting unit's menu
    {"primecheck1", nullptr, Hold::Running},
    {"rollerboost1", nullptr, Hold::Running},
    {"inkjlater1", nullptr, Hold::Running},
    // the user functions (every item made at run time in their menu)
    {kUserFunctionMenu, nullptr, Hold::Running},
    // the terminal's Esc, and its other keys (they reach the jetting unit
    // raw, between or inside the print's stretches)
    {"cartridge check", "cartridge check", Hold::Running},
    {"terminal", "terminal", Hold::Running},
    // start: free in a pause, where it resumes the print; while a job is
    // being made it waits for that job
    {"btStart", nullptr, Hold::Running, true},
    // the goodbye homes the machine and closes the program
    {"goodbye1", nullptr, Hold::Busy},
    // another job: a print of its own, or a run that takes the machine;
    // those that set up a job or a print of their own also wait for a job
    // being made, as start does
    {"btPrep", nullptr, Hold::Busy, true},
    {"preparelayers1", nullptr, Hold::Busy, true},
    {"btBatch", nullptr, Hold::Busy, true},
    {"btAllign", nullptr, Hold::Busy, true},
    {"alignment print", "alignment print", Hold::Busy, true},
    {"Calibratepulses1", nullptr, Hold::Busy},
    // the patterns and tests write a job of their own and print it
    {"allignpattern1", nullptr, Hold::Busy, true},
    {"whiteshifts1", nullptr, Hold::Busy, true},
    {"allignCol1", nullptr, Hold::Busy, true},
    {"allignWater1", nullptr, Hold::Busy, true},
    {"slantlines1", nullptr, Hold::Busy, true},
    {"fine1", nullptr, Hold::Busy, true},
    {"coarse1", nullptr, Hold::Busy, true},
    {"allcolors1", nullptr, Hold::Busy, true},
    // another job: what opens, slices or converts one writes the work files
    // and the job's layout the print reads
    {"povstl1", nullptr, Hold::Busy},
    {"p3dfile1", nullptr, Hold::Busy},
    {"ParamFile1", nullptr, Hold::Busy},
    {"balkfile1", nullptr, Hold::Busy},
    {"viewprep1", nullptr, Hold::Busy},
    {"blockbased1", nullptr, Hold::Busy},
    {"scanp3d1", nullptr, Hold::Busy},
    {"hollowstl1", nullptr, Hold::Busy},
    // a settings file read whole would change the print's layer count and
    // layout and queue codes for the unit under it
    {"inifile1", nullptr, Hold::Busy},
    {"mergeini1", nullptr, Hold::Busy},
    // the jetting unit's link: the print streams over it
    {"cb_comm", nullptr, Hold::Busy},
    // the mesh-tools window is modal: opened, it would hide pause and abort
    {"meshkit1", nullptr, Hold::Busy},
    {"Form21", nullptr, Hold::Busy},
    {"headTexture1", nullptr, Hold::Busy},
};

}  // namespace

PrintGuard::PrintGuard(HostCore& core, std::function<PrintActivity()> activity,
                       std::function<std::string()> jobBeingMade)
    : core_(core), activity_(std::move(activity)), jobBeingMade_(std::move(jobBeingMade)) {
  if (!jobBeingMade_) return;
  jobWatch_ = core_.clock.createTimer("PrintGuard");
  jobWatch_->setInterval(kJobWatchMs);
  jobWatch_->setHandler([this] { watchJob(); });
  jobWatch_->start();
}

PrintGuard::~PrintGuard() {
  if (jobWatch_) jobWatch_->setHandler(nullptr);
  if (controls_) controls_->clickGate = nullptr;
}

void PrintGuard::watchJob() {
  std::string now = jobBeingMade_();
  if (now == seenJobWork_) return;
  seenJobWork_ = std::move(now);
  refresh();
}

void PrintGuard::attach(Controls& controls) {
  controls_ = &controls;
  controls.clickGate = [this](const Control& c) {
    const Rule* rule = ruleFor(c);
    return !rule || !refuse(*rule, said(*rule, c));
  };
  refresh();
}

// What the refusal calls the action: the table's words, else what the
// operator reads on the control.
std::string PrintGuard::said(const Rule& rule, const Control& c) {
  if (rule.what) return rule.what;
  return c.caption.empty() ? c.name : c.caption;
}

const PrintGuard::Rule* PrintGuard::ruleFor(const Control& c) const {
  // The user functions have no name: their menu says what they are.
  const std::string& key = c.name.empty() && c.parent == kUserFunctionMenu ? c.parent : c.name;
  if (key.empty()) return nullptr;
  for (const Rule& r : kRules)
    if (key == r.name) return &r;
  return nullptr;
}

// What makes the job this row waits for ("" when it need not wait for one).
std::string PrintGuard::jobMade(const Rule& rule) const {
  return rule.waitsForJob && jobBeingMade_ ? jobBeingMade_() : std::string();
}

bool PrintGuard::waits(const Rule& rule) const {
  const PrintActivity now = activity_();
  if (now == PrintActivity::Running || (now == PrintActivity::Paused && rule.hold == Hold::Busy)) return true;
  // In a pause start resumes the print: no job can be made then.
  return now == PrintActivity::None && !jobMade(rule).empty();
}

bool PrintGuard::mustWait(const Control& c) const {
  const Rule* rule = ruleFor(c);
  return rule && waits(*rule);
}

bool PrintGuard::refuse(const Rule& rule, const std::string& what) {
  if (!waits(rule)) return false;
  if (activity_() == PrintActivity::None) {
    const std::string work = jobMade(rule);
    core_.memoPrintf("%s: not while the job is being made (%s): wait until it is ready", what, work);
    core_.statusMessage(work);
    return true;
  }
  if (rule.hold == Hold::Running)
    core_.memoPrintf("%s: not while a print runs (pause or abort it first)", what);
  else
    core_.memoPrintf("%s: not while a print is under way (abort it or let it end first)", what);
  core_.statusMessage("printing");
  return true;
}

bool PrintGuard::refuse(const std::string& name) {
  if (controls_)
    if (const Control* c = controls_->find(name))
      if (const Rule* rule = ruleFor(*c)) return refuse(*rule, said(*rule, *c));
  for (const Rule& r : kRules)
    if (name == r.name) return refuse(r, r.what ? r.what : name);
  // Not in the table: a name the caller made up waits like a machine action.
  static const Rule kMachineAction{"", nullptr, Hold::Running};
  return refuse(kMachineAction, name);
}

void PrintGuard::refresh() {
  if (!controls_) return;
  for (Control& c : controls_->all()) {
    const Rule* rule = ruleFor(c);
    if (!rule) continue;
    const bool enabled = !waits(*rule);
    if (c.enabled != enabled) c.setEnabled(enabled);
  }
}

}  // namespace ph
