// Where the FTP client's sockets come from. Every control and data socket is
// made by NewFtpSocket: a plain QTcpSocket, or for a TLS session a QSslSocket
// (a QTcpSocket that starts unencrypted until its handshake is started).
#ifndef KORVO_FTP_CLIENT_FTP_SOCKET_H_
#define KORVO_FTP_CLIENT_FTP_SOCKET_H_

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace korvo {

// A descriptor closed with its owner; -1 for none.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  ~OwnedDescriptor() { Reset(-1); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int fd() const { return fd_; }
  void Reset(int fd);

 private:
  int fd_ = -1;
};

// Returns a new, unconnected socket; a QSslSocket when `secure`.
std::unique_ptr<QTcpSocket> NewFtpSocket(bool secure = false);

// Listens for the server's data connection in active mode. Accepted
// connections are sockets made by NewFtpSocket.
class DataListener : public QTcpServer {
 public:
  // `secure`: accepted connections are QSslSockets, for a TLS session.
  explicit DataListener(bool secure = false) : secure_(secure) {}

  // Waits up to `timeout_ms` for the server to connect. Returns the
  // connection, or null when none came.
  std::unique_ptr<QTcpSocket> Accept(int timeout_ms);

  // The mode accepted connections are opened in (ReadWrite by default).
  void SetOpenMode(QIODevice::OpenMode mode) { open_mode_ = mode; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QIODevice::OpenMode open_mode_ = QIODevice::ReadWrite;
  bool secure_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_SOCKET_H_
