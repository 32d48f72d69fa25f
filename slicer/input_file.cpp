/*
 * Opens an input through plat::openRegularFile, checks its size against the caller's limit with
 * fstat, then reads through that stream's descriptor in a loop. readInputFile chains these: open,
 * a buffer of the size fstat gave, one read, then a trim to what arrived. Each failure leaves a
 * message naming the file's role and path.
 */
#include "slicer/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.h"
#include "platform/regular_file.h"
#include "slicer/model_names.h"

namespace lt {

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

bool InputFile::open(const std::string& path, const std::string& what, long long maxBytes) {
  path_ = path;
  what_ = what;
  if (file_) std::fclose(file_);
  fd_ = -1;
  // A pipe without a writer is refused, never waited on.
  std::string why;
  file_ = plat::openRegularFile(localPath(path), "rb", why);
  struct stat st {};
  if (!file_) {
    // errno is kept before the stat below can change it; only ENOENT counts as missing.
    const int e = errno;
    missing_ = e == ENOENT;
    if (why == plat::kNotRegularFile && ::stat(localPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      why = "it is a folder";
    error_ = plat::format("cannot read %s %s: %s", what, path, why);
    return false;
  }
  fd_ = ::fileno(file_);
  if (fstat(fd_, &st) != 0) {
    error_ = plat::format("cannot read %s %s: %s", what, path, std::string(std::strerror(errno)));
    return false;
  }
  // A negative maxBytes (kNoSizeLimit) skips this; a limit of 1024 takes a 1024-byte file but
  // refuses one of 1025.
  if (maxBytes >= 0 && st.st_size > maxBytes) {
    error_ = plat::format("cannot read %s %s: its %lld bytes are more than the %lld such a file may have", what,
                          path, static_cast<long long>(st.st_size), maxBytes);
    return false;
  }
  size_ = st.st_size;
  mtime_ = st.st_mtime;
  return true;
}

long long InputFile::read(void* buf, std::size_t n) {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  // A read may return fewer bytes than asked, so this loops until n bytes or end of file; EINTR
  // just retries.
  while (done < n) {
    const ssize_t r = ::read(fd_, p + done, n - done);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = plat::format("cannot read %s %s: %s", what_, path_, std::string(std::strerror(errno)));
      return -1;
    }
    done += std::size_t(r);
  }
  return static_cast<long long>(done);
}

std::optional<std::string> readInputFile(const std::string& path, const std::string& what, long long maxBytes,
                                         std::string& error, bool* missing) {
  InputFile f;
  if (missing) *missing = false;
  if (!f.open(path, what, maxBytes)) {
    if (f.missing() && missing) {
      *missing = true;
      error.clear();
    } else {
      error = f.error();
    }
    return std::nullopt;
  }
  std::string text(std::size_t(f.size()), '\0');
  const long long n = f.read(text.data(), text.size());
  if (n < 0) {
    error = f.error();
    return std::nullopt;
  }
  // A file that shrank while it was read ends where it ended; one that grew
  // is read up to the size it had, within the limit.
  text.resize(std::size_t(n));
  return text;
}

}  // namespace lt
