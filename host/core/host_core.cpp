/*
 * Every log message passes through logWrite. It first takes back a pending provisional line, then
 * records whether the message ended its line, and mirrors lines into a copy log while logAlsoInto
 * runs. Echoes, time stamps and variable lists are built on top of it, and the status bar text
 * wipes itself by timer. A preset answer is used up by the next evalIntExpr or askText.
 */
#include "host/core/host_core.h"

#include <climits>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "host/core/int_expression.h"
#include "host/core/numbers.h"
#include "host/core/texts.h"

namespace ph {

int ChangeListeners::subscribe(std::function<void()> listener) {
  // Tokens start at 1 and only grow, so a token is never handed out twice.
  listeners_.emplace_back(++nextToken_, std::move(listener));
  return nextToken_;
}

void ChangeListeners::unsubscribe(int token) {
  // An unknown or already removed token removes nothing.
  std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void ChangeListeners::notify() const {
  for (const auto& l : listeners_) l.second();
}

HostCore::HostCore(OperatorUi& u, plat::Clock& c) : ui(u), clock(c), timers(c) {
  statusWipe_->setHandler([this] { clearStatus(); });
  settingsSettle_->setHandler([this] { tellSettingsSettled(); });
}

HostCore::~HostCore() = default;

void HostCore::tellSettingsSettled() {
  // Stopping first makes the settle fire once, however many changes restarted it.
  settingsSettle_->stop();
  settingsSettled.notify();
}

UnitCodeQueue& HostCore::unitCodes() {
  if (!unitCodes_) throw std::logic_error("no owner of the jetting-unit codes is attached");
  return *unitCodes_;
}

bool HostCore::dualBoxMode() const { return !s.LayerGcodes.empty() || (s.dualbox & 15) != 0; }
// Bit 16 is tested apart from the low four bits: dualbox 16 gives dualBoxMode false but dualBoxAny
// true.
bool HostCore::dualBoxAny() const { return dualBoxMode() || (s.dualbox & 16) != 0; }

// ---- operator log ----

namespace {
// The text's lines into the log; the first one continues its last line.
// A provisional line may be taken back by the next write.
void writeLines(OperatorLog& log, const std::string& text, bool cont, bool provisional) {
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    auto nl = text.find('\n', start);
    std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (first && cont && !log.empty()) log.appendToLast(piece, provisional);
    else log.addLine(std::move(piece), provisional);
    first = false;
    // A final newline adds no empty line: "a\nb\n" gives the two lines "a" and "b", while "a\n\nb"
    // gives "a", "" and "b".
    if (nl == std::string::npos || nl + 1 == text.size()) break;
    start = nl + 1;
  }
}
}  // namespace

void HostCore::logWrite(const std::string& text, bool continueLine, bool provisional) {
  // A message continues the last line only if the previous one did not end with a newline.
  const bool cont = continueLine && !lastEndedWithNewline;
  // The previous provisional line goes before anything new is written, so each provisional message
  // is replaced by the next one.
  if (provisionalLine) operatorLog.removeLast();
  // Only a provisional line the copy got is taken back from it.
  if (logCopy_ && copyProvisional_) logCopy_->removeLast();
  // An empty provisional message adds no line, so the next message has
  // none of its own to take back (it would take a recorded one).
  provisionalLine = provisional && !text.empty();
  copyProvisional_ = provisionalLine && logCopy_;
  lastEndedWithNewline = !text.empty() && text.back() == '\n';
  // Any message other than an echo makes the next echo start a new line.
  lastEchoSource_ = 0;
  if (text.empty()) return;
  writeLines(operatorLog, text, cont, provisional);
  if (logCopy_) writeLines(*logCopy_, text, cont, provisional);
}

void HostCore::logAlsoInto(OperatorLog& copy, const std::function<void()>& work) {
  // The previous copy and its provisional flag are saved and restored, so nested calls work and
  // the inner copy never takes back a line from the outer one.
  OperatorLog* before = std::exchange(logCopy_, &copy);
  const bool provisionalBefore = std::exchange(copyProvisional_, false);
  work();
  logCopy_ = before;
  copyProvisional_ = provisionalBefore && before;
}

void HostCore::logEcho(int source, const std::string& text, const std::string& newLinePrefix) {
  const OperatorLog& log = operatorLog;
  // For example, echoes from sources 1 then 2 put source 2 on a new line after its prefix; a
  // second echo from 2 continues that line.
  const bool newLine = source != lastEchoSource_ && !log.empty() && !log.line(log.lineCount() - 1).empty();
  logWrite(newLine ? newLinePrefix + text : text, !newLine, false);
  lastEchoSource_ = source;
}

void HostCore::logStamped(const std::string& text) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock.wallNow());
  std::tm lt{};
  localtime_r(&t, &lt);
  std::string day = plat::format("%02d", lt.tm_mday);
  std::string stamp;
  if (day != lastStampDay) {
    lastStampDay = day;
    // The full date appears whenever the day of the month differs from the last stamped one.
    stamp = plat::format("%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                         lt.tm_min, lt.tm_sec);
  } else {
    stamp = plat::format("%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
  }
  memoPrintf(" %s %s ", stamp, text);
}

void HostCore::logVars(const char* n1, int v1, const char* n2, int v2, const char* n3, int v3) {
  std::string line;
  const char* names[] = {n1, n2, n3};
  const int values[] = {v1, v2, v3};
  for (int i = 0; i < 3; ++i) {
    // For example, logVars("a",1,"0",5,"b",2) writes "a=1 b=2".
    if (!names[i] || std::string(names[i]) == "0") continue;
    if (!line.empty()) line += ' ';
    line += plat::format("%s=%d", names[i], values[i]);
  }
  memoPrintf("%s", line);
}

void HostCore::statusMessage(const std::string& text) {
  statusText += text;
  // Beyond 20 characters only the last 15 are kept, so a 21-character text shrinks to its last 15.
  if (statusText.size() > 20) statusText = statusText.substr(statusText.size() - 15);
  ui.setStatusPanel(0, statusText);
  // Restarting on each addition makes the wipe time count from the latest one.
  statusWipe_->restart();
  statusWipe_->start();
}

void HostCore::clearStatus() {
  statusWipe_->stop();
  statusText.clear();
  ui.setStatusPanel(0, "");
}

// ---- typed answers ----

namespace {
// 32-bit results wrap as the machine's ints do; the arithmetic itself is
// done wide so nothing overflows.
int wrap32(long long v) { return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v))); }

