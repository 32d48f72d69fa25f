// The simulated jetting unit, started as a program and spoken to over TCP and
// over its pseudo-terminal.
#include <gtest/gtest.h>

#include <random>

#include "sim_peer.h"

namespace {

using simtest::Peer;
using simtest::SimProcess;

// Builds a byte string from int values, each cut to a char, so 0x00 and bytes above 0x7F can sit
// inside test data, where a string literal would end at 0x00. For example, {0x81, 0xBF} gives two
// bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Lower-case hex, two digits per byte with the high nibble first: 0xBF becomes "bf". The "col"
// lines in the simulator's log are matched in this form.
std::string hexOf(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// 64-bit FNV-1a over unsigned bytes: xor in each byte, then multiply. The "digest" and
// "data-digest" fields are compared against this value.
uint64_t fnv(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Formats the hash as 16 zero-padded lower-case hex digits; the 17th char of buf holds the
// terminator.
std::string fnvText(const std::string& s) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv(s)));
  return buf;
}

// A 54-byte nozzle column: zeros with the given bytes from the start.
std::string column(const std::string& head = "") {
  // resize pads a short head with zeros and cuts a head longer than 54. So column("\xBF") is 0xBF
  // followed by 53 zeros, and column() is 54 zeros.
  std::string c = head;
  c.resize(54, '\0');
  return c;
}

// The value of key=value in a log line ("" when absent).
std::string field(const std::string& line, const std::string& key) {
  // The leading blank stops a search for "cols" from matching inside "data-cols=". It also means a
  // key at the very start of the line is never found.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  // Skips the blank, the key and the '=', so at points at the value.
  at += key.size() + 2;
  // For the last field there is no following blank. find then returns npos, the count becomes
  // huge, and substr takes the rest of the line.
  return line.substr(at, line.find(' ', at) - at);
}

// Ties one simulator process to the link the test talks over. start must succeed before peer is
// used.
struct Inkjet {
  SimProcess proc;
  Peer peer;
  ::testing::AssertionResult start(std::vector<std::string> args, const std::string& logSuffix = "") {
    // Unless the caller asks for a pty, "--port 0" goes in front of the other arguments, so a TCP
    // run is the default.
    if (std::find(args.begin(), args.end(), "--pty") == args.end()) args.insert(args.begin(), {"--port", "0"});
    if (!proc.start(INKJET_SIM, args, simtest::testLogName(logSuffix)))
      return ::testing::AssertionFailure() << "inkjet_sim did not start";
    // A non-negative port means the TCP form was started; otherwise the pty path is opened.
    bool ok = proc.port() >= 0 ? peer.connectTcp(proc.port()) : peer.openPty(proc.ptyPath());
    if (!ok) return ::testing::AssertionFailure() << "cannot reach " << proc.announce();
    return ::testing::AssertionSuccess();
  }
  // Closes the link; the simulator ends by itself, with status 0.
  std::vector<std::string> closeAndLog() {
    // The close must come first: wait relies on the peer's departure to end the simulator, and it
    // does not return before that.
    peer.close();
    EXPECT_EQ(proc.wait(), 0) << "ends cleanly when its peer goes";
    return proc.log();
  }
};

