// The Marlin link on fake transports: numbered lines byte for byte, the
// acknowledgement counter, resends, the host's "@@" commands, the reply
// echo and the G-code console.
#include <gtest/gtest.h>

#include <utility>

#include "host/machine/tests/link_fixture.h"
#include "host/machine/tests/marlin_link_seam.h"

using namespace ph;

namespace {

// What the link tells the owners of the print's and the home sequence's
// timers, recorded.
struct RecordingMarlinEvents : MarlinEvents {
  std::vector<std::string> lost;
  int homePace = 0;
  int watchdogRestarts = 0;
  bool ticking = false;
  void linesLost(const std::string& why) override { lost.push_back(why); }
  void linkOpened() override { ++watchdogRestarts; }
  bool holdPrintTick() override { return std::exchange(ticking, false); }
  void releasePrintTick(bool was) override { ticking = was; }
  void setHomePace(int ms) override { homePace = ms; }
};

struct Marlin : LinkFixture {
  Marlin() { link.busyWait = [this](int ms) { waits.push_back(ms); }; }
  void open() {
    link.openMarlin();
    serial.take();
  }
  void reply(const std::string& s) { serial.reply(s); }

  RecordingMarlinEvents events;
  MarlinLink link{core, serial, socket, events};
  std::vector<int> waits;
  int& homePace = events.homePace;
  int& watchdogRestarts = events.watchdogRestarts;
  bool& ticking = events.ticking;
};

TEST_F(Marlin, ANumberedLineCarriesTheXorOfItsBytes) {
  open();
  link.sendGcode("G28");
  EXPECT_EQ(serial.take(), "N1 G28 *50\r");
  EXPECT_EQ(link.linesSent(), 1);
  // Bytes above 127 count unsigned.
  MarlinLink::TestSeam::setLinesSent(link, 0);
  link.sendGcode("\xE9");
  EXPECT_EQ(serial.take(), "N1 \xE9 *150\r");
}

TEST_F(Marlin, HostCommandsAreCarriedOutNotSent) {
  open();
  link.sendGcode("G28");
  link.sendGcode("G1 X5");
  serial.take();
  MarlinLink::TestSeam::setAcknowledgements(link, 1);
  struct Case {
    const char* code;
    int lines, oks;
  } cases[] = {
      {"@@+5", 2, 6}, {"@@-2", 2, 4}, {"@@=", 2, 2}, {"@@x", 2, 2}, {"@@c", 0, 0},
  };
  for (const Case& c : cases) {
    link.sendGcode(c.code);
    EXPECT_EQ(link.linesSent(), c.lines) << c.code;
    EXPECT_EQ(link.acknowledgements(), c.oks) << c.code;
  }
  link.sendGcode("@@i250");
  EXPECT_EQ(homePace, 250);
  link.sendGcode("@@t20000");
  link.sendGcode("@@t0");
  EXPECT_EQ(waits, (std::vector<int>{9000, 1}));
  EXPECT_EQ(serial.out, "");
  // The number given back is the next line's.
  link.sendGcode("G1 Y5");
  EXPECT_EQ(serial.take().substr(0, 3), "N1 ");
}

// "Resend: n" is the machine's own word on what ran: every line before n.
// The lines from n on go again one at a time, each on the acknowledgement of
// the one before, as a machine that throws away its input on an error needs.
TEST_F(Marlin, AResendRequestSetsTheCountAndSendsTheLinesAgainOneByOne) {
  open();
  std::vector<std::string> lines;
  for (const char* code : {"G28", "G1 X1", "G1 X2", "G1 X3", "G1 X4"}) {
    link.sendGcode(code);
    lines.push_back(serial.take());
  }
  MarlinLink::TestSeam::setAcknowledgements(link, 0);  // line 1's "ok" was lost, and 3 to 5 got no answer
  reply("Error:checksum mismatch, Last Line: 2\nResend: 3\nok\n");
  // The log quotes the line asked for, whole and without its CR.
  EXPECT_TRUE(logHas("resendline 3 N3 G1 X2 *65|")) << logText();
  EXPECT_EQ(link.acknowledgements(), 2) << "the ok after Resend is the refused line's";
  EXPECT_EQ(serial.take(), lines[2]);
  // A fresh line waits behind the lines asked for.
  link.sendGcode("G1 X5");
  EXPECT_EQ(serial.out, "");
  const std::string fresh = "N6 G1 X5 *" + std::to_string(gcodeChecksum("N6 G1 X5 ")) + "\r";
  for (int k = 3; k <= 5; ++k) {
    reply("ok\n");
    EXPECT_EQ(link.acknowledgements(), k);
    EXPECT_EQ(serial.take(), k < 5 ? lines[std::size_t(k)] : fresh);
  }
  reply("ok\n");
  EXPECT_EQ(link.acknowledgements(), 6);
  EXPECT_EQ(serial.out, "");
  EXPECT_EQ(link.lostLine(), 0);
  // A request split across arrivals is read whole.
  reply("Res");
  reply("end:");
  reply(" 6");
  EXPECT_EQ(serial.out, "");
  reply("\r\nok\n");
  EXPECT_EQ(link.acknowledgements(), 5);
  EXPECT_EQ(serial.take(), fresh);
  // Lines taken as done by a resynchronisation leave nothing to catch up:
  // the next fresh line goes at once.
  reply("Resend: 5\nok\n");
  EXPECT_EQ(serial.take(), lines[4]);
  link.markAllAcknowledged();
  link.sendGcode("G1 X6");
  EXPECT_EQ(serial.take().substr(0, 3), "N7 ");
}

// A line the machine asks for that cannot go again never counts as done,
// and whoever runs a print is told.
TEST_F(Marlin, ALineThatCannotBeSentAgainIsLost) {
  open();
  std::vector<std::string>& told = events.lost;
  for (int i = 0; i < 3; ++i) link.sendGcode("G1 X" + std::to_string(i));
  serial.take();
  MarlinLink::TestSeam::setAcknowledgements(link, 3);
  MarlinLink::TestSeam::forgetHistory(link);  // as after many more lines
  reply("Resend: 1\nok\n");  // a machine that lost its line number
  EXPECT_EQ(link.acknowledgements(), 0);
  EXPECT_EQ(link.lostLine(), 1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "G-code line 1 was asked for by the machine but is no longer kept: it cannot be sent again");
  reply("Resend: 1\nok\n");  // said once
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(serial.out, "");
}

// What the machine says to a run of lines, and what goes again: a request
// that a line already on its way brought before the copy of the line asked
// for could arrive is answered by that copy (nothing goes again, no round
// is counted); a request the copy itself brought is a round, and a third
// round loses the line. Each case sends its lines, then feeds the replies
// step by step; each step names the lines written in answer.
TEST_F(Marlin, RepeatedRequestsAreRoundsOnlyOnceTheCopyCouldHaveBeenAnswered) {
  const auto refused = [](int asked) {
    return plat::format("Error:Line Number is not Last Line Number+1, Last Line: %d\nResend: %d\nok\n", asked - 1,
                        asked);
  };
  const std::string ok = "ok\n";
  struct Step {
    std::string replies;
    const char* written;  // the line numbers written in answer, "," between
  };
  struct Case {
    const char* what;
    int sent;  // lines out before the first reply
    // After this step the lines out are taken as acknowledged, as the
    // host does on its own (-1: never).
    int takenAsCompleteAfter;
    std::vector<Step> steps;
    int acknowledged, lost;
  };
  const Case cases[] = {
      {"a line lost on the way, four lines behind it",
       7,
       -1,
       {{ok + ok, ""}, {refused(3), "3"}, {refused(3), ""}, {refused(3), ""}, {refused(3), ""}, {ok, "4"}, {ok, "5"},
        {ok, "6"}, {ok, "7"}, {ok, ""}},
       7,
       0},
      {"the same, the lines out taken as acknowledged once the copy went: the count stays",
       7,
       1,
       {{ok + ok, ""}, {refused(3), "3"}, {refused(3) + refused(3) + refused(3), ""}, {ok, "4"}, {ok + ok + ok, "5,6,7"},
        {ok, ""}},
       7,
       0},
      {"a damaged line with three behind it, its copy damaged twice",
       5,
       -1,
       {{ok, ""}, {refused(2), "2"}, {refused(2) + refused(2) + refused(2), ""}, {refused(2), "2"}, {refused(2), ""}},
       1,
       2},
      {"an ok lost before a damaged line",
       5,
       -1,
       {{ok, ""}, {refused(3), "3"}, {refused(3) + refused(3), ""}, {ok, "4"}, {ok, "5"}, {ok, ""}},
       5,
       0},
      {"the lines behind a refused one thrown away, a copy damaged later",
       5,
       -1,
       {{ok, ""}, {refused(2), "2"}, {ok, "3"}, {ok, "4"}, {refused(4), "4"}, {ok, "5"}, {ok, ""}},
       5,
       0},
      {"a line asked for with nothing behind it: two rounds, then lost",
       3,
       -1,
       {{ok + ok, ""}, {refused(3), "3"}, {refused(3), "3"}, {refused(3), ""}},
       2,
       3},
  };
  const auto numbersWritten = [this] {
    std::string out, all = serial.take();
    for (std::size_t p = 0; (p = all.find('N', p)) != std::string::npos; ++p)
      out += (out.empty() ? "" : ",") + std::to_string(std::atoi(all.c_str() + p + 1));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.markClosed();
    open();
    reply("start\necho:SD card ok\n");
    core.operatorLog.clear();
    events.lost.clear();
    for (int i = 1; i <= c.sent; ++i) link.sendGcode("G1 X" + std::to_string(i));
    serial.take();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      reply(c.steps[i].replies);
      EXPECT_EQ(numbersWritten(), c.steps[i].written) << "step " << i;
      if (int(i) == c.takenAsCompleteAfter) link.markAllAcknowledged();
      if (int(i) > c.takenAsCompleteAfter && c.takenAsCompleteAfter >= 0) {
        EXPECT_EQ(link.acknowledgements(), c.sent) << "step " << i;
      }
    }
    EXPECT_EQ(link.acknowledgements(), c.acknowledged);
    EXPECT_EQ(link.lostLine(), c.lost);
    EXPECT_EQ(events.lost.size(), c.lost ? 1u : 0u);
    if (c.lost) {
      EXPECT_TRUE(logHas(plat::format("G-code line %d cannot be sent again (asked for too often): it did not run", c.lost)));
    }
    // Every request is one log line, whole.
    for (const std::string& l : log()) EXPECT_EQ(l.find('\r'), std::string::npos) << l;
  }
}

