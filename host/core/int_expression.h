#pragma once
// The integer expressions typed into the value dialogs and the configuration
// editor: + - * / and parentheses. The lowest-priority operator splits the
// text (the later one on a tie, so "8-2-1" is (8-2)-1); parentheses raise
// the priority of what they hold. Callers differ only in how they read a
// number and how they combine two (the dialogs wrap to 32 bits as the
// machine does, the editor refuses what leaves the int range), so those two
// steps are theirs and the walk is here once.
#include <string>

namespace ph {

// Where the text splits: the lowest-priority operator outside parentheses,
// or std::string::npos when it holds none.
std::size_t splittingOperator(const std::string& text);

// The text of a leaf with its parentheses blanked.
std::string leafText(std::string text);

// `leaf(text, v)` reads a number, `combine(op, a, b, v)` applies an
// operator; either returns false to stop the evaluation.
template <class Value, class Leaf, class Combine>
bool evalInfix(const std::string& text, Value& v, const Leaf& leaf, const Combine& combine) {
  const std::size_t at = splittingOperator(text);
  if (at == std::string::npos) return leaf(leafText(text), v);
  Value a{}, b{};
  if (!evalInfix(text.substr(0, at), a, leaf, combine) || !evalInfix(text.substr(at + 1), b, leaf, combine))
    return false;
  return combine(text[at], a, b, v);
}

}  // namespace ph