// rfind with position 0 is a prefix test. Matching lines keep their log order, and an empty prefix
// keeps every line.
std::vector<std::string> only(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : log)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(InkjetSim, AnswersCommandsAlsoWhenTheyArriveInPieces) {
  Inkjet u;
  ASSERT_TRUE(u.start({"--temps", "31,41", "--temps", "35,47", "--iopin", "2000001", "--pulses", "6789"}));
  // A digit with no letter yet is no command, so nothing may come back for it.
  u.peer.send(" 1");
  EXPECT_TRUE(u.peer.quietFor(50));
  // "9o" completes the "19o" begun by " 1"; the version answer shows that the two writes were
  // joined.
  u.peer.send("9o ");
  EXPECT_NE(u.peer.until("version").find("version"), std::string::npos);
  u.peer.send("12t");
  EXPECT_NE(u.peer.until("W:31 C:41\r\n"), "");
  // Several commands in one write are all taken. The next temperature answer shows the second
  // --temps pair.
  u.peer.send(" 21o1r21r12t33t1o");
  EXPECT_NE(u.peer.until("W:35 C:47\r\n"), "");
  u.peer.send("12t");
  EXPECT_NE(u.peer.until("W:35 C:47\r\n"), "") << "the last pair stays";
  u.peer.send("26o6n");
  EXPECT_NE(u.peer.until("IOPIN = 02000001\r\npulses=6789 \r\n"), "");
  // The garbage lines carry the rejected bytes in hex: "A#" logs as 4123, the "1" cut off by the
  // blank as 31, and the control byte as 01. "2t" between them is still a command.
  u.peer.send("A#1 2t\x01");
  u.peer.send(" 19o");
  EXPECT_NE(u.peer.until("version"), "");
  auto log = u.closeAndLog();
  EXPECT_EQ(only(log, "cmd "),
            (std::vector<std::string>{"cmd 19o", "cmd 12t", "cmd 21o", "cmd 1r", "cmd 21r", "cmd 12t", "cmd 33t",
                                      "cmd 1o", "cmd 12t", "cmd 26o", "cmd 6n", "cmd 2t", "cmd 19o"}));
  // Upper case, "#", a number cut by a blank and a control byte are no commands.
  EXPECT_EQ(only(log, "garbage "), (std::vector<std::string>{"garbage 4123", "garbage 31", "garbage 01"}));
}

// Each case is one stretch: "973j", the data, the stretch end. The unit
// turns the data back into columns, with a fresh window for every stretch.
TEST(InkjetSim, DecodesStretchDataIntoColumns) {
  // a holds 1..54 and b holds 200 down to 147. Neither contains zero or 0xBF, so each can stand as
  // literal payload and the two columns differ.
  std::string a, b;
  for (int i = 0; i < 54; ++i) {
    a += static_cast<char>(i + 1);
    b += static_cast<char>(200 - i);
  }
  std::string sixty;
  // The 60 bytes cycle through 0xA0..0xBD and never reach the stretch end 0xBF.
  for (int i = 0; i < 60; ++i) sixty += static_cast<char>(0xA0 + i % 30);
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> cols;
    // Bytes of a last column that never filled, as logged in the "partial" field.
    int partial = 0;
  };
  // With 0xBC, 60 bytes fill one column of 54; the other 6 start a second column, which zeros
  // complete. Cases run in this order, and each one's index + 1 names its stretch in the log.
  const std::vector<Case> cases = {
      {"a literal 0xBF is payload, not the end", bytes({0x81, 0xBF, 0x35}), {column("\xBF")}},
      {"a literal block of 54", bytes({0xB6}) + a, {a}},
      {"a literal block code 0xBC reads 60 bytes", bytes({0xBC}) + sixty + bytes({0x30}),
       {sixty.substr(0, 54), column(sixty.substr(54))}},
      {"unchanged bytes copy the column two back", bytes({0xB6}) + a + bytes({0xB6}) + b + bytes({0x6C, 0x41}),
       {a, b, a, b}},
      {"zero digits of one count, a 0x00 digit among them", bytes({0x81, 0x07, 0x00, 0x01, 0x80, 0x2B}),
       {column("\x07"), column()}},
      {"combined literal and zeros", bytes({0xE2, 0x09, 0xE0, 0x0A, 0x32}), {column(bytes({9, 0, 0, 10}))}},
      {"combined literal and unchanged", bytes({0xB6}) + a + bytes({0x36, 0xC3, 0x0A, 0x32}),
       {a, column(), column(bytes({10, 2, 3, 4}))}},
      {"unchanged at the start of a stretch are zeros", bytes({0x76}), {column()}},
      {"0xBD clears the window and drops the part column", bytes({0xB6}) + a + bytes({0xB6}) + b +
                                                               bytes({0x81, 0x05, 0xBD, 0x76, 0x80, 0x76}),
       {a, b, column(), column()}},
      {"0xBE: the next unchanged step copies the byte before", bytes({0x81, 0x07, 0xBE, 0x45, 0x30}),
       {column(std::string(6, '\x07'))}},
      {"a literal code ends the repeat flag", bytes({0xBE, 0x81, 0x07, 0x45, 0x30}), {column("\x07")}},
      {"a column cut short", bytes({0x36, 0x81, 0x01}), {column()}, 1},
  };
  Inkjet u;
  // --log-columns makes the unit log one "col <stretch> <index> <hex>" line per decoded column.
  ASSERT_TRUE(u.start({"--log-columns"}));
  for (const Case& c : cases) {
    u.peer.send("973j" + c.data + "\xBF");
    // Waiting for the prompt keeps stretches from overlapping, so the log order follows the case
    // order.
    ASSERT_EQ(u.peer.until("~in_monitor "), "~in_monitor ") << c.what;
  }
  auto log = u.closeAndLog();
  auto stretches = only(log, "stretch ");
  ASSERT_EQ(stretches.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Stretches are numbered from 1 in the log, while cases are indexed from 0.
    std::string n = std::to_string(i + 1);
    std::vector<std::string> want;
    std::string all;
    for (size_t k = 0; k < c.cols.size(); ++k) {
      // Guards against a malformed expected column, which would otherwise give a misleading hex or
      // digest mismatch.
      ASSERT_EQ(c.cols[k].size(), 54u);
      want.push_back("col " + n + " " + std::to_string(k) + " " + hexOf(c.cols[k]));
      all += c.cols[k];
    }
    EXPECT_EQ(only(log, "col " + n + " "), want);
    EXPECT_EQ(field(stretches[i], "cols"), std::to_string(c.cols.size()));
    EXPECT_EQ(field(stretches[i], "partial"), std::to_string(c.partial));
    // The digest runs over all whole columns of the stretch laid end to end.
    EXPECT_EQ(field(stretches[i], "digest"), fnvText(all));
    // The count includes the closing 0xBF: the first case has 3 data bytes, so bytes=4.
    EXPECT_EQ(field(stretches[i], "bytes"), std::to_string(c.data.size() + 1));
  }
}

