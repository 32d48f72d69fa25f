/*
 * Keeps one handler per control name, of one kind among click, text, check, scroll and point.
 * Binding a name twice throws std::logic_error. Each typed call looks the name up and throws the
 * same when it is unbound or bound as another kind, so a mismatch shows at the call instead of
 * passing unseen.
 */
#include "slicer/control_table.h"

#include <stdexcept>

namespace lt {

void ControlTable::bind(std::string_view name, Handler handler) {
  if (!handlers_.emplace(std::string(name), std::move(handler)).second)
    throw std::logic_error("control \"" + std::string(name) + "\" is bound twice");
}

void ControlTable::bindClick(std::string_view name, Click handler) { bind(name, std::move(handler)); }
void ControlTable::bindText(std::string_view name, Text handler) { bind(name, std::move(handler)); }
void ControlTable::bindCheck(std::string_view name, Check handler) { bind(name, std::move(handler)); }
void ControlTable::bindScroll(std::string_view name, Scroll handler) { bind(name, std::move(handler)); }
void ControlTable::bindPoint(std::string_view name, Point handler) { bind(name, std::move(handler)); }

// Gets the handler bound to name as kind H, throwing for an unbound name or a handler of another
// kind.
template <class H>
const H& ControlTable::find(std::string_view name) const {
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) throw std::logic_error("no control \"" + std::string(name) + "\" is bound");
  const H* h = std::get_if<H>(&it->second);
  if (!h) throw std::logic_error("control \"" + std::string(name) + "\" is bound as another kind of control");
  return *h;
}

void ControlTable::click(std::string_view name) const { find<Click>(name)(); }
void ControlTable::text(std::string_view name, const std::string& value) const { find<Text>(name)(value); }
void ControlTable::check(std::string_view name, bool checked) const { find<Check>(name)(checked); }
void ControlTable::scroll(std::string_view name, int position, bool ended) const {
  find<Scroll>(name)(position, ended);
}
void ControlTable::point(std::string_view name, int x, int y) const { find<Point>(name)(x, y); }

// Throws for an unbound name, so a caller can find one before any call uses it.
void ControlTable::require(std::string_view name) const {
  if (!has(name)) throw std::logic_error("no control \"" + std::string(name) + "\" is bound");
}

}  // namespace lt
