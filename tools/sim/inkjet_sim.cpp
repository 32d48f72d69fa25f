// inkjet_sim: the colour-jetting unit. It reads the unit's command language,
// decodes the run-length coded nozzle data that follows "973j" up to the
// stretch-end byte, and answers as the host expects. See README.md for the
// options and the log.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim_io.h"

namespace {

const char* kUsage =
    "usage: inkjet_sim (--port N | --pty) [--log FILE] [--delay MS] [--split N] [--split-gap MS]\n"
    "                  [--idle-timeout S] [--rate BYTES_PER_S] [--xoff-high N --xon-low N]\n"
    "                  [--temps W,C]... [--iopin HEX]... [--pulses N] [--event NAME@WHEN]...\n"
    "                  [--link-down MS@WHEN]... [--log-columns] [--stray-tilde N]\n"
    "                  [--silent-after N] [--freeze-after N]\n"
    "  NAME: cartrfail hopper roller nuls powder-down powder-up powder-report restart\n"
    "  WHEN: connect | stretch:N | cmd:TOKEN\n";

// One nozzle column is 54 bytes; put, zeros and same close a column through column() as soon as
// pos_ reaches this count, so a run may span several columns.
constexpr int kColumn = 54;        // bytes of one nozzle column
// Inside a stretch only this byte makes Decoder::take return false; outside a stretch byte()
// answers a lone one with a monitor reply and decodes nothing.
constexpr uint8_t kStretchEnd = 0xBF;
// XON and XOFF are sent through Session::urgent by inputChanged, once for each crossing of the
// marks.
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// A zero-run digit whose count exceeds this is not applied: take logs it, replies "nuls overflow",
// writes a single zero and restarts the shift.
constexpr long long kMaxZeroRun = 65536;      // beyond this the unit reports "nuls overflow"
// An unchanged-digit count above this is logged and skipped without any reply to the host.
constexpr long long kMaxSameRun = 1LL << 22;  // a sanity bound on one unchanged-digit step

// A one-shot reaction: stretch is compared only for Stretch events and token only for Command
// events, and fired is set the first time it matches.
struct Event {
  enum When { Connect, Stretch, Command };
  std::string name;
  When when = Connect;
  long long stretch = 0;
  std::string token;
  bool fired = false;
  // When zero or more, fire hangs up for this many ms and sends no text.
  int downMs = -1;  // a link-down event: how long the link stays away
};

struct Options {
  sim::CommonOptions common;
  // Drives a token bucket in consume: the budget grows by rate bytes per second, up to burst().
  long long rate = 0;  // bytes per second the unit takes; 0: as fast as they come
  // Zero leaves flow control off; parseArgs requires xonLow to be below this when it is set.
  long long xoffHigh = 0;
  long long xonLow = 0;
  // Each "12t" reply takes the next pair and the last pair repeats; with none given the reply is
  // W:30 C:30.
  std::vector<std::pair<int, int>> temps;
  // Never empty after parseArgs, which falls back to {0, 1}; "6n" replies walk through it the way
  // temps does.
  std::vector<uint32_t> iopins;
  long long pulses = 8000;
  std::vector<Event> events;
  bool logColumns = false;
  long long strayTilde = 0;  // every N-th stretch reply comes after a stray "~"
  // After the N-th stretch's reply the unit answers nothing more (it still
  // reads), or reads nothing more (its link stays open); 0: never.
  long long silentAfter = 0;
  long long freezeAfter = 0;
};

// The text a named event sends; nullptr for an unknown name, which is how parseEvent rejects one.
// The powder events send a single byte each.
const char* eventText(const std::string& name) {
  if (name == "cartrfail") return "CartrFail\r\n";
  if (name == "hopper") return "Hopper Fail\r\n";
  if (name == "roller") return "!roller stalled\r\n";
  if (name == "nuls") return "nuls overflow\r\n";
  if (name == "powder-down") return "\x90";
  if (name == "powder-up") return "\x91";
  if (name == "powder-report") return "\x92";
  if (name == "restart") return "start (inkjet_sim)\r\n";
  return nullptr;
}

// The nozzle data of one stretch turned back into 54-byte columns. The
// reference of an unchanged byte is the byte at the same place two columns
// back; the window starts at zero with every stretch.
class Decoder {
 public:
  explicit Decoder(bool logColumns) : logColumns_(logColumns) {}

