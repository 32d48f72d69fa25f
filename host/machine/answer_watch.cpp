#include "host/machine/answer_watch.h"

#include "host/core/main_timers.h"
#include "host/machine/marlin_link.h"

namespace ph {

int answerWatchPeriodMs() {
  for (const MainTimerEntry& e : mainTimerTable())
    if (std::string_view(e.name) == "MarlinBusy") return e.intervalMs;
  return 10000;
}

AnswerMarks marlinMarks(const MarlinLink& marlin) { return {marlin.acknowledgements(), marlin.repliesSeen(), 0, 0}; }

void AnswerWatch::restart(const AnswerMarks& marks, std::int64_t nowMs) {
  marks_ = marks;
  poked_ = false;
  lastLookMs_ = nowMs;
  stillSinceMs_ = nowMs;
}

AnswerWatch::Verdict AnswerWatch::look(const AnswerMarks& marks, std::int64_t nowMs, bool quietOnPurpose,
                                       const std::function<bool()>& poke) {
  const bool moved = marks != marks_;
  marks_ = marks;
  lastLookMs_ = nowMs;
  if (moved || quietOnPurpose) {
    poked_ = false;
    stillSinceMs_ = nowMs;
    return Verdict::Moving;
  }
  if (!poked_ && poke && poke()) {
    poked_ = true;
    return Verdict::Poked;
  }
  return Verdict::Silent;
}

}  // namespace ph
