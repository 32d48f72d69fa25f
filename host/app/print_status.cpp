#include "host/app/print_status.h"

#include <algorithm>

#include "host/core/controls.h"
#include "host/core/host_core.h"
#include "host/machine/print_sequencer.h"

namespace ph {

namespace {

// How often a change of the print's state reaches the window.
constexpr int kPollMs = 250;

bool active(PrintPhase p) {
  return p == PrintPhase::Running || p == PrintPhase::Paused || p == PrintPhase::PrimingCheck ||
         p == PrintPhase::Aborting || p == PrintPhase::Finishing;
}

// The progress line without its estimate: a print that does not run has
// no time left.
std::string withoutEstimate(const std::string& line) {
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
  return "idle";
}

PrintPanelText printPanelText(PrintState state, const std::string& job, const std::string& line, int percent,
                              const std::string& baseTitle) {
  PrintPanelText t;
  t.state = printStateWord(state);
  t.job = job.empty() ? "no job" : job;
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
      t.bar = 100;
      t.barText = "finished";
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
  t.title = baseTitle;
  if (!job.empty()) t.title += " - " + job;
  if (!inTitle.empty()) t.title += " (" + inTitle + ")";
  return t;
}

PrintStatus::PrintStatus(HostCore& core, std::function<PrintFacts()> facts, std::function<std::string()> readyJob,
                         std::string progressControl)
    : core_(core),
      facts_(std::move(facts)),
      readyJob_(std::move(readyJob)),
      progressControl_(std::move(progressControl)),
      poll_(core.clock.createTimer("PrintStatus")),
      lastPhase_(PrintPhase::Idle),
      ended_(PrintState::Idle),
      shownState_(PrintState::Idle) {
  poll_->setInterval(kPollMs);
  poll_->setHandler([this] { refresh(); });
  poll_->start();
}

PrintStatus::~PrintStatus() { poll_->setHandler(nullptr); }

PrintState PrintStatus::state() {
  const PrintFacts f = facts_();
  const Control* progress = core_.controls.find(progressControl_);
  const std::string line = progress ? progress->caption : std::string();
  if (f.phase != lastPhase_) {
    if (f.phase == PrintPhase::Ended) {
      // How it ended is taken now: a later abort click changes nothing.
      ended_ = !f.abortAsked ? PrintState::Finished : f.operatorAborted ? PrintState::Aborted : PrintState::Failed;
      printedJob_ = readyJob_();
    } else if (active(f.phase) && !active(lastPhase_)) {
      printedJob_ = readyJob_();
      // The line as it stood before this print began.
      staleLine_ = lineBefore_;
      lineStale_ = !lineBefore_.empty();
    }
    lastPhase_ = f.phase;
  }
  lineBefore_ = line;
  switch (f.phase) {
    case PrintPhase::Running:
    case PrintPhase::PrimingCheck:
    case PrintPhase::Finishing:
    case PrintPhase::Aborting: return PrintState::Printing;
    case PrintPhase::Paused: return PrintState::Paused;
    case PrintPhase::Ended:
      // Another job made ready since: the end belongs to the job before.
      return readyJob_() == printedJob_ ? ended_ : PrintState::Idle;
    default: return PrintState::Idle;
  }
}

PrintPanelText PrintStatus::panel(const std::string& baseTitle) {
  const PrintState s = state();
  const Control* progress = core_.controls.find(progressControl_);
  std::string line = progress ? progress->caption : std::string();
  int percent = progress ? progress->tag : 0;
  // The line an earlier print left says nothing of this one.
  if (lineStale_ && line == staleLine_) line.clear();
  else lineStale_ = false;
  if (line.empty()) percent = 0;
  return printPanelText(s, readyJob_(), line, percent, baseTitle);
}

void PrintStatus::refresh() {
  const PrintState s = state();
  const std::string job = readyJob_();
  if (s == shownState_ && job == shownJob_) return;
  shownState_ = s;
  shownJob_ = job;
  if (onChanged) onChanged();
}

}  // namespace ph
