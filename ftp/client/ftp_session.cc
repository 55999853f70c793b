#include "ftp/client/ftp_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace korvo {

namespace {

constexpr int kDefaultTimeoutSeconds = 30;
constexpr int kLongestTimeoutSeconds = 24 * 60 * 60;
constexpr int kQuitWaitMs = 2000;  // a goodbye is not worth a long wait
// What Qt may hold of the control connection before it stops reading and
// TCP holds the server back; the reply reader holds little more.
constexpr qint64 kControlReadBufferBytes = 64 * 1024;
// The piece of the control connection read at a time.
constexpr qint64 kControlChunkBytes = 16 * 1024;

int TimeoutMs(int seconds) {
  if (seconds <= 0) seconds = kDefaultTimeoutSeconds;
  return std::min(seconds, kLongestTimeoutSeconds) * 1000;
}

}  // namespace

FtpSession::FtpSession(int timeout_seconds, bool passive,
                       std::function<void(int)> notify)
    : timeout_ms_(TimeoutMs(timeout_seconds)),
      passive_(passive),
      notify_(std::move(notify)) {}

FtpSession::~FtpSession() { EndTransfer(); }

// The connect and the greeting share one time-out.
FtpStatus FtpSession::Connect(const FtpAddress& address) {
  if (address.port < 1 || address.port > 65535)
    return FtpStatus::Error(kFtpErrorConnectFailed);
  Clock::time_point deadline = Deadline(timeout_ms_);
  scheme_ = address.scheme;
  if (scheme_ != FtpScheme::kFtp) tls_ = std::make_unique<FtpTls>(address.host);
  control_ = NewFtpSocket(tls_ != nullptr);
  control_->setReadBufferSize(kControlReadBufferBytes);
  control_->connectToHost(QString::fromStdString(address.host),
                          static_cast<quint16>(address.port));
  if (!control_->waitForConnected(RemainingMs(deadline))) {
    bool timed_out = control_->state() != QAbstractSocket::UnconnectedState ||
                     control_->error() == QAbstractSocket::SocketTimeoutError;
    FtpStatus status = timed_out ? FtpStatus::Error(kFtpErrorTimedOut)
                                 : FromSocketError(control_->error());
    control_->abort();
    return Broken(status);
  }
  if (scheme_ == FtpScheme::kFtps) return FtpStatus::Ok();
  FtpReply greeting;
  FtpStatus status = ReadFinalReply(&greeting, deadline);
  if (!status.ok()) return status;
  return greeting.code == 220 ? FtpStatus::Ok() : Broken(FromReply(greeting));
}

FtpStatus FtpSession::Login(const std::string& user,
                            const std::string& password,
                            const std::string& account) {
  FtpStatus status = Ready();
  if (status.ok() && tls_) status = Secure();
  FtpReply reply;
  if (status.ok()) status = Command("USER " + user, &reply);
  if (status.ok() && reply.code == 331)
    status = Command("PASS " + password, &reply);
  if (status.ok() && reply.code == 332)
    status = Command("ACCT " + account, &reply);
  if (!status.ok()) return status;
  if (!reply.Positive()) return FromReply(reply);
  return tls_ ? ProtectData() : FtpStatus::Ok();
}

void FtpSession::Quit() {
  if (control_ == nullptr) return;
  // An upload still open when the connection goes is abandoned, not
  // completed: closing it would send buffered bytes to a server that may
  // take them slowly, and the server would take the part for the whole.
  // The data connection is reset rather than closed, so that the server
  // sees an abort and not the end of a complete file.
  if (transfer_ && transfer_->direction == FtpDirection::kWrite) {
    transfer_->data->ResetOnClose();
    EndTransfer();
  }
  if (transfer_) (void)CloseFile();
  Clock::time_point deadline = Deadline(std::min(timeout_ms_, kQuitWaitMs));
  if (!broken_ && Send("QUIT", deadline).ok()) {
    FtpReply reply;
    (void)ReadReplyUntil(&reply, deadline);
  }
  control_->abort();
  broken_ = true;  // nothing more is sent on this session
}

FtpStatus FtpSession::SetType(int type) {
  char letter = type == 3 ? 'I' : type == 1 ? 'A' : 0;
  if (letter == 0) return FtpStatus::Error(kFtpErrorUnsupported);
  FtpStatus status = Ready();
  FtpReply reply;
  if (status.ok()) status = Command(std::string("TYPE ") + letter, &reply);
  if (!status.ok()) return status;
  if (!reply.Positive()) return FromReply(reply);
  type_ = letter;
  return FtpStatus::Ok();
}

// SIZE is asked in binary mode: there the size is the file's byte count,
// and many servers refuse SIZE in ASCII mode altogether.
FtpStatus FtpSession::FileSize(const std::string& name, int64_t* size) {
  FtpStatus status = type_ == 'I' ? Ready() : SetType(3);
  FtpReply reply;
  if (status.ok()) status = Command("SIZE " + name, &reply);
  if (!status.ok()) return status;
  if (reply.code != 213) return FromReply(reply);
  std::optional<int64_t> parsed = ParseSize(reply.text);
  if (!parsed) return FtpStatus::Error(kFtpErrorBadReply);
  *size = *parsed;
  return FtpStatus::Ok();
}

