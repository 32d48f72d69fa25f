#pragma once
// The print's state as the operator sees it: one word (idle, printing,
// paused, finished, aborted, failed), the job's name as soon as a job is
// ready, and the progress bar, progress line and window title that follow
// that state. It reads the print sequencer's phase and the progress line
// the sequencer writes; how a print ended is taken when it ends, so an
// abort asked after the end does not turn a finished print into an aborted
// one.
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace ph {

class HostCore;
enum class PrintPhase;

enum class PrintState { Idle, Printing, Paused, Finished, Aborted, Failed };
const char* printStateWord(PrintState state);

// What the sequencer says of the print.
struct PrintFacts {
  PrintPhase phase;
  bool abortAsked = false;       // the print is (or was) aborted
  bool operatorAborted = false;  // by the operator's abort, not a failure
};

// What the print panel and the title show.
struct PrintPanelText {
  std::string state;    // the state word
  std::string job;      // the job's name, "no job" when none is ready
  int bar = 0;          // 0..100
  std::string barText;  // the text on the bar
  std::string line;     // the progress line as shown
  std::string title;    // the main window's title
};

// The panel for a print in that state: job is the ready job's name (""
// for none), line and percent what the sequencer last wrote.
PrintPanelText printPanelText(PrintState state, const std::string& job, const std::string& line, int percent,
                              const std::string& baseTitle);

class PrintStatus {
 public:
  // facts: the sequencer's; readyJob: the ready job's name ("" for none);
  // progress: the progress line the sequencer writes (caption, tag = %).
  PrintStatus(HostCore& core, std::function<PrintFacts()> facts, std::function<std::string()> readyJob,
              std::string progressControl);
  ~PrintStatus();

  // The state now (reading the sequencer).
  PrintState state();
  PrintPanelText panel(const std::string& baseTitle);
  // Called whenever the state word or the job's name changes (the window
  // repaints the panel); polled by a timer of its own.
  std::function<void()> onChanged;
  void refresh();

 private:
  HostCore& core_;
  std::function<PrintFacts()> facts_;
  std::function<std::string()> readyJob_;
  std::string progressControl_;
  std::unique_ptr<plat::Timer> poll_;
  PrintPhase lastPhase_;
  // How the last print ended, and the job it printed.
  PrintState ended_;
  std::string printedJob_;
  // The progress line left by an earlier print, until the new print writes
  // its own.
  std::string staleLine_;
  bool lineStale_ = false;
  // The progress line as the last look at the state found it.
  std::string lineBefore_;
  PrintState shownState_;
  std::string shownJob_;
};

}  // namespace ph
