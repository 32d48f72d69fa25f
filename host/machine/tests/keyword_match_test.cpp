// The keyword matcher the links' reply parsers share, against plain
// references on generated texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/machine/link_texts.h"
#include "host/machine/unit_replies.h"

using namespace ph;

namespace {

TEST(KeywordMatch, ACharacterThatBreaksAMatchIsTriedAgainstAShorterOne) {
  struct Case {
    const char* keyword;
    const char* text;
    const char* hits;
  } cases[] = {
      // "ook": the second "o" breaks the match and starts the next one.
      {"ok\n", "ook\nok\nxok\n", "...1..1...1"},
      {"~in_monitor ", "~~in_monitor ", "............1"},
      {"~in_monitor ", "~in_mo~in_monitor ", ".................1"},
      // A keyword whose start comes back in it: "abab" ends "ababab" and
      // "abaabab".
      {"abab", "abaabab", "......1"},
      {"abab", "ababab", "...1.."},
  };
  for (const Case& c : cases) {
    int st = 0;
    std::string hits;
    for (const char* p = c.text; *p; ++p) hits += matchKeyword(*p, c.keyword, st) ? '1' : '.';
    EXPECT_EQ(hits, c.hits) << c.keyword << " in " << c.text;
  }
}

// Texts that keep starting, breaking and finishing the keyword: pieces of
// it (prefixes mostly, as a border is one) and single characters of it or
// a stray "x".
std::string keywordSoup(const std::string& keyword, std::mt19937& rng) {
  const std::string chars = keyword + "x";
  std::string text;
  for (int pieces = int(rng() % 12); pieces > 0; --pieces) {
    const std::size_t from = rng() % 4 == 0 ? rng() % keyword.size() : 0;
    if (rng() % 2) text += keyword.substr(from, rng() % (keyword.size() - from + 1));
    else text += chars[rng() % chars.size()];
  }
  return text;
}

TEST(KeywordMatch, HitsWhereTheTextSinceTheLastHitEndsWithTheKeyword) {
  std::mt19937 rng(1);
  // "aaab": "aaa" has two borders, and only the longer one keeps the match.
  for (const std::string keyword : {"abab", "aab", "aaab", "~in_monitor "}) {
    for (int n = 0; n < 4000; ++n) {
      const std::string text = keywordSoup(keyword, rng);
      std::string plain, since, hits;
      int st = 0;
      for (char c : text) {
        since += c;
        const bool hit = since.ends_with(keyword);
        if (hit) since.clear();
        plain += hit ? '1' : '.';
        hits += matchKeyword(c, keyword, st) ? '1' : '.';
      }
      ASSERT_EQ(hits, plain) << keyword << " in " << text;
    }
  }
}

// The unit parser holds "~in_monitor " back with a plain match that restarts
// only at "~", right because the keyword has no border: its echo with a mark
// per finished stretch is the text with each keyword replaced, left to right.
TEST(KeywordMatch, TheUnitParsersStretchMatchIsAPlainReplacement) {
  const std::string keyword = UnitReplyParser::kStretchDone;
  std::mt19937 rng(2);
  for (int n = 0; n < 4000; ++n) {
    // A stray byte last, so nothing is still held back at the end.
    const std::string text = keywordSoup(keyword, rng) + "x";
    std::string replaced = text;
    for (std::size_t at = 0; (at = replaced.find(keyword, at)) != std::string::npos; ++at)
      replaced.replace(at, keyword.size(), "|");
    std::string echo;
    UnitReplyParser parser;
    for (const UnitReply& r : parser.feed(text)) {
      if (r.kind == UnitReply::Kind::Echo) echo += r.text;
      if (r.kind == UnitReply::Kind::StretchDone) echo += '|';
    }
    ASSERT_EQ(echo, replaced) << text;
  }
}

TEST(KeywordMatch, NumbersAfterAKeywordShiftInNewestFirst) {
  int st = 0, v0 = 0, v1 = 0, v2 = 0, ended = 0;
  for (char c : std::string("W:123 C:9 W: -45,W:x7;W:8"))
    ended += matchKeywordNumber(c, "W:", st, v0, v1, v2);
  EXPECT_EQ(ended, 3);  // the last number has not ended yet
  EXPECT_EQ(v1, 7);
  EXPECT_EQ(v2, -45);
  EXPECT_EQ(v0, 8);
}

}  // namespace
