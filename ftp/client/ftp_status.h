// The status value the FTP client's inner calls return, and the one place
// where socket errors and replies become FTP error codes.
#ifndef KORVO_FTP_CLIENT_FTP_STATUS_H_
#define KORVO_FTP_CLIENT_FTP_STATUS_H_

#include <QAbstractSocket>

#include "ftp/client/ftp_library.h"
#include "ftp/client/ftp_reply.h"

namespace korvo {

// Success, or the code FtpGetLastError reports for the failure: a server
// reply code (100 to 599) or one of the local codes of ftp_library.h.
class [[nodiscard]] FtpStatus {
 public:
  static FtpStatus Ok() { return FtpStatus(kFtpErrorNone); }
  static FtpStatus Error(int code) { return FtpStatus(code); }

  bool ok() const { return code_ == kFtpErrorNone; }
  int code() const { return code_; }

 private:
  explicit FtpStatus(int code) : code_(code) {}
  int code_;
};

// Turns a socket error into a status: refusals and unknown hosts are
// connect failures, time-outs time-outs, anything else a lost connection.
FtpStatus FromSocketError(QAbstractSocket::SocketError error);

// Turns the error number of a failed send on a data socket into a status,
// through the same table: a peer that closed or reset the connection is a
// lost connection, a lack of system memory a resource failure.
FtpStatus FromSendError(int error_number);

// Turns a reply that is not the one hoped for into a status carrying its
// code (or kFtpErrorBadReply for a reply without a code).
FtpStatus FromReply(const FtpReply& reply);

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_STATUS_H_
