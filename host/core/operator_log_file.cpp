#include "host/core/operator_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/regular_file.h"
#include "platform/standard_streams.h"

namespace ph {

namespace {
// Writes all of `text` to fd; false with errno set on a failure.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}
}  // namespace

bool OperatorLogFile::follow(OperatorLog& log, const std::string& path, std::string& why) {
  path_ = path;
  // An append open of a regular file only: a FIFO, a folder or a device
  // under the name is refused at once, never waited on.
  std::FILE* f = plat::openRegularFile(path, "ab", why);
  int fd = -1;
  if (f) {
    fd = ::fcntl(fileno(f), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) why = plat::systemReason(errno);
    std::fclose(f);
  }
  fd_ = fd >= 0 ? fd : kStandardError;
  start(log);
  return fd >= 0;
}

void OperatorLogFile::followOnStandardError(OperatorLog& log) {
  fd_ = kStandardError;
  start(log);
}

void OperatorLogFile::start(OperatorLog& log) {
  log_ = &log;
  std::string lines;
  const std::size_t count = log.lineCount();
  for (std::size_t i = 0; i + 1 < count; ++i) lines += ended(std::string(log.line(i)));
  if (count > 0) last_ = std::string(log.line(count - 1));
  writeLines(lines);
  log.setRecord(this);
}

std::string OperatorLogFile::ended(const std::string& line) const {
  std::string out = line;
  if (fd_ == kStandardError) return out + "\n";
  out += "\r\n";
  // A CR directly followed by another CR becomes a blank.
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '\r' && out[i + 1] == '\r') out[i] = ' ';
  return out;
}

void OperatorLogFile::writeLines(const std::string& lines) {
  if (lines.empty() || fd_ < 0) return;
  if (fd_ == kStandardError) {
    // Never waits for a reader: a standard error nobody reads does not stop
    // the work (what it cannot take is counted and said there).
    plat::standardError().write(lines);
    return;
  }
  if (writeAll(fd_, lines.data(), lines.size())) return;
  const std::string why = plat::systemReason(errno);
  ::close(fd_);
  fd_ = kStandardError;
  // What did not reach the file goes after the note, with stderr's line ends.
  std::string note = path_ + ": the log could not be written (" + why + "): it goes on on standard error\n";
  std::string rest;
  for (std::size_t from = 0; from < lines.size();) {
    std::size_t to = lines.find("\r\n", from);
    if (to == std::string::npos) to = lines.size();
    rest += lines.substr(from, to - from) + "\n";
    from = to + 2;
  }
  plat::standardError().write(note + rest);
}

std::string OperatorLogFile::unwritten() const {
  std::string lines;
  if (held_) lines += ended(*held_);
  if (last_) lines += ended(*last_);
  return lines;
}

void OperatorLogFile::lineAdded(const std::string& line) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  if (log_ && log_->lastLineProvisional()) {
    if (held_) writeLines(ended(*held_));
    held_ = std::move(last_);
  } else {
    if (last_) writtenLength_ = last_->size();
    writeLines(unwritten());
    held_.reset();
  }
  last_ = line;
}

void OperatorLogFile::lastLineChanged(const std::string& line) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  // The line was written already (a removed last line uncovered it): what
  // is added becomes a line of its own.
  if (!last_) last_ = line.size() > writtenLength_ ? line.substr(writtenLength_) : std::string();
  else last_ = line;
}

void OperatorLogFile::lastLineRemoved() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  last_ = std::move(held_);
  held_.reset();
}

void OperatorLogFile::cleared() {
  // The lines are on disk already: the file keeps the whole record.
  std::lock_guard<std::timed_mutex> lock(mutex_);
  writeLines(unwritten());
  held_.reset();
  last_.reset();
  writtenLength_ = 0;
}

OperatorLogFile::~OperatorLogFile() {
  close();
  if (fd_ > kStandardError) ::close(fd_);
}

void OperatorLogFile::close() {
  if (log_) log_->setRecord(nullptr);
  log_ = nullptr;
  std::lock_guard<std::timed_mutex> lock(mutex_);
  writeLines(unwritten());
  held_.reset();
  last_.reset();
  // What waits for standard error gets a moment to get there; a reader
  // that does not read costs the close no more.
  if (fd_ == kStandardError) plat::standardError().drain(kStandardErrorDrainMs);
  // The file stays open for a forced end's last line only.
}

void OperatorLogFile::writeLastLine(const std::string& line) noexcept {
  try {
    std::unique_lock<std::timed_mutex> lock(mutex_, std::chrono::milliseconds(500));
    if (!lock.owns_lock()) {
      // The UI thread is stuck in a write: this line alone, as one write.
      const int fd = fd_;
      const std::string text = ended(line);
      if (fd == kStandardError) plat::standardError().write(text);
      else if (fd >= 0) writeAll(fd, text.data(), text.size());
      return;
    }
    const std::string lines = unwritten() + ended(line);
    held_.reset();
    last_.reset();
    writeLines(lines);
    if (fd_ > kStandardError) ::close(fd_);
    fd_ = -1;  // the process ends now; nothing more is written
  } catch (...) {
  }
}

}  // namespace ph
