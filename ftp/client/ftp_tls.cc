// Session resumption goes through Qt's API: with session persistence on,
// the socket hands out its TLS session serialised (sessionTicket), at the
// end of a TLS 1.2 handshake and for every ticket a TLS 1.3 server sends
// later, and a socket given that session offers it in its handshake. That
// covers both session-id reuse and tickets, so OpenSSL is not called
// directly.
#include "ftp/client/ftp_tls.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace korvo {

namespace {

constexpr char kPinPrefix[] = "sha256//";
constexpr qsizetype kSha256Bytes = 32;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Errors that only say the chain leads to no trusted authority.
bool IsAuthorityError(QSslError::SslError error) {
  switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
    case QSslError::InvalidCaCertificate:
      return true;
    default:
      return false;
  }
}

bool IsDateError(QSslError::SslError error) {
  return error == QSslError::CertificateExpired ||
         error == QSslError::CertificateNotYetValid;
}

// Reads "sha256//BASE64[;sha256//BASE64...]" into digests.
bool ParsePins(const std::string& text, QList<QByteArray>* pins) {
  for (const QByteArray& part : QByteArray::fromStdString(text).split(';')) {
    QByteArray pin = part.trimmed();
    if (!pin.startsWith(kPinPrefix)) return false;
    auto decoded = QByteArray::fromBase64Encoding(
        pin.mid(static_cast<qsizetype>(sizeof kPinPrefix - 1)),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSha256Bytes) return false;
    pins->append(decoded.decoded);
  }
  return !pins->isEmpty();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

FtpTls::FtpTls(std::string host) : host_(std::move(host)) {}

FtpStatus FtpTls::Prepare() {
  configuration_ = QSslConfiguration::defaultConfiguration();
  configuration_.setProtocol(QSsl::TlsV1_2OrLater);
  configuration_.setPeerVerifyMode(QSslSocket::VerifyPeer);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
  // Without further authorities the system's are looked up as a handshake
  // needs them; with them, the whole list is given, the system's included.
  std::string ca_file = Environment(kFtpCaFileVariable);
  if (!ca_file.empty()) {
    QString path = QString::fromStdString(ca_file);
    QList<QSslCertificate> extra =
        QFileInfo(path).isFile() ? QSslCertificate::fromPath(path, QSsl::Pem)
                                 : QList<QSslCertificate>();
    if (extra.isEmpty()) return FtpStatus::Error(kFtpErrorTlsSetting);
    configuration_.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                     extra);
  }
  std::string pin = Environment(kFtpTlsPinVariable);
  if (!pin.empty() && !ParsePins(pin, &pins_))
    return FtpStatus::Error(kFtpErrorTlsSetting);
  return FtpStatus::Ok();
}

FtpStatus FtpTls::Handshake(QSslSocket& socket, int timeout_ms, bool resume) {
  QSslConfiguration configuration = configuration_;
  if (resume) configuration.setSessionTicket(session_);
  socket.setSslConfiguration(configuration);
  socket.setPeerVerifyName(QString::fromStdString(host_));
  FtpStatus refusal = FtpStatus::Ok();
  QMetaObject::Connection judge =
      QObject::connect(&socket, &QSslSocket::sslErrors, &socket,
                       [&](const QList<QSslError>& errors) {
                         refusal = Judge(errors, socket.peerCertificate());
                         if (refusal.ok()) socket.ignoreSslErrors(errors);
                       });
  // TLS 1.3 servers send their tickets after the handshake, on the control
  // connection and again on data connections; the newest is the one a
  // server that hands out single-use tickets expects next.
  QObject::connect(&socket, &QSslSocket::newSessionTicketReceived, &socket,
                   [this, &socket] {
                     session_ = socket.sslConfiguration().sessionTicket();
                   });
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  socket.startClientEncryption();
  while (!socket.isEncrypted() && refusal.ok()) {
    int remaining = RemainingMs(deadline);
    if (remaining <= 0 || !socket.waitForEncrypted(remaining)) break;
  }
  QObject::disconnect(judge);
  if (refusal.ok() && !socket.isEncrypted()) {
    bool timed_out = RemainingMs(deadline) <= 0 ||
                     socket.error() == QAbstractSocket::SocketTimeoutError;
    refusal =
        FtpStatus::Error(timed_out ? kFtpErrorTimedOut : kFtpErrorTlsFailed);
  }
  if (refusal.ok() && !pins_.isEmpty() && !PinMatches(socket.peerCertificate()))
    refusal = FtpStatus::Error(kFtpErrorPinMismatch);
  if (!refusal.ok()) {
    socket.abort();
    return refusal;
  }
  KeepSession(socket);
  return FtpStatus::Ok();
}

FtpStatus FtpTls::Judge(const QList<QSslError>& errors,
                        const QSslCertificate& certificate) const {
  bool authority = false, dates = false, name = false, other = false;
  for (const QSslError& error : errors) {
    QSslError::SslError kind = error.error();
    authority = authority || IsAuthorityError(kind);
    dates = dates || IsDateError(kind);
    name = name || kind == QSslError::HostNameMismatch;
    other = other || !(IsAuthorityError(kind) || IsDateError(kind) ||
                       kind == QSslError::HostNameMismatch);
  }
  if (!pins_.isEmpty()) {
    if (!PinMatches(certificate)) return FtpStatus::Error(kFtpErrorPinMismatch);
    authority = false;  // the pinned key stands in for an authority
  }
  if (authority) return FtpStatus::Error(kFtpErrorUnknownAuthority);
  if (dates) return FtpStatus::Error(kFtpErrorCertificateExpired);
  if (name) return FtpStatus::Error(kFtpErrorNameMismatch);
  if (other) return FtpStatus::Error(kFtpErrorTlsFailed);
  return FtpStatus::Ok();
}

bool FtpTls::PinMatches(const QSslCertificate& certificate) const {
  if (certificate.isNull()) return false;
  QByteArray digest = QCryptographicHash::hash(certificate.publicKey().toDer(),
                                               QCryptographicHash::Sha256);
  return pins_.contains(digest);
}

// A TLS 1.2 session is complete when the handshake is; it stays the one to
// resume (a data connection that resumes it gets the same one back, one
// that could not negotiates a new one the server now knows). TLS 1.3
// sessions come only with the tickets (see Handshake).
void FtpTls::KeepSession(QSslSocket& socket) {
  if (socket.sessionProtocol() == QSsl::TlsV1_3) return;
  QByteArray session = socket.sslConfiguration().sessionTicket();
  if (!session.isEmpty()) session_ = session;
}

}  // namespace korvo
