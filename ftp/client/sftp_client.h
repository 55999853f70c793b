// The FTP library layer over SFTP (SSH), through libssh2. The host name
// is given as "sftp://host" ("sftp://[::1]" for an IPv6 address); a port of
// 0 or less is 22. Needs a QCoreApplication: the notifications of a
// download arrive through its event loop, as with the FTP client.
//
// The server's host key is checked before anything else is sent, against
// the known_hosts file (see known_hosts.h); an unknown or changed key fails
// FtpLoginA with kSftpErrorHostKeyUnknown or kSftpErrorHostKeyChanged, and
// FtpGetErrorNotes then tells the key's fingerprint and the line to add.
// FtpLoginA logs on with the password when it is not empty; else with the
// keys of the ssh agent (when SSH_AUTH_SOCK is set), then with the private
// key file KORVO_SSH_KEY names, or else ~/.ssh/id_ed25519, id_ecdsa and
// id_rsa. Key files protected by a passphrase are not used.
//
// The current remote directory is kept here: relative names are resolved
// against it. There is no transfer type but binary, and no account;
// FtpSetPassiveMode changes nothing. Failure codes: those of sftp_status.h
// and ftp_library.h.
#ifndef KORVO_FTP_CLIENT_SFTP_CLIENT_H_
#define KORVO_FTP_CLIENT_SFTP_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client/client_calls.h"
#include "ftp/client/ftp_library.h"
#include "ftp/client/sftp_status.h"

namespace korvo {

class SftpSession;

inline constexpr char kSshKeyVariable[] = "KORVO_SSH_KEY";

class SftpClient : public FtpLibrary {
 public:
  SftpClient();
  ~SftpClient() override;

  int FtpInitializeA() override;
  void FtpUninitialize() override;
  int FtpConnectA(const std::string& host, int port, const std::string& user,
                  const std::string& password, int timeout_seconds, int passive,
                  int reserved) override;
  int FtpLoginA(int handle, const std::string& user,
                const std::string& password,
                const std::string& account) override;
  int FtpSetPassiveMode(int handle, int passive) override;
  int FtpDisconnect(int handle) override;
  int FtpSetFileType(int handle, int type) override;
  int FtpGetFileSizeA(int handle, const std::string& name,
                      int64_t* size) override;
  int FtpOpenFileA(int handle, const std::string& name, FtpDirection direction,
                   int reserved) override;
  int FtpRead(int handle, char* buffer, int size) override;
  int FtpReadPiece(int handle, FtpPiece* piece) override;
  int FtpEndOfFile(int handle) override;
  int FtpWrite(int handle, const char* buffer, int size) override;
  int FtpWriteSpace(int handle, char** room) override;
  int FtpWriteTaken(int handle, int count) override;
  int FtpWriteDirect(int handle, const char* data, int size) override;
  int FtpCloseFile(int handle) override;
  int FtpGetDirectoryA(int handle, std::string* directory) override;
  int FtpChangeDirectoryA(int handle, const std::string& name) override;
  int FtpCreateDirectoryA(int handle, const std::string& name) override;
  int FtpRemoveDirectoryA(int handle, const std::string& name) override;
  int FtpDeleteFileA(int handle, const std::string& name) override;
  int FtpRenameFileA(int handle, const std::string& old_name,
                     const std::string& new_name) override;
  int FtpGetLastError() override { return calls_.last_error(); }
  std::vector<std::string> FtpGetErrorNotes() override { return notes_; }
  void SetNotificationHandler(std::function<void(int code)> handler) override;

 private:
  template <typename Call>
  int DataCall(int handle, int failed, Call call);

  ClientCalls calls_;
  std::vector<std::string> notes_;
  SessionTable<SftpSession> sessions_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_SFTP_CLIENT_H_
