// The FTP library layer: one FTP session per handle, with the calls the FTP
// commands make. Calls that fail return -1 (FtpInitializeA and
// FtpSetFileType return 0); FtpGetLastError then tells why: the server's
// reply code after a refusal, or one of the local codes below for failures
// that have no reply.
#ifndef KORVO_FTP_CLIENT_FTP_LIBRARY_H_
#define KORVO_FTP_CLIENT_FTP_LIBRARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo {

// Local failure codes (server reply codes are 100 to 599).
enum FtpLocalError : int {
  kFtpErrorNone = 0,
  kFtpErrorNotInitialized = 1,  // FtpInitializeA has not run
  kFtpErrorBadHandle = 2,       // the handle is no open connection
  kFtpErrorConnectFailed = 3,   // host not found or connection refused
  kFtpErrorTimedOut = 4,        // no answer within the time-out
  kFtpErrorConnectionLost = 5,  // the control connection broke
  kFtpErrorBadName = 6,         // a name holds a carriage return or line feed
  kFtpErrorDataConnection = 7,  // the data connection could not be made
  kFtpErrorBadReply = 8,        // the server's reply could not be understood
  kFtpErrorNoTransfer = 9,      // no remote file is open in that direction
  kFtpErrorUnsupported = 10,    // a transfer type the library does not know
  // Not set by the library: a download reports it when the bytes it
  // received differ from the size FtpGetFileSizeA gave for the file.
  kFtpErrorSizeChanged = 11,
  // TLS (ftpes:// and ftps://): nothing is sent in the clear after these.
  kFtpErrorTlsRefused = 13,  // the server refused AUTH TLS, PBSZ or PROT P
  kFtpErrorTlsFailed = 14,   // the TLS handshake failed
  kFtpErrorUnknownAuthority = 15,    // certificate from no trusted authority
  kFtpErrorCertificateExpired = 16,  // certificate expired or not yet valid
  kFtpErrorNameMismatch = 17,  // certificate not issued for the host asked for
  kFtpErrorPinMismatch = 18,   // the server's key is not the pinned one
  kFtpErrorTlsSetting = 19,    // KORVO_CA_FILE or KORVO_TLS_PIN is unusable
  // The module that holds the clients could not be loaded (the program is
  // installed incompletely); FtpGetErrorNotes tells why.
  kFtpErrorModuleMissing = 20,
  // FtpWriteDirect cannot send these bytes as they are (a protected
  // connection, or bytes the system could not read); the caller offers
  // them through FtpWriteSpace instead. Never reported to a user.
  kFtpErrorNotDirect = 21,
};

// Notification codes handed to the notification handler.
inline constexpr int kFtpNotifyReadable =
    1;  // data of an open remote file can be read
inline constexpr int kFtpNotifyClosed =
    32;  // the open remote file's data connection ended

// Which way an opened remote file moves.
enum class FtpDirection { kRead, kWrite };

// A run of received bytes of the open remote file where the library keeps
// it, handed over at once instead of block by block: in the library's
// memory (`bytes`), or in a pipe (`pipe`, the other one -1), through which a
// plain data connection moves the bytes from the socket to a local file
// without their passing through the program's memory.
struct FtpPiece {
  char* bytes = nullptr;
  int pipe = -1;
  int size = 0;
};

class FtpLibrary {
 public:
  virtual ~FtpLibrary() = default;

  // Prepares the library. Returns non-zero when ready, 0 on failure.
  virtual int FtpInitializeA() = 0;
  // Closes every connection still open and releases the library.
  virtual void FtpUninitialize() = 0;

  // Connects to `host`:`port` and reads the server's greeting, both within
  // `timeout_seconds` (which also bounds every later command with its
  // reply, and every stall of a transfer, on this connection). A reply line
  // over kMaxReplyLineBytes or a reply over kMaxReplyBytes (ftp_reply.h)
  // fails with kFtpErrorBadReply and leaves the connection unusable.
  // `host` may begin with a scheme (see ftp_address.h): ftp:// or none for
  // plain FTP, ftpes:// for explicit TLS, ftps:// for implicit TLS, whose
  // greeting is read by FtpLoginA after the TLS handshake. A `port` of 0 is
  // the scheme's default. `passive` not 0 selects passive data connections;
  // 0 active ones. Returns a handle (> 0), or -1.
  virtual int FtpConnectA(const std::string& host, int port,
                          const std::string& user, const std::string& password,
                          int timeout_seconds, int passive, int reserved) = 0;
  // Logs on with USER, PASS and (when asked for) ACCT. Returns 0 or -1.
  // With TLS it first secures the control connection (AUTH TLS, or the
  // implicit handshake and the greeting) and checks the server's
  // certificate, and after the logon asks for protected data connections
  // (PBSZ 0, PROT P); a refusal fails the logon with one of the TLS codes
  // above and nothing more is sent.
  virtual int FtpLoginA(int handle, const std::string& user,
                        const std::string& password,
                        const std::string& account) = 0;
  // Sets the data connection mode: `passive` not 0 for passive. 0 or -1.
  virtual int FtpSetPassiveMode(int handle, int passive) = 0;
  // Sends QUIT and closes the connection; the handle is then closed.
  virtual int FtpDisconnect(int handle) = 0;

