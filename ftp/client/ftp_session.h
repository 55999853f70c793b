// One FTP session: the control connection to a server, the commands sent on
// it and the one remote file that may be open on it. Used by FtpClient,
// which owns the sessions and turns their statuses into the library's
// results.
#ifndef KORVO_FTP_CLIENT_FTP_SESSION_H_
#define KORVO_FTP_CLIENT_FTP_SESSION_H_

#include <QByteArray>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/client/ftp_address.h"
#include "ftp/client/ftp_data_stream.h"
#include "ftp/client/ftp_library.h"
#include "ftp/client/ftp_reply.h"
#include "ftp/client/ftp_socket.h"
#include "ftp/client/ftp_status.h"
#include "ftp/client/ftp_tls.h"

namespace korvo {

// The remote file open on a session, and its data connection.
struct FtpTransfer {
  FtpDirection direction = FtpDirection::kRead;
  std::unique_ptr<FtpDataStream> data;
  // Watches a download's data connection for bytes; destroyed before it.
  std::unique_ptr<QSocketNotifier> readable;
  std::optional<FtpReply> final_reply;  // the server's verdict, once it came
  // A download's bytes on a plain data connection wait in this pipe rather
  // than in the session's buffer; it is not open for a protected
  // connection, whose bytes OpenSSL decrypts in memory, nor for an upload.
  FtpPipe pipe;
  // A download's received bytes not yet read: [begin, end) of the session's
  // buffer (or, counted the same way, of what the pipe holds). An upload's
  // written bytes gathered into one piece for the system: those from
  // `begin` to `end` are not yet taken by it.
  int64_t begin = 0;
  int64_t end = 0;
  // A download may receive once more before it waits for the next
  // notification; set by each notification that bytes can be read.
  bool may_receive = false;
  bool wake_pending = false;     // a notification is on its way to the reader
  bool data_ended = false;       // the data connection ended or broke
  bool receive_blocked = false;  // the last receive found nothing more
  QTimer stall_timer;            // wakes the reader to notice a stall
  std::chrono::steady_clock::time_point last_activity;
  // When the transfer was first seen to have failed (a failure reply or a
  // broken control connection); the data connection is read on until it
  // ends or a time-out has passed since then.
  std::optional<std::chrono::steady_clock::time_point> failed_since;
  // Why the last write took nothing (the upload stalled or broke), or
  // kFtpErrorNone when it took its block.
  int refused_code = kFtpErrorNone;
};

class FtpSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `timeout_seconds` bounds the connect with the greeting, every command
  // with its reply, and every stall of a transfer; 0 or less means 30
  // seconds. Closing a transfer that failed waits only a short fixed time
  // on top. `notify` receives kFtpNotifyReadable and
  // kFtpNotifyClosed for a remote file open for reading.
  FtpSession(int timeout_seconds, bool passive,
             std::function<void(int)> notify);
  ~FtpSession();

  // Connects and reads the server's greeting (220); with implicit TLS
  // (ftps) the greeting waits for Login, behind the handshake.
  FtpStatus Connect(const FtpAddress& address);
  // USER, then PASS and ACCT as the server asks for them. With TLS, secures
  // the control connection first and asks for protected data connections
  // after the logon.
  FtpStatus Login(const std::string& user, const std::string& password,
                  const std::string& account);
  // QUIT, then closes the connection. Never fails.
  void Quit();

  void SetPassive(bool passive) { passive_ = passive; }
  // TYPE I for `type` 3, TYPE A for 1.
  FtpStatus SetType(int type);
  // SIZE, asked in binary mode (TYPE I is sent first when another type is
  // set): there the size is the byte count, and servers that refuse SIZE in
  // ASCII mode answer it.
  FtpStatus FileSize(const std::string& name, int64_t* size);
  // PWD; the name between the quotes of the 257 reply.
  FtpStatus CurrentDirectory(std::string* directory);
  // Sends `verb` `argument` and expects a 2xx reply (CWD, MKD, RMD, DELE).
  FtpStatus Simple(const std::string& verb, const std::string& argument);
  FtpStatus Rename(const std::string& old_name, const std::string& new_name);

  // Opens remote file `name` (RETR or STOR) on a new data connection.
  FtpStatus OpenFile(const std::string& name, FtpDirection direction);
  // See FtpLibrary::FtpRead: returns the count, -1, or 0 with `*failure`.
  int64_t Read(char* buffer, int64_t size, FtpStatus* failure);
  // See FtpLibrary::FtpReadPiece; results as Read.
  int64_t ReadPiece(FtpPiece* piece, FtpStatus* failure);
  bool EndOfFile();
  // See FtpLibrary::FtpWrite: returns the count taken, or -1 with `*failure`.
  int64_t Write(const char* buffer, int64_t size, FtpStatus* failure);
  // See FtpLibrary::FtpWriteSpace and FtpWriteTaken; -1 with `*failure`.
  int64_t WriteSpace(char** room, FtpStatus* failure);
  int64_t WriteTaken(int64_t count, FtpStatus* failure);
  // See FtpLibrary::FtpWriteDirect; -1 with `*failure`.
  int64_t WriteDirect(const char* data, int64_t size, FtpStatus* failure);
  // Ends the open transfer (see FtpLibrary::FtpCloseFile).
  FtpStatus CloseFile();

