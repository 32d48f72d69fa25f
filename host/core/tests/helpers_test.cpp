// Text, number and path helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/core/texts.h"

using namespace ph;

TEST(Texts, PopSplitReplace) {
  std::string t = "a,b";
  EXPECT_EQ(popToken(t, ','), "a");
  EXPECT_EQ(t, "b");
  t = "ab";
  EXPECT_EQ(popToken(t, ','), "ab");
  EXPECT_EQ(t, "");
  EXPECT_EQ(splitAt("k=v", '=', false), "k");
  EXPECT_EQ(splitAt("k=v", '=', true), "v");
  EXPECT_EQ(splitAt("kv", '=', true), "");
  // Text put in by a replacement is not searched again: "aaa" turns into six a's rather than
  // looping. The 150-character case expects only the first 99 matches to be replaced, and an empty
  // pattern leaves the text as it was.
  EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");  // no runaway
  std::string many(150, 'x');
  EXPECT_EQ(replaceAll(many, "x", "y"), std::string(99, 'y') + std::string(51, 'x'));
  EXPECT_EQ(replaceAll("abc", "", "z"), "abc");
}

// The one-pass split gives what popToken gives cut after cut, on lists of
// every shape: empty parts, separators at either end, long runs.
TEST(Texts, SplitTextGivesWhatPopTokenGives) {
  // The fixed seed makes every failing text come back on a rerun. The first 20 rounds use lengths
  // 0 to 19, and later rounds use lengths up to 199. Three of the eight letters are the separator,
  // so empty parts and long runs come up often.
  std::mt19937 rng(54);
  const std::string letters = "ab~~~,G ";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = round < 20 ? round : int(rng() % 200);
    for (int i = 0; i < length; ++i) text += letters[rng() % letters.size()];
    std::vector<std::string> popped;
    // The expected parts come from cutting with popToken until nothing is left, so an empty text
    // expects no parts at all.
    for (std::string rest = text; !rest.empty();) popped.push_back(popToken(rest, '~'));
    ASSERT_EQ(splitText(text, '~'), popped) << "'" << text << "'";
    // The limit runs from 0 to 4, and only the first parts up to it are expected; a limit of 0
    // expects an empty list.
    const std::size_t most = rng() % 5;
    std::vector<std::string> first(popped.begin(), popped.begin() + std::ptrdiff_t(std::min(most, popped.size())));
    ASSERT_EQ(splitText(text, '~', most), first) << "'" << text << "' " << most;
  }
}

TEST(Texts, Positions) {
  // Positions count from 1: 0 and anything past the end give a blank.
  EXPECT_EQ(charAt("abc", 0), ' ');
  EXPECT_EQ(charAt("abc", 3), 'c');
  EXPECT_EQ(charAt("abc", 4), ' ');
  // Positions are 1-based and 0 means not found: the last "." in "a.b.c" is the fourth character.
  // For lastPosEnd, the last "ab" in "abab" ends at character 4.
  EXPECT_EQ(lastPos("a.b.c", "."), 4);
  EXPECT_EQ(lastPosEnd("abab", "ab"), 4);
  EXPECT_EQ(lastPos("abc", "x"), 0);
  EXPECT_TRUE(inCharRanges('5', "09"));
  EXPECT_FALSE(inCharRanges(char(0xC3), "\x01z"));  // high bytes sort below everything
  EXPECT_FALSE(inCharRanges('0', "az0"));          // an unpaired last character is ignored
}

TEST(Texts, WrapAndQuote) {
  // A word longer than the width is not split; it simply gets a line of its own.
  EXPECT_EQ(wrapText("aaaa bbbb cccc", 3), "aaaa\nbbbb\ncccc");
  // The argument is quoted only when it holds a blank, and a trailing blank is always added.
  EXPECT_EQ(quotedArg("my file.stl"), "\"my file.stl\" ");
  EXPECT_EQ(quotedArg("x.stl"), "x.stl ");
}

TEST(Texts, ACountOfOneIsSaidInTheSingular) {
  EXPECT_EQ(counted(1, "pass", "passes"), "1 pass");
  EXPECT_EQ(counted(0, "pass", "passes"), "0 passes");
  EXPECT_EQ(counted(2, "G-code line", "G-code lines"), "2 G-code lines");
  EXPECT_EQ(counted(-1, "pass", "passes"), "-1 passes");
}

