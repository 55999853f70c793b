#include "ftp/client/ftp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSslSocket>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace korvo {

namespace {

using Clock = std::chrono::steady_clock;

// The socket address of `address`:`port`; its length, or 0 for an address
// that is neither IPv4 nor IPv6.
socklen_t ToSocketAddress(const QHostAddress& address, int port,
                          sockaddr_storage* out) {
  *out = {};
  bool is_v4 = false;
  quint32 v4 = address.toIPv4Address(&is_v4);
  if (is_v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    in->sin_addr.s_addr = htonl(v4);
    return sizeof(sockaddr_in);
  }
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return 0;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(static_cast<uint16_t>(port));
  Q_IPV6ADDR bytes = address.toIPv6Address();
  memcpy(&in6->sin6_addr, &bytes, sizeof in6->sin6_addr);
  in6->sin6_scope_id = address.scopeId().toUInt();
  return sizeof(sockaddr_in6);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watched = {fd, events, 0};
    int ready = poll(&watched, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::unique_ptr<QTcpSocket> NewFtpSocket(bool secure) {
  if (secure) return std::make_unique<QSslSocket>();
  return std::make_unique<QTcpSocket>();
}

void OwnedDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OwnedDescriptor::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int ConnectDataSocket(const QHostAddress& address, int port, int timeout_ms) {
  sockaddr_storage target;
  socklen_t length = ToSocketAddress(address, port, &target);
  if (length == 0) return -1;
  OwnedDescriptor socket_fd;
  socket_fd.Reset(
      socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket_fd.fd() < 0) return -1;
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (connect(socket_fd.fd(), reinterpret_cast<sockaddr*>(&target), length) !=
      0) {
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    if (!WaitFor(socket_fd.fd(), POLLOUT, deadline)) return -1;
    int error = 0;
    socklen_t error_length = sizeof error;
    if (getsockopt(socket_fd.fd(), SOL_SOCKET, SO_ERROR, &error,
                   &error_length) != 0 ||
        error != 0) {
      return -1;
    }
  }
  return socket_fd.Release();
}

bool DataListener::Listen(const QHostAddress& local) {
  sockaddr_storage address;
  socklen_t length = ToSocketAddress(local, 0, &address);
  if (length == 0) return false;
  listening_.Reset(
      socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listening_.fd() < 0 ||
      bind(listening_.fd(), reinterpret_cast<sockaddr*>(&address), length) !=
          0 ||
      listen(listening_.fd(), 4) != 0 ||
      getsockname(listening_.fd(), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    return false;
  }
  port_ = address.ss_family == AF_INET
              ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
              : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return true;
}

// Another program on a host that can reach us must not feed a download or
// take an upload by connecting first: a connection from elsewhere is closed
// and the wait goes on with what is left of the time.
int DataListener::Accept(int timeout_ms) {
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (WaitFor(listening_.fd(), POLLIN, deadline)) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    OwnedDescriptor accepted;
    accepted.Reset(accept4(listening_.fd(), reinterpret_cast<sockaddr*>(&peer),
                           &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.fd() < 0) continue;  // gone again, or interrupted
    QHostAddress from(reinterpret_cast<sockaddr*>(&peer));
    if (!expected_peer_.isNull() &&
        from.isEqual(expected_peer_, QHostAddress::TolerantConversion)) {
      return accepted.Release();
    }
  }
  return -1;
}

}  // namespace korvo
