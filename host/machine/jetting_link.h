#pragma once
// The link to the colour-jetting unit, over a serial port (CommInk) or a TCP
// client (InkSocket): opening with the flow-control announcement, sending
// commands with the queue that waits for the line, the stream counters,
// everything the unit answers (stretch acknowledgements, keywords,
// temperatures, powder level, XON/XOFF), its echo into the operator log and
// the log as a terminal.
//
// Commands are byte strings with a length: announcements carry 0x00 bytes.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "host/components/byte_link.h"
#include "host/core/host_core.h"
#include "host/machine/machine_events.h"
#include "host/machine/string_fifo.h"
#include "host/machine/unit_replies.h"

namespace ph {

class SettingsFiles;

class JettingLink final : public UnitCodeQueue {
 public:
  // One receive call handles at most this many bytes; a longer arrival is
  // handled in pieces of this size, all in the same event.
  static constexpr int kReceiveBlock = 999;
  static constexpr std::uint8_t kStretchEnd = 0xBF;

  // events: what the unit's replies and the terminal's keys ask of other
  // subsystems.
  JettingLink(HostCore& core, SettingsFiles& files, SerialByteLink& commInk, SocketByteLink& inkSocket,
              MachineEvents& events);
  ~JettingLink();
  JettingLink(const JettingLink&) = delete;
  JettingLink& operator=(const JettingLink&) = delete;

  // ---- link state ----
  // The port opened, or a TCP connect was started.
  bool linkOpen() const { return inkLinkOpen; }
  // The port was closed under the link.
  void markClosed() { inkLinkOpen = false; }
  bool viaSocket() const { return inkViaSocket; }
  // The link is open and reaches the unit now (the serial port is open,
  // the TCP connection is up).
  bool connected() const { return inkLinkOpen && (inkViaSocket ? InkSocket.isOpen() : CommInk.isOpen()); }
  // The line speed; changed only by the baud change, once the unit
  // answered at the new rate.
  int baudRate() const { return inkBaudRate; }
  void setBaudRate(int baud) { inkBaudRate = baud; }
  // The last flow-control byte the unit sent was XOFF (XON/XOFF handled by
  // the host): pass data waits.
  bool xoffHeld() const { return xoffHeld_; }
  // The last characters the unit sent (zeros as blanks): at most 256 and
  // the newest arrival's block.
  const std::string& receivedHistory() const { return rxHistory_; }
  // Bytes received since the last cartridge check began.
  int bytesReceived() const { return inkRxTotal; }
  // "~in_monitor " replies that end a pass the host sent since the last
  // startCounting(); replies to lone end bytes are not counted.
  int stretchesDone() const { return inkStretchesDone; }
  // No unit answers (its link is switched off, a dry run): the stretches
  // are taken as done up to this count.
  void assumeStretchesDone(int stretches) { inkStretchesDone = stretches; }
  // "+" replies since the last reset (the layer's powder steps).
  int plusReplies() const { return plusReplies_; }
  void resetPlusReplies() { plusReplies_ = 0; }
  // The unit answered the version request since expectVersion().
  bool versionSeen() const { return versionSeen_; }
  void expectVersion() { versionSeen_ = false; }
  // The cartridge check: a check starts with nothing received and no
  // failure; the failure is cleared once told, or set to make the next
  // check report one.
  bool cartridgeFailed() const { return cartridgeFail; }
  void startCartridgeCheck() {
    inkRxTotal = 0;
    cartridgeFail = false;
  }
  void clearCartridgeFail() { cartridgeFail = false; }
  void markCartridgeFail() { cartridgeFail = true; }
  // The next n temperature lines of the monitor are not echoed.
  int monitorLinesToSkip() const { return monitorLinesToSkip_; }
  void skipMonitorLines(int lines) { monitorLinesToSkip_ = lines; }
  // The temperatures the unit reported, newest first (index 0..2).
  int waterTemp(int i) const { return waterTemps[i]; }
  int colourTemp(int i) const { return colorTemps[i]; }
  // Every reported temperature forgotten; or the two newest colour ones.
  void forgetTemperatures();
  void forgetColourTemperatures() { colorTemps[0] = colorTemps[1] = 0; }
  // A print started or resumed now: alarms of the next moments are not
  // taken for the print's.
  void notePrintResumed();
  // Every byte written to the serial port is also copied into this file
  // while one is given.
  void setDebugDump(FilePtr file) { debugDumpFile = std::move(file); }
  FilePtr takeDebugDump() { return std::move(debugDumpFile); }
  bool dumping() const { return debugDumpFile != nullptr; }
  // Jetting data written to the unit over the program run: the data codes
  // after "973j" of announcements up to their stretch end (sendInkCounted),
  // the pass data streamed and the end bytes that close a pass.
  std::int64_t dataBytesSent() const { return inkByteCount; }
  std::int64_t dataCheckSum() const { return inkCheckSum; }

