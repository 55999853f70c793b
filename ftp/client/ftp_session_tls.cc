// TLS on an FTP session: securing the control connection, asking for
// protected data connections and securing each of them.
#include <QSslSocket>

#include "ftp/client/ftp_session.h"

namespace korvo {

namespace {

QSslSocket& AsSsl(QTcpSocket& socket) {
  // The control socket of a TLS session is made by NewFtpSocket(true).
  return static_cast<QSslSocket&>(socket);
}

}  // namespace

FtpStatus FtpSession::Secure() {
  QSslSocket& control = AsSsl(*control_);
  if (control.isEncrypted()) return FtpStatus::Ok();
  FtpStatus status = tls_->Prepare();
  if (!status.ok()) return Broken(status);
  FtpReply reply;
  if (scheme_ == FtpScheme::kFtpes) {
    status = Command("AUTH TLS", &reply);
    if (!status.ok()) return status;
    if (reply.code != 234) return Broken(FtpStatus::Error(kFtpErrorTlsRefused));
  }
  status = tls_->Handshake(control, timeout_ms_, /*resume=*/false);
  if (!status.ok()) return Broken(status);
  if (scheme_ != FtpScheme::kFtps) return FtpStatus::Ok();
  status = ReadFinalReply(&reply, Deadline(timeout_ms_));  // the greeting
  if (!status.ok()) return status;
  return reply.code == 220 ? FtpStatus::Ok() : Broken(FromReply(reply));
}

// Refused protection ends the logon: files must not move in the clear.
FtpStatus FtpSession::ProtectData() {
  FtpReply reply;
  FtpStatus status = Command("PBSZ 0", &reply);
  if (status.ok() && !reply.Positive())
    return FtpStatus::Error(kFtpErrorTlsRefused);
  if (status.ok()) status = Command("PROT P", &reply);
  if (status.ok() && !reply.Positive())
    return FtpStatus::Error(kFtpErrorTlsRefused);
  return status;
}

FtpStatus FtpSession::SecureData(FtpDataStream& data) {
  return tls_->SecureData(data, timeout_ms_);
}

}  // namespace korvo
