// The remote file open on an SFTP session. Internal to the SFTP client.
#ifndef KORVO_FTP_CLIENT_SFTP_TRANSFER_H_
#define KORVO_FTP_CLIENT_SFTP_TRANSFER_H_

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

#include "ftp/client/ftp_library.h"

typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

namespace korvo {

struct SftpTransfer {
  FtpDirection direction = FtpDirection::kRead;
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  // Reading: bytes from `start` to `end` arrived and are not yet read.
  // Writing: bytes from `start` to `end` are offered to the server and not
  // yet confirmed by it; new bytes are added at `end`.
  std::unique_ptr<char[]> buffer;
  int64_t capacity = 0;
  int64_t start = 0;
  int64_t end = 0;
  bool end_of_file = false;  // reading: the server said the file ended
  // Reading: wake the reader when the socket has data, or can take the
  // read requests libssh2 waits to send, and now and then to notice a stall.
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  QTimer stall_timer;
  std::chrono::steady_clock::time_point last_activity;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_SFTP_TRANSFER_H_
