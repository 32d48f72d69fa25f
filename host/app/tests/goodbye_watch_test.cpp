// The goodbye's watch over the machine in an unattended run: a silence
// told from the machine's last answer (also across a homing's quiet time),
// a restart named as such, and a busy spell that does not end.
#include "host/app/tests/host_fixture.h"

#include <string>

using namespace ph;

namespace {

struct GoodbyeRun {
  const char* name;
  // Plays the machine at every second of the goodbye (t in ms since it
  // began).
  std::function<void(RecordingLinks&, std::int64_t t)> machine;
  int runS;
  const char* failure;  // the run's failure line
};

TEST_F(HostTest, AnUnattendedGoodbyeThatCannotEndSaysWhatHappened) {
  const GoodbyeRun cases[] = {
      // The homing's 60 s of quiet are waited for; the silence is told
      // from the last answer, not from the end of the quiet time.
      {"a machine silent through a homing's quiet time",
       [](RecordingLinks& l, std::int64_t t) {
         if (t == 0) l.quietUntilMs = 60000;
       },
       120, "goodbye: no answer from the machine for "},
      {"a machine that restarts after the print's last line",
       [](RecordingLinks& l, std::int64_t t) {
         if (t == 3000) l.restarts = 1;
       },
       30, "unattended run failed: the machine restarted during the goodbye: its lines may not have run"},
      // Keep-alives every 2 s without end.
      {"a busy spell without end",
       [](RecordingLinks& l, std::int64_t t) {
         if (t == 0) l.busySinceMs = 1;
         if (t % 2000 == 0) ++l.marks[1];
       },
       31 * 60, "unattended run failed: G-code line 3 (G28 Z0) kept the machine busy for 30 min"},
  };
  for (const GoodbyeRun& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLinks links;
    links.acknowledged = false;
    Host& h = startUnattendedGoodbye(links);
    const std::int64_t t0 = h.core.clock.tickMs();
    for (int s = 0; s < c.runS && !ui.closeRequested; ++s) {
      c.machine(links, s * 1000LL);
      if (links.busySinceMs == 1) links.busySinceMs = t0 + 1;
      if (links.quietUntilMs == 60000) links.quietUntilMs = t0 + 60000;
      clock.advance(1000);
    }
    EXPECT_TRUE(ui.closeRequested);
    EXPECT_EQ(h.exitStatus(), 1);
    EXPECT_TRUE(logHas(c.failure));
    // A silence is told as long as it was: from the goodbye's lines on.
    const std::string told = "goodbye: no answer from the machine for ";
    for (const std::string& l : h.core.operatorLog.lines()) {
      if (l.find(told) != std::string::npos) {
        EXPECT_EQ(std::stoi(l.substr(l.find(told) + told.size())), int((h.core.clock.tickMs() - t0) / 1000)) << l;
      }
    }
    h.links = nullptr;
  }
}

}  // namespace