  // Assigning a fresh Decoder clears the window, position, counts, digests, shifts and marker
  // while keeping logColumns_.
  void start(long long stretch) {
    *this = Decoder(logColumns_);
    stretch_ = stretch;
  }

  // One byte of the data stream; returns false at the stretch end.
  bool take(sim::Session& s, uint8_t b) {
    // Every byte of the stretch is counted, including the closing 0xBF.
    ++bytes_;
    // A pending literal is stored as it is; after the last one, the run packed into a 0xC0 header
    // (afterCount_) follows as zeros or unchanged bytes.
    if (literalLeft_ > 0) {
      put(s, b);
      if (--literalLeft_ == 0 && afterCount_ > 0) {
        if (afterZeros_)
          zeros(s, afterCount_);
        else
          same(s, afterCount_);
        afterCount_ = 0;
      }
      return true;
    }
    // 0x00..0x3F is a zero-run digit worth value << shift, applied at once; consecutive digits
    // raise the shift by 6. Example: 0x05 then 0x02 gives 5 zeros and then 2 << 6 = 128 more.
    if (b < 0x40) {
      sameShift_ = 0;
      long long n = 0;
      if (digitValue(b, zeroShift_, kMaxZeroRun, n)) {
        zeros(s, n);
      } else {
        s.log().linef("error nuls-overflow stretch=%lld digit=%d shift=%d", stretch_, b, zeroShift_);
        s.reply("nuls overflow\r\n");
        zeros(s, 1);
        // With -6 the increment below brings the shift back to 0, so the next digit starts a fresh
        // count.
        zeroShift_ = -6;
      }
      // The cap keeps the shift bounded; digitValue already refuses any shift above 40.
      zeroShift_ = std::min(zeroShift_ + 6, 60);
      return true;
    }
    // Any byte from 0x40 up ends a zero-run digit sequence.
    zeroShift_ = 0;
    if (b < 0x80) {
      long long n = 0;
      // 0x40..0x7F is an unchanged-run digit with value b - 0x40, built up by the same shifting as
      // the zero digits.
      if (digitValue(b - 0x40, sameShift_, kMaxSameRun, n)) {
        same(s, n);
      } else {
        s.log().linef("error run-overflow stretch=%lld digit=%d shift=%d", stretch_, b, sameShift_);
        sameShift_ = -6;
      }
      sameShift_ = std::min(sameShift_ + 6, 60);
      return true;
    }
    // Any byte from 0x80 up ends an unchanged-run digit sequence.
    sameShift_ = 0;
    // A header of one literal byte followed by a run of up to 31: 0xE3 gives one literal and then
    // 3 zeros, because bit 0x20 is set and the low five bits are 3.
    if (b >= 0xC0) {
      literalLeft_ = 1;
      afterZeros_ = (b & 0x20) != 0;
      afterCount_ = b & 0x1F;
      return true;
    }
    // Only 0xBE sets the flag, and any other byte from 0x80 to 0xBF clears it; digits and 0xC0
    // headers leave it alone, so same() sees it at the next unchanged step.
    repeat_ = b == 0xBE;
    if (b == 0x80) {
      // A literal block of no bytes: ends a run of digits. The host puts it
      // between the codes it adds and the stretch's own data.
      if (markCol_ < 0) markCol_ = cols_;
      return true;
    }
    // 0x81..0xBC opens a literal block of b - 0x80 bytes, from 1 to 60.
    if (b <= 0xBC) {
      literalLeft_ = b - 0x80;
      return true;
    }
    // 0xBD zeroes both reference columns and drops the partly filled column without emitting it,
    // so cols_ stays as it was.
    if (b == 0xBD) {
      s.log().linef("window-reset stretch=%lld col=%lld dropped=%d", stretch_, cols_, pos_);
      prev2_.fill(0);
      prev1_.fill(0);
      pos_ = 0;
      return true;
    }
    if (b == 0xBE) return true;
    return false;  // the stretch end
  }

