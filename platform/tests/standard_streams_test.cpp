// Standard output and error that never stop their writer: a pipe nobody
// reads does not make a write wait, and one whose reader went away ends
// nothing.
#include "platform/standard_streams.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

using plat::OutputQueue;

namespace {

std::string readAvailable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  fcntl(fd, F_SETFL, flags);
  return out;
}

}  // namespace

// A pipe of one page that nobody reads: 1 MB of lines are taken at once,
// what the queue cannot hold is counted, and a drain gives up after its
// time. Once the reader reads, the lines that were kept come in order and
// a line says how much was left out.
TEST(OutputQueue, APipeNobodyReadsDoesNotMakeTheWriterWait) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  {
    OutputQueue out(fds[1], 16 * 1024);
    const std::string line(99, 'x');
    auto writing = std::async(std::launch::async, [&] {
      for (int i = 0; i < 10000; ++i) out.write(line + "\n");
    });
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a write waited";
    EXPECT_GT(out.droppedBytes(), 900000u);
    EXPECT_FALSE(out.drain(50));
    std::string got;
    for (int i = 0; i < 500 && !out.drain(10); ++i) got += readAvailable(fds[0]);
    out.write("last\n");
    for (int i = 0; i < 500 && got.find("last\n") == std::string::npos; ++i) {
      out.drain(10);
      got += readAvailable(fds[0]);
    }
    // Whole lines, and where lines were left out a line that counts them:
    // every byte written arrived or was counted. The last one arrived.
    std::uint64_t arrived = 0, counted = 0;
    const std::string noteEnd = " bytes of output left out here: not read in time)";
    for (std::size_t from = 0; from < got.size();) {
      const std::size_t end = got.find('\n', from);
      ASSERT_NE(end, std::string::npos) << "a line cut short";
      const std::string l = got.substr(from, end - from);
      if (l == line || l == "last") {
        arrived += l.size() + 1;
      } else {
        ASSERT_EQ(l.front(), '(') << l;
        ASSERT_EQ(l.substr(l.size() - noteEnd.size()), noteEnd) << l;
        counted += std::stoull(l.substr(1));
      }
      from = end + 1;
    }
    EXPECT_EQ(arrived + counted, 10000u * 100u + 5u);
    EXPECT_EQ(counted, out.droppedBytes());
    EXPECT_EQ(got.substr(got.size() - 5), "last\n");
    EXPECT_TRUE(out.drain(1000));
  }  // a queue can always be stopped
  ::close(fds[0]);
  ::close(fds[1]);
}

// A reader that went away: the writes go nowhere and end nothing, even
// with SIGPIPE at its default action.
TEST(OutputQueue, AReaderThatWentAwayEndsNothing) {
  signal(SIGPIPE, SIG_DFL);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  OutputQueue out(fds[1], 4096);
  out.write("one\n");
  EXPECT_TRUE(out.drain(5000));
  EXPECT_TRUE(out.readerGone());
  out.write("two\n");
  EXPECT_TRUE(out.drain(0));
  ::close(fds[1]);
}

TEST(OutputQueue, IgnoreBrokenPipeTurnsTheSignalIntoAnError) {
  plat::ignoreBrokenPipe();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  signal(SIGPIPE, SIG_DFL);
}
