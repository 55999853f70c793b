// Where the FTP client's sockets come from. Every control and data socket is
// made by NewFtpSocket, so that an encrypted socket type (a QTcpSocket
// subclass) can later be put in here alone.
#ifndef KORVO_FTP_CLIENT_FTP_SOCKET_H_
#define KORVO_FTP_CLIENT_FTP_SOCKET_H_

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace korvo {

// Returns a new, unconnected socket.
std::unique_ptr<QTcpSocket> NewFtpSocket();

// Listens for the server's data connection in active mode. Only a
// connection from the expected peer's address is taken; any other is closed
// at once, and listening goes on. Accepted connections are sockets made by
// NewFtpSocket.
class DataListener : public QTcpServer {
 public:
  // Waits up to `timeout_ms` in all for the expected peer to connect.
  // Returns the connection, or null when none came from it in that time.
  std::unique_ptr<QTcpSocket> Accept(int timeout_ms);

  // The mode accepted connections are opened in (ReadWrite by default).
  void SetOpenMode(QIODevice::OpenMode mode) { open_mode_ = mode; }
  // The only address a connection is accepted from. Requires a call
  // before Accept: with none, every connection is refused.
  void SetExpectedPeer(const QHostAddress& peer) { expected_peer_ = peer; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QIODevice::OpenMode open_mode_ = QIODevice::ReadWrite;
  QHostAddress expected_peer_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_SOCKET_H_
