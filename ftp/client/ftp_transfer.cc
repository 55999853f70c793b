// The open remote file: RETR read through the event loop with notifications,
// STOR written through a bounded buffer.
#include <poll.h>
#include <sys/socket.h>

#include <QObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp/client/ftp_session.h"

namespace korvo {

namespace {

// Bytes a download may hold in memory before the socket stops reading and
// TCP holds the server back.
constexpr qint64 kReadBufferBytes = 4 << 20;
// An upload gathers the 1000-byte writes into pieces of this size and hands
// each to the system in one call, so that sending costs a system call per
// piece; the socket's own send buffer (grown by the system as needed) keeps
// the connection busy while the next piece is gathered.
constexpr int64_t kWritePieceBytes = 1 << 20;
// How long a write may wait for the socket to take a piece. Short, so that
// the caller's own limit on refused writes is kept closely.
constexpr int kWriteWaitMs = 250;
// How long a write that found the data connection broken waits for the
// server's reply, which tells why.
constexpr int kBreakReplyWaitMs = 1000;
// How long closing a transfer waits for the server's verdict when it has
// not come yet: the transfer has failed or is abandoned, so what is left
// to learn is not worth another time-out.
constexpr int kClosingWaitMs = 2000;
// How often a download without news checks for a stall.
constexpr int kLongestStallCheckMs = 250;

}  // namespace

FtpStatus FtpSession::OpenFile(const std::string& name,
                               FtpDirection direction) {
  FtpStatus status = Ready();
  if (!status.ok()) return status;
  std::string verb = direction == FtpDirection::kRead ? "RETR " : "STOR ";
  return StartTransfer(verb + name, direction);
}

FtpStatus FtpSession::StartTransfer(const std::string& command,
                                    FtpDirection direction) {
  auto transfer = std::make_unique<FtpTransfer>();
  transfer->direction = direction;
  std::unique_ptr<DataListener> listener;
  QIODevice::OpenMode mode = QIODevice::ReadWrite;
  FtpStatus status = passive_ ? OpenPassive(&transfer->data, mode)
                              : OpenActive(&listener, mode);
  FtpReply reply;
  Clock::time_point deadline = Deadline(timeout_ms_);
  if (status.ok()) status = Send(command, deadline);
  if (status.ok()) status = ReadReplyUntil(&reply, deadline);
  if (!status.ok()) return status;
  if (!reply.Preliminary()) return FromReply(reply);
  if (listener) transfer->data = listener->Accept(timeout_ms_);
  if (transfer->data == nullptr) {
    // The server gives up on the connection too; its reply keeps the
    // session in step if it comes soon.
    (void)ReadFinalReply(&reply, Deadline(kClosingWaitMs));
    return FtpStatus::Error(kFtpErrorDataConnection);
  }
  transfer->last_activity = Clock::now();
  transfer_ = std::move(transfer);
  if (direction == FtpDirection::kRead) WatchDownload();
  if (direction == FtpDirection::kWrite)
    transfer_->piece = std::make_unique<char[]>(kWritePieceBytes);
  return FtpStatus::Ok();
}

// Data arriving, the data connection ending and the server's verdict on the
// control connection all wake the reader; so does a timer, so that a
// transfer that stalls is noticed within the time-out.
void FtpSession::WatchDownload() {
  QTcpSocket* data = transfer_->data.get();
  QTimer* timer = &transfer_->stall_timer;
  data->setReadBufferSize(kReadBufferBytes);
  QObject::connect(data, &QTcpSocket::readyRead, timer, [this] {
    transfer_->last_activity = Clock::now();
    notify_(kFtpNotifyReadable);
  });
  QObject::connect(data, &QTcpSocket::disconnected, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  QObject::connect(control_.get(), &QTcpSocket::readyRead, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  QObject::connect(timer, &QTimer::timeout, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  timer->start(std::clamp(timeout_ms_ / 4, 50, kLongestStallCheckMs));
  // Bytes may be buffered already; let the reader look once.
  QTimer::singleShot(0, timer, [this] { notify_(kFtpNotifyReadable); });
}

int64_t FtpSession::Read(char* buffer, int64_t size, FtpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kRead) {
    *failure = FtpStatus::Error(kFtpErrorNoTransfer);
    return 0;
  }
  qint64 count = transfer_->data->read(buffer, size);
  if (count > 0) {
    // Reading the clock for every block is a measurable share of a large
    // download; the time of the block that empties the buffer is enough.
    if (transfer_->data->bytesAvailable() == 0)
      transfer_->last_activity = Clock::now();
    return count;
  }
  PollFinalReply();
  if (transfer_->failed_since || broken_ ||
      (transfer_->final_reply && !transfer_->final_reply->Positive())) {
    *failure = DownloadFailure();
    return failure->ok() ? -1 : 0;
  }
  if (transfer_->final_reply && DataEnded()) return -1;  // complete
  if (Clock::now() - transfer_->last_activity >=
      std::chrono::milliseconds(timeout_ms_)) {
    *failure = FtpStatus::Error(kFtpErrorTimedOut);
    return 0;
  }
  return -1;
}

// Bytes the server sent stay wanted after it has reported a failure (they
// may even follow the reply): the data connection is read to its end, for
// at most one time-out.
FtpStatus FtpSession::DownloadFailure() {
  if (!transfer_->failed_since) transfer_->failed_since = Clock::now();
  bool drained = DataEnded() || Clock::now() - *transfer_->failed_since >=
                                    std::chrono::milliseconds(timeout_ms_);
  if (!drained) return FtpStatus::Ok();
  const std::optional<FtpReply>& verdict = transfer_->final_reply;
  if (verdict && !verdict->Positive()) return FromReply(*verdict);
  return FtpStatus::Error(broken_ ? broken_code_ : kFtpErrorConnectionLost);
}

bool FtpSession::EndOfFile() {
  if (!transfer_ || transfer_->direction != FtpDirection::kRead) return false;
  PollFinalReply();
  const std::optional<FtpReply>& verdict = transfer_->final_reply;
  return verdict && verdict->Positive() && DataEnded() &&
         transfer_->data->bytesAvailable() == 0;
}

bool FtpSession::DataEnded() const {
  return transfer_->data->state() != QAbstractSocket::ConnectedState;
}

int64_t FtpSession::Write(const char* buffer, int64_t size,
                          FtpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kWrite) {
    *failure = FtpStatus::Error(kFtpErrorNoTransfer);
    return -1;
  }
  FtpTransfer& transfer = *transfer_;
  if (transfer.piece_length + size > kWritePieceBytes) {
    FtpStatus status = SendPiece(kWriteWaitMs);
    transfer.refused_code = status.code();
    if (!status.ok()) {
      *failure = WriteFailure(status);
      return -1;
    }
  }
  memcpy(transfer.piece.get() + transfer.piece_length, buffer,
         static_cast<size_t>(size));
  transfer.piece_length += size;
  return size;
}

// The bytes go to the socket's descriptor directly: the socket stays their
// owner and is never written through, so its own buffer stays empty and
// closing it sends nothing more. A send that the system cannot take now
// waits for the socket to become writable, up to the deadline.
FtpStatus FtpSession::SendPiece(int wait_ms) {
  FtpTransfer& transfer = *transfer_;
  const int descriptor = static_cast<int>(transfer.data->socketDescriptor());
  if (descriptor < 0) return FtpStatus::Error(kFtpErrorDataConnection);
  Clock::time_point deadline{};
  bool deadline_set = false;
  while (transfer.piece_sent < transfer.piece_length) {
    ssize_t sent =
        send(descriptor, transfer.piece.get() + transfer.piece_sent,
             static_cast<size_t>(transfer.piece_length - transfer.piece_sent),
             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      transfer.piece_sent += sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return FromSendError(errno);
    }
    if (!deadline_set) {  // the clock is read only when the socket is full
      deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
      deadline_set = true;
    }
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return FtpStatus::Error(kFtpErrorTimedOut);
    pollfd writable = {descriptor, POLLOUT, 0};
    (void)poll(&writable, 1, remaining);  // the next send tells what happened
  }
  transfer.piece_length = transfer.piece_sent = 0;
  return FtpStatus::Ok();
}

FtpStatus FtpSession::CloseFile() {
  if (!transfer_) return FtpStatus::Error(kFtpErrorNoTransfer);
  return transfer_->direction == FtpDirection::kRead ? AbortDownload()
                                                     : FinishUpload();
}

// Sends what is left, closes the data connection (which tells the server the
// file is complete) and waits for its verdict, all within one time-out. An
// upload whose last write was refused, or whose rest cannot be sent, is
// abandoned instead.
FtpStatus FtpSession::FinishUpload() {
  if (transfer_->refused_code != kFtpErrorNone)
    return AbandonUpload(FtpStatus::Error(transfer_->refused_code));
  Clock::time_point deadline = Deadline(timeout_ms_);
  FtpStatus sent = SendPiece(timeout_ms_);
  if (!sent.ok()) return AbandonUpload(sent);
  QTcpSocket& data = *transfer_->data;
  data.disconnectFromHost();
  if (data.state() != QAbstractSocket::UnconnectedState) {
    data.waitForDisconnected(RemainingMs(deadline));
  }
  FtpReply verdict;
  FtpStatus status = EndTransferWithVerdict(&verdict, RemainingMs(deadline));
  if (!status.ok()) return status;
  return verdict.Positive() ? FtpStatus::Ok() : FromReply(verdict);
}

// The data connection is reset, not closed, so that the server cannot take
// the bytes it got for a complete file.
FtpStatus FtpSession::AbandonUpload(FtpStatus status) {
  const int descriptor = static_cast<int>(transfer_->data->socketDescriptor());
  if (descriptor >= 0) {
    linger reset = {1, 0};  // closing then discards what is unsent: a reset
    (void)setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  PollFinalReply();
  FtpReply verdict;
  if (!EndTransferWithVerdict(&verdict, kClosingWaitMs).ok()) return status;
  return verdict.Positive() ? status : FromReply(verdict);
}

// When the data connection broke, the server's reply (452, 426 ...) tells
// more than the socket does; it follows the break closely.
FtpStatus FtpSession::WriteFailure(FtpStatus status) {
  bool broken = status.code() != kFtpErrorTimedOut ||
                transfer_->data->state() != QAbstractSocket::ConnectedState;
  if (!broken) return status;
  PollFinalReply(kBreakReplyWaitMs);
  const std::optional<FtpReply>& verdict = transfer_->final_reply;
  return verdict && !verdict->Positive() ? FromReply(*verdict) : status;
}

// A download that has its verdict only needs its data connection dropped.
// An unfinished one is abandoned by closing the data connection: the server
// then answers the RETR (426, or 226 when it had sent everything), and that
// one reply keeps the control connection in step.
FtpStatus FtpSession::AbortDownload() {
  PollFinalReply();
  FtpReply verdict;
  FtpStatus status = EndTransferWithVerdict(&verdict, kClosingWaitMs);
  if (!status.ok()) return status;
  return verdict.Positive() ? FtpStatus::Ok() : FromReply(verdict);
}

FtpStatus FtpSession::EndTransferWithVerdict(FtpReply* verdict, int wait_ms) {
  std::optional<FtpReply> arrived = transfer_->final_reply;
  EndTransfer();
  if (!arrived) return ReadFinalReply(verdict, Deadline(wait_ms));
  *verdict = *arrived;
  return FtpStatus::Ok();
}

void FtpSession::PollFinalReply(int wait_ms) {
  if (!transfer_ || transfer_->final_reply || broken_) return;
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait_ms);
  FtpReply reply;
  for (;;) {
    if (control_->bytesAvailable() == 0) {
      control_->waitForReadyRead(RemainingMs(deadline));
    }
    while (TakeReply(&reply)) {
      if (!reply.Preliminary()) {
        transfer_->final_reply = reply;
        return;
      }
    }
    if (reader_.TooLong()) {
      (void)Broken(FtpStatus::Error(kFtpErrorBadReply));
      return;
    }
    if (control_->state() != QAbstractSocket::ConnectedState &&
        control_->bytesAvailable() == 0) {
      (void)Broken(FtpStatus::Error(kFtpErrorConnectionLost));
      return;
    }
    if (RemainingMs(deadline) <= 0) return;
  }
}

void FtpSession::EndTransfer() {
  if (!transfer_) return;
  if (transfer_->data) {
    transfer_->data->disconnect();  // no notification from a closing socket
    transfer_->data->abort();
  }
  transfer_.reset();
}

}  // namespace korvo