// The host counts the bytes after "973j" of an announcement, the streamed
// data and the stretch-end byte; the unit counts what it receives between
// "973j" and the end of the stretch.
TEST(InkjetSim, CountsTheDataBytesAndTheirSum) {
  Inkjet u;
  ASSERT_TRUE(u.start({}));
  // Eight bytes ending in the stretch end, so the first "bytes" line reads count=8.
  std::string test16 = bytes({0x35, 0x81, 0x02, 0x35, 0x81, 0x02, 0x80, 0xBF});
  // After the stretch, " 0j#" follows: "0j" is a command and '#' (0x23) becomes "garbage 23".
  u.peer.send(" 128t999j972j973j" + test16 + bytes({0x20, 0x30, 0x6A, 0x23}));
  EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");

  // A stretch announced the way a print announces it: the purge codes, a
  // zero run up to the data (its digits hold a 0x00), the separator 0x80,
  // then the record's data (one column) and the stretch end, sent apart.
  std::string inline_ = bytes({0x20, 0x96}) + std::string(22, '\xFF') + bytes({0xA0}) + std::string(32, '\xFF') +
                        bytes({0x76, 0x00, 0x0A, 0x03, 0x80});
  std::string record = bytes({0x81, 0xBF, 0x35});
  u.peer.send("8t2,2n0,1000p973j" + inline_);
  // The unit may say nothing until the stretch end arrives, even with the inline part already
  // received.
  EXPECT_TRUE(u.peer.quietFor(30));
  u.peer.send(record);
  u.peer.send("\xBF");
  EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
  auto log = u.closeAndLog();

  auto sum = [](const std::string& s) {
    unsigned long long t = 0;
    for (unsigned char c : s) t += c;
    return t;
  };
  std::string second = inline_ + record + "\xBF";
  // The counter runs on across stretches. The second line therefore shows 8 + second.size() and
  // the sum of both stretches.
  EXPECT_EQ(only(log, "bytes "),
            (std::vector<std::string>{
                "bytes count=8 sum=" + std::to_string(sum(test16)),
                "bytes count=" + std::to_string(8 + second.size()) + " sum=" + std::to_string(sum(test16) + sum(second))}));
  auto stretches = only(log, "stretch ");
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(field(stretches[0], "cols"), "2");
  EXPECT_EQ(field(stretches[0], "data-from"), "2");
  EXPECT_EQ(field(stretches[0], "data-cols"), "0");
  // The purge codes and zero run make 242 columns, numbered 0..241. The record's one column is
  // then column 242, giving 243 in all.
  EXPECT_EQ(field(stretches[1], "cols"), "243");
  EXPECT_EQ(field(stretches[1], "data-from"), "242");
  EXPECT_EQ(field(stretches[1], "data-cols"), "1");
  EXPECT_EQ(field(stretches[1], "data-digest"), fnvText(column("\xBF")));
  EXPECT_EQ(only(log, "cmd "), (std::vector<std::string>{"cmd 128t", "cmd 999j", "cmd 972j", "cmd 973j", "cmd 0j",
                                                         "cmd 8t", "cmd 2,2n", "cmd 0,1000p", "cmd 973j"}));
  EXPECT_EQ(only(log, "garbage "), (std::vector<std::string>{"garbage 23"}));
}

