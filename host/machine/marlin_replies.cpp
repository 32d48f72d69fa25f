/*
 * Splits the firmware's byte stream into lines and turns each finished line into at most one typed
 * reply, followed by a Line reply that carries its text. feed keeps the unfinished line in line_
 * across calls, and lineDone classifies that line at each LF and then clears it.
 */
#include "host/machine/marlin_replies.h"

namespace ph {

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text begins with the word `word` (not "okay").
bool beginsWithWord(std::string_view text, std::string_view word) {
  // The byte after the word must be absent or a non-word character, so "ok" and "ok T:20" match
  // but "okay" does not.
  return text.substr(0, word.size()) == word && (text.size() == word.size() || !isWordChar(text[word.size()]));
}

}  // namespace

void MarlinReplyParser::feed(std::string_view bytes, std::vector<MarlinReply>& out) {
  for (char c : bytes) {
    if (c == '\n') {
      lineDone(out);
    } else if (c != '\r' && line_.size() < kLineLimit) {
      line_ += c;
    }
  }
}

void MarlinReplyParser::lineDone(std::vector<MarlinReply>& out) {
  std::string_view text = line_;
  const std::size_t lead = text.find_first_not_of(' ');
  std::string_view body = lead == std::string_view::npos ? std::string_view() : text.substr(lead);
  if (beginsWithWord(body, "ok")) {
    out.push_back({MarlinReply::Kind::Ok});
  } else if (body.substr(0, 7) == "Resend:") {
    std::size_t i = 7;
    while (i < body.size() && (body[i] == ' ' || body[i] == ':')) ++i;
    int n = 0, digits = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i, ++digits)
      if (n < 100000000) n = n * 10 + (body[i] - '0');
    if (digits > 0) out.push_back({MarlinReply::Kind::Resend, n});
  } else if (body.substr(0, 5) == "echo:") {
    std::size_t end = body.find_last_not_of(' ');
    const std::string_view trimmed = body.substr(0, end + 1);
    if (trimmed.size() >= 3 && trimmed.substr(trimmed.size() - 3) == " ok") out.push_back({MarlinReply::Kind::GreetingOk});
  }
  // Every line, including a blank one, produces a Line reply, and it comes after any typed reply.
  out.push_back({MarlinReply::Kind::Line, 0, line_});
  line_.clear();
}

}  // namespace ph
