#include "ftp/client/ftp_socket.h"

#include <QDeadlineTimer>

namespace korvo {

std::unique_ptr<QTcpSocket> NewFtpSocket() {
  return std::make_unique<QTcpSocket>();
}

// A refused connection still ends a wait for a new one, so the wait is
// taken up again with what is left of the time.
std::unique_ptr<QTcpSocket> DataListener::Accept(int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!hasPendingConnections()) {
    int remaining = static_cast<int>(deadline.remainingTime());
    if (remaining <= 0 || !waitForNewConnection(remaining)) return nullptr;
  }
  QTcpSocket* socket = nextPendingConnection();
  if (socket == nullptr) return nullptr;
  socket->setParent(nullptr);  // the caller owns it from now on
  return std::unique_ptr<QTcpSocket>(socket);
}

void DataListener::incomingConnection(qintptr descriptor) {
  std::unique_ptr<QTcpSocket> socket = NewFtpSocket();
  if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                   open_mode_)) {
    return;
  }
  // Another program on a host that can reach us must not feed a download
  // or take an upload by connecting first.
  if (expected_peer_.isNull() ||
      !socket->peerAddress().isEqual(expected_peer_,
                                     QHostAddress::TolerantConversion)) {
    socket->abort();
    return;
  }
  socket->setParent(this);  // owned by the listener until it is taken
  addPendingConnection(socket.release());
}

}  // namespace korvo