TEST_F(Marlin, AMachineThatRestartsIsNoticedAndItsNumbersStartAgain) {
  open();
  std::vector<std::string>& told = events.lost;
  reply("start\necho:SD card ok\n");  // the greeting at opening
  EXPECT_TRUE(told.empty());
  link.sendGcode("G28");
  link.sendGcode("G1 X1");
  reply("ok\n");
  reply("start\necho: Free Memory\necho:SD card ok\n");
  EXPECT_EQ(told, std::vector<std::string>{"the machine restarted during the print"});
  EXPECT_EQ(link.linesSent(), 0);
  EXPECT_EQ(link.acknowledgements(), 0);
  serial.take();
  link.sendGcode("G28");
  EXPECT_EQ(serial.take(), "N1 G28 *50\r");
}

// What the exit waits for: lines sent and not acknowledged, never a
// start-up "ok" that has not come (a machine that greets without one, or
// one that restarted with nothing sent since).
TEST_F(Marlin, OutstandingLinesAreLinesSentAndNotAcknowledged) {
  open();
  EXPECT_EQ(link.linesOutstanding(), 0);  // the greeting's "ok" is still due
  for (int i = 0; i < 7; ++i) link.sendGcode("G1 X" + std::to_string(i));
  EXPECT_EQ(link.linesOutstanding(), 7);
  reply("ok\nok\nok\nok\nok\nok\nok\n");
  EXPECT_EQ(link.linesOutstanding(), 0);
  reply("start\necho: Free Memory\n");  // a restart, its "ok" not yet come
  EXPECT_EQ(link.linesOutstanding(), 0);
  link.sendGcode("G28");
  EXPECT_EQ(link.linesOutstanding(), 1);
  reply("ok\n");
  EXPECT_EQ(link.linesOutstanding(), 0);
}

