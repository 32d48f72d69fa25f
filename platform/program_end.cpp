#include "program_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/standard_streams.h"

namespace plat {

namespace {
// The write end of the current ProgramEnd's pipe, for the signal handler.
std::atomic<int> signalFd{-1};
// The first termination signal that arrived.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The same signal again within this time is the same request: a supervisor
// such as coreutils' timeout signals the process and then its group, and
// both arrive within microseconds.
constexpr int kSameRequestMs = 1000;
// How long a forced end lets its last words reach standard error: a reader
// that does not read them does not keep the process.
constexpr int kLastWordsMs = 200;

// Bytes on the pipe besides signal numbers.
constexpr unsigned char kMainDone = 0;
constexpr unsigned char kEndRequested = 255;
constexpr unsigned char kHandlerStarted = 254;
constexpr unsigned char kMainReturned = 253;

void onSignal(int sig) {
  int none = 0;
  pendingSignal.compare_exchange_strong(none, sig);
  const int fd = signalFd.load();
  const unsigned char c = static_cast<unsigned char>(sig);
  if (fd >= 0 && write(fd, &c, 1) < 0) {
  }
}

void writeByte(int fd, unsigned char c) {
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

// A line on standard error that never waits for its reader longer than a
// moment, and then the end.
[[noreturn]] void endNow(const std::string& line, int status) {
  OutputQueue& err = standardError();
  err.write(std::string(program_invocation_short_name) + ": " + line + "\n");
  err.drain(kLastWordsMs);
  _exit(status);
}
}  // namespace

struct ProgramEnd::Shared {
  int pipe[2] = {-1, -1};
  // The pipe is closed: a request handled late has nowhere to go.
  std::atomic<bool> closed{false};
  std::atomic<int> endStatus{0};
  UiPoster poster;
  std::function<int(int)> onSignal;
  int graceMs = 3000;
  int handlerAllowanceMs = 0;
  // The program is to end (endWithin was asked): the watch outlives main().
  std::atomic<bool> ending{false};
  std::mutex noteMutex;
  std::function<void(const std::string&)> forcedEndNote;
  void noteForcedEnd(const std::string& what) {
    std::function<void(const std::string&)> note;
    {
      std::lock_guard<std::mutex> lock(noteMutex);
      note = forcedEndNote;
    }
    if (note) note(what);
  }
};

int endSignalPending() { return pendingSignal.load(std::memory_order_relaxed); }

ProgramEnd::ProgramEnd(UiPoster poster, std::function<int(int)> handler, int graceMs, int handlerAllowanceMs)
    : shared_(std::make_shared<Shared>()) {
  shared_->poster = std::move(poster);
  shared_->onSignal = std::move(handler);
  shared_->graceMs = graceMs;
  shared_->handlerAllowanceMs = handlerAllowanceMs;
  if (pipe2(shared_->pipe, O_CLOEXEC) != 0) return;
  signalFd = shared_->pipe[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  watch_ = std::thread([s = shared_] {
    using Clock = std::chrono::steady_clock;
    enum class State { Idle, WaitingForUi, Ending } state = State::Idle;
    int signal = 0;
    Clock::time_point deadline{}, firstAt{};
    for (;;) {
      int timeout = -1;
      if (state != State::Idle)
        timeout = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
      pollfd p{s->pipe[0], POLLIN, 0};
      const int r = poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        removeUnplacedFiles();
        if (state == State::WaitingForUi) {
          s->noteForcedEnd("termination request (signal " + std::to_string(signal) +
                           ") while busy: ended at once, the close sequence did not run");
          endNow("ended by signal " + std::to_string(signal) + " while busy; the close sequence did not run",
                 128 + signal);
        }
        // The run's own status stands (its close sequence ran); the log and
        // standard error say that the end needed this.
        const std::string late = "still running " + std::to_string(s->graceMs) + " ms after its close: ended";
        s->noteForcedEnd(late);
        endNow(late, s->endStatus.load());
      }
      unsigned char c = 0;
      if (read(s->pipe[0], &c, 1) != 1) continue;
      if (c == kMainDone) return;
      if (c == kMainReturned) {
        // What is left of the program's end gets the grace time again.
        deadline = Clock::now() + std::chrono::milliseconds(s->graceMs);
        continue;
      }
      if (c == kHandlerStarted) {
        // The UI thread got to it in time: the handler runs, bounded.
        if (state == State::WaitingForUi)
          deadline = Clock::now() + std::chrono::milliseconds(s->graceMs + s->handlerAllowanceMs);
        continue;
      }
      if (c == kEndRequested) {
        state = State::Ending;
        deadline = Clock::now() + std::chrono::milliseconds(s->graceMs);
        continue;
      }
      // A signal: the first asks the UI thread to close, a second ends now,
      // unless it is the first one again at once (the same request).
      if (state != State::Idle) {
        if (c == signal && Clock::now() - firstAt < std::chrono::milliseconds(kSameRequestMs)) continue;
        const std::string what = "second termination request (signal " + std::to_string(c) + ")";
        s->noteForcedEnd(what + ": ended at once, the close sequence did not finish");
        removeUnplacedFiles();
        endNow(what + ": ended at once", 128 + c);
      }
      firstAt = Clock::now();
      state = State::WaitingForUi;
      signal = c;
      deadline = Clock::now() + std::chrono::milliseconds(s->graceMs);
      s->poster([s, c] {
        if (s->closed) return;
        writeByte(s->pipe[1], kHandlerStarted);
        const int status = s->onSignal ? s->onSignal(c) : 128 + c;
        s->endStatus = status;
        s->ending = true;
        writeByte(s->pipe[1], kEndRequested);
      });
    }
  });
}

ProgramEnd::~ProgramEnd() {
  if (shared_->pipe[1] < 0) return;
  {
    std::lock_guard<std::mutex> lock(shared_->noteMutex);
    shared_->forcedEndNote = nullptr;  // whoever gave it may go now
  }
  if (shared_->ending && watch_.joinable()) {
    // The watch keeps the pipe and the shared state; it ends with the
    // process, or ends the process. The signals stay with it: the copy of
    // the request that a supervisor sends to the group a moment later is
    // still the same request while the process exits, not a default end.
    writeByte(shared_->pipe[1], kMainReturned);
    watch_.detach();
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signalFd = -1;
  writeByte(shared_->pipe[1], kMainDone);
  if (watch_.joinable()) watch_.join();
  shared_->closed = true;
  close(shared_->pipe[0]);
  close(shared_->pipe[1]);
}

void ProgramEnd::endWithin(int status) {
  if (shared_->pipe[1] < 0) return;
  shared_->endStatus = status;
  shared_->ending = true;
  writeByte(shared_->pipe[1], kEndRequested);
}

void ProgramEnd::setForcedEndNote(std::function<void(const std::string& what)> note) {
  std::lock_guard<std::mutex> lock(shared_->noteMutex);
  shared_->forcedEndNote = std::move(note);
}

}  // namespace plat
