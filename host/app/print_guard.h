#pragma once
// Keeps the operator's hands off the machine while a print runs. One table
// names everything the operator can do that moves the machine, jets or
// starts another job: the buttons and menu items, the user functions, the
// G-code console, the bursts, the mouse actions on the powder and platform
// controls, the terminal keys (Esc: the cartridge check, "~": the alignment
// print, every other key: "terminal"), the items that open, slice or
// convert a job or load a settings file, the jetting unit's link switch,
// the modal mesh-tools window and the goodbye. Each row says how long it
// waits:
// - machine actions wait while a print runs; in a pause they are allowed,
//   so the operator can clear a fault;
// - another job waits while a print runs or stands paused (it would take
//   the paused print's work files and machine), and so do the link switch,
//   the mesh-tools window (it would hide continue and abort) and the
//   goodbye (its homing would run between the print's lines).
// Start also waits while a job is being made (sliced, converted, scanned):
// the print would read a job file about to be replaced.
// A click that must wait is refused with a log line saying what to do, and
// the controls are shown disabled exactly while they would be refused: the
// Host calls refresh() whenever the print's phase or tick changes, so the
// controls follow the print at once. The print's own steps call the
// actions directly and are not affected.
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace ph {

class HostCore;
class Controls;
struct Control;
enum class PrintActivity;

class PrintGuard {
 public:
  // A row of the guard's table.
  struct Rule;

  // jobBeingMade: what makes a job now ("" when nothing); the guard looks
  // at it on a timer of its own, since nobody tells it.
  PrintGuard(HostCore& core, std::function<PrintActivity()> activity,
             std::function<std::string()> jobBeingMade = {});
  ~PrintGuard();

  // Holds back the clicks of the guarded controls (through the controls'
  // gate, so items made later, such as the user functions, are covered
  // too) and starts showing them enabled or disabled.
  void attach(Controls& controls);
  // True (and the operator told) when the action of that table name (a
  // control's name, or "cartridge check", "alignment print", "terminal")
  // must wait.
  bool refuse(const std::string& name);
  // Whether the control must wait now (false for controls not guarded).
  bool mustWait(const Control& c) const;
  // Shows the guarded controls enabled or disabled as the print stands
  // (the Host calls it at every change of the print's phase or tick).
  void refresh();

 private:
  const Rule* ruleFor(const Control& c) const;
  static std::string said(const Rule& rule, const Control& c);
  bool waits(const Rule& rule) const;
  std::string jobMade(const Rule& rule) const;
  bool refuse(const Rule& rule, const std::string& what);
  void watchJob();

  HostCore& core_;
  std::function<PrintActivity()> activity_;
  std::function<std::string()> jobBeingMade_;
  Controls* controls_ = nullptr;
  std::unique_ptr<plat::Timer> jobWatch_;
  std::string seenJobWork_;
};

}  // namespace ph