TEST(InkjetSim, ALoneStretchEndIsAnsweredAndNotCounted) {
  Inkjet u;
  ASSERT_TRUE(u.start({}));
  // A 0xBF outside a stretch gets the prompt but opens no stretch, so "6000,16n" right after it is
  // still read as a command.
  u.peer.send(" 7t\xBF" "6000,16n");
  EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
  u.peer.send("\xBF");
  EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
  auto log = u.closeAndLog();
  // Two lone ends, and neither adds to the stretch or byte counts.
  EXPECT_EQ(only(log, "lone-end").size(), 2u);
  EXPECT_EQ(only(log, "cmd "), (std::vector<std::string>{"cmd 7t", "cmd 6000,16n"}));
  EXPECT_EQ(only(log, "stretch ").size(), 0u);
  EXPECT_EQ(only(log, "bytes ").size(), 0u);
}

TEST(InkjetSim, AZeroRunBeyond65536IsReportedAsNulsOverflow) {
  Inkjet u;
  ASSERT_TRUE(u.start({}));
  // 16 << 12 is 65536 and fits; 17 << 12 does not.
  u.peer.send("973j" + bytes({0x00, 0x00, 0x10, 0x80, 0x00, 0x00, 0x11, 0xBF}));
  // The error line comes before the prompt in the same reply.
  EXPECT_EQ(u.peer.until("~in_monitor "), "nuls overflow\r\n~in_monitor ");
  auto log = u.closeAndLog();
  EXPECT_EQ(only(log, "error nuls-overflow").size(), 1u);
}

TEST(InkjetSim, SwitchesSendAlarmsPowderBytesAndRestart) {
  Inkjet u;
  ASSERT_TRUE(u.start({"--event", "cartrfail@connect", "--event", "powder-report@connect", "--event",
                       "hopper@stretch:2", "--event", "powder-up@stretch:2", "--event", "roller@cmd:17g", "--event",
                       "powder-down@cmd:17g", "--event", "nuls@cmd:8t", "--event", "restart@cmd:5o"}));
  // Both connect switches fire before the peer sends anything.
  EXPECT_EQ(u.peer.until("\x92"), "CartrFail\r\n\x92");
  u.peer.send("973j\xBF");
  EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
  // The switches bound to the second stretch must stay quiet after the first.
  EXPECT_TRUE(u.peer.quietFor(50)) << "nothing after the first stretch";
  u.peer.send("973j\xBF");
  EXPECT_EQ(u.peer.until("\x91"), "~in_monitor Hopper Fail\r\n\x91");
  u.peer.send("17g");
  EXPECT_EQ(u.peer.until("\x90"), "!roller stalled\r\n\x90");
  u.peer.send("8t");
  EXPECT_EQ(u.peer.until("\r\n"), "nuls overflow\r\n");
  u.peer.send("5o");
  EXPECT_EQ(u.peer.until("\r\n"), "start (inkjet_sim)\r\n");
  u.peer.send("17g8t");
  // Resending the triggering commands fires nothing, so every switch counts once in the eight
  // "event" lines.
  EXPECT_TRUE(u.peer.quietFor(50)) << "each switch fires once";
  auto log = u.closeAndLog();
  EXPECT_EQ(only(log, "event ").size(), 8u);
}

