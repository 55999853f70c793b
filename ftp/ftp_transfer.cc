// The open remote file: RETR read through the event loop with notifications,
// STOR written through a bounded buffer.
#include <QObject>
#include <algorithm>

#include "ftp/ftp_session.h"

namespace korvo {

namespace {

// Bytes a download may hold in memory before the socket stops reading and
// TCP holds the server back.
constexpr qint64 kReadBufferBytes = 4 << 20;
// An upload gathers small writes into pieces of this size before handing
// them to the socket, so that 1000-byte writes cost no system call each.
constexpr qsizetype kWritePieceBytes = 64 << 10;
// The socket may hold this much unsent before a write waits for it.
constexpr qint64 kWriteBacklogBytes = 1 << 20;
// How long a write may wait for the socket to take the backlog.
constexpr int kWriteWaitMs = 1000;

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
  FtpStatus status =
      passive_ ? OpenPassive(&transfer->data) : OpenActive(&listener);
  FtpReply reply;
  if (status.ok()) status = Send(command);
  if (status.ok()) status = ReadReply(&reply);
  if (!status.ok()) return status;
  if (!reply.Preliminary()) return FromReply(reply);
  if (listener) transfer->data = listener->Accept(timeout_ms_);
  if (transfer->data == nullptr) {
    (void)ReadFinalReply(&reply);  // the server gives up on the connection too
    return FtpStatus::Error(kFtpErrorDataConnection);
  }
  transfer->last_activity = Clock::now();
  transfer_ = std::move(transfer);
  if (direction == FtpDirection::kRead) WatchDownload();
  if (direction == FtpDirection::kWrite)
    transfer_->pending.reserve(2 * kWritePieceBytes);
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
  timer->start(std::max(timeout_ms_ / 4, 50));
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
    transfer_->last_activity = Clock::now();
    return count;
  }
  PollFinalReply();
  const std::optional<FtpReply>& verdict = transfer_->final_reply;
  if (verdict && !verdict->Positive()) {
    *failure = FromReply(*verdict);
    return 0;
  }
  if (verdict && DataEnded()) return -1;  // complete: FtpEndOfFile says so
  if (broken_) {
    *failure = FtpStatus::Error(kFtpErrorConnectionLost);
    return 0;
  }
  if (Clock::now() - transfer_->last_activity >=
      std::chrono::milliseconds(timeout_ms_)) {
    *failure = FtpStatus::Error(kFtpErrorTimedOut);
    return 0;
  }
  return -1;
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
  if (transfer_->pending.size() >= kWritePieceBytes) {
    FtpStatus status = HandOverPending(kWriteBacklogBytes, kWriteWaitMs);
    if (!status.ok()) {
      *failure = WriteFailure(status);
      return -1;
    }
  }
  transfer_->pending.append(buffer, static_cast<qsizetype>(size));
  return size;
}

// Waits until the socket holds no more than `backlog` unsent bytes, then
// hands it the gathered ones and lets it send what the system takes now.
// Memory stays bounded by the backlog and one piece.
FtpStatus FtpSession::HandOverPending(qint64 backlog, int wait_ms) {
  QTcpSocket& data = *transfer_->data;
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait_ms);
  while (data.bytesToWrite() > backlog) {
    if (data.state() != QAbstractSocket::ConnectedState) {
      return FtpStatus::Error(kFtpErrorDataConnection);
    }
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return FtpStatus::Error(kFtpErrorTimedOut);
    data.waitForBytesWritten(remaining);
  }
  if (data.state() != QAbstractSocket::ConnectedState) {
    return FtpStatus::Error(kFtpErrorDataConnection);
  }
  QByteArray& pending = transfer_->pending;
  if (!pending.isEmpty()) {
    data.write(pending.constData(), pending.size());
    pending.resize(0);  // keeps its capacity for the next piece
  }
  data.flush();
  return FtpStatus::Ok();
}

FtpStatus FtpSession::CloseFile() {
  if (!transfer_) return FtpStatus::Error(kFtpErrorNoTransfer);
  return transfer_->direction == FtpDirection::kRead ? AbortDownload()
                                                     : FinishUpload();
}

// Sends what is left, closes the data connection (which tells the server the
// file is complete) and waits for its verdict. Bytes that could not be sent
// make the upload fail whatever the server says.
FtpStatus FtpSession::FinishUpload() {
  FtpStatus sent = HandOverPending(kWriteBacklogBytes, timeout_ms_);
  if (sent.ok()) sent = HandOverPending(0, timeout_ms_);  // all sent
  QTcpSocket& data = *transfer_->data;
  data.disconnectFromHost();
  if (data.state() != QAbstractSocket::UnconnectedState) {
    data.waitForDisconnected(timeout_ms_);
  }
  std::optional<FtpReply> verdict = transfer_->final_reply;
  EndTransfer();
  if (!verdict) {
    FtpReply reply;
    FtpStatus status = ReadFinalReply(&reply);
    if (!status.ok()) return status;
    verdict = reply;
  }
  if (!verdict->Positive()) return FromReply(*verdict);
  return sent;
}

// When the data connection broke, the server's reply (452, 426 ...) tells
// more than the socket does; it follows the break closely.
FtpStatus FtpSession::WriteFailure(FtpStatus status) {
  if (transfer_->data->state() == QAbstractSocket::ConnectedState) {
    return status;
  }
  PollFinalReply(kWriteWaitMs);
  const std::optional<FtpReply>& verdict = transfer_->final_reply;
  return verdict && !verdict->Positive() ? FromReply(*verdict) : status;
}

// A download that has its verdict only needs its data connection dropped.
// An unfinished one is abandoned by closing the data connection: the server
// then answers the RETR (426, or 226 when it had sent everything), and that
// one reply keeps the control connection in step.
FtpStatus FtpSession::AbortDownload() {
  PollFinalReply();
  std::optional<FtpReply> verdict = transfer_->final_reply;
  EndTransfer();
  if (!verdict) {
    FtpReply reply;
    FtpStatus status = ReadFinalReply(&reply);
    if (!status.ok()) return status;
    verdict = reply;
  }
  return verdict->Positive() ? FtpStatus::Ok() : FromReply(*verdict);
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
    if (control_->state() != QAbstractSocket::ConnectedState) {
      broken_ = true;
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
