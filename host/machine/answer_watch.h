#pragma once
// The one rule by which the program tells a busy machine from a silent one:
// the print's watchdog, the batch's own steps and the goodbye all use it.
// A watcher takes marks (counters that move while a machine works: its
// acknowledgements and replies, a "busy: processing" keep-alive included,
// the unit's stretches and the bytes it took) and looks again once per
// period. Marks that moved, or a machine that is quiet on purpose (a dwell,
// a homing), mean busy. The first still look sends the oldest line without
// an "ok" again (a lost line or "ok" is settled by the machine's answer);
// a second still look, or a first one with nothing to send again, means
// the machine is silent.
#include <array>
#include <cstdint>
#include <functional>

namespace ph {

class MarlinLink;

using AnswerMarks = std::array<long long, 4>;

// The watchdog's period: the interval of the print's watchdog timer
// (MarlinBusy) in the timer table.
int answerWatchPeriodMs();

// The Marlin machine's marks: its acknowledgements and the lines it sent.
AnswerMarks marlinMarks(const MarlinLink& marlin);

class AnswerWatch {
 public:
  enum class Verdict { Moving, Poked, Silent };

  // A new watch (a start, a resume): these marks, no poke made yet.
  void restart(const AnswerMarks& marks, std::int64_t nowMs);
  // A whole period has passed since the last look (or the restart): for
  // watchers whose own tick is shorter than the period.
  bool due(std::int64_t nowMs, int periodMs) const { return nowMs - lastLookMs_ >= periodMs; }
  // One look. poke sends the oldest unacknowledged line again and says
  // whether it could; it is called at most once per still spell.
  Verdict look(const AnswerMarks& marks, std::int64_t nowMs, bool quietOnPurpose, const std::function<bool()>& poke);
  // Since when nothing moved (the restart, or the last look that saw
  // movement).
  std::int64_t stillSinceMs() const { return stillSinceMs_; }

 private:
  AnswerMarks marks_ = {-1, -1, -1, -1};
  bool poked_ = false;
  std::int64_t lastLookMs_ = 0;
  std::int64_t stillSinceMs_ = 0;
};

}  // namespace ph
