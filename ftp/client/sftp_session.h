// One SFTP session: the TCP connection, the SSH session on it, the SFTP
// channel, the current remote directory and the one remote file that may
// be open. Used by SftpClient, which owns the sessions and turns their
// statuses into the library's results. Every call that waits for the server
// waits at most the session's time-out.
#ifndef KORVO_FTP_CLIENT_SFTP_SESSION_H_
#define KORVO_FTP_CLIENT_SFTP_SESSION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client/ftp_library.h"
#include "ftp/client/sftp_status.h"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

namespace korvo {

struct SftpTransfer;

class SftpSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `timeout_seconds` bounds the connect and every wait for the server; 0
  // or less means 30 seconds. `notify` receives kFtpNotifyReadable and
  // kFtpNotifyClosed for a remote file open for reading.
  SftpSession(int timeout_seconds, std::function<void(int)> notify);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Connects to `host`:`port` and makes the SSH handshake. The host key is
  // not yet checked: Login does that before any credential is sent.
  SftpStatus Connect(const std::string& host, int port);
  // Checks the host key (lines for the log in `*notes` when it is refused),
  // then logs on as `user`: with `password` when it is not empty, else with
  // the keys of the ssh agent and the key files (see sftp_client.h); then
  // starts SFTP and takes the start directory as the current one.
  SftpStatus Login(const std::string& user, const std::string& password,
                   std::vector<std::string>* notes);
  // Ends the session; never fails and never waits past the time-out.
  void Quit();

  // The size of remote file `name` from a stat; a name that is not a
  // regular file is refused with kSftpErrorFailure.
  SftpStatus FileSize(const std::string& name, int64_t* size);
  SftpStatus CurrentDirectory(std::string* directory) const;
  // Resolves `name` against the current directory, checks that it is a
  // directory and makes it the current one.
  SftpStatus ChangeDirectory(const std::string& name);
  SftpStatus MakeDirectory(const std::string& name);
  SftpStatus RemoveDirectory(const std::string& name);
  SftpStatus DeleteFile(const std::string& name);
  SftpStatus Rename(const std::string& old_name, const std::string& new_name);

  // Opens remote file `name` for reading, or for writing (created or
  // emptied).
  SftpStatus OpenFile(const std::string& name, FtpDirection direction);
  // See FtpLibrary::FtpRead: returns the count, -1, or 0 with `*failure`.
  int64_t Read(char* buffer, int64_t size, SftpStatus* failure);
  // See FtpLibrary::FtpReadPiece: the piece is in memory; results as Read.
  int64_t ReadPiece(FtpPiece* piece, SftpStatus* failure);
  bool EndOfFile() const;
  // See FtpLibrary::FtpWrite: returns the count taken, or -1 with
  // `*failure` (kFtpErrorTimedOut when the server took nothing for now).
  int64_t Write(const char* buffer, int64_t size, SftpStatus* failure);
  // See FtpLibrary::FtpWriteSpace and FtpWriteTaken (the room is in
  // memory): -1 with `*failure` as for Write.
  int64_t WriteSpace(char** room, SftpStatus* failure);
  int64_t WriteTaken(int64_t count, SftpStatus* failure);
  // Ends the open transfer. After writing, waits until the server has
  // confirmed every byte and closed the file: Ok, or why not.
  SftpStatus CloseFile();

 private:
  // Connecting and logging on (sftp_session.cc).
  SftpStatus ConnectSocket(const std::string& host, int port);
  SftpStatus Authenticate(const std::string& user, const std::string& password);
  SftpStatus AuthenticateWithAgent(const std::string& user);
  SftpStatus AuthenticateWithKeyFiles(const std::string& user);
  SftpStatus StartSftp();
  std::string Resolve(const std::string& name) const;
  // Runs a call of libssh2 that returns an int until it no longer asks to be
  // called again, waiting for the socket in between, up to the time-out.
  // The call's last result goes to `*result` when it is given.
  SftpStatus Await(const std::function<int()>& call, int* result = nullptr);
  // The same for calls that return a pointer, null meaning "not now" when
  // the session's last error says so.
  template <typename T>
  SftpStatus AwaitPointer(const std::function<T*()>& call, T** result) {
    return Await([&] {
      *result = call();
      return PointerResult(*result);
    });
  }
  // 0 for a pointer, else the session's last error (EAGAIN: not now).
  int PointerResult(const void* pointer) const;
  // Waits until the socket is ready the way libssh2 last asked, up to
  // `deadline`. False when the deadline passed.
  bool WaitForSocket(Clock::time_point deadline) const;
  SftpStatus Failed(int rc);
  Clock::time_point Deadline() const;

  // Transfers (sftp_transfer.cc).
  void WatchDownload();
  void WatchSocketAgain();
  int64_t FillReadBuffer(SftpStatus* failure);
  // Offers the gathered bytes to the server and takes its confirmations
  // until it has none more for now.
  SftpStatus PushWrites();
  // Waits until `size` more bytes fit in the write buffer, up to `deadline`.
  SftpStatus MakeRoom(int64_t size, Clock::time_point deadline);
  // Room for `size` more bytes, made (by MakeRoom, waiting briefly) when
  // there is less; false with `*failure` when none is made.
  bool RoomFor(int64_t size, SftpStatus* failure);
  // Waits until the server has confirmed every byte, up to `deadline`.
  SftpStatus DrainWrites(Clock::time_point deadline);
  SftpStatus FinishTransfer();
  void CloseHandle();

  int timeout_ms_;
  std::function<void(int)> notify_;
  int socket_ = -1;
  bool broken_ = false;  // the connection is lost or out of step
  std::string host_;
  int port_ = 0;
  LIBSSH2_SESSION* session_ = nullptr;
  struct _LIBSSH2_SFTP* sftp_ = nullptr;
  std::string directory_;  // the current remote directory, absolute
  std::unique_ptr<SftpTransfer> transfer_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_SFTP_SESSION_H_
