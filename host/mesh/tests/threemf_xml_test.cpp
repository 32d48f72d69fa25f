// The direct reading of plain "vertex" and "triangle" elements must give
// the element handlers what expat alone gives: the same starts and ends
// with the same attributes and lines, the same refusal and the same XML
// errors, however the bytes are cut into chunks.
#include <gtest/gtest.h>

#include <algorithm>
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
Outcome parse(const std::string& xml, bool direct, const std::vector<std::size_t>& cuts) {
  Outcome out;
  MfXmlStream s(direct);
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
                    (pick(15) ? "" : "<!DOCTYPE model>\n") +
                    "<model xmlns=\"urn:core\" xmlns:m=\"urn:m\">" + body + "</model>" + blanks[pick(8)];
  if (wild && pick(4) == 0) xml += "<vertex x=\"1\"/>";  // after the root
  // Damage: a stray byte anywhere.
  if (wild && pick(2) == 0) xml.insert(std::size_t(pick(int(xml.size()))), 1, "<&>\"'/\n="[pick(8)]);
  return xml;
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
