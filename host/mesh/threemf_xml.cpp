#include "host/mesh/threemf_xml.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ph {

namespace {

// A plain element longer than this is left to expat, so what is held for
// the next chunk stays small.
constexpr std::size_t kDirectLimit = 4096;
constexpr std::size_t kMaxAttributes = 32;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
// Bytes a plain value holds: printable ASCII without references or "<".
bool plainValueByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '&' && c != '<';
}
std::string_view localName(const char* name) {
  const char* bar = std::strrchr(name, '|');
  return bar ? bar + 1 : name;
}

}  // namespace

MfXmlStream::MfXmlStream(bool direct) : parser_(XML_ParserCreateNS(nullptr, '|')), readsDirect_(direct) {
  if (!parser_) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(
      parser_,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto& s = *static_cast<MfXmlStream*>(data);
        if (s.refused_) return;
        ++s.expatDepth_;
        // No exception crosses expat: a lack of memory stops the parse and
        // is thrown again once expat has returned.
        try {
          s.attrs_.list.clear();
          for (const XML_Char** a = atts; *a; a += 2) s.attrs_.list.emplace_back(a[0], a[1]);
          if (s.onStart(localName(name), s.attrs_, (long long)XML_GetCurrentLineNumber(s.parser_))) return;
        } catch (const std::bad_alloc&) {
          s.outOfMemory_ = true;
        }
        s.refused_ = true;
        XML_StopParser(s.parser_, XML_FALSE);
      },
      [](void* data, const XML_Char* name) {
        auto& s = *static_cast<MfXmlStream*>(data);
        --s.expatDepth_;
        if (!s.refused_ && s.onEnd) s.onEnd(localName(name));
      });
}

MfXmlStream::~MfXmlStream() { XML_ParserFree(parser_); }

char* MfXmlStream::room(std::size_t want) {
  if (buf_.size() < held_ + want) buf_.resize(held_ + want);
  return buf_.data() + held_;
}

long long MfXmlStream::errorLine() const {
  return tooLong_ ? line_ : (long long)XML_GetCurrentLineNumber(parser_);
}

std::string MfXmlStream::errorText() const {
  if (tooLong_)
    return "a tag, comment, processing instruction or CDATA section longer than " +
           std::to_string(kMarkupLimit >> 20) + " MB";
  return XML_ErrorString(XML_GetErrorCode(parser_));
}

bool MfXmlStream::parse(std::size_t n) {
  if (refused_ || failed_) return false;
  const bool final = n == 0;
  const std::size_t end = held_ + n;
  if (!readsDirect_) {
    pass(0, end);
    held_ = 0;
    return flush(final);
  }
  const std::size_t hold = lex(end, final);
  if (refused_ || failed_) return false;
  // Bytes from `hold` on wait for the next chunk.
  std::memmove(buf_.data(), buf_.data() + hold, end - hold);
  held_ = end - hold;
  return flush(final);
}

// Appends bytes for expat, counting their lines as expat does ("\r\n" and a
// lone "\r" are one line break each).
void MfXmlStream::pass(std::size_t from, std::size_t to) {
  if (from >= to) return;
  const char* b = buf_.data();
  for (std::size_t i = from; i < to; ++i) {
    const char c = b[i];
    if (!outHasMarkup_ && !blank(c)) outHasMarkup_ = true;
    if (c == '\n') {
      if (!prevCr_) ++line_;
      prevCr_ = false;
    } else if (c == '\r') {
      ++line_;
      prevCr_ = true;
    } else {
      prevCr_ = false;
    }
  }
  out_.append(b + from, to - from);
}

bool MfXmlStream::flush(bool final) {
  if (!out_.empty() || final) {
    const XML_Status st = XML_Parse(parser_, out_.data(), int(out_.size()), final ? XML_TRUE : XML_FALSE);
    out_.clear();
    outHasMarkup_ = false;
    if (outOfMemory_ || (st == XML_STATUS_ERROR && XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY))
      throw std::bad_alloc();
    if (st == XML_STATUS_ERROR) {
      failed_ = true;
      return false;
    }
  }
  return !refused_;
}

// Reads a plain "vertex" or "triangle" element at buf_[at] ('<'): on one
// line, unprefixed names, blanks and tabs between attributes, values of
// printable ASCII without references, closed by "/>". Anything else is
// left to expat.
MfXmlStream::Direct MfXmlStream::readDirect(std::size_t at, std::size_t end, std::size_t& after) {
  const char* b = buf_.data();
  const char* p = b + at + 1;
  const char* e = b + end;
  std::string_view name;
  for (std::string_view candidate : {std::string_view("vertex"), std::string_view("triangle")}) {
    const std::size_t k = std::min(candidate.size(), std::size_t(e - p));
    if (std::memcmp(p, candidate.data(), k) != 0) continue;
    if (k < candidate.size()) return Direct::NeedMore;
    name = candidate;
    break;
  }
  if (name.empty()) return Direct::NotPlain;
  p += name.size();
  direct_.list.clear();
  for (;;) {
    const char* ws = p;
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p == e) return Direct::NeedMore;
    if (*p == '/') {
      if (p + 1 == e) return Direct::NeedMore;
      if (p[1] != '>') return Direct::NotPlain;
      after = std::size_t(p + 2 - b);
      break;
    }
    // Attributes stand apart from the name and from each other.
    if (p == ws || !nameStart(*p) || direct_.list.size() == kMaxAttributes) return Direct::NotPlain;
    const char* n0 = p;
    while (p < e && nameChar(*p)) ++p;
    const std::string_view attr(n0, std::size_t(p - n0));
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p == e) return Direct::NeedMore;
    // A prefix, a namespace declaration or no value: expat's to judge.
    if (*p != '=' || attr == "xmlns") return Direct::NotPlain;
    ++p;
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p == e) return Direct::NeedMore;
    const char q = *p;
    if (q != '"' && q != '\'') return Direct::NotPlain;
    const char* v0 = ++p;
    while (p < e && *p != q) {
      if (!plainValueByte(*p)) return Direct::NotPlain;
      ++p;
    }
    if (p == e) return Direct::NeedMore;
    for (const auto& [seen, v] : direct_.list)
      if (seen == attr) return Direct::NotPlain;
    direct_.list.emplace_back(attr, std::string_view(v0, std::size_t(p - v0)));
    ++p;
  }
  name_ = name;
  return Direct::Read;
}