  // Logs the byte and column counts together with two FNV digests: all_ covers every column, data_
  // covers the columns from the first 0x80 marker on. complete=false marks a stretch that was cut
  // short.
  void report(sim::Session& s, bool complete) const {
    std::string from = markCol_ < 0 ? "-" : std::to_string(markCol_);
    s.log().linef("stretch %lld bytes=%llu cols=%lld partial=%d digest=%016llx data-from=%s data-cols=%lld "
                  "data-digest=%016llx%s",
                  stretch_, static_cast<unsigned long long>(bytes_), cols_, pos_,
                  static_cast<unsigned long long>(all_.h), from.c_str(), markCol_ < 0 ? 0 : cols_ - markCol_,
                  static_cast<unsigned long long>(data_.h), complete ? "" : " incomplete");
  }

 private:
  // The count of one digit: value << shift, false when above max.
  static bool digitValue(int value, int shift, long long max, long long& n) {
    // A zero digit counts nothing at any shift, but the caller still advances the shift.
    if (value == 0) {
      n = 0;
      return true;
    }
    // Otherwise the count is checked against max. For zeros, 2 at shift 12 gives 8192, which is
    // accepted, while 2 at shift 18 gives 524288, which overflows.
    if (shift > 40) return false;
    n = static_cast<long long>(value) << shift;
    return n <= max;
  }

  void put(sim::Session& s, uint8_t v) {
    cur_[pos_++] = v;
    if (pos_ == kColumn) column(s);
  }

  // Each finished column feeds the digests, and then the window moves on: prev2_ takes prev1_ and
  // prev1_ takes cur_.
  void column(sim::Session& s) {
    all_.add(cur_.data(), kColumn);
    if (markCol_ >= 0) data_.add(cur_.data(), kColumn);
    if (logColumns_)
      s.log().linef("col %lld %lld %s", stretch_, cols_,
                    sim::hex(std::string_view(reinterpret_cast<const char*>(cur_.data()), kColumn)).c_str());
    ++cols_;
    prev2_ = prev1_;
    prev1_ = cur_;
    pos_ = 0;
  }

  // Fills in pieces that stop at the end of the column, so each finished column is emitted before
  // the next piece.
  void zeros(sim::Session& s, long long n) {
    while (n > 0) {
      int k = static_cast<int>(std::min<long long>(n, kColumn - pos_));
      std::fill(cur_.begin() + pos_, cur_.begin() + pos_ + k, 0);
      pos_ += k;
      n -= k;
      if (pos_ == kColumn) column(s);
    }
  }

  // Example of the repeat step: at pos_ 10 with cur_[9] = 7 and n = 3, put copies the byte it has
  // just written, giving three 7s. At pos_ 0 the source is the last byte of prev1_.
  void same(sim::Session& s, long long n) {
    if (repeat_ && n > 0) {
      // After the repeat flag the first step, up to the end of the column,
      // copies the byte before instead of keeping the old one.
      repeat_ = false;
      long long k = std::min<long long>(n, kColumn - pos_);
      for (long long j = 0; j < k; ++j) put(s, pos_ > 0 ? cur_[pos_ - 1] : prev1_[kColumn - 1]);
      n -= k;
    }
    // An ordinary unchanged step copies the bytes at the same place from prev2_, the column two
    // back.
    while (n > 0) {
      int k = static_cast<int>(std::min<long long>(n, kColumn - pos_));
      std::copy(prev2_.begin() + pos_, prev2_.begin() + pos_ + k, cur_.begin() + pos_);
      pos_ += k;
      n -= k;
      if (pos_ == kColumn) column(s);
    }
  }

