// A program always ends on SIGTERM or SIGINT: through its close sequence on
// the UI thread, or, when that thread is busy, soon all the same.
#include "platform/program_end.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

using plat::ProgramEnd;

namespace {

// Runs `body` in a child process and returns its exit status (nothing when
// it is still running after `ms`).
template <class F>
std::optional<int> inChild(F body, int ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(99);  // the body was to end the process
  }
  auto status = plat::waitProcess(pid, ms);
  if (!status) {
    kill(pid, SIGKILL);
    plat::waitProcess(pid, -1);
  }
  return status;
}

void sleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// inChild, where the body is given a note for setForcedEndNote: the exit
// status and what the note said before the process went.
struct NotedEnd {
  std::optional<int> status;
  std::string note;
};
template <class F>
NotedEnd inChildNoting(F body, int ms) {
  int fds[2];
  if (pipe(fds) != 0) return {std::nullopt, "(no pipe)"};
  NotedEnd out;
  out.status = inChild(
      [&] {
        close(fds[0]);
        body([fd = fds[1]](const std::string& what) {
          if (write(fd, what.data(), what.size()) < 0) {
          }
        });
      },
      ms);
  close(fds[1]);
  char buf[256] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  out.note.assign(buf, n > 0 ? std::size_t(n) : 0);
  return out;
}

}  // namespace

TEST(ProgramEnd, ASignalIsHandledOnTheUiThread) {
  // In a child: once the program is to end, the watch stays with the
  // process after main() returned.
  const auto status = inChild(
      [] {
        plat::PostQueue uiThread;
        int handled = 0;
        int ran = 0;
        {
          ProgramEnd end(uiThread.poster(), [&](int sig) { return handled = sig, 0; }, 5000, 1000);
          raise(SIGINT);
          ran = uiThread.waitAndRun(5000);
        }  // main() returns in time: the program ends with its own status
        _exit(ran == 1 && handled == SIGINT ? 3 : 4);
      },
      5000);
  EXPECT_EQ(status, 3);
}

