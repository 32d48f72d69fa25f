/*
 * Small value dialogs built on core.ui. Each one turns the current values into a proposal text,
 * shows it in an input box or a field dialog, and reads the answer back into the caller's
 * variables. Cancel hands the proposal back, so reading it again leaves the values as they were.
 * editValues is the shared engine of the int and bool line editors. askWholeNumber reports
 * refusals through core.memoPrintf. showProgress keeps the time of the last event pump in
 * core.lastProgressPump to pace processEvents.
 */
#include "host/core/value_dialogs.h"

#include <charconv>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/texts.h"

namespace ph {

void showProgress(HostCore& core, int percent) {
  // Only 1..99 may pump events; any other percent goes straight to ui.showProgress. It does not
  // clear lastProgressPump, so the pacing carries over to the next run.
  if (percent >= 1 && percent <= 99) {
    // Keeps stop and abort buttons alive during a long computation without
    // spending its time on events.
    const std::int64_t now = core.clock.tickMs();
    // There is no earlier pump the first time, so the first pump is immediate. The test is
    // strictly more than 1000 ms: a pump at t means t+1000 does not pump and t+1001 does.
    if (!core.lastProgressPump || now - *core.lastProgressPump > 1000) {
      core.ui.processEvents();
      core.lastProgressPump = now;
    }
  }
  core.ui.showProgress(percent);
}

namespace {
// The answer of an input box; Cancel gives the proposal back.
std::string inputOrDefault(HostCore& core, const std::string& caption, const std::string& prompt,
                           const std::string& proposal) {
  auto r = core.ui.inputBox(caption, prompt, proposal);
  // An empty optional means Cancel.
  return r ? *r : proposal;
}
}  // namespace

void askIntArray(HostCore& core, int* array, const std::string& prompt, int count) {
  std::string values;
  // The proposal is joined without blanks, for example "-5,0,7".
  for (int i = 0; i < count; ++i) values += i ? plat::format(",%d", array[i]) : plat::format("%d", array[i]);
  std::string answer = inputOrDefault(core, "", prompt, values);
  // Once the answer is used up, popToken gives "" for the remaining items; items past `count` in
  // the answer are ignored.
  for (int i = 0; i < count; ++i) array[i] = core.evalIntExpr(trimmed(popToken(answer, ',')));
}

namespace {
// True when the answer differed from the proposal.
template <class V, class Show, class Take>
bool editValues(HostCore& core, const char* caption, std::initializer_list<V> values, Show show, Take take) {
  std::string names, proposal;
  for (const V& v : values) {
    // Pairs without a variable are skipped here and in the reading loop, so names, proposal items
    // and popped items stay at matching positions.
    if (!v.value) continue;
    if (!names.empty()) {
      names += ",";
      proposal += " , ";
    }
    names += v.name;
    proposal += show(*v.value);
  }
  std::string answer = inputOrDefault(core, caption, names, proposal);
  // The raw texts are compared, so "5,2" counts as changed against "5 , 2" even with the same
  // values; a cancel always gives false.
  const bool changed = answer != proposal;
  for (const V& v : values)
    if (v.value) take(*v.value, trimmed(popToken(answer, ',')));
  return changed;
}
}  // namespace

std::optional<int> askWholeNumber(HostCore& core, const char* prompt, int shown, int lo, int hi) {
  const std::string proposal = std::to_string(shown);
  // A cancel gives `shown` back as text, so it is accepted only when `shown` lies within lo..hi.
  const std::string answer = trimmed(inputOrDefault(core, "input", prompt, proposal));
  // Decimal only: a hexadecimal text is no count or size an operator types.
  if (!isNumberText(answer) || answer.compare(0, 2, "0x") == 0 || answer.compare(0, 2, "0X") == 0) {
    core.memoPrintf("%s: '%s' is not a whole number; it stays %d", prompt, answer, shown);
    return std::nullopt;
  }
  // The range check sees what textToInt returns; the tests expect 99999999999 to arrive as
  // INT_MAX.
  const int v = textToInt(answer);
  if (v < lo || v > hi) {
    core.memoPrintf("%s: %d is outside %d..%d; it stays %d", prompt, v, lo, hi, shown);
    return std::nullopt;
  }
  return v;
}

bool editWholeNumber(HostCore& core, const char* prompt, int& value, int lo, int hi) {
  const std::optional<int> v = askWholeNumber(core, prompt, value, lo, hi);
  // On refusal `value` stays as it was; it also served as the proposal.
  if (v) value = *v;
  return v.has_value();
}

bool editIntValues(HostCore& core, std::initializer_list<IntValue> values) {
  return editValues(
      core, "enter integer values", values, [](int v) { return plat::format("%d", v); },
      [](int& v, const std::string& item) { v = textToInt(item); });
}

void editBoolValues(HostCore& core, std::initializer_list<BoolValue> values) {
  editValues(
      core, "enter boolean values", values, [](bool v) { return std::string(v ? "1" : "0"); },
      [](bool& v, const std::string& item) { v = item == "1"; });
}

bool isFloatText(const std::string& text) {
  if (text.empty()) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A lone "-" fails here. For "-.5" the point follows "-", not a digit, so the loop rejects it;
  // "5." passes; "1..2" fails on its second point.
  if (!digit(text[0]) && !(text[0] == '-' && text.size() > 1)) return false;
  bool point = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (digit(text[i])) continue;
    if (text[i] != '.' || point || !digit(text[i - 1])) return false;
    point = true;
  }
  return true;
}


