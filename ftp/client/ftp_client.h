// The FTP library layer's implementation: this program's own FTP client over
// Qt sockets. Needs a QCoreApplication; notifications arrive through its
// event loop.
#ifndef KORVO_FTP_CLIENT_FTP_CLIENT_H_
#define KORVO_FTP_CLIENT_FTP_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ftp/client/client_calls.h"
#include "ftp/client/ftp_library.h"

namespace korvo {

class FtpSession;
class FtpStatus;

class FtpClient : public FtpLibrary {
 public:
  FtpClient();
  ~FtpClient() override;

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
  void SetNotificationHandler(std::function<void(int code)> handler) override;

 private:
  template <typename Call>
  int DataCall(int handle, int failed, Call call);
  // Refuses names that would end a command line early and start another.
  bool SafeNames(std::initializer_list<const std::string*> names);

  ClientCalls calls_;
  SessionTable<FtpSession> sessions_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_CLIENT_H_
