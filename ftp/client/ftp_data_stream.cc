#include "ftp/client/ftp_data_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>

namespace korvo {

namespace {

// OpenSSL takes int sizes; larger pieces go in several calls.
int TlsSize(int64_t size) {
  return static_cast<int>(size > INT_MAX ? INT_MAX : size);
}

// How much of a piece one send over TLS encrypts before its records go to
// the system: the client's pieces fit whole. The records add their headers
// and tags to it (well under a tenth of a per cent for 16 KiB records).
constexpr int64_t kGatherBytes = 1 << 20;
constexpr size_t kGatherReserveBytes = kGatherBytes + (64 << 10);

}  // namespace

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
  for (;;) {
    ssize_t n = recv(fd_, buffer, static_cast<size_t>(size), 0);
    if (n > 0) {
      *count = n;
      return Io::kDone;
    }
    if (n == 0) return Io::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWouldBlock;
    error_number_ = errno;
    // A reset ends the data as a plain end does: the verdict tells.
    return errno == ECONNRESET ? Io::kEnd : Io::kFailed;
  }
}

FtpDataStream::Io FtpDataStream::Send(const char* data, int64_t size,
                                      int64_t* count, short* wait_events) {
  *count = 0;
  *wait_events = POLLOUT;
  if (ssl_ != nullptr) {
    if (!gathering_) StartGathering();
    Io io = Flush(wait_events);
    if (io != Io::kDone) return io;
    ERR_clear_error();
    io =
        TlsOutcome(SSL_write(ssl_, data, TlsSize(std::min(size, kGatherBytes))),
                   count, wait_events);
    // The records the system does not take now wait for the next call;
    // a send that broke fails that call.
    if (io == Io::kDone) (void)Flush(wait_events);
    return io;
  }
  for (;;) {
    ssize_t n =
        send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *count = n;
      return n > 0 ? Io::kDone : Io::kWouldBlock;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::kWouldBlock;
    error_number_ = errno;
    return Io::kFailed;
  }
}

FtpDataStream::Io FtpDataStream::Flush(short* wait_events) {
  *wait_events = POLLOUT;
  if (send_failed_) return Io::kFailed;
  while (pending()) {
    size_t left = gathered_.size() - gathered_begin_;
    ssize_t n = send(fd_, gathered_.data() + gathered_begin_, left,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      gathered_begin_ += static_cast<size_t>(n);
      // Taking less than offered means the socket is full: asking again
      // now would only be refused.
      if (static_cast<size_t>(n) < left) return Io::kWouldBlock;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
      return Io::kWouldBlock;
    error_number_ = errno;
    send_failed_ = true;
    return Io::kFailed;
  }
  gathered_.clear();
  gathered_begin_ = 0;
  return Io::kDone;
}

// Only the sending side gathers: what OpenSSL writes on its own while a
// download is read (an alert, a key update's answer) goes straight out as
// before. The records are read from the descriptor as before too.
void FtpDataStream::StartGathering() {
  gathering_ = true;
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                    "gathered records");
    if (made != nullptr) {
      BIO_meth_set_write(made, &FtpDataStream::Gather);
      BIO_meth_set_ctrl(made, &FtpDataStream::GatherControl);
    }
    return made;
  }();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return;  // records then go to the descriptor one by one
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  gathered_.reserve(kGatherReserveBytes);
  SSL_set0_wbio(ssl_, bio);  // the descriptor's BIO stays for reading
}

int FtpDataStream::Gather(BIO* bio, const char* bytes, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  auto* stream = static_cast<FtpDataStream*>(BIO_get_data(bio));
  stream->gathered_.insert(stream->gathered_.end(), bytes, bytes + size);
  return size;
}

// A flush is what Flush does later; nothing else is known.
long FtpDataStream::GatherControl(BIO* /*bio*/, int command, long /*number*/,
                                  void* /*ptr*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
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

void FtpDataStream::ShutdownWrite(int wait_ms) {
  if (write_shut_) return;
  write_shut_ = true;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);  // sends close_notify; the answer is not awaited
    // Gathered records, close_notify last, must be out before the end.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    short events = 0;
    while (Flush(&events) == Io::kWouldBlock) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready = {fd_, events, 0};
      (void)poll(&ready, 1, static_cast<int>(left.count()));
    }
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
