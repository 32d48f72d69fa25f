#pragma once
// The link to the Marlin motion machine, over a serial port (CommMarlin) or
// a TCP client (MarlSocket): numbered G-code lines with checksums, a short
// history for resends, the acknowledgement counter the print sequencer
// gates on, the reply filter into the operator log, the host's own "@@"
// commands and the typed G-code console with its history.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <deque>

#include "host/components/byte_link.h"
#include "host/core/host_core.h"
#include "host/machine/marlin_replies.h"

namespace ph {

// What the Marlin link tells the objects above it, which own what it
// concerns (the print's tick and watchdog, the home sequence's pace). The
// Host implements it once and hands it to the link at construction.
class MarlinEvents {
 public:
  // Lines were lost for good (a line that cannot be sent again, a machine
  // that restarted): a print cannot go on as if they ran.
  virtual void linesLost(const std::string& why) = 0;
  // The link opened: the print's busy watchdog counts a whole period again.
  virtual void linkOpened() = 0;
  // The operator sprinkles powder by hand: the print's tick holds; release
  // gives back what hold returned (whether it was ticking).
  virtual bool holdPrintTick() = 0;
  virtual void releasePrintTick(bool wasTicking) = 0;
  // "@@i<ms>": the pace of the home sequence.
  virtual void setHomePace(int ms) = 0;

 protected:
  ~MarlinEvents() = default;
};

class MarlinLink {
 public:
  // One receive call handles at most this many bytes; a longer arrival is
  // handled in pieces of this size, all in the same event.
  static constexpr int kReceiveBlock = 99;
  // Lines of the machine shorter than this are line noise: not echoed.
  static constexpr std::size_t kShortestEcho = 5;
  static constexpr int kHistoryLimit = 200;
  static constexpr int kConsoleEntries = 9;
  // Lines not yet acknowledged stay in the history beyond kHistoryLimit,
  // up to this many bytes.
  static constexpr int kHistoryHardLimit = 1 << 16;
  // Times the same line is sent again on the machine's request. Requests
  // that lines already on their way bring before the line's copy arrives
  // are not rounds: the copy on its way answers them.
  static constexpr int kResendRounds = 2;
  // Numbered lines whose place among the writes is remembered, newest last.
  static constexpr std::size_t kWritesKept = 512;

  MarlinLink(HostCore& core, SerialByteLink& commMarlin, SocketByteLink& marlSocket, MarlinEvents& events);
  ~MarlinLink();
  MarlinLink(const MarlinLink&) = delete;
  MarlinLink& operator=(const MarlinLink&) = delete;

  // ---- link state ----
  // The link was opened (and not closed since).
  bool linkOpen() const { return marlinLinkOpen; }
  // The port was closed under the link: it opens again when next needed.
  void markClosed() { marlinLinkOpen = false; }
  // Times the link opened; every opening makes where the platform stands
  // the machine's Z 0.
  int openings() const { return openings_; }
  // Times the machine restarted (its firmware greeted again after it had
  // talked): each time it lost its line number and its position.
  int restarts() const { return restarts_; }
  // The machine takes "M18 Z" (let the Z motor go) after a move; set at
  // start-up in the dual-box set-up.
  bool m18zAccepted() const { return m18zAccepted_; }
  void acceptM18Z(bool on) { m18zAccepted_ = on; }
  // The last numbered line sent, and the acknowledgements counted.
  int linesSent() const { return linesSent_; }
  int acknowledgements() const { return nrMarlinok; }
  // The lines in flight are taken as acknowledged (they came in, or were
  // given up).
  void markAllAcknowledged() { nrMarlinok = linesSent_; }
  // Every line but the last sent is taken as acknowledged (the debug
  // route, where no machine answers).
  void markAcknowledgedButLast() { nrMarlinok = linesSent_ - 1; }
  // Numbering starts again from line 1, nothing outstanding.
  void resetNumbering() {
    linesSent_ = 0;
    nrMarlinok = 0;
  }
  // Raw lines are written to probe a port: the count starts below 0 by
  // their number, so that their "ok"s count whatever went before.
  void expectRawAcknowledgements(int lines) { nrMarlinok = -lines; }

  // Tests set the counters, the history and the fault switch directly
  // through this (defined by the tests).
  struct TestSeam;
  friend struct TestSeam;

