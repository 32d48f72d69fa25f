/*
 * Text steps for evalInfix: where an expression splits, and a leaf with parentheses blanked.
 */
#include "host/core/int_expression.h"

#include <climits>

namespace ph {

std::size_t splittingOperator(const std::string& text) {
  int level = 0;
  int best = INT_MAX;
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') {
      // Ten per level outranks both outside priorities: in "(1+2)*3" + scores 10 and * scores 1,
      // so * splits.
      level += 10;
      continue;
    }
    if (c == ')') {
      level -= 10;
      continue;
    }
    int prio;
    if (c == '+' || c == '-') prio = level;
    else if (c == '*' || c == '/') prio = level + 1;
    else continue;
    if (prio <= best) {
      best = prio;
      at = i;
    }
  }
  return at;
}

std::string leafText(std::string text) {
  for (char& c : text)
    if (c == '(' || c == ')') c = ' ';
  return text;
}

}  // namespace ph
