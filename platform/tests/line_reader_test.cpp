/*
 * Tests LineReader on files written into a temporary folder. The table test writes each case's
 * text, reads lines until next stops returning Line, and then compares the lines, the final result
 * and the message. Other tests cover staying stopped after an over-long line, refusing a FIFO,
 * folder or link without blocking, and reading a FILE* the caller opened.
 */
#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/regular_file.h"

namespace fs = std::filesystem;
using plat::LineReader;

namespace {

// mkdtemp fills in the XXXXXX of the writable array in place. The destructor removes the folder
// together with every file a test left in it.
struct Folder {
  fs::path dir;
  Folder() {
    char t[] = "/tmp/line_reader_testXXXXXX";
    dir = ::mkdtemp(t);
  }
  ~Folder() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// Binary mode keeps "\r\n" and the mark bytes exactly as written.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Read {
  std::vector<std::string> lines;
  LineReader::Result last;
  std::string message;
};

// Opens with the display name "in.txt", so messages read "in.txt line N" whichever temporary
// folder holds the file.
Read readAll(const std::string& path) {
  LineReader in;
  EXPECT_TRUE(in.open(path, "in.txt")) << in.why();
  Read r;
  std::string line;
  while ((r.last = in.next(line)) == LineReader::Result::Line) r.lines.push_back(line);
  r.message = in.message();
  return r;
}

TEST(LineReader, ReadsLinesOfEveryShape) {
  using R = LineReader::Result;
  const std::string longest(plat::kMaxLineBytes, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
    R last;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"LF", "a\nbb\n", {"a", "bb"}, R::End, ""},
      {"CR LF", "a\r\nbb\r\n", {"a", "bb"}, R::End, ""},
      {"last line without end", "a\nb", {"a", "b"}, R::End, ""},
      {"empty file", "", {}, R::End, ""},
      {"empty lines kept", "\n\r\n\n", {"", "", ""}, R::End, ""},
      {"byte-order mark skipped", "\xEF\xBB\xBFv 1\nw\n", {"v 1", "w"}, R::End, ""},
      {"a mark after the first line is text", "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}, R::End, ""},
      {"a CR inside a line is text", "a\rb\n", {"a\rb"}, R::End, ""},
      {"longest line, CR LF", longest + "\r\nz\n", {longest, "z"}, R::End, ""},
      {"longest line, no end", longest, {longest}, R::End, ""},
      {"over-long line stops the reading", "a\n" + longest + "y\nz\n", {"a"}, R::TooLong,
       "in.txt line 2: longer than 1000000 characters, the limit of a line"},
      {"over-long last line", "a\n" + longest + "yy", {"a"}, R::TooLong,
       "in.txt line 2: longer than 1000000 characters, the limit of a line"},
  };
  Folder dir;
  // The single in.txt is rewritten for each case, and SCOPED_TRACE tags any failure with the case
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(dir / "in.txt", c.text);
    const Read r = readAll(dir / "in.txt");
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(LineReader, StaysStoppedAfterAnOverLongLine) {
  Folder dir;
  std::string text(plat::kMaxLineBytes + 5, 'x');
  text += "\nnext\n";
  put(dir / "in.txt", text);
  LineReader in;
  ASSERT_TRUE(in.open(dir / "in.txt"));
  std::string_view view;
  // The string_view form returns only a bool, so failed() is what tells an error apart from the
  // end of the file.
  EXPECT_FALSE(in.next(view));
  EXPECT_TRUE(in.failed());
  std::string line;
  EXPECT_EQ(in.next(line), LineReader::Result::TooLong);
  EXPECT_EQ(in.lineNumber(), 1);
}

TEST(LineReader, RefusesWhatIsNoRegularFileWithoutWaiting) {
  Folder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "fifo", dir / "link");
  for (const char* name : {"fifo", "folder", "link"}) {
    SCOPED_TRACE(name);
    LineReader in;
    EXPECT_FALSE(in.open(dir / name));  // a FIFO with no writer would block here
    EXPECT_EQ(in.why(), plat::kNotRegularFile);
    std::string line;
    EXPECT_NE(in.next(line), LineReader::Result::Line);
  }
  LineReader missing;
  EXPECT_FALSE(missing.open(dir / "none"));
  EXPECT_FALSE(missing.why().empty());
  // name() keeps the path even when open fails.
  EXPECT_EQ(missing.name(), dir / "none");
}

TEST(LineReader, ReadsAFileTheCallerKeeps) {
  Folder dir;
  put(dir / "in.txt", "one\r\ntwo");
  std::FILE* f = std::fopen((dir / "in.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    LineReader in(f);
    std::string_view a, b, c;
    ASSERT_TRUE(in.next(a));
    EXPECT_EQ(a, "one");
    ASSERT_TRUE(in.next(b));
    EXPECT_EQ(b, "two");
    // "two" had no line end and was still returned. After it, false with failed() false means the
    // end of the file.
    EXPECT_FALSE(in.next(c));
    EXPECT_FALSE(in.failed());
  }
  EXPECT_EQ(std::fclose(f), 0);  // still the caller's
}

}  // namespace
