#pragma once
// The one rule by which the program tells a busy machine from a silent one:
// the print's watchdog, the batch's own steps and the goodbye all use it.
// Each machine is judged on its own marks (counters that move only when
// that machine answers what it was sent): Marlin's acknowledgements and its
// "busy:" keep-alives, the unit's confirmed passes and the bytes it took.
// A report that answers nothing (a temperature report, an "echo:" line) is
// no mark: a machine that talks may still have stopped working.
// A watcher looks once per period. Marks that moved, a machine that owes
// nothing, or one that is quiet on purpose (a dwell, a homing) mean busy.
// The first still look sends the oldest line without an "ok" again (a lost
// line or "ok" is settled by the machine's answer); a second still look,
// or a first one with nothing to send again, means the machine is silent.
// The silence is counted from the machine's last answer: the marks that
// are answers (all of Marlin's; the unit's confirmed passes, not the bytes
// it took).
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace ph {

class MarlinLink;
class JettingLink;

using AnswerMarks = std::array<long long, 2>;

// The watchdog's period: the interval of the print's watchdog timer
// (MarlinBusy) in the timer table.
int answerWatchPeriodMs();

// The longest one busy spell of the Marlin machine may last (keep-alives
// with no acknowledgement between them): longer than the slowest homing or
// heating the machine does.
constexpr std::int64_t kLongestBusySpellMs = 30LL * 60 * 1000;

// The Marlin machine's marks: its acknowledgements and its keep-alives.
AnswerMarks marlinMarks(const MarlinLink& marlin);
// The jetting unit's marks: the passes it confirmed (its answers) and the
// data bytes it took (work, but no answer).
AnswerMarks unitMarks(const JettingLink& ink);

// A busy spell of the Marlin machine that has lasted beyond `boundMs`, said
// with its line and its time ("G-code line 7 (G28) kept the machine busy
// for 30 min"); "" when there is none.
std::string overlongBusySpell(const MarlinLink& marlin, std::int64_t nowMs,
                              std::int64_t boundMs = kLongestBusySpellMs);

class AnswerWatch {
 public:
  enum class Verdict { Moving, Poked, Silent };
  // What the machine owes at a look: nothing (it is idle: its silence
  // means nothing), nothing yet (it is quiet on purpose: the silence is
  // waited for but still counted), or an answer.
  enum class Owes { Nothing, QuietOnPurpose, Answer };

  // `answerMarks`: how many of the marks, from the first, are the
  // machine's answers; the others show work that is no answer.
  explicit AnswerWatch(int answerMarks = 2) : answerMarks_(answerMarks) {}

  // A new watch (a start, a resume): these marks, no poke made yet.
  void restart(const AnswerMarks& marks, std::int64_t nowMs);
  // A whole period has passed since the last look (or the restart): for
  // watchers whose own tick is shorter than the period.
  bool due(std::int64_t nowMs, int periodMs) const { return nowMs - lastLookMs_ >= periodMs; }
  // Marks seen between looks (a step of the print): the last answer moves
  // when they moved or the machine owes nothing; no verdict.
  void note(const AnswerMarks& marks, std::int64_t nowMs, Owes owes);
  // One look. poke sends the oldest unacknowledged line again and says
  // whether it could; it is called at most once per still spell (none for
  // a machine that cannot be asked again).
  Verdict look(const AnswerMarks& marks, std::int64_t nowMs, Owes owes, const std::function<bool()>& poke);
  // The machine's last answer: the restart, the last note or look that saw
  // its marks move, or the last time it owed nothing.
  std::int64_t lastAnswerMs() const { return lastAnswerMs_; }

 private:
  int answerMarks_;
  AnswerMarks marks_ = {-1, -1};
  bool poked_ = false;
  std::int64_t lastLookMs_ = 0;
  std::int64_t lastAnswerMs_ = 0;
};

}  // namespace ph
