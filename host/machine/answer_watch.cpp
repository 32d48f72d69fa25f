/*
 * Judges whether a machine is still answering, by comparing its mark counters between looks. Free
 * helpers read the Marlin and jetting-unit marks and the watchdog period, and report an overlong
 * Marlin busy spell. restart sets the baseline, note keeps the last-answer time current between
 * looks, and look returns a verdict. A still spell gets one poke before a later look reports
 * Silent.
 */
#include "host/machine/answer_watch.h"

#include <algorithm>

#include "host/core/main_timers.h"
#include "host/machine/jetting_link.h"
#include "host/machine/marlin_link.h"
#include "platform/format.h"

namespace ph {

int answerWatchPeriodMs() {
  for (const MainTimerEntry& e : mainTimerTable())
    if (std::string_view(e.name) == "MarlinBusy") return e.intervalMs;
  // Without a MarlinBusy entry in the table, the period falls back to 10 s.
  return 10000;
}

AnswerMarks marlinMarks(const MarlinLink& marlin) { return {marlin.acknowledgements(), marlin.keepAlivesSeen()}; }

AnswerMarks unitMarks(const JettingLink& ink) { return {ink.stretchesDone(), ink.dataBytesSent()}; }

std::string overlongBusySpell(const MarlinLink& marlin, std::int64_t nowMs, std::int64_t boundMs) {
  const std::int64_t since = marlin.busySinceMs();
  if (since == 0 || nowMs - since < boundMs || marlin.allLinesAcknowledged()) return "";
  const int line = std::max(marlin.acknowledgements() + 1, 1);
  const std::string code = marlin.sentCode(line);
  const long long seconds = (nowMs - since) / 1000;
  // Two minutes and longer read in whole minutes, so 150 s gives "2 min" while 90 s stays "90 s".
  const std::string time = seconds >= 120 ? plat::format("%d min", int(seconds / 60)) : plat::format("%d s", int(seconds));
  return code.empty() ? plat::format("G-code line %d kept the machine busy for %s", line, time)
                      : plat::format("G-code line %d (%s) kept the machine busy for %s", line, code, time);
}

void AnswerWatch::restart(const AnswerMarks& marks, std::int64_t nowMs) {
  marks_ = marks;
  poked_ = false;
  lastLookMs_ = nowMs;
  lastAnswerMs_ = nowMs;
}

void AnswerWatch::note(const AnswerMarks& marks, std::int64_t nowMs, Owes owes) {
  bool answered = owes == Owes::Nothing;
  // Only the first answerMarks_ marks count as answers: with answerMarks_ = 1, fresh unit bytes
  // alone leave lastAnswerMs_ unchanged.
  for (int i = 0; i < answerMarks_ && i < int(marks.size()); ++i) answered = answered || marks[i] != marks_[i];
  if (answered) lastAnswerMs_ = nowMs;
  if (marks != marks_) poked_ = false;
  marks_ = marks;
}

AnswerWatch::Verdict AnswerWatch::look(const AnswerMarks& marks, std::int64_t nowMs, Owes owes,
                                       const std::function<bool()>& poke) {
  // Taken before note, because note overwrites marks_ and would hide the move.
  const bool moved = marks != marks_;
  note(marks, nowMs, owes);
  lastLookMs_ = nowMs;
  // A quiet spell on purpose is waited for, but the silence it holds is
  // the machine's own: it still counts from the last answer.
  if (moved || owes != Owes::Answer) {
    if (owes == Owes::QuietOnPurpose) poked_ = false;
    return Verdict::Moving;
  }
  if (!poked_ && poke && poke()) {
    poked_ = true;
    return Verdict::Poked;
  }
  return Verdict::Silent;
}

}  // namespace ph
