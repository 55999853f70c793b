// The control connection is a QSslSocket; each data connection runs OpenSSL
// directly on its own descriptor, so that the bytes of a transfer are
// decrypted straight into the client's buffer and encrypted straight from
// it, without passing through a socket's buffers.
//
// Servers require every data connection to resume the control connection's
// TLS session. Qt 6 gives no access to a socket's native OpenSSL handle, but
// with session persistence on it hands out the socket's session serialised
// in OpenSSL's own form (i2d_SSL_SESSION), at the end of a TLS 1.2
// handshake and for every ticket a TLS 1.3 server sends later; d2i_SSL_SESSION
// turns it back into a session a data connection offers. Sessions that data
// connections receive (a full TLS 1.2 handshake, TLS 1.3 tickets) are kept
// the same way through OpenSSL's new-session callback: the newest is the one
// a server that hands out single-use tickets expects next.
#include "ftp/client/ftp_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "ftp/client/ftp_data_stream.h"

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

FtpTls::~FtpTls() {
  if (data_context_ != nullptr) SSL_CTX_free(data_context_);
}

FtpStatus FtpTls::Prepare() {
  configuration_ = QSslConfiguration::defaultConfiguration();
  configuration_.setProtocol(QSsl::TlsV1_2OrLater);
  configuration_.setPeerVerifyMode(QSslSocket::VerifyPeer);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
  configuration_.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
  // The system's authorities are looked up one by one as a handshake needs
  // them. Further authorities replace that lookup in Qt's configuration
  // (loading the whole system list beside them would cost memory and time
  // on every run), so a chain Qt finds no authority for is checked once
  // more against both (see ChainsToTrustedAuthority).
  std::string ca_file = Environment(kFtpCaFileVariable);
  if (!ca_file.empty()) {
    QString path = QString::fromStdString(ca_file);
    extra_authorities_ = QFileInfo(path).isFile()
                             ? QSslCertificate::fromPath(path, QSsl::Pem)
                             : QList<QSslCertificate>();
    if (extra_authorities_.isEmpty())
      return FtpStatus::Error(kFtpErrorTlsSetting);
    configuration_.setCaCertificates(extra_authorities_);
  }
  std::string pin = Environment(kFtpTlsPinVariable);
  if (!pin.empty() && !ParsePins(pin, &pins_))
    return FtpStatus::Error(kFtpErrorTlsSetting);
  return PrepareDataContext();
}

// Data connections are judged by the certificate alone (see SecureData), so
// their context needs no authorities. Sessions are not cached by OpenSSL:
// the callback keeps the one to resume next.
FtpStatus FtpTls::PrepareDataContext() {
  if (data_context_ != nullptr) return FtpStatus::Ok();
  data_context_ = SSL_CTX_new(TLS_client_method());
  if (data_context_ == nullptr) return FtpStatus::Error(kFtpErrorTlsFailed);
  SSL_CTX_set_min_proto_version(data_context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(data_context_, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(data_context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // OpenSSL reads a record's header and body in one call, with what
  // follows of the next record, rather than apart. Its buffer stays at the
  // size of one record: before each record OpenSSL moves whatever it read
  // ahead to the front of the buffer, so a larger one copies more (a
  // 256 KiB buffer took a tenth of a download's CPU in those moves) than
  // the system calls it saves.
  SSL_CTX_set_read_ahead(data_context_, 1);
  // A send left waiting is offered again from where the piece now starts.
  SSL_CTX_set_mode(data_context_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(
      data_context_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(data_context_, &FtpTls::NewDataSession);
  return FtpStatus::Ok();
}

FtpStatus FtpTls::SecureData(FtpDataStream& data, int timeout_ms) {
  if (data_context_ == nullptr) return FtpStatus::Error(kFtpErrorTlsFailed);
  SSL* ssl = SSL_new(data_context_);
  if (ssl == nullptr) return FtpStatus::Error(kFtpErrorTlsFailed);
  SSL_set_app_data(ssl, this);
  OfferSession(ssl);
  if (SSL_set_fd(ssl, data.fd()) != 1) {
    SSL_free(ssl);
    return FtpStatus::Error(kFtpErrorTlsFailed);
  }
  FtpStatus status = HandshakeData(ssl, data.fd(), timeout_ms);
  if (status.ok() && !ShowsControlCertificate(ssl))
    status = FtpStatus::Error(kFtpErrorTlsFailed);
  if (!status.ok()) {
    SSL_set_app_data(ssl, nullptr);
    SSL_free(ssl);
    return status;
  }
  data.Secure(ssl);
  return FtpStatus::Ok();
}

void FtpTls::OfferSession(SSL* ssl) const {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(host_)))
    SSL_set_tlsext_host_name(ssl, host_.c_str());
  if (session_.isEmpty()) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(session_.data());
  SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &bytes, session_.size());
  if (session == nullptr) return;
  SSL_set_session(ssl, session);  // takes its own reference
  SSL_SESSION_free(session);
}

FtpStatus FtpTls::HandshakeData(SSL* ssl, int fd, int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(ssl);
    if (result == 1) return FtpStatus::Ok();
    int error = SSL_get_error(ssl, result);
    short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                   : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                   : 0;
    if (events == 0 && !(error == SSL_ERROR_SYSCALL && errno == EINTR))
      return FtpStatus::Error(kFtpErrorTlsFailed);
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return FtpStatus::Error(kFtpErrorTimedOut);
    pollfd watched = {fd, events, 0};
    (void)poll(&watched, 1, remaining);
  }
}

// The data connection comes from the server whose certificate the control
// connection's handshake judged (authorities, dates, name, pin): the same
// certificate is all it may show. A resumed session carries it too.
bool FtpTls::ShowsControlCertificate(SSL* ssl) const {
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer == nullptr) return false;
  unsigned char* der = nullptr;
  int length = i2d_X509(peer, &der);
  bool same = length > 0 && !control_certificate_.isEmpty() &&
              QByteArray::fromRawData(reinterpret_cast<const char*>(der),
                                      length) == control_certificate_;
  OPENSSL_free(der);
  X509_free(peer);
  return same;
}