  bool logColumns_;
  long long stretch_ = 0;
  // prev1_ is the column just finished, prev2_ the one before it, and cur_ the column being filled
  // up to pos_.
  std::array<uint8_t, kColumn> prev2_{}, prev1_{}, cur_{};
  int pos_ = 0;
  long long cols_ = 0;
  // -1 until the first 0x80 of the stretch; from then on data_ is fed as well.
  long long markCol_ = -1;
  unsigned long long bytes_ = 0;
  sim::Fnv64 all_, data_;
  int literalLeft_ = 0;
  bool afterZeros_ = false;
  int afterCount_ = 0;
  // The shift the next digit of each kind gets.
  int zeroShift_ = 0;
  int sameShift_ = 0;
  bool repeat_ = false;
};

// The session drives this machine through connected, consume, inputChanged, wakeAt, linkDown and
// finished; bytes outside a stretch form commands, and bytes inside a stretch go to decoder_.
class Inkjet : public sim::Machine {
 public:
  // opt_ is a reference, so the fired flags that fire() writes go into the caller's Options and
  // are shared by every Inkjet built from it.
  explicit Inkjet(Options& opt) : opt_(opt), decoder_(opt.logColumns) {}

  void connected(sim::Session& s) override {
    // Resetting the refill time keeps the time spent before the connection from filling the byte
    // budget.
    lastRefill_ = sim::Clock::now();
    fire(s, Event::Connect, 0, "");
  }

  size_t consume(sim::Session& s, const uint8_t* data, size_t n, sim::TimePoint now, bool drain) override {
    size_t allowed = n;
    // The rate limit is skipped while draining. Example at rate 1000: 10 ms adds 10 bytes of
    // budget, up to burst() = 51.
    if (opt_.rate > 0 && !drain) {
      double elapsed = std::chrono::duration<double>(now - lastRefill_).count();
      lastRefill_ = now;
      budget_ = std::min(budget_ + elapsed * static_cast<double>(opt_.rate), burst());
      allowed = std::min(n, static_cast<size_t>(budget_));
      budget_ -= static_cast<double>(allowed);
    }
    size_t taken = 0;
    // frozen_ is checked for every byte, so a freeze set at a stretch end stops intake within the
    // same buffer; the return value tells how many bytes were taken.
    for (; taken < allowed && !frozen_; ++taken) byte(s, data[taken]);
    flushGarbage(s);
    return taken;
  }

  // XON/XOFF from the marks of the unit's unread input.
  void inputChanged(sim::Session& s) override {
    if (opt_.xoffHigh <= 0) return;
    size_t unread = s.unread();
    // Hysteresis: XOFF is sent once the unread input reaches the high mark, and XON only after it
    // falls back to the low mark or below.
    if (!xoffSent_ && unread >= static_cast<size_t>(opt_.xoffHigh)) {
      xoffSent_ = true;
      s.log().linef("xoff unread=%zu", unread);
      s.urgent(std::string(1, static_cast<char>(kXoff)));
    } else if (xoffSent_ && unread <= static_cast<size_t>(opt_.xonLow)) {
      xoffSent_ = false;
      s.log().linef("xon unread=%zu", unread);
      s.urgent(std::string(1, static_cast<char>(kXon)));
    }
  }

  sim::TimePoint wakeAt() const override {
    if (opt_.rate <= 0) return sim::TimePoint::max();
    // Wake when a few milliseconds' worth of bytes may be taken.
    double need = std::max(1.0, std::min(burst(), static_cast<double>(opt_.rate) * 0.005)) - budget_;
    auto wait = std::chrono::duration<double>(std::max(need, 0.0) / static_cast<double>(opt_.rate));
    return lastRefill_ + std::chrono::duration_cast<sim::Clock::duration>(wait);
  }

  // The connection is gone: a stretch it carried is lost, and so is a
  // command not yet finished.
  void linkDown(sim::Session& s) override {
    flushGarbage(s);
    if (inData_) decoder_.report(s, false);
    inData_ = false;
    token_.clear();
  }

