// The two links' reply parsers: bytes in, replies out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/machine/marlin_replies.h"
#include "host/machine/unit_replies.h"

using namespace ph;

namespace {

using UK = UnitReply::Kind;

// The replies as one text: "S" a finished stretch, "<...>" echo text,
// "V" version, "R" restart, "W30"/"C31" temperatures, "F" cartridge, "H"
// hopper, "L" roller stall, "N" nuls overflow, "+" a plus.
std::string unitReplies(const std::vector<std::string>& arrivals) {
  // One parser serves every arrival, so a reply cut across two arrivals is still found when its
  // last byte comes in.
  UnitReplyParser p;
  std::string t;
  for (const std::string& a : arrivals) {
    for (const UnitReply& r : p.feed(a)) {
      switch (r.kind) {
        case UK::Echo: t += "<" + r.text + ">"; break;
        case UK::StretchDone: t += "S"; break;
        case UK::Plus: t += "+"; break;
        case UK::Version: t += "V"; break;
        case UK::Restarted: t += "R"; break;
        case UK::WaterTemp: t += "W" + std::to_string(r.value); break;
        case UK::ColorTemp: t += "C" + std::to_string(r.value); break;
        case UK::CartridgeFail: t += "F"; break;
        case UK::HopperFail: t += "H"; break;
        case UK::RollerStalled: t += "L"; break;
        case UK::NulsOverflow: t += "N"; break;
      }
    }
    // A "|" closes each arrival, so the text shows which arrival completed each reply: "~in_mo"
    // then "nitor " gives "|S|", with the reply counted in the second arrival.
    t += "|";
  }
  return t;
}

TEST(UnitReplies, EveryWholeReplyIsFoundOnceHoweverItArrives) {
  struct Case {
    const char* what;
    std::vector<std::string> arrivals;
    const char* replies;
  } cases[] = {
      {"whole", {"~in_monitor "}, "S|"},
      {"split", {"~in_mo", "nitor "}, "|S|"},
      {"split byte by byte", {"~", "i", "n", "_", "m", "o", "n", "i", "t", "o", "r", " "}, "|||||||||||S|"},
      {"doubled", {"~in_monitor ~in_monitor "}, "SS|"},
      {"a stray tilde before it", {"~~in_monitor "}, "<~>S|"},
      {"prefixed by text", {"ab~in_monitor cd"}, "<ab>S<cd>|"},
      {"truncated, then whole", {"~in_mo", "~in_monitor "}, "|<~in_mo>S|"},
      {"truncated and merged", {"~in_~in_monitor "}, "<~in_>S|"},
      {"cut off by other text", {"~in_mX"}, "<~in_mX>|"},
      {"merged with temperatures", {"~in_monitor W:30 C:31\r\n"}, "S<W:30>W30< C:31>C31<\r\n>|"},
      // A keyword is told at its last byte, before that byte's echo.
      {"a version after a stray v", {"vversion"}, "<vversio>V<n>|"},
      {"keywords", {"start (x)\r\nCartrFail+Hopper Fail;nuls overflow"}, "<start >R<(x)\r\nCartrFai>F<l>+<+Hopper Fai>H<l;nuls overflo>N<w>|"},
      {"a roller stall", {"!roller stalled\r\n"}, "<!roller stalled\r>L<\n>|"},
  };
  // Each case calls unitReplies, which builds a fresh parser, so no partial reply carries over
  // from one case to the next.
  for (const Case& c : cases) EXPECT_EQ(unitReplies(c.arrivals), c.replies) << c.what;
}

TEST(UnitReplies, EchoTextIsEverythingButTheStretchReplies) {
  UnitReplyParser p;
  std::string echo;
  int done = 0;
  const std::string stream = "W:30 C:30\r\n~in_monitor ~~in_monitor x~in_mo~in_monitor done\r\n";
  // Feeding one byte at a time is the finest split, so every reply must be completed across
  // arrivals.
  for (char c : stream) {
    for (const UnitReply& r : p.feed(std::string(1, c))) {
      if (r.kind == UK::Echo) echo += r.text;
      if (r.kind == UK::StretchDone) ++done;
    }
  }
  // Three replies: the plain one, the one after a stray tilde, and the whole one after the
  // truncated "~in_mo".
  EXPECT_EQ(done, 3);
  // The echo keeps the temperature line, the stray tilde, the truncated "x~in_mo" and the closing
  // text, but not one byte of the three stretch replies.
  EXPECT_EQ(echo, "W:30 C:30\r\n~x~in_modone\r\n");
}

using MK = MarlinReply::Kind;

std::string marlinReplies(const std::vector<std::string>& arrivals) {
  // As with the unit, one parser and one "|" per arrival. A line is reported only at its "\n", so
  // a bare "ok" yields nothing yet.
  MarlinReplyParser p;
  std::string t;
  for (const std::string& a : arrivals) {
    for (const MarlinReply& r : p.feed(a)) {
      switch (r.kind) {
        case MK::Ok: t += "K"; break;
        case MK::GreetingOk: t += "G"; break;
        // A resend carries the line number it asks for, so "Resend: 58" shows as R58 ahead of its
        // own line text.
        case MK::Resend: t += "R" + std::to_string(r.line); break;
        // Every whole line also comes out as text without its "\r", as the "with CR" case shows.
        case MK::Line: t += "[" + r.text + "]"; break;
      }
    }
    t += "|";
  }
  return t;
}

// After a "start" line, the next line is told as the greeting's ok (G) ahead of its text, even
// though it does not begin with ok.
TEST(MarlinReplies, AnOkCountsOnlyAtTheStartOfALine) {
  struct Case {
    const char* what;
    std::vector<std::string> arrivals;
    const char* replies;
  } cases[] = {
      {"plain", {"ok\n"}, "K[ok]|"},
      {"with CR", {"ok\r\n"}, "K[ok]|"},
      {"split", {"o", "k", "\n"}, "||K[ok]|"},
      {"merged", {"ok\nok\n"}, "K[ok]K[ok]|"},
      {"with a temperature", {"ok T:21.5 /0.0\n"}, "K[ok T:21.5 /0.0]|"},
      {"advanced", {"ok N12 P15 B3\n"}, "K[ok N12 P15 B3]|"},
      {"inside a message", {"echo:Unknown command: \"ok\"\n"}, "[echo:Unknown command: \"ok\"]|"},
      {"at a line's end", {"Error:xok\n"}, "[Error:xok]|"},
      {"a word that starts with ok", {"okay\n"}, "[okay]|"},
      {"the greeting", {"start\necho:SD card ok\n"}, "[start]G[echo:SD card ok]|"},
      {"not yet ended", {"ok"}, "|"},
      {"a resend", {"Error:checksum mismatch, Last Line: 57\nResend: 58\nok\n"},
       "[Error:checksum mismatch, Last Line: 57]R58[Resend: 58]K[ok]|"},
      {"a resend split in its number", {"Resend: 5", "8\n"}, "|R58[Resend: 58]|"},
      {"a resend without a number", {"Resend: x\n"}, "[Resend: x]|"},
  };
  for (const Case& c : cases) EXPECT_EQ(marlinReplies(c.arrivals), c.replies) << c.what;
}

}  // namespace
