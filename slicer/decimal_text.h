#pragma once
// The number an edit box or a command-line word holds: a decimal with blanks
// around it and nothing else, finite and in range; nullopt otherwise.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace lt {

inline std::optional<double> decimalText(const std::string& text) {
  const char* b = text.c_str();
  while (*b == ' ') ++b;
  char* e = nullptr;
  errno = 0;
  const double v = std::strtod(b, &e);
  if (e == b || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  while (*e == ' ') ++e;
  if (*e != 0) return std::nullopt;
  return v;
}

}  // namespace lt
