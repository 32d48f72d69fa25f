#include "host/mesh/mesh_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/core/paths.h"
#include "host/core/texts.h"
#include "platform/regular_file.h"

namespace ph {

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

std::string_view trimView(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view cutWordView(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
  const std::string_view word = text.substr(i, j - i);
  text.remove_prefix(j);
  return word;
}

std::string extensionOf(const std::string& path) {
  const std::string name = fileNamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lowerCase(name.substr(dot + 1));
}

std::string coreNameOf(const std::string& path) {
  const std::string name = fileNamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace ph

namespace ph {

std::string regularFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(nativePath(expandCurrentDir(path)).c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

FilePtr openRegularFile(const std::string& path, std::string& why) {
  why.clear();
  FilePtr f(plat::openRegularFile(nativePath(expandCurrentDir(path)), "rb", why));
  // The mesh tools' own words: "a folder" or "not a regular file".
  if (!f && why == plat::kNotRegularFile) why = regularFileProblem(path);
  return f;
}

bool LineReader::open(const std::string& name) {
  const bool opened = plat::LineReader::open(nativePath(expandCurrentDir(name)), name);
  if (!opened && why() == plat::kNotRegularFile) setWhy(regularFileProblem(name));
  return opened;
}

}  // namespace ph