  // Sets the transfer type; 3 is binary (bytes unchanged). Returns 0 on
  // failure, non-zero on success.
  virtual int FtpSetFileType(int handle, int type) = 0;
  // Stores the size of remote file `name` in `*size` (its byte count: the
  // session is switched to binary type first). Returns 0 or -1.
  virtual int FtpGetFileSizeA(int handle, const std::string& name,
                              int64_t* size) = 0;

  // Opens remote file `name` for reading (RETR) or writing (STOR) on the
  // connection. Returns 0, or -1 when the server refuses it or the data
  // connection cannot be made.
  virtual int FtpOpenFileA(int handle, const std::string& name,
                           FtpDirection direction, int reserved) = 0;
  // Places up to `size` bytes of the file open for reading in `buffer`.
  // Returns the count (1 to size); -1 when nothing can be read now; 0 when
  // the transfer has failed: the data connection ended (or stalled past the
  // time-out) without the server's confirmation. After the server reports a
  // failure, the bytes it sent are still delivered until its data
  // connection ends (for at most the time-out); only then comes the 0.
  // Never blocks.
  virtual int FtpRead(int handle, char* buffer, int size) = 0;
  // As FtpRead, but hands over every byte the library holds now as one
  // piece, up to its buffer's size: `*piece` says where they wait. The
  // caller takes all of them (reads the pipe empty) before the next call.
  virtual int FtpReadPiece(int handle, FtpPiece* piece) = 0;
  // Returns non-zero once every byte has been read and the server has
  // confirmed the transfer.
  virtual int FtpEndOfFile(int handle) = 0;
  // Offers `size` bytes to the file open for writing. Returns the count
  // taken (possibly fewer than `size`), or -1 when none can be taken now.
  virtual int FtpWrite(int handle, const char* buffer, int size) = 0;
  // Room in the library's buffer for the next bytes of the file open for
  // writing: up to the returned count of bytes placed at `*room`, which
  // FtpWriteTaken then takes, so that they need no copy of their own.
  // Making room may send what the library holds, as FtpWrite does. Returns
  // the room (> 0), or -1 when none can be made now.
  virtual int FtpWriteSpace(int handle, char** room) = 0;
  // Takes the first `count` bytes placed in the room FtpWriteSpace gave.
  // Returns `count`, or -1 when they cannot be taken now: then they are to
  // be placed again.
  virtual int FtpWriteTaken(int handle, int count) = 0;
  // Sends up to `size` bytes straight from `data` after what the library
  // holds, on a connection where only the system reads them (so `data` may
  // be a mapping of a local file, which the program itself must not read
  // in case the file is cut short). Returns the count the connection took
  // (possibly fewer), or -1: none taken now, or kFtpErrorNotDirect.
  virtual int FtpWriteDirect(int handle, const char* data, int size) = 0;
  // Ends the open transfer. After a write, sends what is buffered, closes
  // the data connection and waits for the server's verdict (all within the
  // time-out): 0 when it confirms, -1 when it reports a failure; an upload
  // whose last write was refused is dropped instead, and fails. After a
  // read, drops the data connection (which abandons an unfinished
  // transfer) and takes the server's verdict: 0 for a complete transfer,
  // else -1. A verdict still missing after a dropped transfer is waited
  // for only a short fixed time; without it the connection is unusable.
  virtual int FtpCloseFile(int handle) = 0;

  // Stores the server's current directory in `*directory`. 0 or -1.
  virtual int FtpGetDirectoryA(int handle, std::string* directory) = 0;
  virtual int FtpChangeDirectoryA(int handle, const std::string& name) = 0;
  virtual int FtpCreateDirectoryA(int handle, const std::string& name) = 0;
  virtual int FtpRemoveDirectoryA(int handle, const std::string& name) = 0;
  virtual int FtpDeleteFileA(int handle, const std::string& name) = 0;
  virtual int FtpRenameFileA(int handle, const std::string& old_name,
                             const std::string& new_name) = 0;

  // Returns the code of the last failure (see above).
  virtual int FtpGetLastError() = 0;
  // Returns lines that explain the last failure of FtpConnectA or FtpLoginA
  // to a person (for a host key that is not trusted: its fingerprint and the
  // line that would trust it), or none.
  virtual std::vector<std::string> FtpGetErrorNotes() { return {}; }

  // Sets the function that receives kFtpNotifyReadable and kFtpNotifyClosed
  // for the remote file open for reading. It is called from the event loop,
  // never from inside another library call.
  virtual void SetNotificationHandler(
      std::function<void(int code)> handler) = 0;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_LIBRARY_H_
