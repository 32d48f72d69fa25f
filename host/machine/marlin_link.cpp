#include "host/machine/marlin_link.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "host/core/numbers.h"
#include "host/core/texts.h"
#include "host/machine/link_texts.h"

namespace ph {

int gcodeChecksum(const std::string& text) {
  unsigned cs = 0;
  for (char c : text) cs ^= static_cast<unsigned char>(c);
  return static_cast<int>(cs);
}

bool isPowderingMark(const std::string& code) {
  static const std::string mark = "G4 P99";
  if (code.compare(0, mark.size(), mark) != 0) return false;
  if (code.size() == mark.size()) return true;
  const char next = code[mark.size()];
  return !(next >= '0' && next <= '9') && next != '.';
}

MarlinLink::MarlinLink(HostCore& core, SerialByteLink& commMarlin, SocketByteLink& marlSocket,
                       MarlinEvents& events)
    : core_(core), events_(events), CommMarlin(commMarlin), MarlSocket(marlSocket), consoleLine_(core.timers.make("UnselDropd")) {
  auto rx = [this](const std::uint8_t* d, int n) { receiveBytes(d, n); };
  CommMarlin.onReceive = rx;
  MarlSocket.onReceive = rx;
  CommMarlin.onEvent = [this](LinkEvent e, int) {
    if (e == LinkEvent::Disconnected) core_.memoPrintf("%s", "Marlin port gone");
  };
  MarlSocket.onEvent = [this](LinkEvent e, int code) { socketEvent(e, code); };
  consoleLine_->setHandler([this] { clearConsoleLine(); });
}

MarlinLink::~MarlinLink() {
  CommMarlin.onReceive = nullptr;
  MarlSocket.onReceive = nullptr;
  CommMarlin.onEvent = nullptr;
  MarlSocket.onEvent = nullptr;
}

bool MarlinLink::menuChecked(const char* name) const {
  const Control* c = core_.controls.find(name);
  return c && c->checked;
}

// ---------------------------------------------------------------- opening

void MarlinLink::setUpSerialPort() {
  // The setting keeps its value here; only an opening takes the text's baud.
  int baud = core_.s.MarlinBaudrate;
  const std::string dev = parseCommDevice(core_.s.CommPortMarlin, baud);
  if (!CommMarlin.isOpen()) CommMarlin.setDevice(dev, baud);
}

void MarlinLink::openSerial() {
  if (CommMarlin.isOpen()) return;
  // An "@br" in the port text becomes the setting, when the setting may
  // hold it; otherwise the setting's own baud is used.
  int& baud = core_.s.MarlinBaudrate;
  int textBaud = baud;
  const std::string name = parseCommDevice(core_.s.CommPortMarlin, textBaud);
  const int index = core_.params.find("MarlinBaudrate");
  const std::string refusal = index >= 0 ? core_.params.rangeRefusal(index, textBaud) : "";
  if (refusal.empty()) baud = textBaud;
  else core_.memoPrintf("%s: baud rate %d refused (%s); %d is used", core_.s.CommPortMarlin, textBaud, refusal, baud);
  CommMarlin.setDevice(name, baud);
  const std::string err = CommMarlin.open();
  if (!err.empty()) core_.memoPrintf("%s", err);
  if (!CommMarlin.isOpen()) core_.memoPrintf("cannot open %s", CommMarlin.deviceName());
  serialError_ = err;
}

bool MarlinLink::connected() const {
  return marlinLinkOpen && (overTcp_ ? MarlSocket.isOpen() : CommMarlin.isOpen());
}

std::string MarlinLink::deviceText() const {
  if (!overTcp_) return CommMarlin.deviceName().empty() ? core_.s.CommPortMarlin : CommMarlin.deviceName();
  const std::string address = MarlSocket.addressText();
  return address.empty() ? core_.s.CommPortMarlin : address;
}

std::string MarlinLink::openForPrint() {
  std::string why;
  if (overTcp_) {
    connectingNow_ = true;
    why = MarlSocket.connectWithin(kConnectWaitMs);
    connectingNow_ = false;
    if (why.empty()) openMarlin();
    else marlinLinkOpen = false;
  } else {
    // A port closed under the link opens again.
    if (!CommMarlin.isOpen()) marlinLinkOpen = false;
    serialError_.clear();
    openMarlin();
    if (!CommMarlin.isOpen()) why = serialError_.empty() ? "the port cannot be opened" : serialError_;
  }
  return why.empty() ? "" : "motion machine " + deviceText() + ": " + why;
}

void MarlinLink::openMarlin() {
  if (marlinLinkOpen) return;
  if (overTcp_) {
    marlinLinkOpen = true;
    MarlSocket.setActive(true);
  } else {
    openSerial();
    marlinLinkOpen = CommMarlin.isOpen();
  }
  linesSent_ = 0;
  startCodeSequence(core_.s.startgcodes);
  // -1 by default: the machine's start-up "ok" is absorbed.
  nrMarlinok = core_.s.gcode_ok;
  forgetLines();
  startupOksDue_ = std::max(0, -core_.s.gcode_ok);
  ++openings_;
  events_.linkOpened();
  marlinWrite("\r");
}

void MarlinLink::openMarlinConsole() {
  if (marlinLinkOpen) return;
  marlinLinkOpen = true;
  if (overTcp_) {
    MarlSocket.setActive(true);
  } else {
    openSerial();
    if (!CommMarlin.isOpen()) marlinLinkOpen = false;
  }
  linesSent_ = 0;
  startCodeSequence(core_.s.startgcodes);
  nrMarlinok = 0;
  forgetLines();
  ++openings_;
}

void MarlinLink::forgetLines() {
  history_.clear();
  resendTries_ = 0;
  resendAsked_ = 0;
  resendNext_ = 0;
  okAfterResend_ = false;
  lineResetPending_ = false;
  lostLine_ = 0;
  repliesSeen_ = 0;
  keepAlivesSeen_ = 0;
  busySinceMs_ = 0;
  quietLines_.clear();
  progressMs_ = 0;
  startupOksDue_ = 0;
  replies_.reset();
  written_ = 0;
  answered_ = 0;
  writes_.clear();
}

void MarlinLink::writeNumbered(int line, const std::string& text) {
  if (core_.closingDown) return;
  marlinWrite(text);
  ++written_;
  writes_.push_back({line, written_});
  if (writes_.size() > kWritesKept) writes_.pop_front();
}

long long MarlinLink::writeOf(int line, long long after) const {
  if (after < 0) {
    for (auto w = writes_.rbegin(); w != writes_.rend(); ++w)
      if (w->line == line) return w->number;
    return 0;
  }
  for (const Write& w : writes_)
    if (w.line == line && w.number > after) return w.number;
  return 0;
}

bool MarlinLink::countRequestAnswersEarlierWrite(int line) {
  // A request for n says the machine ran every line before n: the "ok"s
  // of those it ran beyond the count were lost, and were answers too.
  const int ran = std::min(line - 1, linesSent_);
  if (ran > std::max(nrMarlinok, 0)) answered_ += ran - std::max(nrMarlinok, 0);
  answered_ = std::min(answered_ + 1, written_);
  const long long copy = writeOf(line, -1);
  return answered_ < copy;
}

void MarlinLink::countAcknowledgementAnswer(int acknowledged) {
  const long long before = answered_;
  answered_ = std::min(answered_ + 1, written_);
  // The machine took the next line: the answer is a copy's of it written
  // after the answers counted so far. Writes before that copy that were
  // lost on the way, or thrown away, will never be answered.
  if (acknowledged < linesSent_) answered_ = std::max(answered_, writeOf(acknowledged + 1, before));
}

// ---------------------------------------------------------------- sending

void MarlinLink::sendGcode(const std::string& code) {
  if (lineResetPending_ && !(code.size() >= 2 && code[0] == '@' && code[1] == '@')) {
    // After a reconnection the machine takes the next number only after
    // its own number was set again.
    lineResetPending_ = false;
    sendGcode("M110");
  }
  ++linesSent_;
  if (hostPseudoCommand(code, true)) return;
  if (isPowderingMark(code)) {
    // The operator sprinkles powder; the sequencer waits for the key.
    const bool wasTicking = events_.holdPrintTick();
    core_.ui.waitKeyPopup();
    events_.releasePrintTick(wasTicking);
  }
  std::string line = "N" + std::to_string(linesSent_) + " " + code + " ";
  line += "*" + std::to_string(gcodeChecksum(line)) + "\r";
  if (core_.closingDown) return;
  // Every earlier line acknowledged: the machine begins this one now.
  if (nrMarlinok >= linesSent_ - 1) progressMs_ = core_.clock.tickMs();
  if (const int quiet = expectedSilenceMs(code); quiet > 0) {
    quietLines_.push_back({linesSent_, quiet});
    if (quietLines_.size() > 64) quietLines_.pop_front();
  }
  history_ += "~" + line;
  trimHistory();
  // While the machine catches up on lines it asked for again, a fresh
  // line waits in the history for its turn; once the lines before it were
  // taken as done (a resynchronisation) there is nothing to catch up.
  if (resendNext_ != 0 && nrMarlinok < linesSent_ - 1) return;
  resendNext_ = 0;
  if (jamNextLine_) {
    std::string jammed = line;
    jammed.insert(jammed.size() / 2, "0");
    writeNumbered(linesSent_, jammed);
    jamNextLine_ = false;
    core_.memoPrintf("jammed %s", jammed);
  } else {
    writeNumbered(linesSent_, line);
  }
}

std::int64_t MarlinLink::quietUntilMs() const {
  // The machine runs the oldest line it has not acknowledged; the lines
  // behind it wait their turn, and each one's time begins with the "ok"
  // before it. A machine that has not taken the line before a homing is
  // not homing.
  const int oldest = std::max(nrMarlinok + 1, 1);
  for (const QuietLine& q : quietLines_)
    if (q.line == oldest && q.line <= linesSent_) return progressMs_ + q.ms;
  return 0;
}

void MarlinLink::trimHistory() {
  // Whole entries leave the history, oldest first; a line the machine has
  // not acknowledged stays, so that it can always be sent again.
  while (static_cast<int>(history_.size()) > kHistoryLimit) {
    const auto next = history_.find('~', 1);
    if (next == std::string::npos) break;
    const int oldest = leadingInt(history_.substr(2, 12));
    if (oldest > nrMarlinok && static_cast<int>(history_.size()) <= kHistoryHardLimit) break;
    history_.erase(0, next);
  }
}

std::string MarlinLink::sentCode(int line) const {
  // "N<n> <code> *<sum>\r"
  const std::string entry = historyLine(line);
  const auto from = entry.find(' '), to = entry.rfind(" *");
  if (from == std::string::npos || to == std::string::npos || to <= from) return "";
  return entry.substr(from + 1, to - from - 1);
}

std::string MarlinLink::historyLine(int line) const {
  const auto p = history_.find("~N" + std::to_string(line) + " ");
  if (p == std::string::npos) return "";
  const auto end = history_.find('~', p + 1);
  return history_.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
}

int MarlinLink::expectedSilenceMs(const std::string& code) {
  std::size_t i = 0;
  while (i < code.size() && code[i] == ' ') ++i;
  if (i >= code.size()) return 0;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  if (letter != 'G' && letter != 'M') return 0;
  std::size_t j = i + 1;
  if (j >= code.size() || code[j] < '0' || code[j] > '9') return 0;
  const int number = leadingInt(code.substr(j, 6));
  while (j < code.size() && code[j] >= '0' && code[j] <= '9') ++j;
  if (j < code.size() && code[j] != ' ') return 0;  // G40, M1100 ...
  // A parameter's value ("P500"), or -1 when it is not there.
  const auto param = [&](char p) -> double {
    for (std::size_t k = j; k + 1 < code.size(); ++k)
      if (code[k] == ' ' && std::toupper(static_cast<unsigned char>(code[k + 1])) == p)
        return std::max(0.0, std::atof(code.c_str() + k + 2));
    return -1;
  };
  if (letter == 'G' && number == 4) {
    if (const double p = param('P'); p >= 0) return static_cast<int>(std::min(p, 3.6e6));
    if (const double sec = param('S'); sec >= 0) return static_cast<int>(std::min(sec * 1000, 3.6e6));
    return 0;
  }
  if (letter == 'G' && number == 28) return 60000;  // homing
  if (letter == 'M' && number == 400) return 60000;  // the moves in the queue end
  if (letter == 'M' && number == 109) return 600000;  // nozzle heats up
  if (letter == 'M' && number == 190) return 900000;  // plate heats up
  return 0;
}

void MarlinLink::marlinWrite(const std::string& text) {
  if (core_.closingDown || text.empty()) return;
  if (menuChecked("gcodes1")) core_.memoPrintf(" ->%s", text);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const int n = static_cast<int>(text.size());
  if (overTcp_) {
    const int taken = MarlSocket.write(data, n);
    if (taken < n) core_.memoPrintf("marlsocket: %d bytes lost (not connected)", n - taken);
  } else {
    CommMarlin.write(data, n);
  }
}

bool MarlinLink::hostPseudoCommand(const std::string& code, bool numbered) {
  if (code.size() < 2 || code[0] != '@' || code[1] != '@') return false;
  if (numbered) --linesSent_;
  const int n = code.size() > 3 ? leadingInt(code.substr(3)) : 0;
  switch (charAt(code, 3)) {
    case 'c':
      linesSent_ = 0;
      nrMarlinok = 0;
      break;
    case '+': nrMarlinok += n; break;
    case '-': nrMarlinok -= n; break;
    case '=': nrMarlinok = linesSent_; break;
    case 'i': events_.setHomePace(n); break;
    case 't': {
      const int ms = clampInt(n, 1, 9000);
      if (busyWait) busyWait(ms);
      else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      break;
    }
    default: break;
  }
  return true;
}

void MarlinLink::resendGcodes(int line) {
  if (countRequestAnswersEarlierWrite(line)) {
    // A line that was on its way before the copy of this one went out was
    // refused in its turn and brings its own request: the copy on its way
    // answers it, so nothing goes again and no round is counted. The
    // request still says how far the machine had got then, which a line
    // acknowledged since has passed.
    nrMarlinok = std::max(nrMarlinok, std::min(line - 1, linesSent_));
    return;
  }
  // "Resend: n" is the machine's own word: every line before n is done,
  // n and the lines after it are not.
  nrMarlinok = std::min(line - 1, linesSent_);
  resendNext_ = 0;
  if (line > linesSent_) return;  // nothing is outstanding
  if (line != resendAsked_) {
    resendAsked_ = line;
    resendTries_ = 0;
  }
  if (++resendTries_ > kResendRounds) {
    loseLine(line, "cannot be sent again (asked for too often): it did not run");
    return;
  }
  const std::string entry = historyLine(line);
  if (entry.empty()) {
    loseLine(line, "was asked for by the machine but is no longer kept: it cannot be sent again");
    return;
  }
  if (core_.closingDown) return;
  // One line at a time: each acknowledgement sends the next one, so a
  // machine that throws its input away on an error is not flooded.
  writeNumbered(line, entry);
  resendNext_ = line < linesSent_ ? line + 1 : 0;
  if (menuChecked("gcodes1")) core_.memoPrintf("%s", "<<<");
}

void MarlinLink::loseLine(int line, const std::string& whatBecameOfIt) {
  resendNext_ = 0;
  if (lostLine_ == line) return;
  lostLine_ = line;
  const std::string text =
      plat::format("G-code line %d %s", line, whatBecameOfIt);
  core_.memoPrintf("%s", text);
  events_.linesLost(text);
}

bool MarlinLink::pokeUnacknowledged() {
  if (allLinesAcknowledged() || core_.closingDown) return false;
  const int line = std::max(nrMarlinok + 1, 1);
  const std::string entry = historyLine(line);
  if (entry.empty()) return false;
  core_.memoPrintf("G-code line %d not acknowledged: sent again", line);
  // The machine has been silent (or the connection is new): nothing is on
  // its way any more, and the next answer is this copy's.
  answered_ = written_;
  writeNumbered(line, entry);
  resendNext_ = line < linesSent_ ? line + 1 : 0;
  return true;
}

bool MarlinLink::recoverUnacknowledged() {
  if (allLinesAcknowledged() && resendNext_ == 0) return true;
  if (lostLine_ != 0) return false;
  const int line = std::max(nrMarlinok + 1, 1);
  if (historyLine(line).empty()) {
    loseLine(line, "was not acknowledged and is no longer kept: it cannot be sent again");
    return false;
  }
  core_.memoPrintf("%d G-code lines left without acknowledgement: the machine is asked about them",
                   linesSent_ - nrMarlinok);
  pokeUnacknowledged();
  return true;
}

void MarlinLink::resynchronise() {
  lostLine_ = 0;
  if (allLinesAcknowledged() && resendNext_ == 0) return;
  core_.memoPrintf("%d G-code lines left without acknowledgement: the line numbers are set again",
                   linesSent_ - nrMarlinok);
  resendNext_ = 0;
  resendAsked_ = 0;
  nrMarlinok = linesSent_;
  sendGcode("M110");
}

int MarlinLink::outputQueueCount() const {
  const int n = overTcp_ ? MarlSocket.outQueueCount() : CommMarlin.outQueueCount();
  return n < 0 ? 0 : n;
}

void MarlinLink::reconnectIfDown() {
  if (overTcp_ && marlinLinkOpen && !MarlSocket.isOpen() && !MarlSocket.active())
    MarlSocket.setActive(true);
}

std::string MarlinLink::takeNextCode() { return popToken(gcodeSequence_, '/'); }

void MarlinLink::fillQueuedPlaceholder(const std::string& placeholder, const std::string& value) {
  replaceAllIn(gcodeSequence_, placeholder, value);
}

void MarlinLink::flushLeadingMcodes() {
  if (mcodesFlushed_) return;
  for (std::string rest = gcodeSequence_; !rest.empty() && rest[0] == 'M';) {
    marlinWrite(popToken(rest, '/') + "\r");
    --nrMarlinok;  // raw lines are acknowledged too
    if (!core_.closingDown) ++written_;
  }
  mcodesFlushed_ = true;
}

// ---------------------------------------------------------------- receiving

void MarlinLink::receiveBytes(const std::uint8_t* data, int count) {
  for (int off = 0; off < count; off += kReceiveBlock) {
    const int n = std::min(count - off, kReceiveBlock);
    handleBlock(std::string(reinterpret_cast<const char*>(data + off), static_cast<std::size_t>(n)));
  }
}

void MarlinLink::handleBlock(const std::string& block) {
  if (menuChecked("MarlinResp1")) core_.memoPrintf("%s", caretText(block, false, false));
  replyList_.clear();
  replies_.feed(block, replyList_);
  for (const MarlinReply& r : replyList_) takeReply(r);
}

void MarlinLink::takeReply(const MarlinReply& reply) {
  switch (reply.kind) {
    case MarlinReply::Kind::Ok:
      if (linesSent_ == 0 && startupOksDue_ > 0) --startupOksDue_;
      countOk();
      if (menuChecked("OkDebug1")) core_.logVars("nrMarlinok", nrMarlinok, "Marlinlin", linesSent_);
      break;
    case MarlinReply::Kind::GreetingOk:
      // The firmware's greeting ends in the start-up "ok"; later, an "ok"
      // inside a message acknowledges nothing.
      if (startupOksDue_ > 0) {
        --startupOksDue_;
        countOk();
      }
      break;
    case MarlinReply::Kind::Resend: {
      // The line asked for as it was sent, without its CR: one log line.
      std::string asked = historyLine(reply.line);
      if (!asked.empty() && asked.back() == '\r') asked.pop_back();
      core_.memoPrintf("resendline %d %s", reply.line, asked);
      okAfterResend_ = true;
      resendGcodes(reply.line);
      break;
    }
    case MarlinReply::Kind::Line: lineReceived(reply.text); break;
  }
}

void MarlinLink::countOk() {
  if (okAfterResend_) {
    // The acknowledgement of the refused line: no line ran.
    okAfterResend_ = false;
    return;
  }
  countAcknowledgementAnswer(nrMarlinok);
  // More acknowledgements than lines (an "ok" inside a message, a late
  // one after a resend) never make a later line count as done.
  if (nrMarlinok < linesSent_) {
    ++nrMarlinok;
    progressMs_ = core_.clock.tickMs();
  }
  busySinceMs_ = 0;
  if (resendNext_ != 0 && !core_.closingDown) {
    const std::string entry = historyLine(resendNext_);
    if (entry.empty()) {
      loseLine(resendNext_, "was asked for by the machine but is no longer kept: it cannot be sent again");
      return;
    }
    writeNumbered(resendNext_, entry);
    resendNext_ = resendNext_ < linesSent_ ? resendNext_ + 1 : 0;
  }
}

void MarlinLink::lineReceived(const std::string& line) {
  // One log line for each line the machine says, whole (however its bytes
  // arrived), unless the console shows it as the answer to its line. The
  // acknowledgements and a few characters of line noise are not echoed.
  const bool shown = replyListener && replyListener(line);
  const std::size_t lead = line.find_first_not_of(' ');
  const std::string_view body = lead == std::string::npos ? std::string_view() : std::string_view(line).substr(lead);
  const bool acknowledgement = body.substr(0, 2) == "ok" && (body.size() == 2 || body[2] == ' ');
  if (!shown && !acknowledgement && body.size() >= kShortestEcho) core_.memoPrintf(":::: %s", line);
  const bool talkedBefore = repliesSeen_ > 0;
  ++repliesSeen_;
  if (body.find("busy:") != std::string_view::npos) {
    ++keepAlivesSeen_;
    if (busySinceMs_ == 0 && nrMarlinok < linesSent_) busySinceMs_ = std::max<std::int64_t>(1, core_.clock.tickMs());
  }
  // The firmware's first words after a reset. Right after the link opens
  // they are expected; later the machine has restarted: it forgot its
  // line number and where its axes are.
  if (line != "start" || !talkedBefore) return;
  ++restarts_;
  const bool linesSent = linesSent_ > 0;
  // Lines not acknowledged before the restart may not have run, and the
  // machine threw away what it had not read: they never count as done.
  const int firstUnacknowledged = nrMarlinok < linesSent_ ? std::max(nrMarlinok + 1, 1) : 0;
  const int lastSent = linesSent_;
  core_.memoPrintf("%s", "the machine restarted: its line numbers start again");
  ++restartsSeen_;
  linesSent_ = 0;
  nrMarlinok = core_.s.gcode_ok;
  const long long seen = repliesSeen_;
  forgetLines();
  repliesSeen_ = seen;
  startupOksDue_ = std::max(0, -core_.s.gcode_ok);
  lostLine_ = firstUnacknowledged;
  if (firstUnacknowledged == lastSent)
    core_.memoPrintf("G-code line %d was not acknowledged before the restart: it may not have run", lastSent);
  else if (firstUnacknowledged != 0)
    core_.memoPrintf("G-code lines %d to %d were not acknowledged before the restart: they may not have run",
                     firstUnacknowledged, lastSent);
  if (linesSent) events_.linesLost("the machine restarted during the print");
}

// ---------------------------------------------------------------- console

char MarlinLink::takeGcodeComboKey(char key) {
  if (key == '@') return 0;
  if (key != '\r') return key;
  Control& combo = core_.controls.at("typeGcode");
  core_.controls.at("Edit1").setCaption(combo.caption);
  consoleLine_->start();
  const std::string text = trimmed(combo.caption);
  if (text.empty()) return 0;
  auto& items = combo.items;
  const bool wasIn = std::find(items.begin(), items.end(), text) != items.end();
  if (items.empty()) {
    items.push_back(text);
  } else if (items.front() != text) {
    items.erase(std::remove(items.begin(), items.end(), text), items.end());
    items.insert(items.begin(), text);
  }
  if (!wasIn) {
    if (static_cast<int>(items.size()) > kConsoleEntries) items.erase(items.begin() + kConsoleEntries);
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? "~" : "") + items[i];
    core_.s.dropItems = joined;
    core_.markSettingsModified();
  }
  core_.controls.notify(combo);
  takeRawLineKey('\r');
  return 0;
}

