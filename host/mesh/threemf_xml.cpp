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

MfXmlStream::MfXmlStream(bool direct, std::uint64_t markupLimit)
    : parser_(XML_ParserCreateNS(nullptr, '|')), readsDirect_(direct), markupLimit_(markupLimit) {
  if (!parser_) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  // Reading directly the lexer refuses it before expat sees it; expat
  // alone stops at it.
  XML_SetStartDoctypeDeclHandler(parser_,
                                 [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                   auto& s = *static_cast<MfXmlStream*>(data);
                                   s.refuseDtd((long long)XML_GetCurrentLineNumber(s.parser_));
                                   XML_StopParser(s.parser_, XML_FALSE);
                                 });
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
  return lexError_.empty() ? (long long)XML_GetCurrentLineNumber(parser_) : lexErrorLine_;
}

std::string MfXmlStream::errorText() const {
  if (!lexError_.empty()) return lexError_;
  return XML_ErrorString(XML_GetErrorCode(parser_));
}

void MfXmlStream::refuseDtd(long long line) {
  lexError_ = "a document type declaration (DTD), which a 3MF model part may not hold";
  lexErrorLine_ = line;
  failed_ = true;
}

bool MfXmlStream::parse(std::size_t n) {
  if (refused_ || failed_) return false;
  const bool final = n == 0;
  if (!readsDirect_) {
    pass(0, held_ + n);
    held_ = 0;
    return flush(final);
  }
  std::size_t from = held_;
  if (!started_) {
    if (!chooseEncoding(held_ + n, final)) {
      held_ += n;
      return true;
    }
    // Everything so far is new input.
    n += held_;
    from = held_ = 0;
  }
  const std::size_t end = wide_ == Wide::No ? from + n : narrow(from, n, final);
  const std::size_t hold = lex(end, final);
  if (refused_ || failed_) return false;
  // Bytes from `hold` on wait for the next chunk.
  std::memmove(buf_.data(), buf_.data() + hold, end - hold);
  held_ = end - hold;
  return flush(final);
}

bool MfXmlStream::chooseEncoding(std::size_t have, bool final) {
  if (have < 2 && !final) return false;
  started_ = true;
  if (have < 2) return true;
  const auto c0 = static_cast<unsigned char>(buf_[0]), c1 = static_cast<unsigned char>(buf_[1]);
  if ((c0 == 0xFE && c1 == 0xFF) || c0 == 0) wide_ = Wide::Big;
  else if ((c0 == 0xFF && c1 == 0xFE) || c1 == 0) wide_ = Wide::Little;
  // expat is given the UTF-8 made of it, whatever the declaration says.
  if (wide_ != Wide::No) XML_SetEncoding(parser_, "UTF-8");
  return true;
}

std::size_t MfXmlStream::narrow(std::size_t from, std::size_t n, bool final) {
  wideHeld_.append(buf_.data() + from, n);
  const std::string& in = wideHeld_;
  auto unit = [&](std::size_t k) {
    const unsigned a = static_cast<unsigned char>(in[k]), b = static_cast<unsigned char>(in[k + 1]);
    return wide_ == Wide::Big ? a << 8 | b : b << 8 | a;
  };
  // A surrogate without its other half becomes a byte that is never UTF-8,
  // so that expat refuses it where it stands.
  constexpr unsigned kBroken = 0xFFFFFFFF;
  std::string out;
  out.reserve(in.size() / 2 * 3 + 1);
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    const unsigned u = unit(i);
    unsigned c = u;
    std::size_t used = 2;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 3 >= in.size() && !final) break;  // its other half comes with the next bytes
      const unsigned low = i + 3 < in.size() ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        used = 4;
      } else {
        c = kBroken;
      }
    } else if (u >= 0xDC00 && u < 0xE000) {
      c = kBroken;
    }
    i += used;
    const bool first = wideFirst_;
    wideFirst_ = false;
    if (first && c == 0xFEFF) continue;  // the byte-order mark
    if (c == kBroken) {
      out.push_back('\xFF');
    } else if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | (c >> 12 & 0x3F)));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  wideHeld_.erase(0, i);
  if (final && !wideHeld_.empty()) {  // half a character at the end
    out.push_back('\xFF');
    wideHeld_.clear();
  }
  if (buf_.size() < from + out.size()) buf_.resize(from + out.size());
  std::memcpy(buf_.data() + from, out.data(), out.size());
  return from + out.size();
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
          } else if (starts("<!DOCTYPE")) {
            // A fault before it is told first.
            pass(from, pos);
            if (flush(false)) refuseDtd(line_);
            return pos;
          } else if (!final && (mayStart("<!--") || mayStart("<![CDATA[") || mayStart("<!DOCTYPE"))) {
            return pass(from, pos), pos;
          } else {
            // Damage, which expat refuses: lexed as a tag, held to the
            // same limit.
            lex_ = Lex::StartTag;
            quote_ = 0;
            slash_ = false;
            ++pos;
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
    if (state != Lex::Content && (markup_ += pos - before) > markupLimit_) {
      pass(from, pos);
      lexError_ = "a tag, comment, processing instruction or CDATA section longer than " +
                  (markupLimit_ % (1 << 20) == 0 ? std::to_string(markupLimit_ >> 20) + " MB"
                                                 : std::to_string(markupLimit_) + " bytes");
      lexErrorLine_ = line_;
      failed_ = true;
      return pos;
    }
  }
  // A last "\r" waits for the byte after it: expat, given a line break cut
  // in two after the root element, counts it twice.
  if (!final && end > from && b[end - 1] == '\r') {
    pass(from, end - 1);
    return end - 1;
  }
  pass(from, end);
  return end;
}

}  // namespace ph
