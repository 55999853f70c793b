// The open remote file of an SFTP session. Reads go through a buffer that
// libssh2 fills with many read requests in flight; the event loop is told
// when the socket has data. Writes gather in a buffer whose bytes are
// handed to libssh2 in large pieces, which it sends as many write requests
// in flight; a byte leaves the buffer only once the server confirmed it.
#include "ftp/client/sftp_transfer.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/socket.h>

#include <QObject>
#include <algorithm>
#include <cstring>

#include "ftp/client/sftp_session.h"

namespace korvo {

namespace {

// libssh2 keeps up to four times the size asked for in read requests in
// flight.
constexpr int64_t kReadBufferBytes = 1 << 20;
constexpr int64_t kWriteBufferBytes = 4 << 20;
// libssh2 cuts what it is offered into write requests of 30000 bytes; new
// bytes are offered once a whole number of them has gathered.
constexpr int64_t kWriteOfferBytes = 8 * 30000;
// How long a write may wait for the server to make room.
constexpr int kWriteWaitMs = 1000;
constexpr long kNewFileMode = 0644;

}  // namespace

SftpStatus SftpSession::OpenFile(const std::string& name,
                                 FtpDirection direction) {
  if (transfer_) (void)FinishTransfer();
  std::string path = Resolve(name);
  unsigned long flags =
      direction == FtpDirection::kRead
          ? LIBSSH2_FXF_READ
          : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
  auto transfer = std::make_unique<SftpTransfer>();
  SftpStatus status = AwaitPointer<LIBSSH2_SFTP_HANDLE>(
      [&] {
        return libssh2_sftp_open_ex(sftp_, path.c_str(),
                                    static_cast<unsigned int>(path.size()),
                                    flags, kNewFileMode, LIBSSH2_SFTP_OPENFILE);
      },
      &transfer->handle);
  if (!status.ok()) return status;
  transfer->direction = direction;
  transfer->capacity =
      direction == FtpDirection::kRead ? kReadBufferBytes : kWriteBufferBytes;
  transfer->buffer =
      std::make_unique<char[]>(static_cast<size_t>(transfer->capacity));
  transfer_ = std::move(transfer);
  if (direction == FtpDirection::kRead) WatchDownload();
  return SftpStatus::Ok();
}

// A notifier fires once and is switched on again only when a read finds
// nothing more, so that a socket with waiting data does not flood the event
// loop before the reader runs. The timer lets the reader notice a stall.
void SftpSession::WatchDownload() {
  SftpTransfer& transfer = *transfer_;
  QTimer* timer = &transfer.stall_timer;
  transfer.readable =
      std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
  transfer.writable =
      std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
  transfer.writable->setEnabled(false);
  for (QSocketNotifier* notifier :
       {transfer.readable.get(), transfer.writable.get()}) {
    QObject::connect(notifier, &QSocketNotifier::activated, timer,
                     [this, notifier] {
                       notifier->setEnabled(false);
                       notify_(kFtpNotifyReadable);
                     });
  }
  QObject::connect(timer, &QTimer::timeout, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  timer->start(std::max(timeout_ms_ / 4, 50));
  transfer.last_activity = Clock::now();
  QTimer::singleShot(0, timer, [this] { notify_(kFtpNotifyReadable); });
}

void SftpSession::WatchSocketAgain() {
  int directions = libssh2_session_block_directions(session_);
  transfer_->readable->setEnabled(true);
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
    transfer_->writable->setEnabled(true);
}

int64_t SftpSession::Read(char* buffer, int64_t size, SftpStatus* failure) {
  FtpPiece piece;
  int64_t held = ReadPiece(&piece, failure);
  if (held <= 0) return held;
  int64_t count = std::min(size, held);
  memcpy(buffer, piece.bytes, static_cast<size_t>(count));
  transfer_->start -= held - count;  // the rest stays for the next read
  return count;
}

int64_t SftpSession::ReadPiece(FtpPiece* piece, SftpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kRead) {
    *failure = SftpStatus::Error(kFtpErrorNoTransfer);
    return 0;
  }
  SftpTransfer& transfer = *transfer_;
  if (transfer.start == transfer.end) {
    int64_t filled = FillReadBuffer(failure);
    if (filled <= 0) return filled;
  }
  int64_t held = transfer.end - transfer.start;
  piece->bytes = transfer.buffer.get() + transfer.start;
  piece->pipe = -1;
  piece->size = static_cast<int>(held);
  transfer.start = transfer.end;
  return held;
}

// Returns the bytes now in the buffer; -1 when none came for now or the
// file has ended; 0 with `*failure` when the transfer failed.
int64_t SftpSession::FillReadBuffer(SftpStatus* failure) {
  SftpTransfer& transfer = *transfer_;
  if (transfer.end_of_file) return -1;
  if (broken_) {
    *failure = SftpStatus::Error(kFtpErrorConnectionLost);
    return 0;
  }
  transfer.start = transfer.end = 0;
  ssize_t n = libssh2_sftp_read(transfer.handle, transfer.buffer.get(),
                                static_cast<size_t>(transfer.capacity));
  if (n > 0) {
    transfer.end = n;
    transfer.last_activity = Clock::now();
    return n;
  }
  if (n == 0) {
    transfer.end_of_file = true;
    return -1;
  }
  if (n != LIBSSH2_ERROR_EAGAIN) {
    *failure = Failed(static_cast<int>(n));
    return 0;
  }
  WatchSocketAgain();
  if (Clock::now() - transfer.last_activity >=
      std::chrono::milliseconds(timeout_ms_)) {
    *failure = Failed(LIBSSH2_ERROR_TIMEOUT);
    return 0;
  }
  return -1;
}

bool SftpSession::EndOfFile() const {
  return transfer_ && transfer_->direction == FtpDirection::kRead &&
         transfer_->end_of_file && transfer_->start == transfer_->end;
}

int64_t SftpSession::Write(const char* buffer, int64_t size,
                           SftpStatus* failure) {
  if (!RoomFor(size, failure)) return -1;
  memcpy(transfer_->buffer.get() + transfer_->end, buffer,
         static_cast<size_t>(size));
  return WriteTaken(size, failure);
}

// The room reaches to the next whole offer, so that a piece that fills it
// is offered to the server at once.
int64_t SftpSession::WriteSpace(char** room, SftpStatus* failure) {
  if (!RoomFor(kWriteOfferBytes, failure)) return -1;
  SftpTransfer& transfer = *transfer_;
  *room = transfer.buffer.get() + transfer.end;
  return kWriteOfferBytes - transfer.end % kWriteOfferBytes;
}

bool SftpSession::RoomFor(int64_t size, SftpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kWrite) {
    *failure = SftpStatus::Error(kFtpErrorNoTransfer);
    return false;
  }
  if (transfer_->capacity - transfer_->end >= size) return true;
  SftpStatus status =
      MakeRoom(size, Clock::now() + std::chrono::milliseconds(kWriteWaitMs));
  if (!status.ok()) *failure = status;
  return status.ok();
}

