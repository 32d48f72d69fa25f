#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace plat {

namespace {

// Whether a number that a double cannot hold is too small rather than too
// large: the power of ten of its first significant digit is below 0 (one
// too large has it above 300). The text is a whole number's as from_chars
// matched it.
bool tooSmallForDouble(std::string_view t) {
  auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::size_t i = t.empty() || t[0] != '-' ? 0 : 1;
  long long whole = 0, zeros = 0;  // significant digits before the point; zeros after it before one
  bool significant = false;
  for (; digit(i); ++i)
    if (significant || t[i] != '0') {
      significant = true;
      ++whole;
    }
  if (i < t.size() && t[i] == '.')
    for (++i; digit(i) && !significant; ++i) {
      if (t[i] == '0') ++zeros;
      else significant = true;
    }
  while (digit(i)) ++i;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; digit(i); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000000LL);
    if (negative) exponent = -exponent;
  }
  return (whole > 0 ? whole - 1 : -zeros - 1) + exponent < 0;
}

}  // namespace

bool parseNumber(std::string_view text, double& out) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  if (text.empty()) return false;
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return false;
  // A number closer to 0 than a double can be is 0, with its sign.
  if (r.ec == std::errc::result_out_of_range && tooSmallForDouble(text)) {
    out = text[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace plat
