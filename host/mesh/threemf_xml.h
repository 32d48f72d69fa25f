#pragma once
// A 3MF model part's XML, parsed as it arrives. expat reads the document;
// the empty "vertex" and "triangle" elements, which make nearly all of a
// large part, are read here directly where they are plain (on one line,
// names without prefix, values without references or non-ASCII bytes) and
// taken out of what expat sees. Everything else, and any element of those
// names that is not plain, goes to expat, which still judges the whole
// document. Element starts reach `onStart` in document order either way.
// A UTF-16 document (told by its byte-order mark, or by the zero bytes of
// its first character) is turned into UTF-8 as it arrives, so that it is
// read and held to the limits as any other. A document type declaration
// (DTD), which a model part may not hold, is refused with its line.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ph {

// An element's attributes; names of another namespace carry it before "|".
struct MfAttributes {
  std::vector<std::pair<std::string_view, std::string_view>> list;
  std::string_view get(std::string_view name) const {
    // Names are a few bytes: compared here rather than by a call per pair.
    for (const auto& [n, v] : list) {
      if (n.size() != name.size()) continue;
      std::size_t i = 0;
      while (i < n.size() && n[i] == name[i]) ++i;
      if (i == n.size()) return v;
    }
    return {};
  }
};

class MfXmlStream {
 public:
  // `direct`: the plain elements are read here; false gives all to expat.
  // `markupLimit`: reading directly, a tag, comment, processing
  // instruction or CDATA section longer than this is refused (as
  // malformed: parse() is false); tests lower it.
  static constexpr std::uint64_t kMarkupLimit = std::uint64_t(16) << 20;
  explicit MfXmlStream(bool direct, std::uint64_t markupLimit = kMarkupLimit);
  ~MfXmlStream();
  MfXmlStream(const MfXmlStream&) = delete;
  MfXmlStream& operator=(const MfXmlStream&) = delete;

  // An element's start: its local name, attributes and line (from 1).
  // False stops the parse.
  std::function<bool(std::string_view, const MfAttributes&, long long)> onStart;
  std::function<void(std::string_view)> onEnd;

  // Room for at least `want` more bytes.
  char* room(std::size_t want);
  // Parses the `n` bytes written to room(); 0 ends the document. False
  // when onStart refused or the XML is malformed; std::bad_alloc when
  // memory ran out, here, in expat or in onStart.
  bool parse(std::size_t n);
  bool refused() const { return refused_; }
  long long errorLine() const;
  std::string errorText() const;

 private:
  enum class Lex { Content, StartTag, EndTag, Comment, Pi, Cdata };
  enum class Direct { Read, NotPlain, NeedMore };
  enum class Wide { No, Little, Big };
  // Tells the encoding from the first two bytes (false: wait for more).
  bool chooseEncoding(std::size_t have, bool final);
  // Turns the UTF-16 bytes buf_[from, from + n) into UTF-8 there; returns
  // the end of the UTF-8 bytes.
  std::size_t narrow(std::size_t from, std::size_t n, bool final);
  // The document type declaration's refusal, at `line`.
  void refuseDtd(long long line);
  Direct readDirect(std::size_t at, std::size_t end, std::size_t& after);
  // Lexes buf_[0, end) and returns where bytes are held for more input.
  std::size_t lex(std::size_t end, bool final);
  void pass(std::size_t from, std::size_t to);
  bool flush(bool final);

  XML_Parser parser_;
  bool readsDirect_;
  const std::uint64_t markupLimit_;
  bool refused_ = false, failed_ = false, outOfMemory_ = false;
  // The lexer's own refusal (a markup too long, a DTD) and its line.
  std::string lexError_;
  long long lexErrorLine_ = 0;
  std::uint64_t markup_ = 0;  // bytes of the markup being lexed
  // A UTF-16 document: its byte order, the bytes of a character not
  // whole yet, and whether its byte-order mark may still come.
  Wide wide_ = Wide::No;
  std::string wideHeld_;
  bool wideFirst_ = true;
  std::vector<char> buf_;
  std::size_t held_ = 0;  // bytes kept at the front of buf_ for more input
  std::string out_;       // bytes for expat not parsed yet
  bool outHasMarkup_ = false;
  MfAttributes attrs_;   // of the element expat reports
  MfAttributes direct_;  // of the element read here
  std::string_view name_;
  // The lexer's state between chunks.
  Lex lex_ = Lex::Content;
  bool started_ = false, text_ = false, slash_ = false, prevCr_ = false;
  char quote_ = 0;
  int matched_ = 0;
  long long depth_ = 0, line_ = 1;
  long long expatDepth_ = 0;  // elements expat has reported open
};

}  // namespace ph
