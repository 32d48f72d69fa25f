#include "platform/standard_streams.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace plat {

namespace {
// How long the writer waits for its descriptor before it looks at its stop
// flag again.
constexpr int kPollMs = 100;
constexpr std::size_t kStandardBound = std::size_t(1) << 20;
}  // namespace

void ignoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

OutputQueue::OutputQueue(int fd, std::size_t boundBytes) : fd_(fd), bound_(boundBytes) {
  // The writer takes no signal meant for the program (a termination
  // request, the UI thread's own); a SIGPIPE of its writes stays with it,
  // pending, where it ends nothing.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

OutputQueue::~OutputQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OutputQueue::write(std::string_view text) {
  if (text.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    if (queued_ + text.size() > bound_) {
      dropped_ += text.size();
      droppedUntold_ += text.size();
      return;
    }
    if (droppedUntold_ > 0) {
      std::string note = "(" + std::to_string(droppedUntold_) + " bytes of output left out here: not read in time)\n";
      droppedUntold_ = 0;
      queued_ += note.size();
      queue_.push_back(std::move(note));
    }
    queued_ += text.size();
    queue_.emplace_back(text);
  }
  changed_.notify_all();
}

bool OutputQueue::drain(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                           [this] { return gone_ || (queue_.empty() && !writing_); });
}

std::uint64_t OutputQueue::droppedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool OutputQueue::readerGone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}

void OutputQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    // At most PIPE_BUF bytes once poll says there is room: a pipe with room
    // takes that much without waiting.
    std::size_t done = 0;
    bool gone = false;
    while (done < text.size()) {
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, kPollMs);
      if (r < 0 && errno != EINTR) {
        gone = true;
        break;
      }
      if (r <= 0) {
        std::lock_guard<std::mutex> check(mutex_);
        if (stop_) break;
        continue;
      }
      if (p.revents & (POLLERR | POLLNVAL)) {
        gone = true;
        break;
      }
      std::size_t n = text.size() - done;
      if (n > PIPE_BUF) n = PIPE_BUF;
      const ssize_t w = ::write(fd_, text.data() + done, n);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w <= 0) {
        gone = true;  // EPIPE above all: nobody reads it
        break;
      }
      done += std::size_t(w);
    }
    lock.lock();
    queued_ -= text.size();
    writing_ = false;
    if (gone) {
      gone_ = true;
      queue_.clear();
      queued_ = 0;
    }
    changed_.notify_all();
  }
}

OutputQueue& standardOutput() {
  // Never destroyed: a thread still in its poll at the exit is no matter.
  static OutputQueue* q = new OutputQueue(STDOUT_FILENO, kStandardBound);
  return *q;
}

OutputQueue& standardError() {
  static OutputQueue* q = new OutputQueue(STDERR_FILENO, kStandardBound);
  return *q;
}

}  // namespace plat
