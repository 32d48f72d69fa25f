// The progress line of a run without a display: written when its text
// changes, rewritten in place on a terminal, one line per change elsewhere.
#include "host/app/progress_line.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

using ph::ProgressLine;

namespace {
const std::vector<std::string> kShown = {"layer 1 of 3", "layer 1 of 3", "layer 2 of 3", "layer 2 of 3",
                                         "layer 2 of 3", "layer 3 of 3", "done"};

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  return out;
}
}  // namespace

TEST(ProgressLine, IntoAPipeOneLinePerChange) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ProgressLine line(fds[1]);
    for (const auto& t : kShown) line.show(t);
  }
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]),
            "progress layer 1 of 3\nprogress layer 2 of 3\nprogress layer 3 of 3\nprogress done\n");
  ::close(fds[0]);
}

TEST(ProgressLine, OnATerminalOneLineRewrittenInPlace) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The terminal as it is given, no line-end translation.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  {
    ProgressLine line(slave);
    for (const auto& t : kShown) line.show(t);
  }  // the line is ended when the program is done
  ::close(slave);
  fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(drain(master),
            "\rprogress layer 1 of 3\x1b[K\rprogress layer 2 of 3\x1b[K\rprogress layer 3 of 3\x1b[K"
            "\rprogress done\x1b[K\n");
  ::close(master);
}

// A reader that went away (a pipe into `head`) does not end the program.
TEST(ProgressLine, AClosedPipeDoesNotEndTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[0]);
  ProgressLine line(fds[1]);
  line.show("layer 1 of 3");
  line.show("layer 2 of 3");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::close(fds[1]);
}
