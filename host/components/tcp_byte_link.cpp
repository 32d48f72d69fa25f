/*
 * Runs a TCP client link on a QTcpSocket that is made on first use and whose signals become
 * LinkEvent callbacks. setActive starts a connect that does not block, while connectWithin waits
 * up to a time limit and returns an error text, empty on success. Bytes written before the
 * connection is up wait in pending_ until connected() sends them, ahead of the Connected event.
 * Received bytes reach onReceive through readAll, and socket errors are turned into error numbers
 * by errorNumber.
 */
#include "host/components/tcp_byte_link.h"

#include <QTcpSocket>
#include <cerrno>

#include "platform/regular_file.h"

namespace ph {

namespace {
// The socket error as the error number a socket call would have given.
int errorNumber(QAbstractSocket::SocketError e) {
  switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return ENOBUFS;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    // Any error not listed above, the unknown error included, reads as EIO.
    default: return EIO;
  }
}
}  // namespace

// strerror's sentence case reads oddly inside a log line.
std::string linkErrorText(int code) { return plat::systemReason(code); }

TcpByteLink::TcpByteLink() = default;

TcpByteLink::~TcpByteLink() {
  if (socket_) {
    // No handler runs for a link that is going away.
    QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
    // abort drops the connection at once and discards unsent bytes, unlike the flushing
    // disconnectFromHost that setActive(false) uses.
    socket_->abort();
  }
}

void TcpByteLink::setAddress(const std::string& host, int port) {
  host_ = host;
  port_ = port;
}

void TcpByteLink::makeSocket() {
  // Handlers are wired only when the socket is made, so later calls from setActive or
  // connectWithin add no duplicates; each has the socket as context and goes with it.
  if (socket_) return;
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  QObject::connect(s, &QAbstractSocket::stateChanged, s, [this](QAbstractSocket::SocketState st) {
    // Only the entry into ConnectingState is reported here; connect, disconnect and errors have
    // their own handlers below.
    if (st == QAbstractSocket::ConnectingState && onEvent) onEvent(LinkEvent::Connecting, 0);
  });
  QObject::connect(s, &QAbstractSocket::connected, s, [this] { connected(); });
  QObject::connect(s, &QAbstractSocket::disconnected, s, [this] {
    if (onEvent) onEvent(LinkEvent::Disconnected, 0);
  });
  QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
    if (onEvent) onEvent(LinkEvent::Error, errorNumber(e));
  });
  QObject::connect(s, &QIODevice::readyRead, s, [this] { readAll(); });
}

void TcpByteLink::setActive(bool on) {
  if (on) {
    // A link already connecting or connected is left alone, so repeated write() calls before the
    // connection do not restart the connect.
    if (active()) return;
    makeSocket();
    socket_->connectToHost(QString::fromStdString(host_), static_cast<quint16>(port_));
  } else if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) {
    // Sends what the socket still holds, then closes.
    socket_->disconnectFromHost();
  }
}

std::string TcpByteLink::connectWithin(int ms) {
  if (isOpen()) return "";
  makeSocket();
  // A connect already under way, for example one that write() started, is waited on rather than
  // restarted.
  if (socket_->state() == QAbstractSocket::UnconnectedState)
    socket_->connectToHost(QString::fromStdString(host_), static_cast<quint16>(port_));
  if (socket_->waitForConnected(ms)) return "";
  const QAbstractSocket::SocketError e = socket_->error();
  // Nothing goes on trying behind the caller's back.
  socket_->abort();
  // The bytes waited for a connection that has now failed, so they are dropped.
  pending_.clear();
  // An unknown error after the wait is reported as a time-out.
  return linkErrorText(e == QAbstractSocket::UnknownSocketError ? ETIMEDOUT : errorNumber(e));
}

bool TcpByteLink::active() const { return socket_ && socket_->state() != QAbstractSocket::UnconnectedState; }

bool TcpByteLink::isOpen() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

int TcpByteLink::write(const std::uint8_t* data, int count) {
  if (count <= 0) return 0;
  if (isOpen()) {
    qint64 n = socket_->write(reinterpret_cast<const char*>(data), count);
    // A failed socket write counts as nothing taken.
    return n < 0 ? 0 : static_cast<int>(n);
  }
  setActive(true);
  // The block is taken whole or not at all: with 990 bytes waiting, 10 more would reach 1000 and
  // are refused with 0, while 9 fit.
  if (static_cast<int>(pending_.size()) + count >= kPendingLimit) return 0;
  pending_.insert(pending_.end(), data, data + count);
  return count;
}

int TcpByteLink::outQueueCount() const {
  if (isOpen()) return static_cast<int>(socket_->bytesToWrite());
  if (active()) return static_cast<int>(pending_.size());
  return 0;
}

void TcpByteLink::connected() {
  if (!pending_.empty()) {
    // The waiting bytes go first, so they precede anything a Connected handler writes.
    socket_->write(reinterpret_cast<const char*>(pending_.data()), static_cast<qint64>(pending_.size()));
    pending_.clear();
  }
  if (onEvent) onEvent(LinkEvent::Connected, 0);
}

void TcpByteLink::readAll() {
  char buf[kReadBlock];
  // Everything that is there now, so no reply waits for the next arrival.
  while (socket_ && socket_->bytesAvailable() > 0) {
    qint64 n = socket_->read(buf, sizeof buf);
    // A failed or empty read ends the loop rather than spinning on bytesAvailable.
    if (n <= 0) break;
    if (onReceive) onReceive(reinterpret_cast<const std::uint8_t*>(buf), static_cast<int>(n));
  }
}

}  // namespace ph