int evalExpr(const std::string& text, bool& divByZero) {
  int v = 0;
  evalInfix(
      text, v,
      [](const std::string& leaf, int& out) {
        out = textToInt(trimmed(leaf));
        return true;
      },
      [&divByZero](char op, int a, int b, int& out) {
        switch (op) {
          case '+': out = wrap32((long long)a + b); break;
          case '-': out = wrap32((long long)a - b); break;
          case '*': out = wrap32((long long)a * b); break;
          // Any operator other than +, - and * divides. INT_MIN / -1 is computed wide as
          // 2147483648, and wrap32 turns it back into INT_MIN.
          default:
            if (b == 0) {
              divByZero = true;
              out = 0;
            } else {
              out = wrap32((long long)a / b);
            }
        }
        return true;
      });
  return v;
}
}  // namespace

int HostCore::evalIntExpr(const std::string& text) {
  // The preset is used once and cleared, whatever the expression.
  if (presetAnswer_ != kNoPreset) {
    int v = presetAnswer_;
    presetAnswer_ = kNoPreset;
    return v;
  }
  bool divByZero = false;
  int v = evalExpr(text, divByZero);
  // A division by zero anywhere makes the whole result 0, not just that term.
  if (divByZero) {
    memoPrintf("division by zero in %s: taken as 0", text);
    return 0;
  }
  return v;
}

std::string HostCore::askText(const std::string& caption, const std::string& prompt, const std::string& initial) {
  if (presetAnswer_ != kNoPreset) {
    // The preset answers this one question: hand it over as text and let
    // it go, so it cannot answer an unrelated later question.
    std::string v = std::to_string(presetAnswer_);
    presetAnswer_ = kNoPreset;
    return v;
  }
  auto r = ui.inputBox(caption, prompt, initial);
  // A cancelled box gives back the initial text.
  return r ? *r : initial;
}

bool HostCore::notConfirmed(const std::string& action) {
  return !ui.askYesNo("Confirm", "are you sure you want to " + action);
}

}  // namespace ph