std::size_t MfXmlStream::lex(std::size_t end, bool final) {
  const char* b = buf_.data();
  std::size_t pos = 0, from = 0;
  if (!started_ && end > 0) {
    // Only byte encodings are lexed here; UTF-16 goes whole to expat.
    started_ = true;
    const auto c0 = static_cast<unsigned char>(b[0]);
    if (c0 == 0xFE || c0 == 0xFF || c0 == 0 || (end > 1 && b[1] == 0)) lex_ = Lex::Raw;
  }
  // The end of a comment, processing instruction or CDATA section.
  auto closes = [&](const char* term) {
    const int len = int(std::strlen(term));
    while (pos < end) {
      const char c = b[pos++];
      if (c == term[matched_]) {
        if (++matched_ == len) {
          matched_ = 0;
          lex_ = Lex::Content;
          return;
        }
      } else if (len == 3 && matched_ == 2 && c == term[0]) {
        // "--->" and "]]]>" still close.
      } else {
        matched_ = c == term[0] ? 1 : 0;
      }
    }
  };
  while (pos < end) {
    const Lex state = lex_;
    const std::size_t before = pos;
    if (state == Lex::Content) markup_ = 0;
    switch (lex_) {
      case Lex::Raw: pos = end; break;
      case Lex::Comment: closes("-->"); break;
      case Lex::Pi: closes("?>"); break;
      case Lex::Cdata: closes("]]>"); break;
      case Lex::StartTag:
      case Lex::EndTag:
        for (; pos < end; ++pos) {
          const char c = b[pos];
          if (quote_) {
            if (c == quote_) quote_ = 0;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
            slash_ = false;
          } else if (c == '>') {
            if (lex_ == Lex::EndTag) --depth_;
            else if (!slash_) ++depth_;
            lex_ = Lex::Content;
            ++pos;
            break;
          } else {
            slash_ = c == '/';
          }
        }
        break;
      case Lex::Content: {
        const char c = b[pos];
        if (c != '<') {
          if (blank(c)) {
            ++pos;
          } else {
            text_ = true;
            const void* lt = std::memchr(b + pos, '<', end - pos);
            pos = lt ? std::size_t(static_cast<const char*>(lt) - b) : end;
          }
          break;
        }
        if (end - pos < 2) {
          if (final) pos = end;
          else return pass(from, pos), pos;
          break;
        }
        const char c1 = b[pos + 1];
        if (c1 == '/' || c1 == '?') {
          lex_ = c1 == '/' ? Lex::EndTag : Lex::Pi;
          quote_ = 0;
          matched_ = 0;
          text_ = false;
          pos += 2;
        } else if (c1 == '!') {
          const std::size_t avail = end - pos;
          auto starts = [&](std::string_view open) {
            return avail >= open.size() && std::memcmp(b + pos, open.data(), open.size()) == 0;
          };
          auto mayStart = [&](std::string_view open) {
            return avail < open.size() && std::memcmp(b + pos, open.data(), avail) == 0;
          };
          if (starts("<!--")) {
            lex_ = Lex::Comment;
            pos += 4;
          } else if (starts("<![CDATA[")) {
            lex_ = Lex::Cdata;
            pos += 9;
          } else if (!final && (mayStart("<!--") || mayStart("<![CDATA["))) {
            return pass(from, pos), pos;
          } else {
            // A document type declaration (or damage): expat reads the rest.
            lex_ = Lex::Raw;
          }
          matched_ = 0;
          text_ = false;
        } else {
          std::size_t after = 0;
          Direct d = Direct::NotPlain;
          if (depth_ > 0 && !text_) d = readDirect(pos, end, after);
          if (d == Direct::NeedMore && !final && end - pos <= kDirectLimit) return pass(from, pos), pos;
          if (d == Direct::Read) {
            pass(from, pos);
            from = pos;
            // Elements before it reach their handlers first, and expat
            // must stand where the lexer does (inside as many elements):
            // a damaged document may have it read otherwise.
            if (outHasMarkup_ && !flush(false)) return pos;
            if (expatDepth_ != depth_) d = Direct::NotPlain;
          }
          if (d == Direct::Read) {
            if (!onStart(name_, direct_, line_)) {
              refused_ = true;
              return pos;
            }
            if (onEnd) onEnd(name_);
            // Its bytes hold no line break, so the count stays true; a
            // blank in its place keeps a "\r" before it from joining a
            // "\n" after it into one break.
            if (prevCr_) out_.push_back(' ');
            prevCr_ = false;
            pos = from = after;
          } else {
            lex_ = Lex::StartTag;
            quote_ = 0;
            slash_ = false;
            text_ = false;
            ++pos;
          }
        }
        break;
      }
    }
    // Expat holds a tag, comment or processing instruction whole and reads
    // it again from its start as each chunk arrives: a long one would take
    // its length in memory and its square in time.
    if (state != Lex::Content && state != Lex::Raw && (markup_ += pos - before) > kMarkupLimit) {
      pass(from, pos);
      tooLong_ = failed_ = true;
      return pos;
    }
  }
  pass(from, end);
  return end;
}

}  // namespace ph