  void finished(sim::Session& s) override {
    // A frozen unit shows how much input it left unread.
    if (frozen_) s.log().linef("unread %zu", s.unread());
    flushGarbage(s);
    if (!token_.empty()) s.log().line("partial " + sim::escape(token_));
    if (inData_) decoder_.report(s, false);
  }

 private:
  // 50 ms worth of bytes plus one, so at least one whole byte fits even at rate 1.
  double burst() const { return static_cast<double>(opt_.rate) * 0.05 + 1; }

  void byte(sim::Session& s, uint8_t b) {
    if (inData_) {
      // The count and sum are never reset, so the log at each stretch end shows the totals since
      // the machine was created.
      ++byteCount_;
      byteSum_ += b;
      if (!decoder_.take(s, b)) stretchEnd(s);
      return;
    }
    if ((b >= '0' && b <= '9') || b == ',') {
      flushGarbage(s);
      // A token longer than 64 characters is not a command; what was gathered so far becomes
      // garbage and collection starts again.
      if (token_.size() >= 64) {
        garbage_ += token_;
        token_.clear();
      }
      token_ += static_cast<char>(b);
      return;
    }
    if (b >= 'a' && b <= 'z') {
      flushGarbage(s);
      command(s, static_cast<char>(b));
      return;
    }
    // Anything else ends an unfinished command, which is then not one.
    if (!token_.empty()) {
      garbage_ += token_;
      token_.clear();
    }
    // Whitespace still ends the token, as the step above shows, but it is not logged as garbage.
    if (b == ' ' || b == '\r' || b == '\n' || b == '\t') return;
    if (b == kStretchEnd) {
      flushGarbage(s);
      s.log().line("lone-end");
      monitorReply(s);
      return;
    }
    garbage_ += static_cast<char>(b);
  }

  void flushGarbage(sim::Session& s) {
    if (garbage_.empty()) return;
    s.log().line("garbage " + sim::hex(garbage_));
    garbage_.clear();
  }

  // The single argument of a command, when it has exactly one.
  bool singleArg(long long& v) const {
    // Leading zeros are dropped, so "0973" counts as 973 and "000" as 0; a comma means more than
    // one argument.
    if (token_.empty() || token_.find(',') != std::string::npos) return false;
    size_t i = token_.find_first_not_of('0');
    std::string_view digits = i == std::string::npos ? std::string_view("0") : std::string_view(token_).substr(i);
    return sim::parseInt(digits, 0, 999999999999LL, v);
  }

  void command(sim::Session& s, char letter) {
    // The full text, such as "973j", is what cmd: events are matched against, whether or not the
    // command is recognised.
    std::string text = token_ + letter;
    s.log().line("cmd " + text);
    long long arg = -1;
    bool one = singleArg(arg);
    token_.clear();
    char buf[96];
    if (letter == 'j' && one && arg == 973) {
      inData_ = true;
      // Stretch numbers start at 1; every following byte goes to the decoder until 0xBF.
      decoder_.start(++stretches_);
    } else if (letter == 'o' && one && arg == 19) {
      s.reply("inkjet_sim version 1\r\n");
    } else if (letter == 't' && one && arg == 12) {
      std::pair<int, int> t = opt_.temps.empty() ? std::pair<int, int>{30, 30}
                                                 : opt_.temps[std::min(tempIndex_, opt_.temps.size() - 1)];
      ++tempIndex_;
      snprintf(buf, sizeof buf, "W:%d C:%d\r\n", t.first, t.second);
      s.reply(buf);
    } else if (letter == 'n' && one && arg == 6) {
      uint32_t pin = opt_.iopins[std::min(pinIndex_, opt_.iopins.size() - 1)];
      ++pinIndex_;
      snprintf(buf, sizeof buf, "IOPIN = %08X\r\npulses=%lld \r\n", pin, opt_.pulses);
      s.reply(buf);
    }
    fire(s, Event::Command, 0, text);
  }

