/*
 * Turns the sequencer's facts into the state word, job name and panel text the window shows, and
 * calls onChanged when any shown part changes. printStateOf maps phase and end to a state, state()
 * turns an ended print back to idle once another job is ready, and printPanelText builds bar, line
 * and title from that state. refresh runs at every sequencer change and on a 250 ms timer; it
 * records the printed job and the job ready while a print is under way, and compares state, name
 * and connections with what was last shown.
 */
#include "host/app/print_status.h"

#include <algorithm>

#include "host/core/controls.h"
#include "host/core/host_core.h"
#include "host/machine/print_sequencer.h"

namespace ph {

namespace {

// How often a job made ready and the links' connections are looked at
// (the print's own changes reach the status at once).
constexpr int kJobWatchMs = 250;

// The progress line without its estimate: a print that does not run has
// no time left.
std::string withoutEstimate(const std::string& line) {
  // Cuts from the first " eta:" on, so "layer 3/10 eta: 5 min" becomes "layer 3/10"; a line
  // without it comes back whole.
  const auto at = line.find(" eta:");
  return at == std::string::npos ? line : line.substr(0, at);
}

}  // namespace

const char* printStateWord(PrintState state) {
  switch (state) {
    case PrintState::Idle: return "idle";
    case PrintState::Printing: return "printing";
    case PrintState::Paused: return "paused";
    case PrintState::Finished: return "finished";
    case PrintState::Aborted: return "aborted";
    case PrintState::Failed: return "failed";
  }
  // Only reached for a value outside the enum's six names.
  return "idle";
}

PrintPanelText printPanelText(PrintState state, const std::string& job, const std::string& line, int percent,
                              const std::string& baseTitle, MachinesConnected machines) {
  PrintPanelText t;
  t.machines = std::string("motion machine ") + (machines.motion ? "connected" : "not connected") +
               ", jetting unit " + (machines.unit ? "connected" : "not connected");
  t.state = printStateWord(state);
  t.job = job.empty() ? "no job" : job;
  // Out-of-range percents are clamped for bar, bar text and title alike: 140 shows as 100%, -5 as
  // 0%.
  const int p = std::clamp(percent, 0, 100);
  const std::string pct = std::to_string(p) + "%";
  std::string inTitle;
  switch (state) {
    case PrintState::Idle: break;
    case PrintState::Printing:
      t.bar = p;
      t.barText = pct;
      t.line = line;
      inTitle = pct;
      break;
    case PrintState::Paused:
      t.bar = p;
      t.barText = "paused at " + pct;
      t.line = withoutEstimate(line);
      inTitle = "paused, " + pct;
      break;
    case PrintState::Finished:
      // The sequencer's last line: every layer laid.
      t.bar = 100;
      t.barText = "finished";
      t.line = withoutEstimate(line);
      inTitle = "finished";
      break;
    case PrintState::Aborted:
    case PrintState::Failed:
      // Where the print stopped stays in sight.
      t.bar = p;
      t.barText = t.state + " at " + pct;
      t.line = withoutEstimate(line);
      inTitle = t.barText;
      break;
  }
  // Paused at 40% with job "cube" and base "Host" gives "Host - cube (paused, 40%)"; idle with no
  // job leaves just "Host".
  t.title = baseTitle;
  if (!job.empty()) t.title += " - " + job;
  if (!inTitle.empty()) t.title += " (" + inTitle + ")";
  return t;
}

// Idle and Ended fall through to how the last print ended; Ended with PrintEnd::None therefore
// reads as idle.
PrintState printStateOf(const PrintFacts& f) {
  switch (f.phase) {
    case PrintPhase::Idle:
    case PrintPhase::Ended: break;
    case PrintPhase::Paused: return PrintState::Paused;
    default: return PrintState::Printing;
  }
  switch (f.end) {
    case PrintEnd::Finished: return PrintState::Finished;
    case PrintEnd::Aborted: return PrintState::Aborted;
    case PrintEnd::Failed: return PrintState::Failed;
    case PrintEnd::None: break;
  }
  return PrintState::Idle;
}

PrintStatus::PrintStatus(HostCore& core, std::function<PrintFacts()> facts, std::function<std::string()> readyJob,
                         std::string progressControl, std::function<MachinesConnected()> connected)
    : core_(core),
      facts_(std::move(facts)),
      readyJob_(std::move(readyJob)),
      progressControl_(std::move(progressControl)),
      connected_(std::move(connected)),
      jobWatch_(core.clock.createTimer("PrintStatus")),
      shownState_(PrintState::Idle) {
  jobWatch_->setInterval(kJobWatchMs);
  jobWatch_->setHandler([this] { refresh(); });
  jobWatch_->start();
}

// The handler is cleared so a timer tick that comes while the members are destroyed no longer runs
// refresh.
PrintStatus::~PrintStatus() { jobWatch_->setHandler(nullptr); }

PrintState PrintStatus::state() const {
  const PrintState s = printStateOf(facts_());
  if (s == PrintState::Printing || s == PrintState::Paused || s == PrintState::Idle) return s;
  // Another job made ready since the end: the end belongs to the job before.
  return readyJob_() == readyAtPrint_ ? s : PrintState::Idle;
}

std::string PrintStatus::shownName(PrintState state, const PrintFacts& facts) const {
  switch (state) {
    case PrintState::Idle: return readyJob_();
    case PrintState::Printing:
    case PrintState::Paused: return facts.job;
    // Falls back to the sequencer's name when no refresh saw the print under way.
    default: return printedJob_.empty() ? facts.job : printedJob_;
  }
}

PrintPanelText PrintStatus::panel(const std::string& baseTitle) const {
  const PrintState s = state();
  const Control* progress = core_.controls.find(progressControl_);
  const std::string line = progress ? progress->caption : std::string();
  // The tag counts as a percent only while the progress line has text; an empty caption shows 0.
  const int percent = progress && !line.empty() ? progress->tag : 0;
  return printPanelText(s, shownName(s, facts_()), line, percent, baseTitle,
                        connected_ ? connected_() : MachinesConnected{});
}

void PrintStatus::refresh() {
  const PrintFacts facts = facts_();
  const PrintState under = printStateOf(facts);
  // The job a print under way prints, and the job ready then.
  if (under == PrintState::Printing || under == PrintState::Paused) {
    // Kept only while the print is under way, so after its end these still name the job it printed
    // and the job then ready.
    printedJob_ = facts.job;
    readyAtPrint_ = readyJob_();
  }
  const PrintState s = state();
  const std::string job = shownName(s, facts);
  const MachinesConnected machines = connected_ ? connected_() : MachinesConnected{};
  // Most timer ticks end here without calling onChanged, since nothing shown has changed.
  if (s == shownState_ && job == shownJob_ && machines == shownMachines_) return;
  shownState_ = s;
  shownJob_ = job;
  shownMachines_ = machines;
  if (onChanged) onChanged();
}

}  // namespace ph
