// The status value the SFTP client's inner calls return, the failure codes
// that only SFTP has, and the one place where libssh2's errors become codes.
#ifndef KORVO_FTP_CLIENT_SFTP_STATUS_H_
#define KORVO_FTP_CLIENT_SFTP_STATUS_H_

#include "ftp/client/ftp_library.h"

typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace korvo {

// Failure codes of SFTP connections, beside the local codes of
// ftp_library.h that mean the same over SSH (2 bad handle, 3 connect
// failed, 4 timed out, 5 connection lost, 9 no transfer, 10 unsupported).
enum SftpError : int {
  kSftpErrorNoSuchFile = 30,        // the server: no such file or directory
  kSftpErrorPermissionDenied = 31,  // the server: permission denied
  kSftpErrorFailure = 32,           // the server refused for another reason
  kSftpErrorHostKeyUnknown = 33,    // the host's key is in no known_hosts line
  kSftpErrorHostKeyChanged = 34,    // another key for it, or a revoked key
  kSftpErrorAuthentication = 35,    // no password or key was accepted
  kSftpErrorProtocol = 36,  // the SSH handshake or the SFTP start failed
};

// Success, or the code FtpGetLastError reports for the failure.
class [[nodiscard]] SftpStatus {
 public:
  static SftpStatus Ok() { return SftpStatus(kFtpErrorNone); }
  static SftpStatus Error(int code) { return SftpStatus(code); }

  bool ok() const { return code_ == kFtpErrorNone; }
  int code() const { return code_; }

 private:
  explicit SftpStatus(int code) : code_(code) {}
  int code_;
};

// Turns libssh2's result `rc` (< 0) into a status: a refusal by the SFTP
// server into one of the SFTP codes by its status (read from `sftp`, which
// may be null), a broken connection into kFtpErrorConnectionLost, anything
// else into kSftpErrorFailure.
SftpStatus FromLibssh2(int rc, LIBSSH2_SFTP* sftp);

// True when `status` means the SSH connection can no longer be used.
bool ConnectionGone(const SftpStatus& status);

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_SFTP_STATUS_H_