int FtpTls::NewDataSession(SSL* ssl, SSL_SESSION* session) {
  auto* tls = static_cast<FtpTls*>(SSL_get_app_data(ssl));
  int length = i2d_SSL_SESSION(session, nullptr);
  if (tls == nullptr || length <= 0) return 0;
  QByteArray serialised(length, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(serialised.data());
  if (i2d_SSL_SESSION(session, &out) == length) tls->session_ = serialised;
  return 0;  // OpenSSL keeps ownership of the session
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
                         refusal = Judge(errors, socket.peerCertificateChain());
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
  control_certificate_ = socket.peerCertificate().toDer();
  return FtpStatus::Ok();
}

FtpStatus FtpTls::Judge(const QList<QSslError>& errors,
                        const QList<QSslCertificate>& chain) const {
  const QSslCertificate certificate =
      chain.isEmpty() ? QSslCertificate() : chain.first();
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
  if (authority && !extra_authorities_.isEmpty())
    authority = !ChainsToTrustedAuthority(chain);
  if (authority) return FtpStatus::Error(kFtpErrorUnknownAuthority);
  if (dates) return FtpStatus::Error(kFtpErrorCertificateExpired);
  if (name) return FtpStatus::Error(kFtpErrorNameMismatch);
  if (other) return FtpStatus::Error(kFtpErrorTlsFailed);
  return FtpStatus::Ok();
}

namespace {

X509* ToX509(const QSslCertificate& certificate) {
  QByteArray der = certificate.toDer();
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return d2i_X509(nullptr, &bytes, der.size());
}

// The system's authority folder, as OpenSSL names it (SSL_CERT_DIR wins).
const char* SystemAuthorityFolder() {
  const char* folder = std::getenv(X509_get_default_cert_dir_env());
  return folder != nullptr ? folder : X509_get_default_cert_dir();
}

}  // namespace

// Only the chain is checked here: Qt reports dates and the name on their
// own. The system's authorities are read from their folder by hash, only
// those the chain names.
bool FtpTls::ChainsToTrustedAuthority(
    const QList<QSslCertificate>& chain) const {
  if (chain.isEmpty()) return false;
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup != nullptr)
    X509_LOOKUP_add_dir(lookup, SystemAuthorityFolder(), X509_FILETYPE_PEM);
  for (const QSslCertificate& authority : extra_authorities_) {
    X509* certificate = ToX509(authority);
    if (certificate != nullptr) X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(store),
                              X509_V_FLAG_NO_CHECK_TIME);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  for (qsizetype i = 1; i < chain.size(); ++i) {
    X509* certificate = ToX509(chain[i]);
    if (certificate != nullptr) sk_X509_push(untrusted, certificate);
  }
  X509* leaf = ToX509(chain.first());
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool trusted = leaf != nullptr && context != nullptr &&
                 X509_STORE_CTX_init(context, store, leaf, untrusted) == 1 &&
                 X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  X509_free(leaf);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(store);
  return trusted;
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