// A lost "ok" or a lost last line leaves the machine silent: the oldest
// line without acknowledgement goes again and the answer settles it.
TEST_F(Marlin, TheOldestUnacknowledgedLineCanBeSentAgain) {
  open();
  EXPECT_FALSE(link.pokeUnacknowledged());
  for (const char* code : {"G28", "G1 X1", "G1 X2"}) link.sendGcode(code);
  const std::string all = serial.take();
  MarlinLink::TestSeam::setAcknowledgements(link, 1);
  EXPECT_TRUE(link.pokeUnacknowledged());
  EXPECT_EQ(serial.take(), all.substr(all.find("N2 "), all.find("N3 ") - all.find("N2 ")));
  reply("Error:Line Number is not Last Line Number+1, Last Line: 3\nResend: 4\nok\n");
  EXPECT_EQ(link.acknowledgements(), 3);
  EXPECT_TRUE(link.allLinesAcknowledged());
  EXPECT_EQ(serial.out, "");
}

TEST_F(Marlin, SurplusAcknowledgementsNeverRunAheadOfTheLines) {
  open();
  reply("echo:SD card ok\n");
  EXPECT_EQ(link.acknowledgements(), 0);
  reply("ok\nok\n");
  EXPECT_EQ(link.acknowledgements(), 0);
  link.sendGcode("G28");
  reply("ok\n");
  EXPECT_EQ(link.acknowledgements(), 1);
}