  // Tests set the link's state directly through this (defined by the
  // tests).
  struct TestSeam;
  friend struct TestSeam;

  // ---- the print's passes ----
  // A pass was announced: its data follows, up to its end byte.
  void beginPass() { passOpen_ = true; }
  // The pass announced by beginPass() still waits for its end byte.
  bool passOpen() const { return passOpen_; }
  // The pass's data streams from now on, over many calls of streamData:
  // commands sent meanwhile wait in the queued codes, so that the unit
  // does not read them as pass data. The stream ends with its end byte
  // (endPass) or when the link closes the pass itself (closeOpenPass).
  void beginStream() { streaming_ = true; }
  bool streaming() const { return streaming_; }
  // Pass data: counted and written.
  void streamData(const std::uint8_t* data, int count);
  // The pass's end byte goes out now (the caller writes it, the way its
  // step sends): counted as data when a pass was open and countEnd.
  void endPass(bool countEnd);
  // A new print: no pass of an earlier one is open any more. A stream
  // still running goes on to its own end byte.
  void forgetPass() { passOpen_ = false; }

  MachineEvents& events() { return events_; }

  // ---- what the print sequencer reads ----
  // The line may take a command now (CTS on, or software handshaking).
  bool clearToSend();
  // Bytes written but not yet sent; 0 when the link is closed.
  int outputQueueCount();
  // Commands wait for the line (InkCts sends them).
  bool commandsWaiting() const { return inkFifo_ && inkFifo_->notEmpty(); }
  // The transport in use.
  ByteLink& activeLink();
  // The transport can carry bytes to the unit now (the port is open, or the
  // TCP connection is up), whether the link is switched on or not.
  bool transportUp();
  // Starts connecting again when the TCP connection is down.
  void reconnect();

  // ---- what the unit makes of the bytes written to it ----
  // Counting of finished passes starts again from 0; replies still due for
  // earlier bytes are taken without being counted.
  void startCounting();
  // The unit is reading pass data (after "973j", before its end byte).
  bool passDataOpen() const { return out_.inData; }
  // Closes pass data the unit is still reading: the rest of an unfinished
  // literal block as zeros, then the end byte, counted as data. A stream
  // that was running is over.
  void closeOpenPass();
  // Bytes written since the last startCounting() may not have reached the
  // unit: a transport refused some, or the connection was lost while
  // bytes or replies were still outstanding. Why, for the log.
  bool deliveryFailed() const { return !deliveryFailure_.empty(); }
  const std::string& deliveryFailure() const { return deliveryFailure_; }
  // Replies the unit still owes for end bytes written.
  int repliesOwed() const { return static_cast<int>(out_.ends.size()); }
  // The connection was lost while the unit read pass data, or before it
  // answered a pass's end, and the unit has not been reached since: it may
  // still wait in that pass. The next
  // connection closes the pass first (the rest of a literal block as
  // zeros, then the stop codes).
  bool unitLeftInPass() const { return passLeftOpen_; }

  // The check box and menu items of this link.
  void bindControls();

  // ---- handlers ----
  void applyLinkSwitch();
  // firstinkj: the unit's start codes, a moment after the link opened.
  void sendStartCodes();
  // InkCts: the oldest waiting command, once the line is clear.
  void sendWaitingCommand();
  void receiveBytes(const std::uint8_t* data, int count);
  // The terminal: every key typed in the main window. False when the key
  // had to wait for the print (the operator was told).
  bool takeTerminalKey(char key);
  // Menu "Button16": a short fixed pass, so the unit's reading of pass data
  // can be checked by hand.
  void sendTestSequence();
  void testTemperatureCatch();
  void socketConnected();
  void socketError(int code);
  void socketConnecting();
  void socketDisconnected();

