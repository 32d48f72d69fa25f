/*
 * Carries commands and pass data to the jetting unit over a serial port or a TCP socket, and reads
 * its replies. Outgoing text goes through sendInk. While streaming, commands join the unit-code
 * queue. Otherwise a command is written at once when nothing waits and the link is clear to send,
 * or else put in a FIFO that the waitingSend_ timer drains. Every written byte is fed to out_,
 * which tracks open pass data and the end bytes still owed a reply. A lost connection records a
 * delivery failure and any pass left open, and closeLostPass closes that pass on the next
 * connection. Received bytes are filtered, parsed into replies, acted on in takeReply, and shown
 * in the memo or the log.
 */
#include "host/machine/jetting_link.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/core/numbers.h"
#include "host/core/settings_files.h"
#include "host/core/texts.h"
#include "host/machine/link_texts.h"
#include "host/machine/unit_codes.h"

namespace ph {

namespace {
// The stall report as the echo shows it: its CR is not echoed, its LF shows
// as the "#" mark.
constexpr std::string_view kRollerStalledEcho = [] {
  // Drops the last two characters, which the static_assert below requires to be CR LF.
  std::string_view report = UnitReplyParser::kRollerStalled;
  report.remove_suffix(2);
  return report;
}();
static_assert(std::string_view(UnitReplyParser::kRollerStalled).ends_with("\r\n"));
}  // namespace

// The serial and socket links hand received bytes to the same receiveBytes, so replies are handled
// alike whichever transport is active. Their events go to separate handlers.
JettingLink::JettingLink(HostCore& core, SettingsFiles& files, SerialByteLink& commInk, SocketByteLink& inkSocket,
                         MachineEvents& events)
    : core_(core),
      files_(files),
      CommInk(commInk),
      InkSocket(inkSocket),
      events_(events),
      startCodes_(core.timers.make("firstinkj")),
      waitingSend_(core.timers.make("InkCts")) {
  auto rx = [this](const std::uint8_t* d, int n) { receiveBytes(d, n); };
  CommInk.onReceive = rx;
  InkSocket.onReceive = rx;
  CommInk.onEvent = [this](LinkEvent e, int code) { serialEvent(e, code); };
  InkSocket.onEvent = [this](LinkEvent e, int code) { socketEvent(e, code); };
  startCodes_->setHandler([this] { sendStartCodes(); });
  waitingSend_->setHandler([this] { sendWaitingCommand(); });
}

void JettingLink::bindControls() {
  auto bind = [&](const char* name, std::function<void()> f) { core_.controls.bindClick(name, std::move(f)); };
  bind("cb_comm", [this] { applyLinkSwitch(); });
  bind("Button161", [this] { sendTestSequence(); });
  bind("catchtempr1", [this] { testTemperatureCatch(); });
}

// The links and controls hold lambdas that capture this. They are cleared so no callback reaches
// the destroyed object.
JettingLink::~JettingLink() {
  CommInk.onReceive = nullptr;
  InkSocket.onReceive = nullptr;
  CommInk.onEvent = nullptr;
  InkSocket.onEvent = nullptr;
  for (const char* name : {"cb_comm", "Button161", "catchtempr1"})
    if (Control* c = core_.controls.find(name)) c->onClick = nullptr;
}

bool JettingLink::menuChecked(const char* name) const {
  const Control* c = core_.controls.find(name);
  return c && c->checked;
}

// inkViaSocket is chosen by openLink from the device text and stays until the next open.
ByteLink& JettingLink::activeLink() {
  if (inkViaSocket) return InkSocket;
  return CommInk;
}

bool JettingLink::transportUp() { return inkViaSocket ? InkSocket.isOpen() : CommInk.isOpen(); }

// Reactivates only a socket the operator left open (inkLinkOpen) that has gone inactive.
void JettingLink::reconnect() {
  if (inkViaSocket && inkLinkOpen && !InkSocket.active()) InkSocket.setActive(true);
}

// A new epoch stops end replies still owed from an earlier print from counting toward
// inkStretchesDone. The previous run's delivery failure is forgotten.
void JettingLink::startCounting() {
  ++out_.epoch;
  inkStretchesDone = 0;
  deliveryFailure_.clear();
}

// Zero means no reading. The priming check waits while the previous slot is still 0.
void JettingLink::forgetTemperatures() {
  std::fill(std::begin(waterTemps), std::end(waterTemps), 0);
  std::fill(std::begin(colorTemps), std::end(colorTemps), 0);
}

void JettingLink::notePrintResumed() { printResumeTick = core_.clock.tickMs(); }

// Each byte is counted before the whole buffer is written.
void JettingLink::streamData(const std::uint8_t* data, int count) {
  for (int i = 0; i < count; ++i) countData(data[i]);
  inkWrite(data, count);
}

// The end byte is counted only for an open pass and only when asked. Streaming ends either way, so
// sendInk writes directly again.
void JettingLink::endPass(bool countEnd) {
  if (passOpen_ && countEnd) countData(kStretchEnd);
  passOpen_ = false;
  streaming_ = false;
}

// Finishes a pass the unit is still reading. It sends as many zero bytes as the current literal
// still needs, then the end byte: 2 left gives 0, 0, end. The tail is counted like pass data.
void JettingLink::closeOpenPass() {
  streaming_ = false;
  if (!out_.inData) return;
  std::string tail(static_cast<std::size_t>(out_.literalLeft), '\0');
  tail += static_cast<char>(kStretchEnd);
  for (char c : tail) {
    ++inkByteCount;
    inkCheckSum += static_cast<unsigned char>(c);
  }
  inkWrite(tail);
}

// Reads the written bytes the way the unit would, to know when pass data is open and which end
// bytes await a reply. In data, 0x81 to 0xBC take that value minus 0x80 following bytes as literal
// (0x83 takes 3, even an end byte among them). 0xC0 and above take one, and an unescaped end byte
// closes the pass. Outside data, a lone end byte is still recorded, as not closing a pass.
void JettingLink::UnitReading::feed(std::uint8_t b) {
  if (inData) {
    if (literalLeft > 0) {
      --literalLeft;
    } else if (b == kStretchEnd) {
      ends.push_back({true, epoch});
      inData = false;
    } else if (b >= 0x81 && b <= 0xBC) {
      literalLeft = b - 0x80;
    } else if (b >= 0xC0) {
      literalLeft = 1;
    }
    return;
  }
  if ((b >= '0' && b <= '9') || b == ',') {
    // Capped at 64 characters; later digits of a longer number are dropped.
    if (token.size() < 64) token += static_cast<char>(b);
    return;
  }
  if (b >= 'a' && b <= 'z') {
    // "973j", leading zeros allowed, announces pass data.
    const std::size_t first = token.find_first_not_of('0');
    inData = b == 'j' && first != std::string::npos && token.compare(first, std::string::npos, "973") == 0;
    literalLeft = 0;
    token.clear();
    return;
  }
  token.clear();
  if (b == kStretchEnd) ends.push_back({false, epoch});
}

// In XON/XOFF mode the CTS line is not consulted, so commands are written at once.
bool JettingLink::clearToSend() { return activeLink().cts() || core_.s.XonXoffMode; }

// A negative count from the link is reported as 0.
int JettingLink::outputQueueCount() {
  const int n = activeLink().outQueueCount();
  return n < 0 ? 0 : n;
}

// ---------------------------------------------------------------- opening

void JettingLink::applyLinkSwitch() {
  const Control* box = core_.controls.find("cb_comm");
  if (box && box->checked) openLink();
  else closeLink();
}

// The handshake code is queued, not sent, and goes out with the start codes 100 ms later. Device
// text beginning with a digit is taken as host:port for the socket; without a colon the port is 0.
// Anything else is a serial device whose baud rate parseCommDevice may change. For the socket,
// inkLinkOpen is set before any connection exists. For serial it follows whether the port really
// opened.
void JettingLink::openLink() {
  const Settings& s = core_.s;
  // Flow control, and the unit is told which handshake to use.
  if (s.XonXoffMode && s.localXonXoff) {
    CommInk.setFlowControl(TFlowControl::fcNone);
    queueUnitCode(unit::localXonXoff(800));
  } else if (s.XonXoffMode) {
    CommInk.setFlowControl(TFlowControl::fcSoftware);
    queueUnitCode(unit::kXonXoffHandshake);
  } else {
    CommInk.setFlowControl(TFlowControl::fcCTS);
    queueUnitCode(unit::kCtsHandshake);
  }
  const std::string& dev = s.CommInkDevice;
  if (!dev.empty() && std::isdigit(static_cast<unsigned char>(dev[0]))) {
    // "host:port"
    inkViaSocket = true;
    const int port = dev.find(':') == std::string::npos ? 0 : leadingInt(splitAt(dev, ':', true));
    InkSocket.setAddress(splitAt(dev, ':', false), port);
    InkSocket.setActive(true);
    inkLinkOpen = true;
  } else {
    inkViaSocket = false;
    if (!CommInk.isOpen()) {
      int baud = inkBaudRate;
      const std::string name = parseCommDevice(dev, baud);
      CommInk.setDevice(name, baud);
      const std::string err = CommInk.open();
      if (!err.empty()) core_.memoPrintf("%s", err);
    }
    inkLinkOpen = CommInk.isOpen();
    if (!inkLinkOpen) core_.memoPrintf("cannot open %s", dev);
  }
  startCodes_->setInterval(100);
  startCodes_->start();
}

void JettingLink::closeLink() {
  // wasOpen is taken before closing, so the memo line appears only when something was open.
  const bool wasOpen = inkLinkOpen || CommInk.isOpen() || InkSocket.active();
  CommInk.close();
  // A TCP connection is closed too: the unit then hears nothing more from
  // this program until the box is checked again.
  InkSocket.setActive(false);
  inkLinkOpen = false;
  // Waiting commands are dropped rather than sent after a later open.
  if (commandsWaiting()) dropWaitingCommands("link closed");
  if (wasOpen) core_.memoPrintf("jetting unit %s: link closed (cb_comm unchecked)", core_.s.CommInkDevice);
}

// Fires once. The queued handshake codes go first, then the configured initialisation text.
void JettingLink::sendStartCodes() {
  startCodes_->stop();
  sendInk(takeQueuedCodes());
  sendInk(core_.s.InkjetIni);
}

// ---------------------------------------------------------------- sending

void JettingLink::sendInk(const std::string& command) {
  if (menuChecked("inkdata1")) core_.memoPrintf("send: %s", printableText(command));
  if (streaming_) {
    // Stretch data is streaming: the command goes out in front of the next
    // one after the stream.
    core_.memoPrintf("stuf %s", printableText(command));
    queueUnitCode(command);
    return;
  }
  // No link, a G-code-only run, or closing down: nothing is written or
  // queued.
  if (!inkLinkOpen || events_.gcodeOnlyRun() || command.empty() || core_.closingDown) return;
  if (!inkFifo_) inkFifo_ = std::make_unique<TStringFifo>();
  if (!inkFifo_->notEmpty() && clearToSend()) {
    inkWrite(command);
    return;
  }
  inkFifo_->push(command);
  if (!waitingSend_->enabled()) sendWaitingCommand();
}

// Queued unit codes go in front of the command and are sent with it as one. While streaming, the
// command joins the queue instead.
void JettingLink::sendInkPending(const std::string& command) {
  if (streaming_) {
    queueUnitCode(command);
    return;
  }
  sendInk(takeQueuedCodes() + command);
}

// Returns false when the link is closed, leaving the codes queued.
bool JettingLink::sendQueuedUnitCodes() {
  if (!inkLinkOpen) return false;
  sendInkPending("");
  return true;
}

// Pass data begins four characters after the start of the marker. Only the first
// inlineStretchLength bytes of it are added to the byte count and checksum.
void JettingLink::sendInkCounted(const std::string& command) {
  sendInk(command);
  const auto p = command.find(unit::kPassData);
  if (p == std::string::npos) return;
  // The data codes, up to the stretch end when the text carries it: what
  // follows the end is commands again, as the unit reads it.
  const std::string data = command.substr(p + 4);
  const std::size_t n = inlineStretchLength(data);
  for (std::size_t i = 0; i < n; ++i) {
    ++inkByteCount;
    inkCheckSum += static_cast<unsigned char>(data[i]);
  }
}

// Only the bytes the transport took are fed to out_, so out_ tracks what the unit can have read. A
// shortfall is recorded as a delivery failure. The serial path also copies the data to
// debugDumpFile when one is open.
void JettingLink::inkWrite(const std::uint8_t* data, int count) {
  if (count <= 0) return;
  int taken = 0;
  if (inkViaSocket && !inkLinkOpen) {
    // A write would connect the socket the operator closed.
    failDelivery(plat::format("%d bytes did not reach the jetting unit (link closed)", count));
  } else if (inkViaSocket) {
    taken = InkSocket.write(data, count);
    if (taken < count) {
      core_.memoPrintf("inksocket: %d bytes lost (not connected)", count - taken);
      failDelivery(plat::format("%d bytes did not reach the jetting unit (not connected)", count - taken));
    }
  } else {
    if (debugDumpFile) std::fwrite(data, 1, static_cast<std::size_t>(count), debugDumpFile.get());
    taken = CommInk.write(data, count);
    if (taken < count)
      failDelivery(plat::format("%d bytes did not reach the jetting unit (port not open)", count - taken));
  }
  for (int i = 0; i < taken; ++i) out_.feed(data[i]);
}

// Keeps only the first reason, until startCounting clears it.
void JettingLink::failDelivery(const std::string& why) {
  if (deliveryFailure_.empty()) deliveryFailure_ = why;
}

// Records whether the unit may be stuck in a pass and how many literal bytes it still expects, so
// closeLostPass can finish the pass on the next connection.
void JettingLink::connectionLost(const char* how) {
  const int owed = repliesOwed();
  if (owed > 0 || out_.inData)
    failDelivery(plat::format("the jetting unit's connection %s with %d replies outstanding%s", how, owed,
                              out_.inData ? " and pass data open" : ""));
  // The unit may still be in a pass: it was sent pass data whose end it
  // did not get, or did not answer a pass's end (it may never have read
  // it). Replies owed to commands alone (the stop codes) leave no pass.
  const bool passOwed = out_.inData || std::any_of(out_.ends.begin(), out_.ends.end(),
                                                   [](const UnitReading::End& e) { return e.closesPass; });
  if (passOwed) {
    passLeftOpen_ = true;
    passLeftLiteral_ = out_.inData ? out_.literalLeft : 0;
  } else if (owed > 0) {
    core_.memoPrintf("the jetting unit's last reply did not come: its connection %s", how);
  }
  // Whatever the unit had not answered is gone with the connection.
  out_.reset();
}

// Writes straight to the transport, past the FIFO and the failure record: padding zeros for the
// unfinished literal, then the stop codes. The bytes are fed to out_ as the unit reads them. A
// short write leaves the flag set, so the next connection tries again.
void JettingLink::closeLostPass() {
  if (!passLeftOpen_ || !transportUp()) return;
  std::string text(static_cast<std::size_t>(passLeftLiteral_), '\0');
  text += unit::kStopCodes;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const int n = static_cast<int>(text.size());
  const int taken = inkViaSocket ? InkSocket.write(data, n) : CommInk.write(data, n);
  for (int i = 0; i < taken; ++i) out_.feed(data[i]);
  if (taken < n) return;
  passLeftOpen_ = false;
  core_.memoPrintf("%s", "jetting unit reached again: the pass it was left in is closed (stop codes sent)");
}

// Sends the FIFO's head without sendInk's checks. While streaming, the head goes into the
// unit-code queue instead.
void JettingLink::deliver(const std::string& command) {
  if (streaming_) {
    core_.memoPrintf("stuf %s", printableText(command));
    queueUnitCode(command);
    return;
  }
  inkWrite(command);
}

// For the socket, inkLinkOpen alone decides, even before a connection exists. A serial link must
// also be open.
bool JettingLink::linkUsable() { return inkLinkOpen && (inkViaSocket || CommInk.isOpen()); }

// Sends one command per tick, and only when clear to send. While closing down, the head is taken
// and discarded. The timer stays enabled exactly while commands remain.
void JettingLink::sendWaitingCommand() {
  if (!linkUsable()) {
    if (commandsWaiting()) dropWaitingCommands("link closed");
    waitingSend_->stop();
    return;
  }
  if (activeLink().cts() || core_.closingDown || core_.s.XonXoffMode) {
    std::string text = inkFifo_ ? inkFifo_->pop() : "";
    // In queue order: the head goes out now, whatever waits behind it.
    if (!core_.closingDown && !text.empty()) deliver(text);
  }
  waitingSend_->setEnabled(commandsWaiting());
}

void JettingLink::dropWaitingCommands(const char* why) {
  const int n = inkFifo_ ? inkFifo_->count() : 0;
  if (inkFifo_) inkFifo_->clear();
  waitingSend_->stop();
  if (n > 0) core_.memoPrintf("jetting unit %s: %d waiting commands dropped", why, n);
}

// ---------------------------------------------------------------- transport events

void JettingLink::serialEvent(LinkEvent e, int) {
  // On the serial port only a disconnect matters; other events and the code are ignored.
  if (e != LinkEvent::Disconnected) return;
  core_.memoPrintf("%s", "jetting unit port gone");
  if (commandsWaiting()) dropWaitingCommands("port gone");
  connectionLost("went away");
}

void JettingLink::socketEvent(LinkEvent e, int code) {
  switch (e) {
    case LinkEvent::Connecting: socketConnecting(); break;
    case LinkEvent::Connected: socketConnected(); break;
    case LinkEvent::Disconnected: socketDisconnected(); break;
    case LinkEvent::Error: socketError(code); break;
  }
}

void JettingLink::socketConnected() {
  core_.memoPrintf("%s", " inksocket OK");
  // A new connection is when a pass the unit was left in gets finished.
  closeLostPass();
}

void JettingLink::socketError(int code) {
  core_.memoPrintf("jetting unit %s: %s", core_.s.CommInkDevice, linkErrorText(code));
  if (commandsWaiting()) dropWaitingCommands("connection error");
  connectionLost("failed");
}

void JettingLink::socketConnecting() { core_.memoPrintf("%s", "connecting"); }

void JettingLink::socketDisconnected() {
  core_.memoPrintf("%s", "disconnect");
  if (commandsWaiting()) dropWaitingCommands("disconnected");
  connectionLost("closed");
}

// ---------------------------------------------------------------- receiving

void JettingLink::receiveBytes(const std::uint8_t* data, int count) {
  // Everything that arrived, so no acknowledgement waits for the next
  // arrival; in blocks of the size one call handles.
  for (int off = 0; off < count; off += kReceiveBlock) {
    // A count of two and a half blocks is handled as two full calls and one half call.
    const int n = count - off < kReceiveBlock ? count - off : kReceiveBlock;
    handleBlock(std::string(reinterpret_cast<const char*>(data + off), static_cast<std::size_t>(n)));
  }
}

// Keeps a short history of received text, filters flow-control bytes, feeds each byte to
// replyParser_ and acts on each reply. It then shows the block in the memo, or its echo in the
// log.
void JettingLink::handleBlock(std::string block) {
  const Settings& s = core_.s;
  inkRxTotal += static_cast<int>(block.size());
  for (char c : block) rxHistory_ += c == '\0' ? ' ' : c;
  // Trimmed by 64 per block, and never longer than 256 and this block.
  if (rxHistory_.size() > 256) {
    const std::size_t limit = 256 + block.size();
    const std::size_t over = rxHistory_.size() > limit ? rxHistory_.size() - limit : 0;
    // With 300 characters after a 10-byte block, the limit is 266 and 34 are over, so 64 are
    // erased, leaving 236.
    rxHistory_.erase(0, std::max<std::size_t>(64, over));
  }

  if (inkViaSocket) {
    // A TCP link has no software flow control: XON and XOFF are neither
    // obeyed nor shown.
    if (s.XonXoffMode && !tcpFlowSaid_) {
      tcpFlowSaid_ = true;
      core_.memoPrintf("%s", "jetting unit over TCP: no XON/XOFF flow control, TCP paces the data");
    }
    std::string kept;
    kept.reserve(block.size());
    for (char c : block)
      if (c != 0x11 && c != 0x13) kept += c;
    block.swap(kept);
  } else if (s.localXonXoff) {
    std::string kept;
    kept.reserve(block.size());
    for (char c : block) {
      if (c == 0x11 || c == 0x13) xoffHeld_ = c == 0x13;
      else kept += c;
    }
    block.swap(kept);
  }

  const bool printing = events_.printTicking();
  std::string echo;
  for (char& c : block) {
    // Powder-level bytes become the digits of the level, and are read on
    // as those digits.
    if (s.containerEndLimits != 0) {
      // With containerEndLimits set, byte 146 becomes the last digit of powderPercentage (47 gives
      // '7'). Bytes 144 and 145 step the powder level down or up and become the tens digit of the
      // value stepPowderLevel returns.
      const auto u = static_cast<unsigned char>(c);
      if (u == 146) {
        c = static_cast<char>('0' + s.powderPercentage % 10);
      } else if (u == 144 || u == 145) {
        c = static_cast<char>('0' + events_.stepPowderLevel(u == 144 ? -1 : 1) / 10);
      }
    }
    // replies_ is reused for each byte, and one byte may complete several replies.
    replies_.clear();
    replyParser_.feed(c, replies_);
    bool stallMark = false;
    for (const UnitReply& r : replies_) {
      if (r.kind == UnitReply::Kind::Echo) {
        for (std::size_t i = 0; i < r.text.size(); ++i) {
          // The byte that ended a stall report shows as "#".
          const char e = stallMark && i + 1 == r.text.size() ? '#' : r.text[i];
          // While monitor lines are to be skipped, their characters are dropped and each CR counts
          // one line off. CR is never kept in the echo.
          if (monitorLinesToSkip_ < 1) {
            if (e != '\r') echo += e;
          } else if (e == '\r') {
            --monitorLinesToSkip_;
          }
        }
      } else if (takeReply(r.kind, r.value, printing, echo)) {
        stallMark = true;
        c = '#';
      }
    }
    if (c == '\0') c = ' ';
  }

  // Without silentmemo, the whole block goes to the memo, with control bytes other than CR and LF
  // shown as "?". With silentmemo, only the echo goes to the log. A message prepared by takeReply
  // is printed after the block's text.
  if (!s.silentmemo) {
    for (char& c : block)
      if (static_cast<unsigned char>(c) < 32 && c != '\n' && c != '\r') c = '?';
    core_.memoPrintf("%n%s", block);
  } else if (!echo.empty()) {
    echoReceived(1, caretText(echo, true, false));
  }
  if (!preparedMessage_.empty()) {
    core_.memoPrintf("%s", preparedMessage_);
    preparedMessage_.clear();
  }
}

// Returns true only for a roller stall it acted on, which handleBlock uses to mark the byte.
bool JettingLink::takeReply(UnitReply::Kind kind, int value, bool printing, std::string& echo) {
  using K = UnitReply::Kind;
  Settings& s = core_.s;
  switch (kind) {
    case K::Plus: ++plusReplies_; break;
    case K::Version: versionSeen_ = true; break;
    // Three-deep history, newest in slot 0.
    case K::Restarted:
      // The unit restarted: it gets its settings again. What it had not
      // answered is lost.
      if (repliesOwed() > 0 || out_.inData)
        failDelivery(plat::format("the jetting unit restarted with %d replies outstanding", repliesOwed()));
      out_.reset();
      files_.fixupSettings();
      sendInkPending(s.InkjetIni);
      break;
    case K::WaterTemp:
      waterTemps[2] = waterTemps[1];
      waterTemps[1] = waterTemps[0];
      waterTemps[0] = value;
      break;
    case K::ColorTemp:
      colorTemps[2] = colorTemps[1];
      colorTemps[1] = colorTemps[0];
      colorTemps[0] = value;
      break;
    case K::CartridgeFail:
      cartridgeFail = true;
      // While the cartridge check is sounding, soundCartridgeCheck draws the result itself. During
      // a print the message is prepared unless the repeated scan is on; pausing also needs
      // connectcheck1.
      if (!events_.cartridgeCheckSounding()) events_.dropImages();
      if (!menuChecked("scancartridges1") && printing) {
        preparedMessage_ = "Check cartridge connections!";
        if (menuChecked("connectcheck1")) pauseWithAlarm();
      }
      break;
    case K::HopperFail:
      if (printing && !menuChecked("IgnoreHopper1")) pauseWithAlarm();
      break;
    case K::RollerStalled: {
      // Stalls are ignored outside a print and for 3000 ms after a resume. Each stall adds 3 and
      // each finished stretch takes 1 off, so a pause needs more than 4. Two stalls with one
      // stretch between (3, 2, 5) pause; two stalls with two stretches between (3, 1, 4) do not.
      if (!printing || core_.clock.tickMs() - printResumeTick < 3000) break;
      rollerStalls_ += 3;
      // The stall report leaves the echo (what of it was echoed here).
      const std::string_view kw = kRollerStalledEcho;
      // Removes the longest tail of the report's echo form that this block's echo ends with. If
      // the rest came in an earlier block, only its last few characters are removed here.
      for (std::size_t k = kw.size(); k > 0; --k) {
        if (echo.size() >= k && echo.compare(echo.size() - k, k, kw, kw.size() - k, k) == 0) {
          echo.erase(echo.size() - k);
          break;
        }
      }
      if (rollerStalls_ > 4) {
        core_.memoPrintf("%s", "check roller");
        rollerStalls_ = 0;
        pauseWithAlarm();
      }
      return true;
    }
    case K::NulsOverflow:
      if (printing) pauseWithAlarm();
      break;
    case K::StretchDone:
      if (rollerStalls_ > 0) --rollerStalls_;
      // The reply to the oldest end byte written: a finished pass of this
      // print counts, a lone end byte's or an earlier print's does not.
      if (!out_.ends.empty()) {
        // Ends are answered in the order they were written, so the oldest one is matched.
        const UnitReading::End end = out_.ends.front();
        out_.ends.pop_front();
        if (end.closesPass && end.epoch == out_.epoch) ++inkStretchesDone;
      }
      // Starts a new log line after a stretch when the last write did not end one.
      if (!s.silentmemo && !core_.lastEndedWithNewline) core_.logWrite("\n", true, false);
      break;
    case K::Echo: break;
  }
  return false;
}

void JettingLink::echoReceived(int source, const std::string& text) {
  core_.logEcho(source, text);
}

// The pause control is clicked only when not already checked, so an alarm never un-pauses. The
// alarm sound starts either way.
void JettingLink::pauseWithAlarm() {
  events_.setAlarmCount(3);
  Control& pause = core_.controls.at("pause");
  if (!pause.checked) {
    pause.setChecked(true);
    pause.click();
  }
  events_.startAlarmSound();
}

// ---------------------------------------------------------------- terminal and tests

bool JettingLink::takeTerminalKey(char key) {
  if (key == 27) {
    events_.cartridgeCheck();
    events_.stopCartridgeScan();
    return true;
  }
  if (key == '~') {
    events_.alignmentPrint();
    return true;
  }
  if (events_.terminalKeyWaits()) return false;
  if (!inkLinkOpen || !clearToSend()) return true;
  if (key == 3) {
    // Ctrl-C writes a lone end byte straight to the link, past the FIFO.
    inkWrite(&kStretchEnd, 1);
  } else if (key == 22) {
    events_.pasteInkCommands();
  } else {
    sendInkPending(std::string(1, key));
    // While streaming, the key was queued, so the queue is shown.
    if (streaming_) core_.memoPrintf("in queue:%s", printableText(queuedCodes_));
  }
  core_.statusMessage(printableText(std::string(1, key)));
  return true;
}

void JettingLink::sendTestSequence() {
  if (!inkLinkOpen) return;
  static const unsigned char test[] = {0x35, 0x81, 0x02, 0x35, 0x81, 0x02, 0x80, 0xBF, 0x20, 0x30, 0x6A, 0x23};
  // Sent as pass data after the test marker, so sendInkCounted counts it.
  sendInkCounted(unit::kTestPassData + std::string(reinterpret_cast<const char*>(test), sizeof test));
}

// Watches the text for "tempr " and the two numbers after it, colour head first, then water. A
// digit run ends at any non-digit and is stored only if it is nonzero and fewer than two numbers
// are held. Digits stop adding once the number reaches 100000000. When both numbers are in, each
// head whose value crosses its mark (limit minus 30) gets a queued level: 40 below its setting
// when hot, its setting when cool again.
void JettingLink::feedHeadTemperature(char c) {
  if (matchKeyword(c, "tempr ", temprState_)) {
    temprCount_ = 0;
    temprNumber_ = 0;
    return;
  }
  if (c >= '0' && c <= '9') {
    if (temprNumber_ < 100000000) temprNumber_ = temprNumber_ * 10 + (c - '0');
    return;
  }
  if (temprNumber_ != 0 && temprCount_ < 2) {
    temprValues_[temprCount_++] = temprNumber_;
    if (temprCount_ == 2) {
      // Channel 2 is the colour head, channel 1 the water head.
      const int limit[2] = {90, 100};
      const int level[2] = {core_.s.heatlevelc, core_.s.heatlevelbw};
      const int channel[2] = {2, 1};
      for (int k = 0; k < 2; ++k) {
        // Only a change of state queues a code. Colour 505 against a mark of 60 is hot, and with
        // heatlevelc 180 it queues "140,2t" once.
        const bool hot = temprValues_[k] > limit[k] - 30;
        if (hot == temprHot_[k]) continue;
        temprHot_[k] = hot;
        queueUnitCode(plat::format("%d,%dt", hot ? level[k] - 40 : level[k], channel[k]));
      }
    }
  }
  temprNumber_ = 0;
}

void JettingLink::testTemperatureCatch() {
  // Feeds two sample lines and logs the codes each one queued. The second line keeps both values
  // above their marks, so after the first it queues nothing.
  for (const char* feed : {"8n1,90t2,110t 530,530,36n] tempr 505,440 (lim 530,530)[",
                           "8n1,90t2,110t 530,530,36n] tempr 490,440 (lim 530,530)["}) {
    queuedCodes_.clear();
    for (const char* p = feed; *p; ++p) feedHeadTemperature(*p);
    core_.memoPrintf("singlecode %s", queuedCodes_);
  }
}

}  // namespace ph
