/*
 * Opens and removes files only when they are regular files, and says why in a short line when it
 * refuses. openRegularFile turns an fopen mode into open flags with O_NONBLOCK so that a FIFO
 * cannot hold up the open. It then checks what was really opened with fstat, clears O_NONBLOCK,
 * empties the file for "w" and wraps the descriptor with fdopen.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

std::string systemReason(int errnum) {
  std::string text = std::strerror(errnum);
  // Only a capital followed by a non-capital is lowered: "No space left on device" becomes "no
  // space left on device", while a text that opens with two capitals keeps its case.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = char(text[0] - 'A' + 'a');
  return text;
}

std::FILE* openRegularFile(const std::string& path, const char* mode, std::string& why) {
  const std::string m = mode;
  const bool write = m.find('w') != std::string::npos, append = m.find('a') != std::string::npos;
  const bool update = m.find('+') != std::string::npos;
  int flags = O_CLOEXEC | O_NONBLOCK;
  // "w+" gives O_RDWR|O_CREAT and "a" gives O_WRONLY|O_CREAT|O_APPEND; there is no O_TRUNC, since
  // a device or FIFO must not be emptied before the type check.
  if (write || append) flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | (append ? O_APPEND : 0);
  else flags |= update ? O_RDWR : O_RDONLY;
  // Without waiting: a FIFO with nobody at its other end would block the
  // open for ever.
  const int fd = ::open(path.c_str(), flags, 0666);
  struct stat st {};
  if (fd < 0) {
    const int e = errno;
    // When the open fails, a stat that finds some other kind of file turns the system's error into
    // kNotRegularFile; errno is restored because stat may overwrite it.
    why = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? kNotRegularFile : std::strerror(e);
    errno = e;
    return nullptr;
  }
  // The type check runs on the open descriptor, so a link is judged by what it leads to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = kNotRegularFile;
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (write && ::ftruncate(fd, 0) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

// The name counts as free when it is absent (ENOENT) or unlinked; stat follows links, so a link to
// a FIFO is refused, while a dangling link fails stat and is removed.
bool removeRegularFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = kNotRegularFile;
    return false;
  }
  // Only the link goes, never what it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace plat