void editFloatValues(HostCore& core, const std::string& caption, std::initializer_list<float*> values,
                     const std::string& names) {
  constexpr std::size_t kMaxFields = 10;
  std::vector<float*> targets;
  std::vector<DialogField> fields;
  std::string rest = names;
  for (float* v : values) {
    // Names end the loop as soon as they run out. A null pointer still uses up its name, so each
    // name stays matched to its position in `values`.
    if (rest.empty() || fields.size() == kMaxFields) break;
    std::string name = popToken(rest, ',');
    if (!v) continue;
    targets.push_back(v);
    // "%.7g" shows 90 as "90" and -2.5 as "-2.5"; isFloatText is attached as the live check of
    // each field.
    fields.push_back({name, plat::format("%.7g", double(*v)), &isFloatText});
  }
  if (fields.empty()) return;
  // The proposed texts are copied before the dialog can change `fields`.
  std::vector<std::string> shown;
  for (const auto& f : fields) shown.push_back(f.text);
  // The fields store as they change, so closing the dialog without Ok keeps
  // what was typed, as Ok does.
  core.ui.fieldDialog(caption, 300, 300, fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& t = fields[i].text;
    // Untouched fields are not stored: their 7-digit text may not give the
    // same float back.
    if (t == shown[i] || !isFloatText(t)) continue;
    float v = 0;
    // from_chars does not depend on the locale, so "." is always the decimal point.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc()) *targets[i] = v;
  }
}

bool edit2int(HostCore& core, int& first, int& second, const std::string& caption, const std::string& label1,
              const std::string& label2) {
  // Neither field has a live check, so any text can reach the loop below.
  std::vector<DialogField> fields{{label1, plat::format("%d", first), nullptr},
                                  {label2, plat::format("%d", second), nullptr}};
  // A close without Ok leaves both values untouched.
  if (!core.ui.fieldDialog(caption, 240, 130, fields)) return false;
  int* targets[] = {&first, &second};
  // Fields are read in order and the first bad one ends the loop, so `first` may already be stored
  // when `second` fails.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string t = trimmed(fields[i].text);
    if (!isNumberText(t)) {
      // The message quotes the untrimmed field text.
      core.ui.showMessage("'" + fields[i].text + "' is not a valid integer value");
      return false;
    }
    *targets[i] = textToInt(t);
  }
  return true;
}

}  // namespace ph