TEST(ProgramEnd, AUiThreadThatNeverGetsToTheSignalDoesNotKeepTheProgram) {
  const auto status = inChild(
      [] {
        plat::PostQueue neverRun;
        ProgramEnd end(neverRun.poster(), [](int) { return 0; }, 200, 1000);
        raise(SIGTERM);
        sleepFor(10000);  // a long step that lets no events run
      },
      5000);
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(ProgramEnd, AfterTheCloseSequenceTheProgramEndsWithItsStatus) {
  const auto status = inChild(
      [] {
        // The close ran from an event pump inside a long loop, which goes on.
        ProgramEnd end([](std::function<void()> f) { f(); }, [](int) { return 7; }, 200, 1000);
        raise(SIGTERM);
        sleepFor(10000);
      },
      5000);
  EXPECT_EQ(status, 7);
}

TEST(ProgramEnd, ASecondSignalEndsAtOnce) {
  const auto status = inChild(
      [] {
        plat::PostQueue neverRun;
        ProgramEnd end(neverRun.poster(), [](int) { return 0; }, 10000, 1000);
        raise(SIGTERM);
        sleepFor(100);
        raise(SIGINT);
        sleepFor(10000);
      },
      5000);
  EXPECT_EQ(status, 128 + SIGINT);
}

// A handler that has started may run past the grace, up to the allowance
// its program gives it (a close sequence draining a print), and no longer.
TEST(ProgramEnd, AStartedHandlerHasTheAllowanceBeyondTheGrace) {
  const struct {
    int handlerMs, allowanceMs, status;
  } cases[] = {
      {400, 3000, 7},              // longer than the grace, within the allowance: ends with its status
      {4000, 200, 128 + SIGTERM},  // past grace and allowance: cut off
  };
  for (const auto& c : cases) {
    const auto status = inChild(
        [&] {
          plat::PostQueue uiThread;
          auto closeSequence = [&](int) {
            sleepFor(c.handlerMs);
            return 7;
          };
          ProgramEnd end(uiThread.poster(), closeSequence, 100, c.allowanceMs);
          raise(SIGTERM);
          uiThread.waitAndRun(5000);
          sleepFor(10000);  // main() does not return: the watch ends the process
        },
        8000);
    EXPECT_EQ(status, c.status) << "handler " << c.handlerMs << " ms, allowance " << c.allowanceMs << " ms";
  }
}

TEST(FaultCatching, AnExceptionFromAHandlerIsHandedOnNotThrownThroughTheLoop) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  plat::FaultCatching<QCoreApplication> app(argc, argv);
  std::string fault;
  app.onFault = [&](const std::string& what) {
    fault = what;
    QCoreApplication::exit(3);
  };
  QTimer::singleShot(0, [] { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(app.exec(), 3);
  EXPECT_EQ(fault, "disk on fire");
}

// Once the program is to end, what follows main() is bounded too: a
// destructor or an exit clean-up that waits for ever (a worker pool that
// never finishes) does not keep the process.
TEST(ProgramEnd, AnEndThatHangsAfterMainReturnedIsBounded) {
  const auto status = inChild(
      [] {
        {
          plat::PostQueue uiThread;
          ProgramEnd end(uiThread.poster(), [](int) { return 0; }, 300, 1000);
          end.endWithin(5);
        }  // main() returned in time
        sleepFor(10000);  // and the rest of the end hangs
      },
      5000);
  EXPECT_EQ(status, 5);
}

// A forced end leaves its note (the log's last line) before the process goes.
TEST(ProgramEnd, ASecondSignalLeavesItsNoteFirst) {
  const NotedEnd end = inChildNoting(
      [](const std::function<void(const std::string&)>& note) {
        plat::PostQueue neverRun;
        ProgramEnd end(neverRun.poster(), [](int) { return 0; }, 10000, 1000);
        end.setForcedEndNote(note);
        raise(SIGTERM);
        sleepFor(100);
        raise(SIGINT);
        sleepFor(10000);
      },
      5000);
  EXPECT_EQ(end.status, 128 + SIGINT);
  EXPECT_EQ(end.note, "second termination request (signal 2): ended at once, the close sequence did not finish");
}

// A supervisor that signals the process and then its group (coreutils'
// timeout) sends the same signal twice within microseconds: that is one
// request, and the close sequence runs. The same signal a second later,
// or another signal, is a second request and ends the program at once.
TEST(ProgramEnd, TheSameSignalAgainAtOnceIsTheSameRequest) {
  const struct {
    int second;
    int afterMs;
    int status;
  } cases[] = {
      {SIGTERM, 0, 7},
      {SIGINT, 0, 128 + SIGINT},
      {SIGTERM, 1300, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    const auto status = inChild(
        [&] {
          plat::PostQueue uiThread;
          ProgramEnd end(uiThread.poster(), [](int) { return 7; }, 5000, 1000);
          raise(SIGTERM);
          if (c.afterMs) sleepFor(c.afterMs);
          raise(c.second);
          sleepFor(500);  // both reach the watch before the UI thread looks
          uiThread.waitAndRun(5000);
          sleepFor(10000);  // main() does not return: the watch ends the process
        },
        15000);
    EXPECT_EQ(status, c.status) << "signal " << c.second << " after " << c.afterMs << " ms";
  }
}

// The supervisor's copy of the request may come after the close sequence
// ran and main() returned, while the process exits: it is still the same
// request, and the run's own status stands. Another signal then still ends
// the process at once.
TEST(ProgramEnd, TheSameSignalAfterMainReturnedIsStillTheSameRequest) {
  const struct {
    int second;
    int status;
  } cases[] = {{SIGTERM, 7}, {SIGINT, 128 + SIGINT}};
  for (const auto& c : cases) {
    const auto status = inChild(
        [&] {
          {
            plat::PostQueue uiThread;
            ProgramEnd end(uiThread.poster(), [](int) { return 7; }, 5000, 1000);
            raise(SIGTERM);
            uiThread.waitAndRun(5000);
          }  // main() returned
          raise(c.second);
          sleepFor(300);
          _exit(7);  // the exit's own clean-up is done
        },
        15000);
    EXPECT_EQ(status, c.status) << "signal " << c.second;
  }
}

namespace {
// Standard error becomes a pipe that is full and that nobody reads.
int fillStandardErrorWithAPipeNobodyReads() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'e');
  while (::write(fds[1], block.data(), block.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  dup2(fds[1], 2);
  return fds[0];
}
}  // namespace

// Nothing before the forced end waits for a standard error that nobody
// reads: the process ends all the same.
TEST(ProgramEnd, AStandardErrorNobodyReadsDoesNotHoldTheForcedEnd) {
  const struct {
    bool secondSignal;
    int status;
  } cases[] = {{false, 128 + SIGTERM}, {true, 128 + SIGINT}};
  for (const auto& c : cases) {
    const auto status = inChild(
        [&] {
          if (fillStandardErrorWithAPipeNobodyReads() < 0) _exit(98);
          plat::PostQueue neverRun;
          ProgramEnd end(neverRun.poster(), [](int) { return 0; }, 200, 1000);
          raise(SIGTERM);
          if (c.secondSignal) raise(SIGINT);
          sleepFor(10000);
        },
        5000);
    EXPECT_EQ(status, c.status) << (c.secondSignal ? "a second signal" : "a busy UI thread");
  }
}

// A program still there after its close is ended with its own status, and
// says so: the end needed the watch.
TEST(ProgramEnd, AnEndAfterTheCloseThatNeededTheWatchSaysSo) {
  const NotedEnd end = inChildNoting(
      [](const std::function<void(const std::string&)>& note) {
        plat::PostQueue uiThread;
        ProgramEnd end(uiThread.poster(), [](int) { return 0; }, 300, 1000);
        end.setForcedEndNote(note);
        end.endWithin(5);
        sleepFor(10000);  // main() never returns
      },
      5000);
  EXPECT_EQ(end.status, 5);
  EXPECT_EQ(end.note, "still running 300 ms after its close: ended");
}
