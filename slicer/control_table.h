#pragma once
// The controls of one slicer window by their names, each bound to what it
// does. The window's object fills its table once (its bindControls); the Qt
// window and the tests reach the handlers through the names alone.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace lt {

class ControlTable {
 public:
  using Click = std::function<void()>;                           // a button, a menu item, a panel
  using Text = std::function<void(const std::string&)>;          // an edit box: its new text
  using Check = std::function<void(bool)>;                       // a check box: checked or not
  using Scroll = std::function<void(int position, bool ended)>;  // a scroll bar
  using Point = std::function<void(int x, int y)>;               // the pointer over a paint box

  // A name bound twice is a wiring fault: std::logic_error.
  void bindClick(std::string_view name, Click handler);
  void bindText(std::string_view name, Text handler);
  void bindCheck(std::string_view name, Check handler);
  void bindScroll(std::string_view name, Scroll handler);
  void bindPoint(std::string_view name, Point handler);

  // Runs the handler of the name. A name that is not bound, or is bound as
  // another kind of control, throws std::logic_error rather than do nothing.
  void click(std::string_view name) const;
  void text(std::string_view name, const std::string& value) const;
  void check(std::string_view name, bool checked) const;
  void scroll(std::string_view name, int position, bool ended) const;
  void point(std::string_view name, int x, int y) const;

  bool has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  // For the window that wires a widget to the name: throws as above when the
  // table lacks it, so a widget without a handler stops the start.
  void require(std::string_view name) const;

 private:
  using Handler = std::variant<Click, Text, Check, Scroll, Point>;
  void bind(std::string_view name, Handler handler);
  template <class H>
  const H& find(std::string_view name) const;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace lt