FtpStatus FtpSession::CurrentDirectory(std::string* directory) {
  FtpStatus status = Ready();
  FtpReply reply;
  if (status.ok()) status = Command("PWD", &reply);
  if (!status.ok()) return status;
  if (reply.code != 257) return FromReply(reply);
  std::optional<std::string> parsed = ParseQuotedDirectory(reply.text);
  if (!parsed) return FtpStatus::Error(kFtpErrorBadReply);
  *directory = *parsed;
  return FtpStatus::Ok();
}

FtpStatus FtpSession::Simple(const std::string& verb,
                             const std::string& argument) {
  FtpStatus status = Ready();
  FtpReply reply;
  if (status.ok()) status = Command(verb + " " + argument, &reply);
  if (!status.ok()) return status;
  return reply.Positive() ? FtpStatus::Ok() : FromReply(reply);
}

FtpStatus FtpSession::Rename(const std::string& old_name,
                             const std::string& new_name) {
  FtpStatus status = Ready();
  FtpReply reply;
  if (status.ok()) status = Command("RNFR " + old_name, &reply);
  if (!status.ok()) return status;
  if (reply.code != 350) return FromReply(reply);
  status = Command("RNTO " + new_name, &reply);
  if (!status.ok()) return status;
  return reply.Positive() ? FtpStatus::Ok() : FromReply(reply);
}

FtpStatus FtpSession::Ready() {
  if (control_ == nullptr || broken_)
    return FtpStatus::Error(kFtpErrorConnectionLost);
  if (transfer_) (void)CloseFile();  // a command ends any transfer left open
  return broken_ ? FtpStatus::Error(kFtpErrorConnectionLost) : FtpStatus::Ok();
}

FtpSession::Clock::time_point FtpSession::Deadline(int wait_ms) const {
  return Clock::now() + std::chrono::milliseconds(wait_ms);
}

FtpStatus FtpSession::Send(const std::string& line,
                           Clock::time_point deadline) {
  if (control_ == nullptr || broken_)
    return FtpStatus::Error(kFtpErrorConnectionLost);
  std::string bytes = line + "\r\n";
  control_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  while (control_->bytesToWrite() > 0) {
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return Broken(FtpStatus::Error(kFtpErrorTimedOut));
    if (!control_->waitForBytesWritten(remaining) &&
        control_->state() != QAbstractSocket::ConnectedState) {
      return Broken(FtpStatus::Error(kFtpErrorConnectionLost));
    }
  }
  return FtpStatus::Ok();
}

// Waits for one whole reply. A time-out, a reply without a code or one past
// the size limits leaves the session out of step with the server, so it is
// not used again. Each pass reads at most what the control socket holds
// (its buffer is bounded), so the deadline is checked while a long reply
// is still arriving.
FtpStatus FtpSession::ReadReplyUntil(FtpReply* reply,
                                     Clock::time_point deadline) {
  while (!TakeReply(reply)) {
    if (reader_.TooLong()) return Broken(FtpStatus::Error(kFtpErrorBadReply));
    if (control_->state() != QAbstractSocket::ConnectedState &&
        control_->bytesAvailable() == 0) {
      return Broken(FtpStatus::Error(kFtpErrorConnectionLost));
    }
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return Broken(FtpStatus::Error(kFtpErrorTimedOut));
    control_->waitForReadyRead(remaining);
  }
  if (reply->code == 0) return Broken(FtpStatus::Error(kFtpErrorBadReply));
  return FtpStatus::Ok();
}

FtpStatus FtpSession::ReadFinalReply(FtpReply* reply,
                                     Clock::time_point deadline) {
  FtpStatus status = ReadReplyUntil(reply, deadline);
  while (status.ok() && reply->Preliminary())
    status = ReadReplyUntil(reply, deadline);
  return status;
}

FtpStatus FtpSession::Command(const std::string& line, FtpReply* reply) {
  Clock::time_point deadline = Deadline(timeout_ms_);
  FtpStatus status = Send(line, deadline);
  return status.ok() ? ReadFinalReply(reply, deadline) : status;
}

bool FtpSession::TakeReply(FtpReply* reply) {
  if (reader_.Next(reply)) return true;
  char chunk[kControlChunkBytes];
  while (!reader_.TooLong() && control_->bytesAvailable() > 0) {
    qint64 count = control_->read(chunk, kControlChunkBytes);
    if (count <= 0) return false;
    reader_.Feed(std::string_view(chunk, static_cast<size_t>(count)));
    if (reader_.Next(reply)) return true;
  }
  return false;
}

int FtpSession::RemainingMs(Clock::time_point deadline) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

FtpStatus FtpSession::Broken(FtpStatus status) {
  if (!broken_) broken_code_ = status.code();
  broken_ = true;
  return status;
}

}  // namespace korvo