  // ---- queued codes ----
  // Codes raised by settings and controls wait here and go out in front of
  // the next command (also a command sent while stretch data streams
  // waits here for the stream's end).
  void queueUnitCode(const std::string& code) override { queuedCodes_ += code; }
  const std::string& queuedUnitCodes() const override { return queuedCodes_; }
  void replaceQueuedUnitCodes(const std::string& codes) override { queuedCodes_ = codes; }
  // Sends the queue now; false (the codes stay queued) without a link.
  bool sendQueuedUnitCodes() override;
  // The queue, emptied: the caller sends it in front of its command.
  std::string takeQueuedCodes() { return std::exchange(queuedCodes_, std::string()); }

  // ---- send paths ----
  void sendInk(const std::string& command);
  void sendInkPending(const std::string& command);
  void sendInkCounted(const std::string& command);
  void inkWrite(const std::uint8_t* data, int count);
  void inkWrite(const std::string& bytes) {
    inkWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  }

  // Continues the log line with device text; a new line first when the
  // last echo came from another source.
  void echoReceived(int source, const std::string& text);
  // Pauses the print with an audible alarm.
  void pauseWithAlarm();
  // The developer test's head-temperature parser, one character at a time.
  void feedHeadTemperature(char c);

 private:
  void openLink();
  void closeLink();
  // Writes a command now, or defers it behind the running data stream.
  void deliver(const std::string& command);
  bool linkUsable();
  // Commands can no longer go out: drop them, stop InkCts, tell the log.
  void dropWaitingCommands(const char* why);
  void handleBlock(std::string block);
  // Acts on one reply of the unit; true when a roller stall was counted
  // (the byte that ended it shows as "#").
  bool takeReply(UnitReply::Kind kind, int value, bool printing, std::string& echo);
  void serialEvent(LinkEvent e, int code);
  void socketEvent(LinkEvent e, int code);
  bool menuChecked(const char* name) const;
  // The connection is gone: what was outstanding may be lost.
  void connectionLost(const char* how);
  void failDelivery(const std::string& why);

  // The unit's reading of what was written, byte by byte: commands, and
  // after "973j" pass data (literal blocks may hold 0xBF) up to its end
  // byte. Each end byte gets one "~in_monitor " reply, in order.
  struct UnitReading {
    struct End {
      bool closesPass;
      unsigned epoch;
    };
    bool inData = false;
    int literalLeft = 0;
    std::string token;
    std::deque<End> ends;
    unsigned epoch = 0;
    void feed(std::uint8_t b);
    void reset() {
      inData = false;
      literalLeft = 0;
      token.clear();
      ends.clear();
    }
  };

  bool inkLinkOpen = false;
  bool inkViaSocket = false;
  bool xoffHeld_ = false;
  // Commands waiting for the line (made on first use).
  std::unique_ptr<TStringFifo> inkFifo_;
  std::string rxHistory_;
  // Roller stalls score 3 and every finished stretch takes 1 off; above 4
  // the print pauses.
  int rollerStalls_ = 0;
  int inkBaudRate = 460800;
  int inkRxTotal = 0;
  int inkStretchesDone = 0;
  int plusReplies_ = 0;
  bool versionSeen_ = false;
  bool cartridgeFail = false;
  int monitorLinesToSkip_ = 0;
  int waterTemps[3] = {0, 0, 0};  // newest first
  int colorTemps[3] = {0, 0, 0};
  std::int64_t printResumeTick = -1000000;
  FilePtr debugDumpFile;
  // 64 bits: the sum of a long run overflows 32.
  std::int64_t inkByteCount = 0;
  std::int64_t inkCheckSum = 0;
  bool passOpen_ = false;
  bool streaming_ = false;
  void countData(std::uint8_t b) {
    ++inkByteCount;
    inkCheckSum += b;
  }

  std::string queuedCodes_;
  HostCore& core_;
  SettingsFiles& files_;
  SerialByteLink& CommInk;
  SocketByteLink& InkSocket;
  MachineEvents& events_;
  OwnedTimer startCodes_;    // firstinkj
  OwnedTimer waitingSend_;   // InkCts

  UnitReplyParser replyParser_;
  std::vector<UnitReply> replies_;
  std::string preparedMessage_;
  UnitReading out_;
  std::string deliveryFailure_;
  // unitLeftInPass(), and the literal bytes the unit still expected then.
  bool passLeftOpen_ = false;
  int passLeftLiteral_ = 0;
  void closeLostPass();
  bool tcpFlowSaid_ = false;
  // Head-temperature parser.
  int temprState_ = 0, temprNumber_ = 0, temprCount_ = 0;
  int temprValues_[2] = {0, 0};
  bool temprHot_[2] = {false, false};
};

}  // namespace ph
