// The data connection of one transfer as the client owns it: a connected,
// non-blocking descriptor that is read and written directly, and for a
// protected connection the OpenSSL state on it. The stream has no buffer of
// its own: bytes go straight between the caller's buffer (or pipe) and the
// system (or OpenSSL), so a large piece costs one system call and no extra
// copy.
#ifndef KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_
#define KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_

#include <sys/types.h>

#include <cstdint>

struct ssl_st;

namespace korvo {

class FtpDataStream {
 public:
  // What one receive or send did.
  enum class Io {
    kDone,        // bytes moved (`*count` of them)
    kWouldBlock,  // nothing can move now; wait for `*wait_events` (poll)
    kEnd,         // the peer ended the data: a close_notify or a plain end,
                  // which only the server's verdict can tell from a cut
    kFailed,      // the connection broke (reset, or a TLS error)
  };

  // Takes `fd`, a connected stream socket, and makes it non-blocking.
  explicit FtpDataStream(int fd);
  // Frees the TLS state and closes the descriptor.
  ~FtpDataStream();
  FtpDataStream(const FtpDataStream&) = delete;
  FtpDataStream& operator=(const FtpDataStream&) = delete;

  int fd() const { return fd_; }
  // From now on the bytes pass through `ssl` (set up on fd(), handshake
  // done), which the stream then owns.
  void Secure(ssl_st* ssl);
  bool secure() const { return ssl_ != nullptr; }

  // Receives up to `size` (> 0) bytes into `buffer`.
  Io Receive(char* buffer, int64_t size, int64_t* count);
  // Plain connections only: receives up to `size` (> 0) bytes into the
  // pipe `pipe` (non-blocking, with room for them), which the system fills
  // with the socket's own pages.
  Io ReceiveInto(int pipe, int64_t size, int64_t* count);
  // Sends up to `size` (> 0) bytes of `data`; on kWouldBlock `*wait_events`
  // holds the poll events to wait for. Requires that a send left waiting
  // is offered again with the same bytes.
  Io Send(const char* data, int64_t size, int64_t* count, short* wait_events);
  // Ends the sending side: close_notify on a protected connection, then the
  // end of the stream. What the peer still sends can be read.
  void ShutdownWrite();
  // Makes closing reset the connection, so that the server cannot take
  // what it got for a complete file.
  void ResetOnClose();
  // True when the connection has ended or broken on the peer's side (as
  // far as the system knows without reading).
  bool HungUp() const;
  // The system's error number of the last kFailed, 0 for a TLS error.
  int error_number() const { return error_number_; }

 private:
  Io TlsOutcome(int result, int64_t* count, short* wait_events);
  // The outcome of a plain receive or send that returned `n` with errno.
  Io ReceiveOutcome(ssize_t n, int64_t* count);
  Io SendOutcome(ssize_t n, int64_t* count);

  int fd_;
  ssl_st* ssl_ = nullptr;
  int error_number_ = 0;
  bool write_shut_ = false;
};

// The pipe through which a plain data connection's received bytes pass from
// the socket to a local file (see FtpPiece): both ends non-blocking.
class FtpPipe {
 public:
  FtpPipe() = default;
  ~FtpPipe();
  FtpPipe(const FtpPipe&) = delete;
  FtpPipe& operator=(const FtpPipe&) = delete;

  // Makes the pipe, asking the system for room for `capacity` bytes; the
  // room it gives may be less. False when no pipe can be made.
  bool Open(int64_t capacity);
  bool is_open() const { return ends_[0] >= 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  int64_t capacity() const { return capacity_; }

 private:
  int ends_[2] = {-1, -1};
  int64_t capacity_ = 0;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_
