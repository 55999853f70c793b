// TLS for one FTP session: which servers are trusted, the handshake of the
// control connection (a QSslSocket) and of every data connection (OpenSSL
// on the data connection's descriptor), and the TLS session that the next
// data connection resumes.
#ifndef KORVO_FTP_CLIENT_FTP_TLS_H_
#define KORVO_FTP_CLIENT_FTP_TLS_H_

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <string>

#include "ftp/client/ftp_status.h"

struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;

namespace korvo {

class FtpDataStream;

// The settings that widen or narrow trust, read from the environment.
inline constexpr char kFtpCaFileVariable[] = "KORVO_CA_FILE";
inline constexpr char kFtpTlsPinVariable[] = "KORVO_TLS_PIN";

class FtpTls {
 public:
  // `host` is the name or address the server was asked for: its certificate
  // must be issued for it.
  explicit FtpTls(std::string host);
  ~FtpTls();
  FtpTls(const FtpTls&) = delete;
  FtpTls& operator=(const FtpTls&) = delete;

  // Builds the trust from the system's authorities and the settings:
  // KORVO_CA_FILE names a PEM file of further authorities; KORVO_TLS_PIN
  // holds "sha256//BASE64" (several joined by ';'), the SHA-256 digest of
  // the server certificate's public key. A setting that cannot be used
  // fails with kFtpErrorTlsSetting; it is never passed over.
  FtpStatus Prepare();

  // Runs the client handshake on `socket` (connected, nothing sent yet)
  // within `timeout_ms` and checks the server. `resume` offers the session
  // kept from an earlier connection of this session. On failure the socket
  // is aborted, so that nothing is sent on it. Server certificates are
  // judged so: with a pin, a key that matches stands in for an authority
  // (the name and the dates are still checked) and any other key is
  // refused; without one, the certificate must chain to a trusted
  // authority, be valid now and be issued for the host.
  FtpStatus Handshake(QSslSocket& socket, int timeout_ms, bool resume);

  // Runs the client handshake on the data connection `data` (connected,
  // nothing sent yet) within `timeout_ms`, offering the session to resume,
  // and makes `data` protected. The server must show the very certificate
  // the control connection's handshake accepted. On failure nothing is
  // sent on `data` but what the handshake sent.
  FtpStatus SecureData(FtpDataStream& data, int timeout_ms);

 private:
  // Chooses what to refuse among the certificate errors of a handshake, or
  // Ok when a matching pin makes them all acceptable.
  FtpStatus Judge(const QList<QSslError>& errors,
                  const QList<QSslCertificate>& chain) const;
  // Whether `chain` (the server's certificate first) leads to one of the
  // system's authorities or of KORVO_CA_FILE's, dates aside.
  bool ChainsToTrustedAuthority(const QList<QSslCertificate>& chain) const;
  bool PinMatches(const QSslCertificate& certificate) const;
  void KeepSession(QSslSocket& socket);
  FtpStatus PrepareDataContext();
  // Offers the kept session on `ssl`, and names the host when it is a name.
  void OfferSession(ssl_st* ssl) const;
  FtpStatus HandshakeData(ssl_st* ssl, int fd, int timeout_ms);
  bool ShowsControlCertificate(ssl_st* ssl) const;
  // Called by OpenSSL with every new session of a data connection.
  static int NewDataSession(ssl_st* ssl, ssl_session_st* session);

  std::string host_;
  QSslConfiguration configuration_;
  QList<QByteArray> pins_;  // SHA-256 digests; empty when no pin is set
  // KORVO_CA_FILE's authorities; empty when it is not set.
  QList<QSslCertificate> extra_authorities_;
  QByteArray session_;              // the session to resume next, serialised
  QByteArray control_certificate_;  // DER of the accepted server certificate
  ssl_ctx_st* data_context_ = nullptr;  // for the data connections
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_TLS_H_
