// Where the FTP client's connections come from. The control connection is a
// QTcpSocket made by NewFtpSocket (a QSslSocket for a TLS session, which
// starts unencrypted until its handshake is started). Data connections are
// plain descriptors the client owns (see ftp_data_stream.h), connected by
// ConnectDataSocket or taken by a DataListener.
#ifndef KORVO_FTP_CLIENT_FTP_SOCKET_H_
#define KORVO_FTP_CLIENT_FTP_SOCKET_H_

#include <QHostAddress>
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
  // Hands the descriptor over; this object then holds none.
  int Release();

 private:
  int fd_ = -1;
};

// Returns a new, unconnected control socket; a QSslSocket when `secure`.
std::unique_ptr<QTcpSocket> NewFtpSocket(bool secure = false);

// Connects a new TCP socket to `address`:`port` within `timeout_ms`.
// Returns the connected descriptor, or -1.
int ConnectDataSocket(const QHostAddress& address, int port, int timeout_ms);

// Listens for the server's data connection in active mode. Only a
// connection from the expected peer's address is taken; any other is closed
// at once, and listening goes on.
class DataListener {
 public:
  // Listens on `local` (port chosen by the system). False on failure.
  bool Listen(const QHostAddress& local);
  // The port listened on.
  int port() const { return port_; }
  // The only address a connection is accepted from. Requires a call
  // before Accept: with none, every connection is refused.
  void SetExpectedPeer(const QHostAddress& peer) { expected_peer_ = peer; }
  // Waits up to `timeout_ms` in all for the expected peer to connect.
  // Returns the connected descriptor, or -1 when none came from it in that
  // time.
  int Accept(int timeout_ms);

 private:
  OwnedDescriptor listening_;
  int port_ = 0;
  QHostAddress expected_peer_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_SOCKET_H_
