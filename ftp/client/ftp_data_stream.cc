#include "ftp/client/ftp_data_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

namespace korvo {

namespace {

// OpenSSL takes int sizes; larger pieces go in several calls.
int TlsSize(int64_t size) {
  return static_cast<int>(size > INT_MAX ? INT_MAX : size);
}

constexpr unsigned kPipeSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

}  // namespace

FtpPipe::~FtpPipe() {
  for (int end : ends_) {
    if (end >= 0) close(end);
  }
}

bool FtpPipe::Open(int64_t capacity) {
  if (pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ends_[0] = ends_[1] = -1;
    return false;
  }
  // The system may refuse a larger pipe (fs.pipe-max-size, or the user's
  // share of pipe memory): the default room still works, in smaller pieces.
  (void)fcntl(ends_[1], F_SETPIPE_SZ, static_cast<int>(capacity));
  int room = fcntl(ends_[1], F_GETPIPE_SZ);
  capacity_ = room > 0 ? room : 4096;
  return true;
}

FtpDataStream::FtpDataStream(int fd) : fd_(fd) {
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

FtpDataStream::~FtpDataStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

void FtpDataStream::Secure(ssl_st* ssl) { ssl_ = ssl; }

FtpDataStream::Io FtpDataStream::Receive(char* buffer, int64_t size,
                                         int64_t* count) {
  *count = 0;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    short ignored = 0;
    return TlsOutcome(SSL_read(ssl_, buffer, TlsSize(size)), count, &ignored);
  }
  ssize_t n;
  do {
    n = recv(fd_, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  return ReceiveOutcome(n, count);
}

FtpDataStream::Io FtpDataStream::ReceiveInto(int pipe, int64_t size,
                                             int64_t* count) {
  *count = 0;
  ssize_t n;
  do {
    n = splice(fd_, nullptr, pipe, nullptr, static_cast<size_t>(size),
               kPipeSpliceFlags);
  } while (n < 0 && errno == EINTR);
  return ReceiveOutcome(n, count);
}

FtpDataStream::Io FtpDataStream::ReceiveOutcome(ssize_t n, int64_t* count) {
  if (n > 0) {
    *count = n;
    return Io::kDone;
  }
  if (n == 0) return Io::kEnd;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWouldBlock;
  error_number_ = errno;
  // A reset ends the data as a plain end does: the verdict tells.
  return errno == ECONNRESET ? Io::kEnd : Io::kFailed;
}

FtpDataStream::Io FtpDataStream::Send(const char* data, int64_t size,
                                      int64_t* count, short* wait_events) {
  *count = 0;
  *wait_events = POLLOUT;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    return TlsOutcome(SSL_write(ssl_, data, TlsSize(size)), count, wait_events);
  }
  ssize_t n;
  do {
    n = send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return SendOutcome(n, count);
}

FtpDataStream::Io FtpDataStream::SendOutcome(ssize_t n, int64_t* count) {
  if (n >= 0) {
    *count = n;
    return n > 0 ? Io::kDone : Io::kWouldBlock;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWouldBlock;
  error_number_ = errno;
  return Io::kFailed;
}

// A protocol error (a forged or damaged record) fails the transfer; an end
// without close_notify is an end (SSL_OP_IGNORE_UNEXPECTED_EOF), judged by
// the server's verdict like any other.
FtpDataStream::Io FtpDataStream::TlsOutcome(int result, int64_t* count,
                                            short* wait_events) {
  if (result > 0) {
    *count = result;
    return Io::kDone;
  }
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      *wait_events = POLLIN;
      return Io::kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      *wait_events = POLLOUT;
      return Io::kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return Io::kEnd;
    case SSL_ERROR_SYSCALL:
      error_number_ = errno;
      if (errno == EINTR || errno == EAGAIN) return Io::kWouldBlock;
      return errno == 0 || errno == ECONNRESET ? Io::kEnd : Io::kFailed;
    default:
      error_number_ = 0;
      return Io::kFailed;
  }
}

void FtpDataStream::ShutdownWrite() {
  if (write_shut_) return;
  write_shut_ = true;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);  // sends close_notify; the answer is not awaited
  }
  (void)shutdown(fd_, SHUT_WR);
}

void FtpDataStream::ResetOnClose() {
  linger reset = {1, 0};  // closing then discards what is unsent: a reset
  (void)setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool FtpDataStream::HungUp() const {
  pollfd state = {fd_, POLLRDHUP, 0};
  if (poll(&state, 1, 0) <= 0) return false;
  return (state.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

}  // namespace korvo
