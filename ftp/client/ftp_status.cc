#include "ftp/client/ftp_status.h"

#include <cerrno>

namespace korvo {

FtpStatus FromSocketError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnsupportedSocketOperationError:
      return FtpStatus::Error(kFtpErrorConnectFailed);
    case QAbstractSocket::SocketTimeoutError:
      return FtpStatus::Error(kFtpErrorTimedOut);
    default:
      return FtpStatus::Error(kFtpErrorConnectionLost);
  }
}

FtpStatus FromSendError(int error_number) {
  switch (error_number) {
    case ENOBUFS:
    case ENOMEM:
      return FromSocketError(QAbstractSocket::SocketResourceError);
    default:  // EPIPE, ECONNRESET and the like
      return FromSocketError(QAbstractSocket::RemoteHostClosedError);
  }
}

FtpStatus FromReply(const FtpReply& reply) {
  // A reply that only looks like success where another was needed is as
  // unusable as one without a code.
  if (reply.code == 0 || reply.Preliminary() || reply.Positive()) {
    return FtpStatus::Error(kFtpErrorBadReply);
  }
  return FtpStatus::Error(reply.code);
}

}  // namespace korvo
