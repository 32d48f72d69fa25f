/*
 * Runs one simulated machine against one peer over a loopback TCP connection or a raw
 * pseudo-terminal, and supplies the option parsing, escaping and flushed event log it needs.
 * serve() installs the signal self-pipe, opens the log, opens the Session, then builds the Machine
 * and hands it to Session::run(). run() is a single-threaded poll loop: each turn feeds buffered
 * input to the machine, fires its timed work, writes urgent bytes ahead of due reply chunks, then
 * sleeps until the earliest deadline. Input is a byte vector with a read offset and output a deque
 * of timestamped chunks; reply(), urgent(), feed() and flushOutput() share these, and signal
 * handlers reach the loop only through the pipe.
 */
#include "sim_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace sim {

namespace {

// Self-pipe: the handler writes a byte to the second end, and every poll in this file watches the
// first end, so a signal wakes whichever wait is running.
int sigPipe[2] = {-1, -1};

// Uses only write(), which may be called from a handler; errno is saved and restored so the
// interrupted code still sees its own error.
void onSignal(int) {
  const char b = 1;
  int saved = errno;
  [[maybe_unused]] ssize_t r = ::write(sigPipe[1], &b, 1);
  errno = saved;
}

// Unconsumed input beyond this stays in the kernel, which holds the peer back.
constexpr size_t kInputCap = 1 << 20;

// Poll timeout for a deadline: -1 waits forever, 0 means it has passed. Microseconds are rounded
// up so poll never wakes just before the deadline and spins, e.g. 1500 us gives (1500+999)/1000 =
// 2 ms. The 60 s cap keeps the value in an int; callers recompute after each wake.
int msUntil(TimePoint deadline, TimePoint now) {
  if (deadline == TimePoint::max()) return -1;
  if (deadline <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
  long long ms = (us + 999) / 1000;
  return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

// Example: "a\\b " becomes "a\x5cb\x20"; the backslash is escaped so a literal "\x" in the output
// always means an escape.
std::string escape(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    bool trailingBlank = c == ' ' && i + 1 == bytes.size();
    if (c >= 0x20 && c < 0x7f && c != '\\' && !trailingBlank) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // High nibble first, so the byte 0xab becomes "ab".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// stderr is borrowed for "-" and is left open.
Log::~Log() {
  if (file_ && file_ != stderr) fclose(file_);
}

bool Log::open(const std::string& path) {
  if (path == "-") {
    file_ = stderr;
    return true;
  }
  // "w" truncates an existing file, so each run starts a fresh log.
  file_ = fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void Log::line(const std::string& text) {
  if (!file_) return;
  fwrite(text.data(), 1, text.size(), file_);
  fputc('\n', file_);
  // Flushed per line so a test reading the file sees each event as soon as it happens.
  fflush(file_);
}

// Formats into a 1 KiB stack buffer. When the text is longer, vsnprintf has returned the full
// length n, so the arguments are restarted and formatted again into a string of n+1 bytes, the
// terminator being trimmed afterwards. A formatting error (n < 0) drops the line.
void Log::linef(const char* fmt, ...) {
  if (!file_) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    line(std::string(buf, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  line(big);
}

// At most 18 characters means at most 18 digits, below the long long limit, so the accumulation
// cannot overflow. Only an optional leading '-' and digits are taken: "+5", " 5" and a lone "-"
// fail. Example: "-42" with lo 0 gives v = -42 and is rejected.
bool parseInt(std::string_view text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  size_t i = 0;
  bool neg = false;
  if (text[0] == '-') {
    neg = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

namespace {

// "--name value" or "--name=value".
bool optionValue(int argc, char** argv, int& i, std::string_view name, std::string& value, bool& missing) {
  // Returns true whenever argv[i] is this option, with or without a usable value; missing is set
  // when the name is the last argument. The '=' check keeps "--split-gap=5" from matching
  // "--split", since the character after the name is '-'. In the two-argument form i is advanced
  // past the value.
  std::string_view a = argv[i];
  if (a.substr(0, name.size()) != name) return false;
  if (a.size() == name.size()) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (a[name.size()] != '=') return false;
  value = std::string(a.substr(name.size() + 1));
  return true;
}

}  // namespace

// Returns true for any recognised option, even with a bad value; the caller must check err. For
// example "--split=0" sets err because the range is 1 to 1<<20, and still returns true.
bool parseCommonOption(int argc, char** argv, int& i, CommonOptions& opt, std::string& err) {
  std::string_view a = argv[i];
  if (a == "--pty") {
    opt.usePty = true;
    return true;
  }
  std::string v;
  bool missing = false;
  auto intOpt = [&](std::string_view name, long long lo, long long hi, int& dst) {
    if (!optionValue(argc, argv, i, name, v, missing)) return false;
    long long n = 0;
    if (missing || !parseInt(v, lo, hi, n))
      err = std::string(name) + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    else
      dst = static_cast<int>(n);
    return true;
  };
  if (intOpt("--port", 0, 65535, opt.port)) return true;
  if (intOpt("--delay", 0, 600000, opt.replyDelayMs)) return true;
  if (intOpt("--split", 1, 1 << 20, opt.splitBytes)) return true;
  if (intOpt("--split-gap", 0, 10000, opt.splitGapMs)) return true;
  if (optionValue(argc, argv, i, "--log", v, missing)) {
    if (missing || v.empty())
      err = "--log needs a file name";
    else
      opt.logPath = v;
    return true;
  }
  if (optionValue(argc, argv, i, "--idle-timeout", v, missing)) {
    char* end = nullptr;
    // strtod must consume the whole text, so "5s" is rejected; !(s > 0) also rejects NaN. "2.5"
    // gives 2.5 seconds.
    double s = missing ? -1 : strtod(v.c_str(), &end);
    if (missing || end == v.c_str() || *end != '\0' || !(s > 0) || s > 1e6)
      err = "--idle-timeout needs a positive number of seconds";
    else
      opt.idleTimeoutS = s;
    return true;
  }
  return false;
}

std::string checkCommonOptions(const CommonOptions& opt) {
  // The default port is -1, so both "--pty --port 5" (true == true) and neither option (false ==
  // false) produce the error.
  if (opt.usePty == (opt.port >= 0)) return "give exactly one of --port N and --pty";
  return "";
}

// The pipe is made once, and repeated calls only reinstall the handlers. Both ends are
// close-on-exec and non-blocking, so a handler never blocks on a full pipe. If pipe() fails, no
// handler is installed and the signals keep their default action.
void installSignalHandlers() {
  if (sigPipe[0] < 0) {
    if (pipe(sigPipe) != 0) return;
    for (int fd : sigPipe) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, writing to a vanished peer fails with an error that writeSome reports as
  // the peer gone, instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

int exitStatus(EndReason why) {
  switch (why) {
    case EndReason::PeerClosed:
    case EndReason::Signal: return 0;
    case EndReason::IdleTimeout: return 3;
    case EndReason::Error: return 1;
  }
  // Reached only by a value outside the enumerators.
  return 1;
}

// The handlers go in before the session opens so a signal during the wait for a peer ends the run.
// The log is opened first so open() can record "pty" or "listen". The machine is built only after
// the link exists.
int serve(const char* program, const CommonOptions& opt, const std::function<std::unique_ptr<Machine>()>& make) {
  installSignalHandlers();
  Log log;
  if (!opt.logPath.empty() && !log.open(opt.logPath)) {
    fprintf(stderr, "%s: cannot write the log %s: %s\n", program, opt.logPath.c_str(), strerror(errno));
    return 1;
  }
  Session session(opt, log);
  std::string err;
  if (!session.open(err)) {
    fprintf(stderr, "%s: %s\n", program, err.c_str());
    log.line("end error");
    return 1;
  }
  const std::unique_ptr<Machine> machine = make();
  return exitStatus(session.run(*machine));
}

const char* endName(EndReason why) {
  switch (why) {
    case EndReason::PeerClosed: return "peer-closed";
    case EndReason::Signal: return "signal";
    case EndReason::IdleTimeout: return "idle-timeout";
    case EndReason::Error: return "error";
  }
  return "error";
}

Session::~Session() {
  if (fd_ >= 0) ::close(fd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

// For a pty, grantpt and unlockpt make the slave openable by the peer, and O_NOCTTY keeps the
// master from becoming this process's controlling terminal. For TCP, the socket binds to loopback
// only with a backlog of one. Port 0 lets the kernel choose, and getsockname reads back the real
// port, kept in port_ for listenAgain.
bool Session::open(std::string& err) {
  usePty_ = opt_.usePty;
  if (usePty_) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
      err = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
      if (m >= 0) ::close(m);
      return false;
    }
    // Raw both ways: no echo, no line editing, no flow control by the line
    // discipline unless the peer asks for it on its side.
    termios t{};
    if (tcgetattr(m, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(m, TCSANOW, &t);
    }
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    const char* name = ptsname(m);
    if (!name) {
      err = "cannot name the pseudo-terminal";
      ::close(m);
      return false;
    }
    fd_ = m;
    log_.linef("pty %s", name);
    // Flushed at once because a script waits for this line, and stdout to a pipe is otherwise
    // buffered.
    printf("pty %s\n", name);
    fflush(stdout);
    return true;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    err = std::string("cannot make a socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  // Lets the same port be bound again soon after a close, which listenAgain relies on after a
  // hang-up.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(opt_.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) {
    err = "cannot listen on 127.0.0.1:" + std::to_string(opt_.port) + ": " + strerror(errno);
    ::close(s);
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  listenFd_ = s;
  int port = ntohs(a.sin_port);
  port_ = port;
  log_.linef("listen 127.0.0.1 %d", port);
  printf("port %d\n", port);
  fflush(stdout);
  return true;
}

// Loops until a connection is accepted, a signal arrives, poll fails or the idle time since
// lastActivity_ passes; EINTR and a failed accept just go round again. After the accept the
// listener is closed, so there is only one peer and further connects are refused.
bool Session::waitForTcpPeer(EndReason& why) {
  for (;;) {
    TimePoint now = Clock::now();
    TimePoint idle = TimePoint::max();
    if (opt_.idleTimeoutS > 0)
      idle = lastActivity_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.idleTimeoutS));
    if (idle <= now) {
      why = EndReason::IdleTimeout;
      return false;
    }
    pollfd p[2] = {{sigPipe[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int r = ::poll(p, 2, msUntil(idle, now));
    if (r < 0 && errno != EINTR) {
      why = EndReason::Error;
      return false;
    }
    if (p[0].revents) {
      why = EndReason::Signal;
      return false;
    }
    if (p[1].revents) {
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) continue;
      int one = 1;
      // Replies go out as written, so split pieces arrive as separate reads.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::close(listenFd_);
      listenFd_ = -1;
      fd_ = c;
      return true;
    }
  }
}

// Adds the kernel's pending byte count to the buffered unread bytes; if the ioctl fails, only the
// buffer is counted.
size_t Session::unread() const {
  size_t n = in_.size() - inPos_;
  int k = 0;
  if (fd_ >= 0 && ioctl(fd_, FIONREAD, &k) == 0 && k > 0) n += static_cast<size_t>(k);
  return n;
}

// A muted session logs the bytes and queues nothing. Otherwise the first piece is due at the
// latest of now plus the delay, notBefore and the previous reply's last piece, so replies keep
// their order. Example: delay 0, split 4, gap 10 ms and 10 bytes give pieces of 4, 4 and 2 due at
// t, t+10 and t+20, and lastDue_ = t+20.
void Session::reply(std::string_view bytes, TimePoint notBefore) {
  if (bytes.empty()) return;
  if (muted_) {
    log_.line("unsaid " + escape(bytes));
    return;
  }
  log_.line("reply " + escape(bytes));
  TimePoint due = std::max({Clock::now() + Ms(opt_.replyDelayMs), notBefore, lastDue_});
  size_t piece = opt_.splitBytes > 0 ? static_cast<size_t>(opt_.splitBytes) : bytes.size();
  for (size_t off = 0; off < bytes.size(); off += piece) {
    out_.push_back(Chunk{due, std::string(bytes.substr(off, piece))});
    lastDue_ = due;
    due += Ms(opt_.splitGapMs);
  }
}

void Session::urgent(std::string_view bytes) { urgent_.append(bytes); }

// Writes from off onward and advances it. Returns true when done or when the kernel would block
// (the caller retries on POLLOUT), and false on any other error or a zero-byte write. Written
// bytes also reset the idle timer.
bool Session::writeSome(std::string& buf, size_t& off) {
  while (off < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + off, buf.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      lastActivity_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

// Urgent bytes go first; while any remain unwritten, no reply chunk is touched, so flow-control
// bytes are never held behind a reply. Only chunks due by now are written, and a partly written
// chunk stays at the front with its offset.
bool Session::flushOutput(TimePoint now) {
  if (urgentOff_ < urgent_.size()) {
    if (!writeSome(urgent_, urgentOff_)) return false;
    if (urgentOff_ < urgent_.size()) return true;
    urgent_.clear();
    urgentOff_ = 0;
  }
  while (!out_.empty() && out_.front().due <= now) {
    Chunk& c = out_.front();
    if (!writeSome(c.bytes, c.off)) return false;
    if (c.off < c.bytes.size()) return true;
    out_.pop_front();
  }
  return true;
}

// Reads until a short read, a would-block or the input cap. A short read suggests the kernel is
// empty and saves a call; stopping at the cap leaves the rest in the kernel, which holds the peer
// back.
bool Session::readInput() {
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
      lastActivity_ = Clock::now();
      if (static_cast<size_t>(n) < sizeof buf || in_.size() - inPos_ >= kInputCap) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream (TCP), EIO (the pty's last slave closed), reset
  }
}

// n is clamped to what was offered in case the machine overstates it. The buffer is cleared when
// fully consumed and compacted only once the consumed prefix passes kInputCap, so erasing stays
// rare. inputChanged runs on every call, even when nothing was taken.
void Session::feed(Machine& m, TimePoint now, bool drain) {
  if (inPos_ < in_.size()) {
    size_t n = m.consume(*this, in_.data() + inPos_, in_.size() - inPos_, now, drain);
    inPos_ += std::min(n, in_.size() - inPos_);
  }
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  } else if (inPos_ > kInputCap) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inPos_));
    inPos_ = 0;
  }
  m.inputChanged(*this);
}

// Rebinds to port_, the port found in open(), so the peer reconnects to the same number; no new
// "port" line is printed.
bool Session::listenAgain(std::string& err) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    err = strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) {
    err = strerror(errno);
    ::close(s);
    return false;
  }
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  listenFd_ = s;
  return true;
}

// hangUpMs_ is reset first so the hang-up happens once. The machine hears linkDown before the
// descriptor closes, and unread input is discarded. During the downtime only a signal is watched.
// The idle timer restarts afterwards so the downtime does not count as idleness.
bool Session::linkDownAndUp(Machine& m, EndReason& why) {
  const int downMs = hangUpMs_;
  hangUpMs_ = -1;
  m.linkDown(*this);
  ::close(fd_);
  fd_ = -1;
  connected_ = false;
  in_.clear();
  inPos_ = 0;
  log_.linef("link-down %d", downMs);
  // Away: nothing listens, so a connect is refused.
  const TimePoint back = Clock::now() + Ms(downMs);
  for (TimePoint now = Clock::now(); now < back; now = Clock::now()) {
    pollfd p[1] = {{sigPipe[0], POLLIN, 0}};
    if (::poll(p, 1, msUntil(back, now)) > 0 && p[0].revents) {
      why = EndReason::Signal;
      return false;
    }
  }
  std::string err;
  if (!listenAgain(err)) {
    log_.linef("link-up-failed %s", escape(err).c_str());
    why = EndReason::Error;
    return false;
  }
  log_.linef("link-up %d", port_);
  lastActivity_ = Clock::now();
  if (!waitForTcpPeer(why)) return false;
  connected_ = true;
  log_.line("connect");
  m.connected(*this);
  return true;
}

// Each turn feeds input, fires due timed work, flushes output and takes a pending hang-up once all
// output is written. It then sleeps until the earliest of the next reply's due time, wakeAt (only
// while input waits), timedAt and the idle limit. Over a pty the peer counts as connected only
// once its first byte arrives.
EndReason Session::run(Machine& m) {
  lastActivity_ = Clock::now();
  EndReason why = EndReason::PeerClosed;
  if (!usePty_) {
    if (!waitForTcpPeer(why)) {
      log_.linef("end %s", endName(why));
      return why;
    }
    connected_ = true;
    log_.line("connect");
    m.connected(*this);
  }
  bool peerGone = false;
  bool ended = false;
  while (!ended) {
    TimePoint now = Clock::now();
    if (connected_) feed(m, now, false);
    if (connected_ && now >= m.timedAt()) m.timed(*this, now);
    if (!flushOutput(now)) {
      peerGone = true;
      break;
    }
    if (hangUpMs_ >= 0 && !usePty_ && out_.empty() && urgentOff_ >= urgent_.size()) {
      if (!linkDownAndUp(m, why)) {
        ended = true;
        break;
      }
      continue;
    }
    bool inputWaiting = inPos_ < in_.size();
    TimePoint deadline = TimePoint::max();
    bool wantWrite = urgentOff_ < urgent_.size();
    if (!out_.empty()) {
      if (out_.front().due <= now)
        wantWrite = true;
      else
        deadline = out_.front().due;
    }
    if (inputWaiting) deadline = std::min(deadline, m.wakeAt());
    if (connected_) deadline = std::min(deadline, m.timedAt());
    TimePoint idle = TimePoint::max();
    if (opt_.idleTimeoutS > 0) {
      idle = lastActivity_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.idleTimeoutS));
      deadline = std::min(deadline, idle);
    }
    short events = 0;
    // With kInputCap or more unread bytes buffered, POLLIN is left out so further input stays in
    // the kernel until the machine catches up.
    if (in_.size() - inPos_ < kInputCap) events |= POLLIN;
    if (wantWrite) events |= POLLOUT;
    pollfd p[2] = {{sigPipe[0], POLLIN, 0}, {fd_, events, 0}};
    int r = ::poll(p, 2, msUntil(deadline, now));
    if (r < 0 && errno != EINTR) {
      why = EndReason::Error;
      break;
    }
    if (r > 0 && p[0].revents) {
      why = EndReason::Signal;
      break;
    }
    if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      // A hang-up is read through: what the peer wrote before it went is
      // still taken, and the read that finds nothing more says it has gone.
      size_t before = in_.size();
      if (!readInput()) {
        peerGone = true;
      } else if ((p[1].revents & (POLLHUP | POLLERR)) && in_.size() == before) {
        peerGone = true;
      }
      // The 20 ms wait on the signal pipe alone keeps the loop from spinning while the line stays
      // hung up with no peer on it.
      if (peerGone && usePty_ && !connected_ && in_.size() == before) {
        // A peer that opened the line and closed it again before it said
        // anything (a port probe) has not come yet: wait for the next open.
        peerGone = false;
        pollfd sig = {sigPipe[0], POLLIN, 0};
        if (::poll(&sig, 1, 20) > 0) {
          why = EndReason::Signal;
          break;
        }
      }
      if (!connected_ && in_.size() > before) {
        connected_ = true;
        log_.line("connect");
        m.connected(*this);
      }
      if (peerGone) break;
    }
    // A fresh clock reading is used because the poll may have slept up to the idle deadline; ended
    // exits without the peer-gone draining below.
    if (idle != TimePoint::max() && Clock::now() >= idle) {
      why = EndReason::IdleTimeout;
      ended = true;
    }
  }
  // Draining feeds with drain set and flushes with the time at its maximum, so every queued chunk
  // counts as due. Writes stay non-blocking, so bytes the kernel will not take are dropped. A
  // signal, idle time-out or error skips this, but finished still runs.
  if (peerGone) {
    why = EndReason::PeerClosed;
    // Take what is left at once (no dwell, no rate), so the log holds every
    // byte the peer sent; a peer that only shut its sending side still gets
    // what can be written.
    if (connected_) feed(m, Clock::now(), true);
    flushOutput(TimePoint::max());
  }
  m.finished(*this);
  log_.linef("end %s", endName(why));
  return why;
}

}  // namespace sim