  void monitorReply(sim::Session& s) {
    ++monitorReplies_;
    // Every N-th monitor reply, counting lone-end replies too, carries an extra leading "~".
    if (opt_.strayTilde > 0 && monitorReplies_ % opt_.strayTilde == 0) {
      s.log().linef("stray-tilde %lld", monitorReplies_);
      s.reply("~~in_monitor ");
      return;
    }
    s.reply("~in_monitor ");
  }

  void stretchEnd(sim::Session& s) {
    inData_ = false;
    // Order matters: the report and the "~in_monitor " reply come first, then the stretch events,
    // so an event's text follows the reply.
    decoder_.report(s, true);
    s.log().linef("bytes count=%llu sum=%llu", byteCount_, byteSum_);
    monitorReply(s);
    fire(s, Event::Stretch, stretches_, "");
    // The unit stops answering, or stops reading, from here on.
    if (stretches_ == opt_.silentAfter) {
      s.log().line("silent");
      s.mute();
    }
    if (stretches_ == opt_.freezeAfter) {
      s.log().line("frozen");
      frozen_ = true;
    }
  }

  void fire(sim::Session& s, Event::When when, long long stretch, const std::string& token) {
    // Several events may fire at the same point; each fires once only, in the order they were
    // given.
    for (Event& e : opt_.events) {
      if (e.fired || e.when != when) continue;
      if (when == Event::Stretch && e.stretch != stretch) continue;
      if (when == Event::Command && e.token != token) continue;
      e.fired = true;
      s.log().line("event " + e.name);
      if (e.downMs >= 0) {
        s.hangUp(e.downMs);
        continue;
      }
      if (e.name == "restart") {
        // A restart drops a stretch in progress and any half-read command before its greeting goes
        // out.
        if (inData_) decoder_.report(s, false);
        inData_ = false;
        token_.clear();
        s.log().line("restart");
      }
      // Never null here, because parseEvent accepts only names that eventText knows.
      s.reply(eventText(e.name));
    }
  }

