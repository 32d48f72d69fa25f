// The direct reading of plain "vertex" and "triangle" elements must give
// the element handlers what expat alone gives: the same starts and ends
// with the same attributes and lines, the same refusal and the same XML
// errors, however the bytes are cut into chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/mesh/threemf_xml.h"

namespace ph {
namespace {

struct Outcome {
  std::vector<std::string> events;
  bool ok = true, refused = false;
  long long errorLine = 0;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.ok ? "read" : o.refused ? "refused" : "error at line " + std::to_string(o.errorLine)) << ":";
  for (const std::string& e : o.events) *os << " " << e;
}

// Parses `xml` cut into the given chunk sizes (cycled). An element with
// an attribute stop="1" is refused.
Outcome parse(const std::string& xml, bool direct, const std::vector<std::size_t>& cuts,
              std::uint64_t markupLimit = MfXmlStream::kMarkupLimit, std::string* why = nullptr) {
  Outcome out;
  MfXmlStream s(direct, markupLimit);
  s.onStart = [&](std::string_view name, const MfAttributes& a, long long line) {
    std::string e = "<" + std::string(name) + "@" + std::to_string(line);
    for (const auto& [n, v] : a.list) e += " " + std::string(n) + "=[" + std::string(v) + "]";
    out.events.push_back(e);
    return a.get("stop") != "1";
  };
  s.onEnd = [&](std::string_view name) { out.events.push_back("/" + std::string(name)); };
  std::size_t at = 0, k = 0;
  for (;;) {
    const std::size_t n = std::min(cuts[k++ % cuts.size()], xml.size() - at);
    std::memcpy(s.room(n), xml.data() + at, n);
    at += n;
    if (!s.parse(n)) {
      out.ok = false;
      out.refused = s.refused();
      if (!out.refused) out.errorLine = s.errorLine();
      if (why) *why = s.errorText();
      break;
    }
    if (n == 0) break;
  }
  return out;
}

std::string generated(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  static const char* const blanks[] = {"\n", "\n  ", " ", "\t", "\r\n", "\r", "\n\n", ""};
  // The first seven are well-formed wherever they stand.
  static const char* const values[] = {"1.5", "-2e3", " 7 ", "a&amp;b", "&#x31;", "\xC3\xA9", "1\t2",
                                       "x>y", "'",    "",    "#FF00FF", "<",      "&bad",     "\x01"};
  // A third of the documents have values and names that expat refuses.
  const bool wild = pick(3) == 0;
  auto attrs = [&](bool plainOnly) {
    std::string a;
    std::vector<std::string> names = {"x", "y", "z", "v1", "v2", "v3", "pid", "p1", "m:p", "xmlns", "xmlns:q", "stop"};
    if (plainOnly) names.resize(8);
    if (wild) names.push_back("x");
    const int count = pick(5);
    for (int i = 0; i < count; ++i) {
      const std::size_t k = std::size_t(pick(int(names.size())));
      const std::string name = names[k];
      names.erase(names.begin() + std::ptrdiff_t(k));
      const std::string value = plainOnly ? std::to_string(pick(100)) : values[pick(wild ? 14 : 7)];
      if (name == "stop" && pick(8)) continue;
      const std::string v = name == "stop" ? "1" : name.rfind("xmlns", 0) == 0 ? "urn:a" : value;
      const char q = v.find('"') == std::string::npos && pick(3) ? '"' : '\'';
      a += std::string(pick(8) ? " " : pick(2) ? "\t" : "\n") + name + (pick(10) ? "=" : " = ") + q + v + q;
    }
    return a;
  };
  std::string body;
  const int parts = 5 + pick(40);
  for (int i = 0; i < parts; ++i) {
    body += blanks[pick(8)];
    const std::string name = pick(2) ? "vertex" : "triangle";
    switch (pick(14)) {
      case 0: body += "<!-- <" + name + " x=\"1\"/> -->"; break;
      case 1: body += "<![CDATA[<" + name + " x=\"1\"/>]]>"; break;
      case 2: body += "<?pi <" + name + " x=\"2\"/> ?>"; break;
      case 3: body += "<m:" + name + attrs(false) + "/>"; break;
      case 4: body += "<" + name + attrs(false) + "></" + name + ">"; break;
      case 5: body += "text<" + name + attrs(true) + "/>"; break;
      case 6: body += "<object id=\"" + std::to_string(pick(9)) + "\"><" + name + attrs(true) + "/></object>"; break;
      case 7: body += "<" + name + attrs(false) + "/>"; break;
      case 8: body += "<" + name + "s><" + name + attrs(true) + " /></" + name + "s>"; break;
      default: body += "<" + name + attrs(true) + "/>"; break;
    }
  }
  std::string xml = std::string(pick(4) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "") +
                    // A declaration is refused before expat reads it: damage
                    // before it that expat sees only further on (a quote
                    // opens a literal) would be told at another line.
                    (wild || pick(15) ? "" : "<!DOCTYPE model>\n") +
                    "<model xmlns=\"urn:core\" xmlns:m=\"urn:m\">" + body + "</model>" + blanks[pick(8)];
  if (wild && pick(4) == 0) xml += "<vertex x=\"1\"/>";  // after the root
  // Damage: a stray byte anywhere.
  if (wild && pick(2) == 0) xml.insert(std::size_t(pick(int(xml.size()))), 1, "<&>\"'/\n="[pick(8)]);
  return xml;
}

// The document in UTF-16 (the test's own conversion of the UTF-8 the
// generator writes), with or without a byte-order mark.
std::string utf16(const std::string& utf8, bool big, bool mark) {
  std::string out;
  auto unit = [&](unsigned u) {
    const char hi = char(u >> 8), lo = char(u & 0xFF);
    out += big ? std::string{hi, lo} : std::string{lo, hi};
  };
  if (mark) unit(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned u = c;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      const unsigned v = (c & 0x07) << 18 | (utf8[i + 1] & 0x3F) << 12 | (utf8[i + 2] & 0x3F) << 6 | (utf8[i + 3] & 0x3F);
      unit(0xD800 + ((v - 0x10000) >> 10));
      u = 0xDC00 + ((v - 0x10000) & 0x3FF);
      i += 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      u = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      i += 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      u = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      ++i;
    }
    unit(u);
  }
  return out;
}