char MarlinLink::takeRawLineKey(char key) {
  if (key != '\r') return key;
  openMarlinConsole();
  flushLeadingMcodes();
  std::string rest = core_.controls.at("Edit1").caption;
  std::replace(rest.begin(), rest.end(), ';', '/');
  while (!rest.empty()) {
    const std::string piece = popToken(rest, '/');
    // An empty line gets no acknowledgement.
    if (trimmed(piece).empty()) continue;
    const std::string line = piece + "\r";
    if (hostPseudoCommand(line, false)) continue;
    --nrMarlinok;  // the machine acknowledges raw lines too
    marlinWrite(line);
    if (!core_.closingDown) ++written_;
  }
  return 0;
}

void MarlinLink::clearConsoleLine() {
  consoleLine_->stop();
  core_.controls.at("typeGcode").setCaption("");
}

// ---------------------------------------------------------------- socket

void MarlinLink::socketEvent(LinkEvent e, int code) {
  switch (e) {
    case LinkEvent::Connecting: socketConnecting(); break;
    case LinkEvent::Connected:
      socketConnected();
      if (socketWasUp_) {
        // Connected again: the machine may have lost lines on the way and
        // its line number is set again before the next one.
        lineResetPending_ = true;
        pokeUnacknowledged();
      }
      socketWasUp_ = true;
      break;
    case LinkEvent::Disconnected: socketDisconnected(); break;
    case LinkEvent::Error: socketError(code); break;
  }
}

void MarlinLink::socketConnected() { core_.memoPrintf("%s", " Marlsocket OK"); }
void MarlinLink::socketError(int code) {
  if (connectingNow_) return;  // the one who waits says it
  core_.memoPrintf("motion machine %s: %s", deviceText(), linkErrorText(code));
}
void MarlinLink::socketConnecting() {
  if (!connectingNow_) core_.memoPrintf("%s", "connecting");
}
void MarlinLink::socketDisconnected() { core_.memoPrintf("%s", "disconnect"); }

}  // namespace ph
