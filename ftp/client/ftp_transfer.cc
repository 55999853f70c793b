// The open remote file: RETR read through the event loop with notifications,
// STOR written through a bounded buffer or, on a plain data connection,
// straight from the caller's bytes (WriteDirect). A download on a plain
// data connection receives into a pipe instead, so that its bytes move from
// the socket to the local file inside the system (splice) rather than
// through the program's memory.
//
// Uploads are not spliced: the system would send a pipe's bytes as the
// local file's own pages, one per 4 KiB, and a server on the same machine
// pays more to take in those than the sender saves (a loopback upload of
// 1 GiB measured 0.30x the sender's CPU but 1.6x the wall time against
// vsftpd). A send copies the bytes into the socket's own buffers instead.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp/client/ftp_session.h"

namespace korvo {

namespace {

// The session's transfer buffer. An upload gathers its bytes into pieces
// of this size and hands each to the system in one call, so that sending
// costs a system call per piece; the socket's own send buffer (grown by the
// system as needed) keeps the connection busy while the next piece is
// gathered. A protected download receives up to this much at a time. Small
// enough that a piece is still in the processor's cache when it is sent or
// encrypted, or written to the local file, after it was read (pieces of
// 1 MiB cost a TLS upload a tenth more CPU).
constexpr int64_t kTransferBufferBytes = 256 << 10;
// The room asked of a download's pipe, which is filled whole: its bytes are
// never read by the program. TCP holds the server back while the reader
// does not keep up.
constexpr int64_t kPipeBytes = 1 << 20;
// How long a write may wait for the connection to take a piece. Short, so
// that the caller's own limit on refused writes is kept closely.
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

// The data connection is made before the command (passive) or taken after
// it (active); a TLS server starts its side of the handshake once it has
// the command.
FtpStatus FtpSession::StartTransfer(const std::string& command,
                                    FtpDirection direction) {
  DataListener listener;
  OwnedDescriptor connection;
  int fd = -1;
  FtpStatus status = passive_ ? OpenPassive(&fd) : OpenActive(&listener);
  connection.Reset(fd);
  FtpReply reply;
  Clock::time_point deadline = Deadline(timeout_ms_);
  if (status.ok()) status = Send(command, deadline);
  if (status.ok()) status = ReadReplyUntil(&reply, deadline);
  if (!status.ok()) return status;
  if (!reply.Preliminary()) return FromReply(reply);
  if (!passive_) connection.Reset(listener.Accept(timeout_ms_));
  if (connection.fd() < 0) {
    // The server gives up on the connection too; its reply keeps the
    // session in step if it comes soon.
    (void)ReadFinalReply(&reply, Deadline(kClosingWaitMs));
    return FtpStatus::Error(kFtpErrorDataConnection);
  }
  auto data = std::make_unique<FtpDataStream>(connection.Release());
  if (tls_) status = SecureData(*data);
  if (!status.ok()) {
    data.reset();
    (void)ReadFinalReply(&reply, Deadline(kClosingWaitMs));
    return status;
  }
  BeginTransfer(std::move(data), direction);
  return FtpStatus::Ok();
}

void FtpSession::BeginTransfer(std::unique_ptr<FtpDataStream> data,
                               FtpDirection direction) {
  if (!buffer_)
    buffer_ = std::make_unique_for_overwrite<char[]>(kTransferBufferBytes);
  transfer_ = std::make_unique<FtpTransfer>();
  transfer_->direction = direction;
  transfer_->data = std::move(data);
  // Without a pipe (none can be made) the bytes go through the buffer.
  if (direction == FtpDirection::kRead && !transfer_->data->secure())
    (void)transfer_->pipe.Open(kPipeBytes);
  transfer_->last_activity = Clock::now();
  if (direction == FtpDirection::kRead) WatchDownload();
}

// Bytes arriving, the server's verdict on the control connection and a
// timer all wake the reader; the timer so that a transfer that stalls is
// noticed within the time-out. The data connection is watched only while
// the reader waits for it (see AwaitData): one notification stands until
// the reader has taken what there is.
void FtpSession::WatchDownload() {
  FtpTransfer& transfer = *transfer_;
  QTimer* timer = &transfer.stall_timer;
  transfer.readable = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(transfer.data->fd()), QSocketNotifier::Read);
  transfer.readable->setEnabled(false);
  QObject::connect(transfer.readable.get(), &QSocketNotifier::activated, timer,
                   [this] {
                     transfer_->readable->setEnabled(false);
                     transfer_->may_receive = true;
                     notify_(kFtpNotifyReadable);
                   });
  QObject::connect(control_.get(), &QTcpSocket::readyRead, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  QObject::connect(control_.get(), &QTcpSocket::disconnected, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  QObject::connect(timer, &QTimer::timeout, timer,
                   [this] { notify_(kFtpNotifyClosed); });
  timer->start(std::clamp(timeout_ms_ / 4, 50, kLongestStallCheckMs));
  WakeReader();  // the first bytes may be there already
}

void FtpSession::WakeReader() {
  if (transfer_->wake_pending) return;
  transfer_->wake_pending = true;
  QTimer::singleShot(0, &transfer_->stall_timer, [this] {
    transfer_->wake_pending = false;
    transfer_->may_receive = true;
    notify_(kFtpNotifyReadable);
  });
}

namespace {

// Reads `count` bytes that are known to wait in `pipe`.
bool ReadPipe(int pipe, char* buffer, int64_t count) {
  while (count > 0) {
    ssize_t n = read(pipe, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    count -= n;
  }
  return true;
}

}  // namespace

int64_t FtpSession::Read(char* buffer, int64_t size, FtpStatus* failure) {
  int64_t held = Held(failure);
  if (held <= 0) return held;
  FtpTransfer& transfer = *transfer_;
  int64_t count = std::min(size, held);
  if (!transfer.pipe.is_open()) {
    memcpy(buffer, buffer_.get() + transfer.begin, static_cast<size_t>(count));
  } else if (!ReadPipe(transfer.pipe.read_end(), buffer, count)) {
    *failure = FtpStatus::Error(kFtpErrorConnectionLost);
    return 0;
  }
  transfer.begin += count;
  return count;
}

int64_t FtpSession::ReadPiece(FtpPiece* piece, FtpStatus* failure) {
  int64_t held = Held(failure);
  if (held <= 0) return held;
  FtpTransfer& transfer = *transfer_;
  bool piped = transfer.pipe.is_open();
  piece->bytes = piped ? nullptr : buffer_.get() + transfer.begin;
  piece->pipe = piped ? transfer.pipe.read_end() : -1;
  piece->size = static_cast<int>(held);
  transfer.begin = transfer.end;
  return held;
}

int64_t FtpSession::Held(FtpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kRead) {
    *failure = FtpStatus::Error(kFtpErrorNoTransfer);
    return 0;
  }
  FtpTransfer& transfer = *transfer_;
  if (transfer.begin == transfer.end && transfer.may_receive) {
    transfer.may_receive = false;
    Receive();
  }
  if (transfer.begin < transfer.end) return transfer.end - transfer.begin;
  AwaitData(transfer.receive_blocked);
  PollFinalReply();
  if (transfer.failed_since || broken_ ||
      (transfer.final_reply && !transfer.final_reply->Positive())) {
    *failure = DownloadFailure();
    return failure->ok() ? -1 : 0;
  }
  if (transfer.final_reply && DataEnded()) return -1;  // complete
  if (Clock::now() - transfer.last_activity >=
      std::chrono::milliseconds(timeout_ms_)) {
    *failure = FtpStatus::Error(kFtpErrorTimedOut);
    return 0;
  }
  return -1;
}

// A plain receive that fills less than it asked for has emptied the socket
// (or, into a pipe, may have filled the pipe's slots: then the notification,
// which stands while bytes wait, wakes the reader again at once); OpenSSL
// hands out one record per call, so a protected connection is read until it
// would block.
bool FtpSession::Receive() {
  FtpTransfer& transfer = *transfer_;
  FtpDataStream& data = *transfer.data;
  const bool piped = transfer.pipe.is_open();
  const int64_t limit =
      piped ? transfer.pipe.capacity() : kTransferBufferBytes;
  transfer.begin = transfer.end = 0;
  transfer.receive_blocked = false;
  while (!transfer.data_ended && transfer.end < limit) {
    int64_t asked = limit - transfer.end, count = 0;
    FtpDataStream::Io io =
        piped ? data.ReceiveInto(transfer.pipe.write_end(), asked, &count)
              : data.Receive(buffer_.get() + transfer.end, asked, &count);
    transfer.end += count;
    if (io == FtpDataStream::Io::kWouldBlock ||
        (io == FtpDataStream::Io::kDone && count < asked && !data.secure())) {
      transfer.receive_blocked = true;
      break;
    }
    if (io == FtpDataStream::Io::kDone) continue;
    transfer.data_ended = true;
    // A TLS server may hold its verdict until the connection is closed.
    data.ShutdownWrite();
    notify_(kFtpNotifyClosed);
    // A damaged or forged TLS record fails the transfer; an end or a reset
    // leaves the verdict to the server.
    if (io == FtpDataStream::Io::kFailed && data.secure())
      transfer.failed_since = Clock::now();
  }
  if (transfer.end == 0) return false;
  transfer.last_activity = Clock::now();
  return true;
}

// Waiting on the descriptor alone would miss bytes that OpenSSL has already
// read from it, and a receive that stopped at a full buffer has not seen
// the socket empty: then the reader is woken again through the event loop.
void FtpSession::AwaitData(bool would_block) {
  if (transfer_->data_ended) return;
  if (would_block) {
    transfer_->readable->setEnabled(true);
  } else {
    WakeReader();
  }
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
         transfer_->begin == transfer_->end;
}

bool FtpSession::DataEnded() const { return transfer_->data_ended; }

int64_t FtpSession::Write(const char* buffer, int64_t size,
                          FtpStatus* failure) {
  if (!MakeRoom(size, failure)) return -1;
  FtpTransfer& transfer = *transfer_;
  memcpy(buffer_.get() + transfer.end, buffer, static_cast<size_t>(size));
  transfer.end += size;
  return size;
}

// The room handed out is what is left of the buffer after the bytes
// gathered; a full buffer is sent first.
int64_t FtpSession::WriteSpace(char** room, FtpStatus* failure) {
  if (!MakeRoom(1, failure)) return -1;
  *room = buffer_.get() + transfer_->end;
  return kTransferBufferBytes - transfer_->end;
}

int64_t FtpSession::WriteTaken(int64_t count, FtpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kWrite ||
      count < 0 || count > kTransferBufferBytes - transfer_->end) {
    *failure = FtpStatus::Error(kFtpErrorNoTransfer);
    return -1;
  }
  transfer_->end += count;
  return count;
}

// Only a plain connection leaves the bytes to the system; a send that finds
// them unreadable (EFAULT: a mapped file cut short) took none of the rest.
// Like a piece, the bytes may wait up to kWriteWaitMs for the connection.
int64_t FtpSession::WriteDirect(const char* data, int64_t size,
                                FtpStatus* failure) {
  if (transfer_ && transfer_->data && transfer_->data->secure()) {
    *failure = FtpStatus::Error(kFtpErrorNotDirect);
    return -1;
  }
  if (!MakeRoom(kTransferBufferBytes, failure)) return -1;
  FtpTransfer& transfer = *transfer_;
  int64_t sent = 0;
  FtpStatus status = SendBytes(data, size, kWriteWaitMs, &sent);
  bool failed_send = !status.ok() && status.code() != kFtpErrorTimedOut;
  if (failed_send && transfer.data->error_number() == EFAULT)
    status = FtpStatus::Error(kFtpErrorNotDirect);
  if (sent > 0) {
    transfer.refused_code = kFtpErrorNone;
    return sent;
  }
  if (status.code() != kFtpErrorNotDirect) {
    transfer.refused_code = status.code();
    status = WriteFailure(status);
  }
  *failure = status;
  return -1;
}

// Asking for more room than there is sends the gathered bytes, to the last
// one; a refusal keeps them for the next attempt.
bool FtpSession::MakeRoom(int64_t size, FtpStatus* failure) {
  if (!transfer_ || transfer_->direction != FtpDirection::kWrite) {
    *failure = FtpStatus::Error(kFtpErrorNoTransfer);
    return false;
  }
  FtpTransfer& transfer = *transfer_;
  if (transfer.end + size <= kTransferBufferBytes) return true;
  FtpStatus status = SendPiece(kWriteWaitMs);
  transfer.refused_code = status.code();
  if (status.ok()) return true;
  *failure = WriteFailure(status);
  return false;
}

// The piece goes to the descriptor (through OpenSSL for a protected
// connection, which encrypts it into records as it sends). A send that the
// system cannot take now waits for the connection, up to the deadline; the
// clock is read only when it is full.
FtpStatus FtpSession::SendPiece(int wait_ms) {
  FtpTransfer& transfer = *transfer_;
  int64_t sent = 0;
  FtpStatus status = SendBytes(buffer_.get() + transfer.begin,
                               transfer.end - transfer.begin, wait_ms, &sent);
  transfer.begin += sent;
  if (status.ok()) transfer.begin = transfer.end = 0;
  return status;
}

FtpStatus FtpSession::SendBytes(const char* bytes, int64_t size, int wait_ms,
                                int64_t* sent) {
  FtpDataStream& data = *transfer_->data;
  std::optional<Clock::time_point> deadline;
  while (*sent < size) {
    int64_t count = 0;
    short events = 0;
    FtpDataStream::Io io =
        data.Send(bytes + *sent, size - *sent, &count, &events);
    *sent += count;
    if (io == FtpDataStream::Io::kDone) continue;
    if (io != FtpDataStream::Io::kWouldBlock)
      return FromSendError(data.error_number());
    if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    int remaining = RemainingMs(*deadline);
    if (remaining <= 0) return FtpStatus::Error(kFtpErrorTimedOut);
    pollfd ready = {data.fd(), events, 0};
    (void)poll(&ready, 1, remaining);  // the next send tells what happened
  }
  return FtpStatus::Ok();
}

FtpStatus FtpSession::CloseFile() {
  if (!transfer_) return FtpStatus::Error(kFtpErrorNoTransfer);
  return transfer_->direction == FtpDirection::kRead ? AbortDownload()
                                                     : FinishUpload();
}

// Sends what is left, ends the data connection (which tells the server the
// file is complete) and waits for its verdict, all within one time-out. An
// upload whose last write was refused, or whose rest cannot be sent, is
// abandoned instead.
//
// The connection is only shut for writing (after close_notify over TLS) and
// its descriptor stays open until the verdict: a server that still writes
// (a TLS 1.3 session ticket, its own close_notify) would otherwise meet a
// closed socket, whose reset can throw away upload data the server has not
// read yet.
FtpStatus FtpSession::FinishUpload() {
  if (transfer_->refused_code != kFtpErrorNone)
    return AbandonUpload(FtpStatus::Error(transfer_->refused_code));
  Clock::time_point deadline = Deadline(timeout_ms_);
  FtpStatus sent = SendPiece(timeout_ms_);
  if (!sent.ok()) return AbandonUpload(sent);
  std::unique_ptr<FtpDataStream> lingering = std::move(transfer_->data);
  lingering->ShutdownWrite();
  FtpReply verdict;
  FtpStatus status = EndTransferWithVerdict(&verdict, RemainingMs(deadline));
  if (!status.ok()) return status;
  return verdict.Positive() ? FtpStatus::Ok() : FromReply(verdict);
}

// The data connection is reset, not closed, so that the server cannot take
// the bytes it got for a complete file.
FtpStatus FtpSession::AbandonUpload(FtpStatus status) {
  transfer_->data->ResetOnClose();
  PollFinalReply();
  FtpReply verdict;
  if (!EndTransferWithVerdict(&verdict, kClosingWaitMs).ok()) return status;
  return verdict.Positive() ? status : FromReply(verdict);
}

// When the data connection broke, the server's reply (452, 426 ...) tells
// more than the socket does; it follows the break closely.
FtpStatus FtpSession::WriteFailure(FtpStatus status) {
  bool broken = status.code() != kFtpErrorTimedOut || transfer_->data->HungUp();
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
    // Without a wait only what the event loop has read is looked at: a
    // download asks after every piece, and the loop's own reading of the
    // control connection wakes it when the verdict comes.
    if (wait_ms > 0 && control_->bytesAvailable() == 0) {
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
  transfer_->readable.reset();  // before its descriptor is closed
  transfer_.reset();
}

}  // namespace korvo