 private:
  // Control connection (ftp_session.cc).
  FtpStatus Ready();
  Clock::time_point Deadline(int wait_ms) const;
  FtpStatus Send(const std::string& line, Clock::time_point deadline);
  FtpStatus ReadReplyUntil(FtpReply* reply, Clock::time_point deadline);
  // Reads replies until one that is not preliminary, all by one deadline.
  FtpStatus ReadFinalReply(FtpReply* reply, Clock::time_point deadline);
  // Sends `line` and reads its final reply within one time-out.
  FtpStatus Command(const std::string& line, FtpReply* reply);
  // Takes the next whole reply, reading what the control connection holds
  // only while none is complete. False when none is complete (or the
  // server broke the reply limits: reader_.TooLong()).
  bool TakeReply(FtpReply* reply);
  int RemainingMs(Clock::time_point deadline) const;
  FtpStatus Broken(FtpStatus status);

  // TLS (ftp_session_tls.cc).
  // AUTH TLS (explicit) and the handshake; the greeting after an implicit
  // one. A refusal leaves the session broken: nothing is sent in the clear.
  FtpStatus Secure();
  // PBSZ 0 and PROT P: every data connection is protected.
  FtpStatus ProtectData();
  // The TLS handshake of a new data connection, resuming the session.
  FtpStatus SecureData(FtpDataStream& data);

  // Data connections (ftp_data_connection.cc).
  // Connects to the port the server opened; the descriptor, or -1.
  FtpStatus OpenPassive(int* fd);
  FtpStatus RequestPassivePort(int* port);
  // Listens for the server's data connection, accepting it only from the
  // control connection's peer.
  FtpStatus OpenActive(DataListener* listener);
  FtpStatus AnnounceActivePort(const DataListener& listener);

  // Transfers (ftp_transfer.cc).
  FtpStatus StartTransfer(const std::string& command, FtpDirection direction);
  void BeginTransfer(std::unique_ptr<FtpDataStream> data,
                     FtpDirection direction);
  void WatchDownload();
  // Tells the reader that bytes may be read, once until it has read.
  void WakeReader();
  // The bytes a download holds for the reader, receiving first when it may;
  // when it holds none, -1 or 0 (with `*failure`) as for Read.
  int64_t Held(FtpStatus* failure);
  // Receives what the data connection holds into the session's buffer (or
  // the pipe), as far as it goes; true when bytes came.
  bool Receive();
  // After the reader found nothing to read: waits for the data connection
  // again, or wakes the reader soon when bytes may wait inside OpenSSL.
  void AwaitData(bool would_block);
  bool DataEnded() const;
  // Sends the gathered piece when fewer than `size` bytes of room are left;
  // false (with `*failure`) when it cannot be sent now.
  bool MakeRoom(int64_t size, FtpStatus* failure);
  // Sends `size` bytes from `bytes` on the data connection, waiting up to
  // `wait_ms` in all for it to take them; `*sent` counts what it took.
  // Returns kFtpErrorTimedOut when it did not take them all, or the error of
  // a send that failed.
  FtpStatus SendBytes(const char* bytes, int64_t size, int wait_ms,
                      int64_t* sent);
  // Hands the gathered piece to the system, waiting up to `wait_ms` for the
  // connection to take it all. Returns kFtpErrorTimedOut with the rest kept
  // when it does not, or the error of a send that failed.
  FtpStatus SendPiece(int wait_ms);
  FtpStatus FinishUpload();
  // Drops an upload that stalled or failed; returns the server's failure
  // reply when it gives one within the closing wait, else `status`.
  FtpStatus AbandonUpload(FtpStatus status);
  FtpStatus WriteFailure(FtpStatus status);
  FtpStatus AbortDownload();
  // Returns the failure of a download whose server gave up (or whose
  // control connection broke) once its data connection has ended or a
  // time-out has passed since; Ok while it is still to be read or when
  // nothing failed.
  FtpStatus DownloadFailure();
  // Takes the transfer's final reply when it has come, waiting up to
  // `wait_ms` for it; with no wait, only from what the control socket has
  // already read.
  void PollFinalReply(int wait_ms = 0);
  void EndTransfer();
  // Ends the transfer and stores the server's verdict on it in `*verdict`,
  // reading it from the control connection, up to `wait_ms`, when it has
  // not arrived yet.
  FtpStatus EndTransferWithVerdict(FtpReply* verdict, int wait_ms);

  int timeout_ms_;
  bool passive_;
  FtpScheme scheme_ = FtpScheme::kFtp;
  // TLS state; null for plain FTP. Declared before the sockets, which
  // report new TLS sessions to it until they are gone.
  std::unique_ptr<FtpTls> tls_;
  bool epsv_refused_ = false;  // the server does not know EPSV
  bool eprt_refused_ = false;  // the server does not know EPRT
  bool broken_ = false;        // the control connection is lost or out of step
  int broken_code_ = kFtpErrorConnectionLost;  // why, for a transfer
  char type_ = 0;  // the transfer type last set, 0 for none
  std::function<void(int)> notify_;
  std::unique_ptr<QTcpSocket> control_;
  ReplyReader reader_;
  // The bytes of the open transfer: received for a download, gathered for
  // an upload. Made with the first transfer and kept for the session, so
  // that transfers do not map fresh memory.
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<FtpTransfer> transfer_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_SESSION_H_