TEST_F(Marlin, CodesThatKeepTheMachineQuietAreKnownWithTheirTime) {
  struct Case {
    const char* code;
    int ms;
  } cases[] = {{"G4 P30000", 30000}, {"G4 S2", 2000},  {"g4 p5", 5},         {"G4", 0},
               {"G28", 60000},       {"G28 Z0", 60000}, {"M400", 60000},     {"M190 S60", 900000},
               {"M109 S200", 600000}, {"G0 X1", 0},     {"G40", 0},          {"M1100", 0},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(MarlinLink::expectedSilenceMs(c.code), c.ms) << c.code;
  open();
  link.sendGcode("G4 P30000");
  EXPECT_EQ(link.quietUntilMs(), clock.tickMs() + 30000);
  // A dwell behind it waits for its "ok".
  link.sendGcode("G4 P500");
  EXPECT_EQ(link.quietUntilMs(), clock.tickMs() + 30000);
}

// The time a code keeps the machine quiet lasts while it is outstanding:
// its "ok" ends it, so the watchdog is not blind after a homing.
TEST_F(Marlin, AQuietCodesAcknowledgementEndsItsQuietTime) {
  open();
  reply("echo:SD card ok\n");
  const std::int64_t t0 = clock.tickMs();
  link.sendGcode("G28 X0 Y0");
  link.sendGcode("G28 Z0");
  EXPECT_EQ(link.quietUntilMs(), t0 + 60000);
  clock.advance(5000);
  reply("ok\n");  // the first homing is done; the second begins now
  EXPECT_EQ(link.quietUntilMs(), t0 + 5000 + 60000);
  clock.advance(3000);
  reply("ok\n");
  EXPECT_EQ(link.quietUntilMs(), 0);
  link.sendGcode("G1 X1");
  EXPECT_EQ(link.quietUntilMs(), 0);
  // A dwell queued behind a line sent again begins with that line's "ok".
  reply("Error:checksum mismatch, Last Line: 2\nResend: 3\nok\n");
  link.sendGcode("G4 P1000");
  EXPECT_EQ(link.quietUntilMs(), 0);
  clock.advance(700);
  reply("ok\n");
  EXPECT_EQ(link.quietUntilMs(), clock.tickMs() + 1000);
}

// Lines the machine has not taken yet are no reason for its silence: a
// machine that never acknowledged the line before a homing is not homing.
TEST_F(Marlin, AHomingBehindAnUnacknowledgedLineIsNoQuietTime) {
  open();
  reply("echo:SD card ok\n");
  link.sendGcode("M140 S0");
  link.sendGcode("G28 Z0");
  EXPECT_EQ(link.quietUntilMs(), 0);
  reply("ok\n");
  EXPECT_EQ(link.quietUntilMs(), clock.tickMs() + 60000);
}

// Only the firmware's greeting may end in the start-up "ok"; later an "ok"
// at the end of a message acknowledges nothing.
TEST_F(Marlin, AnOkInsideAMessageAcknowledgesNothing) {
  open();
  EXPECT_EQ(link.acknowledgements(), -1);
  reply("start\necho:SD card ok\n");
  EXPECT_EQ(link.acknowledgements(), 0);
  link.sendGcode("G28");
  reply("echo:SD card ok\necho:Unknown command: \"xok\"\nError:ok\n");
  EXPECT_EQ(link.acknowledgements(), 0);
  reply("ok\n");
  EXPECT_EQ(link.acknowledgements(), 1);
}

TEST_F(Marlin, AReconnectedSocketSetsTheLineNumberBeforeTheNextLine) {
  link.useTcp("127.0.0.1", 0);
  link.openMarlin();
  socket.event(LinkEvent::Connected);
  link.sendGcode("G28");
  socket.reply("ok\nok\n");
  socket.take();
  socket.event(LinkEvent::Disconnected);
  socket.event(LinkEvent::Connected);
  link.sendGcode("G1 X1");
  EXPECT_EQ(socket.take(), "N2 M110 *" + std::to_string(gcodeChecksum("N2 M110 ")) + "\rN3 G1 X1 *" +
                               std::to_string(gcodeChecksum("N3 G1 X1 ")) + "\r");
  // A connection that is down is made again without waiting for a write.
  socket.isActive = false;
  link.reconnectIfDown();
  EXPECT_TRUE(socket.isActive);
}

TEST_F(Marlin, TheHistoryForgetsAcknowledgedLinesAndKeepsTheOthers) {
  open();
  for (int i = 0; i < 40; ++i) {
    link.sendGcode("G1 X" + std::to_string(i));
    reply("ok\n");
  }
  serial.take();
  const std::string& history = MarlinLink::TestSeam::history(link);
  EXPECT_LE(history.size(), 200u + 20u);
  EXPECT_EQ(history[0], '~');
  // Lines without acknowledgement stay, however many.
  for (int i = 40; i < 80; ++i) link.sendGcode("G1 X" + std::to_string(i));
  serial.take();
  EXPECT_NE(history.find("~N41 G1 X40 "), std::string::npos);
  reply("Resend: 2\nok\n");  // long gone
  EXPECT_EQ(serial.out, "");
  EXPECT_EQ(link.lostLine(), 2);
}

TEST_F(Marlin, AJammedLineIsLoggedAndItsResendIsTheGoodLine) {
  open();
  MarlinLink::TestSeam::jamNextLine(link);
  link.sendGcode("G28");
  EXPECT_EQ(serial.take(), "N1 G208 *50\r");
  EXPECT_TRUE(logHas("jammed N1 G208 *50\r"));
  reply("Resend: 1\n");
  EXPECT_EQ(serial.take(), "N1 G28 *50\r");
  // One line only.
  reply("ok\n");
  link.sendGcode("G28");
  EXPECT_EQ(serial.take(), "N2 G28 *" + std::to_string(gcodeChecksum("N2 G28 ")) + "\r");
}

TEST_F(Marlin, AcknowledgementsAreCountedAndShortRepliesNotEchoed) {
  open();
  for (int i = 0; i < 64; ++i) link.sendGcode("G1 X1");
  MarlinLink::TestSeam::setAcknowledgements(link, 0);
  reply("ok\n");
  reply("ok T:21.5 /0.0\n");
  reply("ook\n");  // not an acknowledgement
  EXPECT_EQ(link.acknowledgements(), 2);
  EXPECT_EQ(logText(), "");
  // The machine's other lines are echoed, its acknowledgements not.
  reply("ok\necho:busy: processing\nok 12\r\n");
  EXPECT_EQ(link.acknowledgements(), 4);
  EXPECT_EQ(logText(), ":::: echo:busy: processing");
  // Many replies in one arrival are all counted in that event.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "ok\n";
  reply(many);
  EXPECT_EQ(link.acknowledgements(), 64);
}

TEST_F(Marlin, EachLineOfTheMachineIsOneWholeLogLineHoweverItArrives) {
  core.logEcho(1, "unit");
  reply("echo:Active Extruder: 0\n");
  reply("echo:SD card ok, more\n");
  // A resend exchange broken mid-text, and a long arrival handled in
  // pieces of kReceiveBlock bytes.
  reply("Error:Line Number is not");
  reply(" Last Line Number+1, Last Line: 808\nResend: 809\nok\n");
  const std::string longLine = "echo:" + std::string(150, 'x');
  reply("T:20\n" + longLine + "\nok\n");
  EXPECT_EQ(logText(), "unit|:::: echo:Active Extruder: 0|:::: echo:SD card ok, more|"
                       ":::: Error:Line Number is not Last Line Number+1, Last Line: 808|resendline 809 |"
                       ":::: Resend: 809|:::: " + longLine);
  // The unit's next echo starts a line of its own.
  core.logEcho(1, "L3");
  EXPECT_EQ(core.operatorLog.lines().back(), "L3");
}

TEST_F(Marlin, DebugSwitchesLogRepliesCountsAndWrites) {
  open();
  check("MarlinResp1", true);
  check("OkDebug1", true);
  check("gcodes1", true);
  reply("ok\n");
  link.sendGcode("G28");
  EXPECT_EQ(logText(), "ok^J|nrMarlinok=0 Marlinlin=0| ->N1 G28 *50\r");
}

TEST_F(Marlin, OpeningSetsThePortAndTheCounters) {
  core.s.CommPortMarlin = "COM17@br115200";
  link.openMarlin();
  EXPECT_TRUE(link.linkOpen());
  EXPECT_EQ(serial.device, "\\\\.\\COM17");
  EXPECT_EQ(serial.baud, 115200);
  EXPECT_EQ(core.s.MarlinBaudrate, 115200);
  EXPECT_EQ(serial.take(), "\r");
  EXPECT_EQ(link.acknowledgements(), -1);
  EXPECT_EQ(link.queuedCodes(), core.s.startgcodes);
  EXPECT_EQ(watchdogRestarts, 1);
  // Open stays open: counters are not touched again.
  MarlinLink::TestSeam::setLinesSent(link, 7);
  link.openMarlin();
  EXPECT_EQ(link.linesSent(), 7);
  EXPECT_EQ(serial.opens, 1);
}

TEST_F(Marlin, APortThatDoesNotOpenIsTriedAgainNextTime) {
  serial.openWorks = false;
  link.openMarlin();
  EXPECT_FALSE(link.linkOpen());
  EXPECT_TRUE(logHas("cannot open \\\\.\\COM30"));
  link.openMarlinConsole();
  EXPECT_FALSE(link.linkOpen());
  serial.openWorks = true;
  link.openMarlinConsole();
  EXPECT_TRUE(link.linkOpen());
  EXPECT_EQ(link.acknowledgements(), 0);  // the console counts from 0
  EXPECT_EQ(serial.opens, 3);
}

TEST_F(Marlin, OverTcpTheSocketCarriesTheLinesAndLostBytesAreLogged) {
  link.useTcp("127.0.0.1", 0);
  link.openMarlin();
  EXPECT_TRUE(socket.isActive);
  EXPECT_EQ(serial.opens, 0);
  link.sendGcode("G28");
  EXPECT_EQ(socket.take(), "\rN1 G28 *50\r");
  socket.room = 0;
  link.sendGcode("G28");
  EXPECT_TRUE(logHas("marlsocket: 11 bytes lost (not connected)"));
  socket.event(LinkEvent::Connecting);
  socket.event(LinkEvent::Connected);
  socket.event(LinkEvent::Error, 104);
  socket.event(LinkEvent::Disconnected);
  EXPECT_TRUE(logHas("connecting| Marlsocket OK|motion machine " + core.s.CommPortMarlin +
                     ": connection reset by peer|disconnect"));
  // The console opens the socket too, never a serial port.
  link.markClosed();
  socket.isActive = false;
  link.openMarlinConsole();
  EXPECT_TRUE(socket.isActive);
  EXPECT_TRUE(link.linkOpen());
  EXPECT_EQ(serial.opens, 0);
}

TEST_F(Marlin, LeadingMcodesGoOutRawOnceAndTheCounterStaysRight) {
  open();
  link.startCodeSequence("M110/M201 X1000/G92 Z0/M17");
  MarlinLink::TestSeam::setAcknowledgements(link, 0);
  link.flushLeadingMcodes();
  EXPECT_EQ(serial.take(), "M110\rM201 X1000\r");
  EXPECT_EQ(link.acknowledgements(), -2);
  EXPECT_EQ(link.queuedCodes(), "M110/M201 X1000/G92 Z0/M17");
  link.flushLeadingMcodes();
  EXPECT_EQ(serial.out, "");
  // A sequence of M-codes only, or none at all, ends too, and counts as
  // the one flush.
  for (const char* seq : {"M18/M84", ""}) {
    MarlinLink::TestSeam::forgetMcodesFlushed(link);
    link.startCodeSequence(seq);
    link.flushLeadingMcodes();
    link.startCodeSequence("M17");
    link.flushLeadingMcodes();
  }
  EXPECT_EQ(serial.take(), "M18\rM84\r");
}

TEST_F(Marlin, OnlyTheWholeWordG4P99AsksForPowder) {
  open();
  ticking = true;
  for (const char* code : {"G4 P990", "G4 P99.5", "G4 P9"}) link.sendGcode(code);
  EXPECT_EQ(ui.keyPopups, 0);
  link.sendGcode("G4 P99");
  link.sendGcode("G4 P99 ");
  EXPECT_EQ(ui.keyPopups, 2);
  EXPECT_TRUE(ticking);
  EXPECT_NE(serial.take().find("N4 G4 P99 *"), std::string::npos);
}

TEST_F(Marlin, ClosingDownWritesNothing) {
  open();
  core.closingDown = true;
  link.sendGcode("G28");
  link.marlinWrite("M18\r");
  reply("Resend: 1\n");
  EXPECT_EQ(serial.writes, 1);  // the CR of the opening
}

// --------------------------------------------------------------- console

struct Console : Marlin {
  void enter(const std::string& text) {
    core.controls.at("typeGcode").caption = text;
    EXPECT_EQ(link.takeGcodeComboKey('\r'), 0);
  }
  std::vector<std::string>& items() { return core.controls.at("typeGcode").items; }
};

TEST_F(Console, TypedLinesGoOutRawAndAreCountedAsAcknowledgedLater) {
  core.s.startgcodes = "G92 Z0";
  enter("  G28;G1 X5//@@+3  ");
  EXPECT_EQ(serial.take(), "  G28\rG1 X5\r");
  // The console counts from 0; two raw lines, then the host's own command.
  EXPECT_EQ(link.acknowledgements(), 0 - 2 + 3);
  EXPECT_EQ(link.linesSent(), 0);
  EXPECT_EQ(core.controls.at("Edit1").caption, "  G28;G1 X5//@@+3  ");
  EXPECT_EQ(items(), (std::vector<std::string>{"G28;G1 X5//@@+3"}));
  // "@" is swallowed, other keys pass.
  EXPECT_EQ(link.takeGcodeComboKey('@'), 0);
  EXPECT_EQ(link.takeGcodeComboKey('G'), 'G');
  // UnselDropd empties the box for the next line.
  clock.advance(50);
  EXPECT_EQ(core.controls.at("typeGcode").caption, "");
  EXPECT_FALSE(core.timers.at("UnselDropd").enabled());
}

TEST_F(Console, TheHistoryKeepsNineEntriesNewestFirst) {
  for (int i = 1; i <= 9; ++i) enter("G" + std::to_string(i));
  EXPECT_EQ(items().size(), 9u);
  EXPECT_EQ(core.s.dropItems, "G9~G8~G7~G6~G5~G4~G3~G2~G1");
  EXPECT_TRUE(core.settingsModified());
  // The first entry again: nothing changes.
  core.markSettingsSaved();
  enter("G9");
  EXPECT_EQ(items().size(), 9u);
  EXPECT_FALSE(core.settingsModified());
  // An older entry moves to the top; the stored list is left as it was.
  enter("G5");
  EXPECT_EQ(items().front(), "G5");
  EXPECT_EQ(items().size(), 9u);
  EXPECT_EQ(core.s.dropItems, "G9~G8~G7~G6~G5~G4~G3~G2~G1");
  // A new text pushes the oldest out.
  enter("M18");
  EXPECT_EQ(core.s.dropItems, "M18~G5~G9~G8~G7~G6~G4~G3~G2");
  // An empty line sends nothing.
  serial.take();
  enter("   ");
  EXPECT_EQ(serial.out, "");
}

}  // namespace

namespace {
// A baud rate from the port text that the setting may not hold is refused:
// the setting keeps its value and the port opens at it.
TEST_F(Marlin, APortTextBaudOutsideTheSettingsRangeIsRefused) {
  core.s.MarlinBaudrate = 250000;
  core.s.CommPortMarlin = "COM17@br9000000";
  link.openMarlin();
  EXPECT_EQ(core.s.MarlinBaudrate, 250000);
  EXPECT_EQ(serial.baud, 250000);
  EXPECT_TRUE(logHas("COM17@br9000000: baud rate 9000000 refused (MarlinBaudrate must be from 0 to 4000000); 250000 is used"));
}
}  // namespace