TEST(MfXmlStream, DirectReadingGivesTheHandlersWhatExpatAloneGives) {
  std::mt19937 rng(20261212);
  int errors = 0, refusals = 0, clean = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string xml = generated(rng);
    SCOPED_TRACE(xml);
    std::vector<std::size_t> cuts;
    switch (round % 4) {
      case 0: cuts = {std::size_t(1) << 20}; break;
      case 1: cuts = {1}; break;
      default:
        for (int i = 0; i < 8; ++i) cuts.push_back(1 + rng() % 40);
    }
    const Outcome expat = parse(xml, false, {std::size_t(1) << 20});
    const Outcome direct = parse(xml, true, cuts);
    ASSERT_EQ(direct, expat);
    (expat.ok ? clean : expat.refused ? refusals : errors) += 1;
  }
  // Every kind of outcome was reached.
  EXPECT_GT(clean, 200);
  EXPECT_GT(refusals, 100);
  EXPECT_GT(errors, 200);
}

// A UTF-16 document is read directly as well (turned into UTF-8 as it
// arrives), and gives what expat alone gives on the same bytes, in either
// byte order, with or without a byte-order mark, however it is cut (a cut
// may split a character, a surrogate pair or the mark).
TEST(MfXmlStream, UnicodeDocumentsGiveWhatExpatAloneGives) {
  std::mt19937 rng(55);
  int clean = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string xml = generated(rng);
    // The declaration names no encoding: expat alone would hold a UTF-16
    // document to a "UTF-8" there.
    if (const auto at = xml.find("encoding=\"UTF-8\""); at != std::string::npos) xml.erase(at, 16);
    if (const auto end = xml.find("</model>"); round % 5 == 0 && end != std::string::npos)
      xml.insert(end, "<a v=\"\xF0\x9F\x98\x80\"/>");  // a surrogate pair
    const std::string wide = utf16(xml, round % 2 == 0, round % 3 != 2);
    SCOPED_TRACE(xml);
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 8; ++i) cuts.push_back(1 + rng() % 41);
    const Outcome expat = parse(wide, false, {std::size_t(1) << 20});
    ASSERT_EQ(parse(wide, true, cuts), expat);
    ASSERT_EQ(parse(wide, true, {std::size_t(1) << 20}), expat);
    clean += expat.ok;
  }
  EXPECT_GT(clean, 100);
}

// Every limit holds whatever the encoding, and a document type declaration
// is refused with its line before expat reads it: a tag, comment,
// processing instruction or declaration past the limit
// (here lowered to 4 KB) in UTF-8 and in UTF-16 of both byte orders.
TEST(MfXmlStream, LimitsHoldInEveryEncodingAndADtdIsRefused) {
  const std::string big(10000, 'x');
  const struct {
    const char* what;
    std::string xml;
    long long line;
    std::string why;
  } cases[] = {
      {"attribute", "<model>\n<vertices>\n<metadata name=\"" + big + "\"/></vertices></model>", 3, "longer than 4096 bytes"},
      {"comment", "<model>\n<!--" + big + "--></model>", 2, "longer than 4096 bytes"},
      {"processing instruction", "<model><?pi " + big + "?></model>", 1, "longer than 4096 bytes"},
      {"document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE model [<!ENTITY a \"" + big + "\">]>\n<model/>", 2,
       "a document type declaration (DTD), which a 3MF model part may not hold"},
      {"small document type", "\n\n\n<!DOCTYPE model>\n<model/>", 4,
       "a document type declaration (DTD), which a 3MF model part may not hold"},
  };
  for (const auto& c : cases) {
    for (int encoding = 0; encoding < 4; ++encoding) {
      SCOPED_TRACE(std::string(c.what) + " in encoding " + std::to_string(encoding));
      const std::string bytes = encoding == 0 ? c.xml : utf16(c.xml, encoding == 1, encoding != 3);
      for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{1 << 20}, std::vector<std::size_t>{7, 1, 300}}) {
        std::string why;
        const Outcome o = parse(bytes, true, cuts, 4096, &why);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.refused);
        EXPECT_EQ(o.errorLine, c.line);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
      }
    }
  }
}

// The lines of directly read elements follow every kind of line break.
TEST(MfXmlStream, LinesCountEveryKindOfBreak) {
  const std::string xml = "<model>\r\n<vertex x=\"1\"/>\r<vertex x=\"2\"/>\n\r\n<!--\n-->\t<triangle v1=\"0\"/></model>";
  const Outcome direct = parse(xml, true, {3});
  ASSERT_TRUE(direct.ok);
  EXPECT_EQ(direct.events, (std::vector<std::string>{"<model@1", "<vertex@2 x=[1]", "/vertex", "<vertex@3 x=[2]",
                                                     "/vertex", "<triangle@6 v1=[0]", "/triangle", "/model"}));
}

}  // namespace
}  // namespace ph