  long long monitorReplies_ = 0;
  bool frozen_ = false;  // --freeze-after: nothing more is read
  Options& opt_;
  Decoder decoder_;
  bool inData_ = false;
  std::string token_;
  std::string garbage_;
  long long stretches_ = 0;
  unsigned long long byteCount_ = 0;
  unsigned long long byteSum_ = 0;
  size_t tempIndex_ = 0;
  size_t pinIndex_ = 0;
  bool xoffSent_ = false;
  double budget_ = 0;
  sim::TimePoint lastRefill_ = sim::Clock::now();
};

// Parses NAME@WHEN. For --link-down the part before "@" is a time of 0..600000 ms and the name
// becomes "link-down"; stretch:N takes 1..2^40; cmd: takes a non-empty token such as "973j".
bool parseEvent(const std::string& text, Event& e, bool linkDown = false) {
  size_t at = text.find('@');
  if (at == std::string::npos) return false;
  e.name = text.substr(0, at);
  if (linkDown) {
    long long ms = 0;
    if (!sim::parseInt(e.name, 0, 600000, ms)) return false;
    e.downMs = static_cast<int>(ms);
    e.name = "link-down";
  } else if (!eventText(e.name)) {
    return false;
  }
  std::string when = text.substr(at + 1);
  if (when == "connect") {
    e.when = Event::Connect;
    return true;
  }
  if (when.rfind("stretch:", 0) == 0) {
    e.when = Event::Stretch;
    return sim::parseInt(when.substr(8), 1, 1LL << 40, e.stretch);
  }
  if (when.rfind("cmd:", 0) == 0) {
    e.when = Event::Command;
    e.token = when.substr(4);
    return !e.token.empty();
  }
  return false;
}

bool parseArgs(int argc, char** argv, Options& opt, std::string& err) {
  // The first error stops the loop; the shared options are handled by sim::parseCommonOption.
  for (int i = 1; i < argc && err.empty(); ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    }
    if (sim::parseCommonOption(argc, argv, i, opt.common, err)) continue;
    if (a == "--log-columns") {
      opt.logColumns = true;
      continue;
    }
    // Every option left from here on needs a value after it.
    if (i + 1 >= argc) {
      err = "unknown option or missing value: " + std::string(a);
      break;
    }
    std::string v = argv[i + 1];
    ++i;
    if (a == "--rate") {
      if (!sim::parseInt(v, 1, 1LL << 32, opt.rate)) err = "--rate needs a byte count per second from 1 up";
    } else if (a == "--xoff-high") {
      if (!sim::parseInt(v, 1, 1LL << 30, opt.xoffHigh)) err = "--xoff-high needs a byte count from 1 up";
    } else if (a == "--xon-low") {
      if (!sim::parseInt(v, 0, 1LL << 30, opt.xonLow)) err = "--xon-low needs a byte count";
    } else if (a == "--temps") {
      long long w = 0, c = 0;
      size_t comma = v.find(',');
      if (comma == std::string::npos || !sim::parseInt(v.substr(0, comma), -999, 9999, w) ||
          !sim::parseInt(v.substr(comma + 1), -999, 9999, c))
        err = "--temps needs W,C (two whole numbers)";
      else
        opt.temps.emplace_back(static_cast<int>(w), static_cast<int>(c));
    } else if (a == "--iopin") {
      char* end = nullptr;
      errno = 0;
      unsigned long p = strtoul(v.c_str(), &end, 16);
      // Up to eight hex digits, so the value fits in 32 bits before the cast.
      if (v.empty() || v.size() > 8 || *end != '\0' || errno != 0)
        err = "--iopin needs up to eight hexadecimal digits";
      else
        opt.iopins.push_back(static_cast<uint32_t>(p));
    } else if (a == "--stray-tilde") {
      if (!sim::parseInt(v, 1, 1LL << 30, opt.strayTilde)) err = "--stray-tilde needs a count from 1 up";
    } else if (a == "--silent-after" || a == "--freeze-after") {
      if (!sim::parseInt(v, 1, 1LL << 40, a == "--silent-after" ? opt.silentAfter : opt.freezeAfter))
        err = std::string(a) + " needs a stretch count from 1 up";
    } else if (a == "--pulses") {
      if (!sim::parseInt(v, 0, 1LL << 40, opt.pulses)) err = "--pulses needs a count";
    } else if (a == "--link-down") {
      Event e;
      if (!parseEvent(v, e, true))
        err = "--link-down needs MS@WHEN, e.g. 3000@stretch:5 (" + v + ")";
      else
        opt.events.push_back(e);
    } else if (a == "--event") {
      Event e;
      if (!parseEvent(v, e))
        err = "--event needs NAME@WHEN, e.g. hopper@stretch:3 (" + v + ")";
      else
        opt.events.push_back(e);
    } else {
      err = "unknown option " + std::string(a);
    }
  }
  if (err.empty()) err = sim::checkCommonOptions(opt.common);
  // XON must sit below XOFF for the hysteresis in inputChanged to work.
  if (err.empty() && opt.xoffHigh > 0 && opt.xonLow >= opt.xoffHigh) err = "--xon-low must be below --xoff-high";
  if (err.empty() && opt.xoffHigh <= 0 && opt.xonLow > 0) err = "--xon-low needs --xoff-high";
  for (const Event& e : opt.events)
    if (err.empty() && e.downMs >= 0 && opt.common.usePty) err = "--link-down needs --port (a TCP link)";
  if (opt.iopins.empty()) opt.iopins = {0x00000000u, 0x00000001u};
  return err.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string err;
  if (!parseArgs(argc, argv, opt, err)) {
    // Bad arguments end with status 2, the reason and the usage text.
    fprintf(stderr, "inkjet_sim: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  // Each machine that serve builds refers to the same opt.
  return sim::serve("inkjet_sim", opt.common, [&opt] { return std::make_unique<Inkjet>(opt); });
}
