#pragma once
// The print's state as the operator sees it: one word (idle, printing,
// paused, finished, aborted, failed), the job's name as soon as a job is
// ready, and the progress bar, progress line and window title that follow
// that state. The state is a plain mapping of what the print sequencer
// says: its phase while a print is under way, how the last print ended
// (taken by the sequencer when it ended, so an abort asked after the end
// changes nothing) once it is over. The Host calls refresh() at every
// change of the sequencer, so the window follows the print at once.
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace ph {

class HostCore;
enum class PrintPhase;
enum class PrintEnd;

enum class PrintState { Idle, Printing, Paused, Finished, Aborted, Failed };
const char* printStateWord(PrintState state);

// What the sequencer says of the print.
struct PrintFacts {
  PrintPhase phase;
  PrintEnd end;  // how the last print ended (None while one is under way)
  // The name of the job in the file a print reads: while a print is under
  // way and once it ended, its name, whatever job was opened meanwhile.
  std::string job;
};

// The state word of a print with those facts; a phase this mapping does
// not know is a print under way.
PrintState printStateOf(const PrintFacts& facts);

// Whether each machine's link reaches its machine now.
struct MachinesConnected {
  bool motion = false;
  bool unit = false;
  bool operator==(const MachinesConnected&) const = default;
};

// What the print panel and the title show.
struct PrintPanelText {
  std::string state;    // the state word
  std::string job;      // the job's name, "no job" when none is ready
  int bar = 0;          // 0..100
  std::string barText;  // the text on the bar
  std::string line;     // the progress line as shown
  std::string title;    // the main window's title
  std::string machines; // whether each machine is connected
};

// The panel for a print in that state: job is the ready job's name (""
// for none), line and percent what the sequencer last wrote.
PrintPanelText printPanelText(PrintState state, const std::string& job, const std::string& line, int percent,
                              const std::string& baseTitle, MachinesConnected machines = {});

class PrintStatus {
 public:
  // facts: the sequencer's; readyJob: the ready job's name ("" for none);
  // progress: the progress line the sequencer writes (caption, tag = %).
  // connected: whether each machine's link reaches it.
  PrintStatus(HostCore& core, std::function<PrintFacts()> facts, std::function<std::string()> readyJob,
              std::string progressControl, std::function<MachinesConnected()> connected = {});
  ~PrintStatus();

  // The state now (reading the sequencer).
  PrintState state() const;
  PrintPanelText panel(const std::string& baseTitle) const;
  // Called whenever the state word, the job's name or a machine's
  // connection changes (the window repaints the panel).
  std::function<void()> onChanged;
  // Tells onChanged when the state or the job changed: the Host calls it
  // at every change of the sequencer; a job made ready and the links'
  // connections are looked at on a timer of its own (they tell nobody).
  void refresh();

 private:
  HostCore& core_;
  std::function<PrintFacts()> facts_;
  std::function<std::string()> readyJob_;
  std::string progressControl_;
  std::function<MachinesConnected()> connected_;
  std::unique_ptr<plat::Timer> jobWatch_;
  // The name the last print printed under, and the job that was ready
  // then: another job made ready since turns an ended print's word back to
  // idle.
  std::string printedJob_, readyAtPrint_;
  // The name shown for a print in that state.
  std::string shownName(PrintState state, const PrintFacts& facts) const;
  PrintState shownState_;
  std::string shownJob_;
  MachinesConnected shownMachines_;
};

}  // namespace ph
