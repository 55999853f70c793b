// The data connection of one transfer as the client owns it: a connected,
// non-blocking descriptor that is read and written directly, and for a
// protected connection the OpenSSL state on it. A plain connection has no
// buffer of its own: bytes go straight between the caller's buffer and the
// system, so a large piece costs one system call and no extra copy. A
// protected connection that sends gathers the records OpenSSL makes of one
// piece and hands them to the system together (see Send), rather than one
// system call per record.
#ifndef KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_
#define KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

struct bio_st;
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
  // Sends up to `size` (> 0) bytes of `data`; on kWouldBlock `*wait_events`
  // holds the poll events to wait for. Requires that a send left waiting
  // is offered again with the same bytes. On a protected connection the
  // bytes taken are encrypted at once and their records kept until the
  // system takes them: pending() then holds until Flush has sent them all,
  // and a later Send sends them first.
  Io Send(const char* data, int64_t size, int64_t* count, short* wait_events);
  // Hands the records still kept to the system: kDone when all are taken,
  // kWouldBlock (with `*wait_events`) when the connection takes no more
  // now, kFailed when it broke.
  Io Flush(short* wait_events);
  // True while records of a protected connection wait to be sent.
  bool pending() const { return gathered_begin_ < gathered_.size(); }
  // Ends the sending side: close_notify on a protected connection (sent
  // with what is still kept, waiting up to `wait_ms` for the connection to
  // take it), then the end of the stream. What the peer still sends can be
  // read.
  void ShutdownWrite(int wait_ms = 0);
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
  // Makes OpenSSL write its records into gathered_ from now on.
  void StartGathering();
  // Called by OpenSSL with every record it writes while gathering.
  static int Gather(bio_st* bio, const char* bytes, int size);
  static long GatherControl(bio_st* bio, int command, long number, void* ptr);

  int fd_;
  ssl_st* ssl_ = nullptr;
  int error_number_ = 0;
  bool write_shut_ = false;
  bool gathering_ = false;
  bool send_failed_ = false;  // a send broke; every later one fails alike
  // The records made and not yet taken by the system: [begin, size()).
  std::vector<char> gathered_;
  size_t gathered_begin_ = 0;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_DATA_STREAM_H_
