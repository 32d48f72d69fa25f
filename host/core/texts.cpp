/*
 * Text helpers over std::string: splitting, replacing, trimming, case changes and 1-based
 * positions where 0 stands for "not found". popToken is the step the value dialogs repeat to cut a
 * comma-separated answer one item at a time. Once the text is used up, each further call returns
 * "".
 */
#include "host/core/texts.h"

#include <algorithm>
#include <cctype>

namespace ph {

// Example: "a,b" returns "a" and leaves "b"; the next call returns "b" and leaves "", because the
// swap moves the whole text out.
std::string popToken(std::string& text, char sep) {
  auto p = text.find(sep);
  if (p == std::string::npos) {
    std::string all;
    all.swap(text);
    return all;
  }
  std::string head = text.substr(0, p);
  text.erase(0, p + 1);
  return head;
}

// The loop stops once `from` reaches the end, so "a,b," gives {"a","b"}, "a,,b" gives {"a","","b"}
// and "" gives no parts; min turns a missing separator (npos) into the end of the text.
std::vector<std::string> splitText(const std::string& text, char sep, std::size_t most) {
  std::vector<std::string> parts;
  for (std::size_t from = 0; from < text.size() && parts.size() < most;) {
    const std::size_t to = std::min(text.find(sep, from), text.size());
    parts.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

std::string splitAt(const std::string& text, char c, bool after) {
  auto p = text.find(c);
  if (!after) return p == std::string::npos ? text : text.substr(0, p);
  return p == std::string::npos ? std::string() : text.substr(p + 1);
}

void replaceAllIn(std::string& text, const std::string& search, const std::string& repl) {
  // An empty search would match at every position, so it does nothing instead.
  if (search.empty()) return;
  std::size_t from = 0;
  for (int n = 0; n < 99; ++n) {
    auto p = text.find(search, from);
    if (p == std::string::npos) return;
    text.replace(p, search.size(), repl);
    // Resuming behind the inserted text means a replacement that contains the search is not
    // matched again: "a" to "aa" in "aa" gives "aaaa".
    from = p + repl.size();
  }
}

std::string replaceAll(std::string text, const std::string& search, const std::string& repl) {
  replaceAllIn(text, search, repl);
  return text;
}

std::string reversed(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

int lastPos(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  auto p = text.rfind(part);
  // rfind is 0-based; adding 1 makes a match at the start 1, which keeps 0 free for "absent".
  return p == std::string::npos ? 0 : int(p) + 1;
}

int lastPosEnd(const std::string& text, const std::string& part) {
  int p = lastPos(text, part);
  // Example: "abcbc" and "bc" give lastPos 4, so the end is 4 + 2 - 1 = 5.
  return p == 0 ? 0 : p + int(part.size()) - 1;
}

char charAt(const std::string& text, int pos) {
  if (pos < 1 || pos > int(text.size())) return ' ';
  return text[std::size_t(pos - 1)];
}

bool inCharRanges(char c, const std::string& ranges) {
  // Bytes from 0x80 up compare as negative values, so a range must be written in signed order; an
  // odd last character has no partner and is ignored.
  const signed char v = static_cast<signed char>(c);
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2)
    if (static_cast<signed char>(ranges[i]) <= v && v <= static_cast<signed char>(ranges[i + 1])) return true;
  return false;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string quotedArg(const std::string& path) {
  // The trailing blank lets results be appended one after another.
  if (path.find(' ') != std::string::npos) return "\"" + path + "\" ";
  return path + " ";
}

std::string subText(const std::string& text, int start, int count) {
  // A start before 1 shortens the count by the positions before 1: subText("hello", 0, 3) becomes
  // start 1, count 2, giving "he"; substr cuts a count that runs past the end.
  if (start < 1) {
    count += start - 1;
    start = 1;
  }
  if (count <= 0 || start > int(text.size())) return "";
  return text.substr(std::size_t(start - 1), std::size_t(count));
}

void deleteText(std::string& text, int start, int count) {
  if (start < 1 || count <= 0 || start > int(text.size())) return;
  // erase also stops at the end of the text when the count runs past it.
  text.erase(std::size_t(start - 1), std::size_t(count));
}

std::string intPartText(const std::string& text) { return splitAt(text, '.', false); }

std::string trimmed(const std::string& text) {
  // Line feeds and carriage returns are stripped too, not only blanks and tabs.
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::string wrapText(const std::string& text, int width) {
  std::string out = text;
  int count = 0;
  // The last character is never checked, so a final blank stays; existing line feeds do not reset
  // the count. Example with width 3, "ab cd ef": the first blank comes at count 3 (not more than
  // 3) and stays; the second comes at count 6 and becomes a line feed.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    ++count;
    if (out[i] == ' ' && count > width) {
      out[i] = '\n';
      count = 0;
    }
  }
  return out;
}

std::string upperCase(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string counted(long long n, const std::string& one, const std::string& many) {
  // Only exactly 1 takes the singular, so 0 and -1 use `many`.
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace ph