// --silent-after: after the N-th stretch's reply the unit reads on and
// answers nothing; --freeze-after: it reads nothing more, its link open.
TEST(InkjetSim, AUnitFallsSilentOrFreezesAfterAGivenStretch) {
  {
    Inkjet u;
    ASSERT_TRUE(u.start({"--silent-after", "1"}, "_silent"));
    u.peer.send("973j\xBF");
    EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
    // All three inputs after the first reply are still read and logged, but not answered: three
    // "unsaid" lines.
    u.peer.send("973j\xBF" "12t\xBF");
    EXPECT_TRUE(u.peer.quietFor(200));
    auto log = u.closeAndLog();
    EXPECT_EQ(only(log, "stretch ").size(), 2u);
    EXPECT_EQ(only(log, "cmd 12t").size(), 1u);
    EXPECT_EQ(only(log, "silent").size(), 1u);
    EXPECT_EQ(only(log, "unsaid ").size(), 3u);
  }
  {
    Inkjet u;
    ASSERT_TRUE(u.start({"--freeze-after", "1"}, "_frozen"));
    u.peer.send("973j\xBF");
    EXPECT_EQ(u.peer.until("~in_monitor "), "~in_monitor ");
    u.peer.send("973j\xBF" "6000,16n");
    EXPECT_TRUE(u.peer.quietFor(200));
    auto log = u.closeAndLog();
    EXPECT_EQ(only(log, "stretch ").size(), 1u);
    EXPECT_EQ(only(log, "cmd ").size(), 1u);  // the first "973j" only
    EXPECT_EQ(only(log, "frozen").size(), 1u);
    // The frozen unit leaves "973j\xBF" (5 bytes) and "6000,16n" (8 bytes) unread: 13.
    EXPECT_EQ(only(log, "unread "), (std::vector<std::string>{"unread 13"}));
  }
}

TEST(InkjetSim, SendsXoffAndXonFromTheMarksOfItsUnreadInputOverThePty) {
  Inkjet u;
  ASSERT_TRUE(u.start({"--pty", "--rate", "20000", "--xoff-high", "2000", "--xon-low", "200"}));
  std::string data;
  // Each pair is a one-byte literal, so i = 191 sends 0xBF as payload, not as the end. That makes
  // 4000 bytes on the wire and 2000 data bytes.
  for (int i = 0; i < 2000; ++i) data += bytes({0x81, i & 0xff});
  u.peer.send("973j" + data + "\xBF");
  std::string got = u.peer.until("~in_monitor ");
  // 0x13 is XOFF and 0x11 is XON. The unit must pause the sender before releasing it.
  size_t xoff = got.find('\x13'), xon = got.find('\x11');
  ASSERT_NE(xoff, std::string::npos) << hexOf(got);
  ASSERT_NE(xon, std::string::npos) << hexOf(got);
  EXPECT_LT(xoff, xon);
  // After XON only the prompt may follow.
  EXPECT_EQ(got.substr(xon + 1), "~in_monitor ");
  auto log = u.closeAndLog();  // the slave's close ends it
  auto offs = only(log, "xoff "), ons = only(log, "xon ");
  ASSERT_EQ(offs.size(), 1u);
  ASSERT_EQ(ons.size(), 1u);
  EXPECT_GE(std::stol(field(offs[0], "unread")), 2000);
  EXPECT_LE(std::stol(field(ons[0], "unread")), 200);
  // 2000 data bytes make 37 whole columns (1998 bytes); the last 2 stay partial.
  EXPECT_EQ(field(only(log, "stretch ")[0], "cols"), std::to_string(2000 / 54));
}

TEST(InkjetSim, SurvivesGarbageAndEndsOnSignal) {
  Inkjet u;
  ASSERT_TRUE(u.start({}));
  // A fixed seed makes the junk the same in every run.
  std::mt19937 rng(1234);
  std::string junk;
  for (int i = 0; i < 30000; ++i) {
    // Entering stretch mode now and then also drives the decoder with random data.
    if (i % 1000 == 0) junk += "973j";  // now and then into the stretch data
    junk += static_cast<char>(rng() & 0xff);
  }
  u.peer.send(junk);
  // More stretch ends than a literal block can swallow, then a question.
  u.peer.send(std::string(64, '\xBF') + " 19o");
  EXPECT_NE(u.peer.until("version"), "");
  u.proc.signal(SIGTERM);
  EXPECT_EQ(u.proc.wait(), 0);
  auto log = u.proc.log();
  // SIGTERM ends the unit with status 0 and a last log line of "end signal".
  EXPECT_EQ(log.back(), "end signal");
  EXPECT_FALSE(only(log, "garbage ").empty());
}

}  // namespace