int64_t SftpSession::WriteTaken(int64_t count, SftpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kWrite ||
      count < 0 || count > transfer_->capacity - transfer_->end) {
    *failure = SftpStatus::Error(kFtpErrorNoTransfer);
    return -1;
  }
  SftpTransfer& transfer = *transfer_;
  int64_t before = transfer.end;
  transfer.end += count;
  // Offer the bytes whenever another whole piece has gathered.
  if (before / kWriteOfferBytes != transfer.end / kWriteOfferBytes) {
    SftpStatus status = PushWrites();
    if (!status.ok()) {
      transfer.end = before;  // these bytes were not taken
      *failure = status;
      return -1;
    }
  }
  return count;
}

// libssh2 returns how many of the offered bytes the server confirmed; the
// rest must be offered again from the first unconfirmed byte on.
SftpStatus SftpSession::PushWrites() {
  SftpTransfer& transfer = *transfer_;
  if (broken_) return SftpStatus::Error(kFtpErrorConnectionLost);
  while (transfer.start < transfer.end) {
    ssize_t n = libssh2_sftp_write(
        transfer.handle, transfer.buffer.get() + transfer.start,
        static_cast<size_t>(transfer.end - transfer.start));
    if (n == LIBSSH2_ERROR_EAGAIN) return SftpStatus::Ok();
    if (n < 0) return Failed(static_cast<int>(n));
    transfer.start += n;
  }
  transfer.start = transfer.end = 0;
  return SftpStatus::Ok();
}

// Confirmed bytes are dropped from the front of the buffer only once they
// fill half of it, so that each byte is moved at most once.
SftpStatus SftpSession::MakeRoom(int64_t size, Clock::time_point deadline) {
  SftpTransfer& transfer = *transfer_;
  for (;;) {
    SftpStatus status = PushWrites();
    if (!status.ok()) return status;
    if (transfer.capacity - transfer.end >= size) return SftpStatus::Ok();
    if (transfer.start >= transfer.capacity / 2) {
      memmove(transfer.buffer.get(), transfer.buffer.get() + transfer.start,
              static_cast<size_t>(transfer.end - transfer.start));
      transfer.end -= transfer.start;
      transfer.start = 0;
      continue;
    }
    if (!WaitForSocket(deadline)) return SftpStatus::Error(kFtpErrorTimedOut);
  }
}

SftpStatus SftpSession::DrainWrites(Clock::time_point deadline) {
  SftpTransfer& transfer = *transfer_;
  for (;;) {
    SftpStatus status = PushWrites();
    if (!status.ok() || transfer.start == transfer.end) return status;
    if (!WaitForSocket(deadline)) return Failed(LIBSSH2_ERROR_TIMEOUT);
  }
}

SftpStatus SftpSession::CloseFile() {
  if (!transfer_) return SftpStatus::Error(kFtpErrorNoTransfer);
  return FinishTransfer();
}

// An upload is complete only when the server confirmed every write and the
// close. A download is simply closed: the reader saw the end of the file or
// gave up on it.
SftpStatus SftpSession::FinishTransfer() {
  SftpStatus sent = SftpStatus::Ok();
  if (transfer_->direction == FtpDirection::kWrite)
    sent = DrainWrites(Deadline());
  transfer_->readable.reset();
  transfer_->writable.reset();
  transfer_->stall_timer.stop();
  SftpStatus closed = SftpStatus::Ok();
  if (!broken_) {
    closed =
        Await([this] { return libssh2_sftp_close_handle(transfer_->handle); });
  }
  if (broken_) CloseHandle();
  transfer_.reset();
  return sent.ok() ? closed : sent;
}

// With the connection gone the handle is released without the server: the
// socket is shut so that libssh2 fails at once instead of waiting.
void SftpSession::CloseHandle() {
  (void)shutdown(socket_, SHUT_RDWR);
  for (int tries = 0; tries < 3; ++tries) {
    if (libssh2_sftp_close_handle(transfer_->handle) != LIBSSH2_ERROR_EAGAIN)
      return;
  }
}

}  // namespace korvo
