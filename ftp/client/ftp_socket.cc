#include "ftp/client/ftp_socket.h"

#include <unistd.h>

#include <QSslSocket>

namespace korvo {

std::unique_ptr<QTcpSocket> NewFtpSocket(bool secure) {
  if (secure) return std::make_unique<QSslSocket>();
  return std::make_unique<QTcpSocket>();
}

void OwnedDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::unique_ptr<QTcpSocket> DataListener::Accept(int timeout_ms) {
  if (!hasPendingConnections() && !waitForNewConnection(timeout_ms))
    return nullptr;
  QTcpSocket* socket = nextPendingConnection();
  if (socket == nullptr) return nullptr;
  socket->setParent(nullptr);  // the caller owns it from now on
  return std::unique_ptr<QTcpSocket>(socket);
}

void DataListener::incomingConnection(qintptr descriptor) {
  std::unique_ptr<QTcpSocket> socket = NewFtpSocket(secure_);
  if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                   open_mode_)) {
    return;
  }
  socket->setParent(this);  // owned by the listener until it is taken
  addPendingConnection(socket.release());
}

}  // namespace korvo
