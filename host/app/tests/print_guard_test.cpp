// The operator's hands while a print runs or stands paused, and the G-code
// console's echo.
#include <gtest/gtest.h>

#include "host/app/tests/host_fixture.h"

namespace ph {
namespace {

TEST_F(HostTest, WhatMovesTheMachineOrJetsWaitsWhileAPrintRunsAndAnotherJobAlsoInAPause) {
  Host& h = start();
  const std::string runs = ": not while a print runs (pause or abort it first)";
  const std::string underWay = ": not while a print is under way (abort it or let it end first)";
  struct Case {
    const char* control;
    const char* said;
    bool waitsInPause;
  } cases[] = {
      {"BtHome", "Home", false},
      {"BurstCol", "Ink", false},
      {"BurstWtr", "Wtr", false},
      {"cbkeepwet", "KeepWet", false},
      {"onePowderLayer1", "one powder layer", false},
      {"drillpatern1", "drill pattern", false},
      {"plateheating1", "plate heating", false},
      {"platereset1", "plate reset", false},
      {"UnpowerSteppers1", "unpower steppers", false},
      {"PrepLifts1", "PrepLifts1", false},
      {"primecheck1", "primecheck", false},
      {"typeGcode", "G-code console", false},
      {"LabPwdr", "powder +/-", false},
      {"btBatch", "3d print", true},
      {"btPrep", "prep layers", true},
      {"preparelayers1", "prep # layers", true},
      {"allignpattern1", "allignpattern", true},
  };
  runPrint(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control& control = h.core.controls.at(c.control);
    EXPECT_TRUE(h.printGuard.mustWait(control));
    const std::size_t before = log().size();
    if (control.kind == Control::Kind::Label || control.kind == Control::Kind::Combo) EXPECT_TRUE(h.printGuard.refuse(c.control));
    else control.click();
    ASSERT_EQ(log().size(), before + 1);
    EXPECT_EQ(log().back(), c.said + (c.waitsInPause ? underWay : runs));
  }
  // Every user function waits too, whatever its caption.
  int userFunctions = 0;
  for (Control& c : h.core.controls.all()) {
    if (c.parent != "funct1" || !c.name.empty()) continue;
    ++userFunctions;
    c.click();
    EXPECT_EQ(log().back(), c.caption + runs);
  }
  EXPECT_GE(userFunctions, 7);
  EXPECT_FALSE(h.core.timers.at("HomeSeq").enabled());
  EXPECT_FALSE(h.core.timers.at("Drill").enabled());

  h.sequencer.pauseAtStretchEnd();
  for (const Case& c : cases) EXPECT_EQ(h.printGuard.mustWait(h.core.controls.at(c.control)), c.waitsInPause) << c.control;
  clock.advance(300);
  for (const Case& c : cases) EXPECT_EQ(h.core.controls.at(c.control).enabled, !c.waitsInPause) << c.control;
  // What no print concerns is never held back.
  EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at("Powdskip1")));
  EXPECT_FALSE(h.printGuard.mustWait(h.core.controls.at("config1")));
}

TEST_F(HostTest, TheConsoleEchoesWhatItSendsAndTheAnswerUntilTheLineIsAcknowledged) {
  Host& h = start();
  MarlinLink& marlin = h.deviceLinks.marlin;
  auto receive = [&](const std::string& bytes) {
    marlin.receiveBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), int(bytes.size()));
  };
  auto type = [&](const std::string& text) {
    h.core.controls.at("typeGcode").caption = text;
    EXPECT_EQ(h.console.takeConsoleKey('\r'), 0);
  };
  // The first console line also sends the leading M-codes of the start
  // sequence, once; the machine acknowledges every line.
  type(" M114 ");
  const int flushed = marlin.linesSent() - marlin.acknowledgements() - 1;
  std::string answer;
  for (int i = 0; i < flushed; ++i) answer += "ok\n";
  receive(answer + "X:0.00 Y:0.00 Z:0.00\nok\n");
  // Later talk of the machine is not the console's.
  receive("echo:busy: processing\n");
  type("G28 X");
  receive("ok\n");
  receive("echo:later\n");
  std::vector<std::string> echoed;
  for (const auto& l : log())
    if (l.rfind("> ", 0) == 0 || l.rfind("< ", 0) == 0 || l.rfind(":::: ", 0) == 0) echoed.push_back(l);
  // Each line of the machine once: the console's answers as such, the
  // rest as the machine's own talk.
  std::vector<std::string> expected{"> M114"};
  for (int i = 0; i < flushed; ++i) expected.push_back("< ok");
  for (const char* l : {"< X:0.00 Y:0.00 Z:0.00", "< ok", ":::: echo:busy: processing", "> G28 X", "< ok",
                        ":::: echo:later"})
    expected.push_back(l);
  EXPECT_EQ(echoed, expected);
}

TEST_F(HostTest, AConsoleLineRefusedWhileAPrintRunsIsNeitherSentNorKept) {
  Host& h = start();
  runPrint(h);
  Control& box = h.core.controls.at("typeGcode");
  box.caption = "G28 X";
  const auto history = box.items;
  const int lines = h.deviceLinks.marlin.linesSent(), acks = h.deviceLinks.marlin.acknowledgements();
  EXPECT_EQ(h.console.takeConsoleKey('\r'), 0);
  h.core.controls.at("Edit1").caption = "G28 Y";
  EXPECT_EQ(h.console.takeRawLineKey('\r'), 0);
  EXPECT_EQ(box.items, history);
  EXPECT_EQ(h.deviceLinks.marlin.linesSent(), lines);
  EXPECT_EQ(h.deviceLinks.marlin.acknowledgements(), acks);
  EXPECT_EQ(log().back(), "G-code console: not while a print runs (pause or abort it first)");
  EXPECT_FALSE(logHas("> G28"));
}

}  // namespace
}  // namespace ph
