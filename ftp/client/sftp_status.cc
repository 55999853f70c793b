#include "ftp/client/sftp_status.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

namespace korvo {

namespace {

SftpStatus FromServerStatus(unsigned long status) {
  switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
      return SftpStatus::Error(kSftpErrorNoSuchFile);
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
      return SftpStatus::Error(kSftpErrorPermissionDenied);
    default:
      return SftpStatus::Error(kSftpErrorFailure);
  }
}

}  // namespace

SftpStatus FromLibssh2(int rc, LIBSSH2_SFTP* sftp) {
  switch (rc) {
    case LIBSSH2_ERROR_SFTP_PROTOCOL:
      return sftp == nullptr ? SftpStatus::Error(kSftpErrorFailure)
                             : FromServerStatus(libssh2_sftp_last_error(sftp));
    case LIBSSH2_ERROR_EAGAIN:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
      return SftpStatus::Error(kFtpErrorTimedOut);
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
    case LIBSSH2_ERROR_BAD_SOCKET:
      return SftpStatus::Error(kFtpErrorConnectionLost);
    default:
      return SftpStatus::Error(kSftpErrorFailure);
  }
}

bool ConnectionGone(const SftpStatus& status) {
  return status.code() == kFtpErrorConnectionLost ||
         status.code() == kFtpErrorTimedOut;
}

}  // namespace korvo