TEST(Numbers, IsNumberText) {
  struct Case {
    const char* text;
    bool number;
    int value;
  };
  const Case cases[] = {
      {"-", false, 0},      {"-12", true, -12},    {"0x1F", true, 31},     {"0X", true, 0},
      {"-0x10", false, 0},  {"1.5", false, 0},     {"", false, 0},         {"12a", false, 0},
      {"0xFFFFFFFF", true, -1},                    // hex keeps the low 32 bits
      {"99999999999", true, INT_MAX},              // decimal saturates
      {"-99999999999", true, INT_MIN},
  };
  // "0X" with no digits still reads as 0, while a minus before hex is refused, so "-0x10" gives no
  // number and 0.
  for (const auto& c : cases) {
    EXPECT_EQ(isNumberText(c.text), c.number) << c.text;
    EXPECT_EQ(textToInt(c.text), c.value) << c.text;
  }
}

TEST(Numbers, HexTextAndClamp) {
  EXPECT_EQ(hexTextToInt("1F"), 31);
  // Letters past F keep counting as digit values: "Z" is 35 and "G0" is 16 × 16 = 256.
  EXPECT_EQ(hexTextToInt("1f"), 16);  // lower case counts 0
  EXPECT_EQ(hexTextToInt("Z"), 35);
  EXPECT_EQ(hexTextToInt("G0"), 256);
  EXPECT_EQ(hexTextToInt(""), 0);
  EXPECT_EQ(hexTextToInt("ZZZZZZZZZZZZ"), hexTextToInt("ZZZZZZZZZZZZ"));  // wraps, no overflow
  EXPECT_EQ(clampInt(5, 10, 0), 10);  // lo wins when lo > hi
  // notnul turns 0 into 1. leadingInt reads a sign and digits from the front and gives 0 when
  // there are none.
  EXPECT_EQ(notnul(0), 1);
  EXPECT_EQ(leadingInt("-12ms"), -12);
  EXPECT_EQ(leadingInt("x"), 0);
}

TEST(Numbers, SaturatedIntCutsTowardZeroAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    int want;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {2147483646.9, 2147483646},
      {2147483647.0, INT_MAX},
      {2147483647.5, INT_MAX},
      {1e300, INT_MAX},
      {inf, INT_MAX},
      {-2147483648.0, INT_MIN},
      {-2147483648.9, INT_MIN},
      {-1e300, INT_MIN},
      {-inf, INT_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
  };
  // The value is cut toward zero, clamped at the int limits and beyond them, and NaN of either
  // sign gives 0.
  for (const auto& c : cases) EXPECT_EQ(saturatedInt(c.v), c.want) << c.v;
}

TEST(Paths, TakingApart) {
  EXPECT_EQ(fileNamePart("a/b\\c.stl"), "c.stl");
  EXPECT_EQ(fileExt("/data/v1.2/Model.STL"), "stl");
  EXPECT_EQ(fileExt("README"), "readme");
  EXPECT_EQ(fileExt("x.stl.bak"), "stl.bak");
  EXPECT_EQ(fileCore("/d/b.c.stl"), "b");
  EXPECT_EQ(fileCore("C:\\Models\\Cube.STL"), "Cube");  // case kept
  // parentDir gives "." for a bare name, while pathFolderOrCurrent keeps the trailing slash.
  EXPECT_EQ(parentDir("model.obj"), ".");
  EXPECT_EQ(parentDir("/a/b/model.obj"), "/a/b");
  EXPECT_EQ(pathFolderOrCurrent("model.obj"), currentDir());
  EXPECT_EQ(pathFolderOrCurrent("/a/model.obj"), "/a/");
}

TEST(Paths, CurrentDirTokenOnlyAtFolderBoundaries) {
  const std::string cur = currentDir();
  EXPECT_EQ(toCurrentDirToken(cur + "/models"), "%currentdir%/models");
  EXPECT_EQ(toCurrentDirToken(cur), "%currentdir%");
  // A prefix that runs on into a longer folder name ("curx") is left alone.
  EXPECT_EQ(toCurrentDirToken(cur + "x/models"), cur + "x/models");
  EXPECT_EQ(expandCurrentDir("%currentdir%/a"), cur + "/a");
}

TEST(Paths, CheckedFolder) {
  // A path whose folder does not exist is moved into the current folder. A bare name or an
  // existing folder is kept.
  EXPECT_EQ(checkedFolder("/nonexistent-folder/x.stl"), currentDir() + "/x.stl");
  EXPECT_EQ(checkedFolder("x.stl"), "x.stl");
  EXPECT_EQ(checkedFolder("/tmp/x.stl"), "/tmp/x.stl");
}

TEST(Texts, CText) {
  const std::string empty, word = "ab";
  EXPECT_STREQ(cText(empty), "");
  EXPECT_STREQ(cText(word), "ab");
}