  // ---- the G-code sequence ----
  // Codes ("/"-separated) that go one at a time, each when its sender's
  // step comes: a print's or a homing's start codes, the layer codes, the
  // powder preparation. The print, the homing and the powder layer take
  // from the same sequence, so a new one replaces what was left.
  void startCodeSequence(const std::string& codes) { gcodeSequence_ = codes; }
  // The next code, off the front ("" for an empty item).
  std::string takeNextCode();
  void clearCodeSequence() { gcodeSequence_.clear(); }
  bool codesQueued() const { return !gcodeSequence_.empty(); }
  const std::string& queuedCodes() const { return gcodeSequence_; }
  // Puts value in place of every placeholder in the codes still queued.
  void fillQueuedPlaceholder(const std::string& placeholder, const std::string& value);

  // Every numbered line has been acknowledged.
  bool allLinesAcknowledged() const { return nrMarlinok >= linesSent_; }
  // Numbered lines sent that still lack their acknowledgement; a start-up
  // "ok" the count still waits for is no line.
  int linesOutstanding() const { return std::max(0, linesSent_ - nrMarlinok - startupOksDue_); }

  // Lines the machine has sent since the link opened (keep-alives and
  // temperature reports included): a machine that talks is there.
  long long repliesSeen() const { return repliesSeen_; }
  // The machine's "busy:" keep-alives since the link opened: a machine
  // that runs a long line says so while it runs it.
  long long keepAlivesSeen() const { return keepAlivesSeen_; }
  // When the present busy spell began: the first keep-alive since the last
  // acknowledgement (0: the machine is in none).
  std::int64_t busySinceMs() const { return busySinceMs_; }
  // Restarts of the machine seen while the link was open.
  int restartsSeen() const { return restartsSeen_; }
  // The code of a numbered line still kept for a resend ("" when it is not).
  std::string sentCode(int line) const;
  // Until this tick (ms) the machine may be silent on purpose: the oldest
  // line it has not acknowledged is a dwell, a homing or a wait (for heat,
  // for moves to end), timed from the last acknowledgement. A line's "ok"
  // ends its time and starts the next one's; 0 when the oldest line is
  // none of these.
  std::int64_t quietUntilMs() const;
  // The line the machine asked for that could not be sent again (0: none);
  // it never counts as done.
  int lostLine() const { return lostLine_; }

  // The time (ms) a code keeps the machine from answering on purpose.
  static int expectedSilenceMs(const std::string& code);
  // Sends the oldest unacknowledged line again: the machine runs it, or
  // its "Resend:" says how far it got. False when there is none to send.
  bool pokeUnacknowledged();
  // Before a print on a link that is already open: a line left without an
  // acknowledgement is not given up. The oldest goes again, and its "ok"
  // or the machine's "Resend:" settles it (allLinesAcknowledged() tells
  // when). False when it cannot be recovered: it was lost for good, or it
  // is no longer in the history (it is then reported lost).
  bool recoverUnacknowledged();
  // The operator goes on after lines were lost: what is not acknowledged
  // is given up, and the machine's line number is set again (M110) so that
  // the next line is taken.
  void resynchronise();
  // Bytes written and not yet sent; 0 when the transport keeps no count.
  int outputQueueCount() const;
  // Over TCP: a connection that went down is made again.
  void reconnectIfDown();

  // Waits ms with the busy cursor ("@@t"); the window sets it, the default
  // only waits.
  std::function<void(int ms)> busyWait;
  // Told every whole line the machine sends; true when it showed the line
  // in the log (the console echoes the answers to its lines), which the
  // link then does not echo again. Set once by the console.
  std::function<bool(const std::string& line)> replyListener;

  // The serial port's device and line speed from the settings (start-up,
  // and every opening).
  void setUpSerialPort();
  // Start-up: the machine is reached over TCP at host:port instead of the
  // serial port.
  void useTcp(const std::string& host, int port) {
    overTcp_ = true;
    MarlSocket.setAddress(host, port);
  }
  bool overTcp() const { return overTcp_; }

  // The link is open and reaches the machine now (the serial port is
  // open, the TCP connection is up).
  bool connected() const;
  // The device as the operator names it: "host:port" over TCP, else the
  // serial device.
  std::string deviceText() const;
  // Before a print: opens the link, over TCP waiting at most
  // kConnectWaitMs for the connection. "" when it reaches the machine,
  // else "motion machine DEVICE: why".
  std::string openForPrint();
  static constexpr int kConnectWaitMs = 3000;

  // ---- operations ----
  void openMarlin();
  void openMarlinConsole();
  // Sends the next numbered line (linesSent_ + 1).
  void sendGcode(const std::string& code);
  void marlinWrite(const std::string& text);
  // True for a host command ("@@..."), which is carried out, not sent.
  // numbered: the caller took a line number for it, which is given back.
  bool hostPseudoCommand(const std::string& code, bool numbered);
  void resendGcodes(int line);
  // The leading M-codes of the G-code sequence go out raw, once in the
  // program's run.
  void flushLeadingMcodes();

