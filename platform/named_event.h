#pragma once
// A named auto-reset event shared between processes, on a POSIX named
// semaphore. A semaphore counts where an event does not, so a wait drains the
// count after it wakes: several sets before one wait still give one wake.
// The semaphore's file ("sem.NAME" in the runtime folder, as sem_open keeps
// it) is opened and checked by openObjectFile and mapped here, never
// through sem_open, which maps whatever file it finds there before anything
// can be checked (a 0-byte one faults at the first use): a FIFO, a link, a
// file of the wrong size or one another user made is refused (one of this
// user's of the wrong size is made again). While it is open it marks the
// file as in use; the last process to close it removes the name.
#include <semaphore.h>

#include <memory>
#include <string>

namespace plat {

class NamedEvent {
 public:
  enum class Wait { Signalled, Timeout, Failed };

  // Opens the event, creating it when it does not exist yet. Returns null
  // when the system refuses (errno tells why).
  static std::unique_ptr<NamedEvent> open(const std::string& name);
  // Opens only an existing event.
  static std::unique_ptr<NamedEvent> openExisting(const std::string& name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool set();
  // timeoutMs < 0 waits without limit.
  Wait wait(int timeoutMs);
  // Clears a pending set.
  void reset();
  const std::string& name() const { return name_; }

  // One-shot helper: set the event of that name (created when absent; a
  // set that no one holds the event for is lost with it).
  static bool setNamed(const std::string& name);
  // Removes the name from the system (openers keep their handles).
  static void remove(const std::string& name);
  // The file that holds the event of that name.
  static std::string fileOf(const std::string& name);

 private:
  NamedEvent(sem_t* s, std::string name, int fd, std::string file)
      : sem_(s), name_(std::move(name)), fd_(fd), file_(std::move(file)) {}
  static std::unique_ptr<NamedEvent> openFile(const std::string& name, bool create);
  sem_t* sem_;
  std::string name_;
  int fd_;            // held: the mark of a user
  std::string file_;  // the file of the event
};

}  // namespace plat
