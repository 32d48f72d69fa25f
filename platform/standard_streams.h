#pragma once
// Standard output and standard error as every program of this project
// writes to them: a reader that went away ends no program, and a reader
// that does not read makes no writer wait.
//
// - ignoreBrokenPipe: SIGPIPE is ignored, so a write to a pipe nobody
//   reads any more fails with EPIPE instead of ending the process. Each
//   program calls it first thing in main().
// - OutputQueue: text for a descriptor goes onto a bounded queue at once
//   and a thread of its own passes it on; what does not fit is left out
//   and counted (a line says so once there is room again), and a reader
//   that went away (EPIPE) makes the rest go nowhere. The thread waits
//   for the descriptor with poll and writes at most one pipe buffer's
//   atomic size at a time, so it never hangs in a write either: a queue
//   can always be stopped, and a drain is bounded by its own time.
//   The descriptor's own flags are left alone (it is shared with whoever
//   started the program, often a shell on the same terminal).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace plat {

void ignoreBrokenPipe();

class OutputQueue {
 public:
  // fd stays open and owned by the caller; at most boundBytes wait.
  OutputQueue(int fd, std::size_t boundBytes);
  // What is still queued is given up.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Never waits: queued whole, or left out whole and counted.
  void write(std::string_view text);
  // Waits at most ms for everything queued to be written; true when it was
  // (or when nobody reads it any more: there is nothing left to wait for).
  bool drain(int ms);
  // Bytes left out because the queue was full.
  std::uint64_t droppedBytes() const;
  // The reader went away (EPIPE): nothing more is written.
  bool readerGone() const;

 private:
  void run();
  const int fd_;
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  // A write taken off the queue and on its way.
  bool writing_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t droppedUntold_ = 0;
  bool gone_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The program's own queues for standard output and standard error (made on
// first use, kept to the process's end).
OutputQueue& standardOutput();
OutputQueue& standardError();

}  // namespace plat