  // ---- handlers ----
  void receiveBytes(const std::uint8_t* data, int count);
  // Keys of the console; each returns the key left to the edit box (0 when
  // swallowed).
  char takeGcodeComboKey(char key);
  char takeRawLineKey(char key);
  // UnselDropd: the console's box is empty for the next line once one was
  // sent (the history keeps it), so no line is joined to the last.
  void clearConsoleLine();
  void socketConnected();
  void socketError(int code);
  void socketConnecting();
  void socketDisconnected();

 private:
  void openSerial();
  void handleBlock(const std::string& block);
  void takeReply(const MarlinReply& reply);
  void countOk();
  // Every opening starts the lines' bookkeeping afresh.
  void forgetLines();
  void lineReceived(const std::string& line);
  void loseLine(int line, const std::string& whatBecameOfIt);
  // Writes a numbered line (fresh, or from the history again) and notes
  // its place among the writes the machine answers.
  void writeNumbered(int line, const std::string& text);
  // The machine's request for `line` is counted as an answer; true when it
  // answers a write made before the newest copy of that line went out (the
  // copy is still on its way and answers the request).
  bool countRequestAnswersEarlierWrite(int line);
  // An "ok" that acknowledges the line after `acknowledged` is counted as
  // an answer.
  void countAcknowledgementAnswer(int acknowledged);
  // The place among the writes of the first write of `line` after the
  // place `after`, or of its newest write (after < 0); 0 when none is kept.
  long long writeOf(int line, long long after) const;
  // The history entry of a line ("N<line> ..." with its CR), or "".
  std::string historyLine(int line) const;
  void trimHistory();
  void socketEvent(LinkEvent e, int code);
  bool menuChecked(const char* name) const;

  HostCore& core_;
  MarlinEvents& events_;
  SerialByteLink& CommMarlin;
  SocketByteLink& MarlSocket;
  // A connection the link waits for itself says its own error.
  bool connectingNow_ = false;
  // The serial port's error at its last opening ("" when none).
  std::string serialError_;
  OwnedTimer consoleLine_;  // UnselDropd
  bool overTcp_ = false;
  MarlinReplyParser replies_;
  std::vector<MarlinReply> replyList_;
  // "ok"s of the firmware's greeting still to be counted (the start value
  // gcode_ok below 0 waits for them).
  int startupOksDue_ = 0;
  // Lines that keep the machine quiet on purpose, with their time (ms).
  struct QuietLine {
    int line;
    int ms;
  };
  std::deque<QuietLine> quietLines_;
  // The machine's last step forward: the last acknowledgement, or a line
  // sent when every earlier one was acknowledged.
  std::int64_t progressMs_ = 0;
  // The "ok" that follows "Resend:" belongs to the refused line.
  bool okAfterResend_ = false;
  // The line asked for last.
  int resendAsked_ = 0;
  // A resend goes one line at a time: the next history line to write on
  // the next acknowledgement (0: none); fresh lines wait behind it.
  int resendNext_ = 0;
  // The machine's line number is set again before the next fresh line.
  bool lineResetPending_ = false;
  bool socketWasUp_ = false;
  std::string gcodeSequence_;
  bool marlinLinkOpen = false;
  bool m18zAccepted_ = false;
  int openings_ = 0;
  int restarts_ = 0;
  int linesSent_ = 0;   // the last numbered line sent
  int nrMarlinok = 0;  // acknowledgements counted
  std::string history_;  // the recent lines, each preceded by "~"
  // Rounds the line asked for last (resendAsked_) was sent again.
  int resendTries_ = 0;
  // Writes the machine answers (numbered and raw lines), and its answers
  // so far: the machine answers each line it reads once, in order, so the
  // n-th answer belongs to the n-th write. A line lost on the way, or
  // thrown away after a refused one, is never answered: an "ok" moves the
  // count on to the copy it acknowledges, and a silent machine asked again
  // (or a new connection) sets the two equal.
  long long written_ = 0, answered_ = 0;
  struct Write {
    int line;
    long long number;  // its place among the writes (written_ after it)
  };
  std::deque<Write> writes_;
  // A fault for tests: the next line goes out with a "0" inserted.
  bool jamNextLine_ = false;
  bool mcodesFlushed_ = false;
  long long repliesSeen_ = 0;
  long long keepAlivesSeen_ = 0;
  std::int64_t busySinceMs_ = 0;
  int restartsSeen_ = 0;
  int lostLine_ = 0;
};

// The checksum of a numbered line: the XOR of its bytes, taken unsigned.
int gcodeChecksum(const std::string& text);
// "G4 P99" as a whole word: the hand-powdering mark.
bool isPowderingMark(const std::string& code);

}  // namespace ph
